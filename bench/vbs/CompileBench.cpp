// Compiling a 5,000-line module: procedures, loops, conditions, calls and class code.
#include <benchmark/benchmark.h>

#include <string>

#include "vbs/Interp.h"
#include "vbs/Parser.h"

namespace {

// Builds a script of at least the given number of lines: two header lines, then blocks of 19 lines
// added until the count reaches the target; for 5000 that is 264 blocks and 5018 lines.
std::string MakeScript(int lines) {
    std::string s = "Option Explicit\nDim total, names(10)\n";
    int n = 2, k = 0;
    while (n < lines) {
        std::string id = std::to_string(k++);
        // Each block gets its own number k, so every Function name is unique, and its result line
        // assigns to that name.
        s += "Function Work" + id +
             "(a, ByVal b)\n"
             "  Dim i, t, s\n"
             "  t = 0 : s = \"\"\n"
             "  For i = 1 To a Step 2\n"
             "    If i Mod 3 = 0 Then\n"
             "      t = t + i * b - (i \\ 2)\n"
             "    ElseIf i > 10 And b <> 0 Then\n"
             "      s = s & Left(\"abc\" & i, 2) & CStr(t)\n"
             "    Else\n"
             "      t = t - 1\n"
             "    End If\n"
             "  Next\n"
             "  Select Case t\n"
             "    Case 1, 2 : t = 3\n"
             "    Case 100, 200 : t = 0\n"
             "  End Select\n"
             "  Work" +
             id +
             " = t + Len(s)\n"
             "End Function\n"
             "total = total + Work" +
             id + "(10, 2)\n";
        n += 19;
    }
    return s;
}

void BM_Compile5000Lines(benchmark::State& state) {
    std::string text = MakeScript(5000);
    for (auto _ : state) {
        // A fresh interpreter and module on each run, so no run reuses the last run's compiled
        // state.
        zn::vbs::Interp in;
        zn::vbs::Module m;
        // The module is pointed at its interpreter before compiling.
        m.in = &in;
        auto code = zn::vbs::CompileModule(in, m, text);
        benchmark::DoNotOptimize(code.get());
    }
}
BENCHMARK(BM_Compile5000Lines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
