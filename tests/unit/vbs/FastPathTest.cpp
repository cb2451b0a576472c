// The compiled fast paths (number programs, specialised operator nodes, element reads and writes) against
// the general rules: random expressions over variables of every subtype give the same subtype, value and
// error whether their operands are variables (fast paths) or calls of an identity function (general nodes).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vbs/HostObject.h"
#include "vbs/ScriptControl.h"
#include "vbs/Value.h"

namespace zn::vbs {
namespace {

// Values of every subtype the fast paths meet or must leave alone.
const char* const kValues[] = {"0",
                               "1",
                               "-7",
                               "32767",
                               "-32768",
                               "CLng(5)",
                               "-46341",
                               "CLng(-13)",
                               "2.5",
                               "2147483647",
                               "CLng(-2147483647) - 1",
                               "-0.5",
                               "1E300",
                               "\"12\"",
                               "\"\"",
                               "Empty",
                               "True",
                               "CByte(200)",
                               "CCur(3.25)",
                               "Null",
                               "CSng(1.5)"};
const char* const kLiterals[] = {"0",     "1",     "3",          "7",   "-3",  "1000",
                                 "32767", "32768", "2147483647", "1.5", "0.25"};
const char* const kOps[] = {"+", "-", "*", "\\", "Mod"};
const char* const kComparisons[] = {"=", "<>", "<", ">", "<=", ">="};

struct Gen {
    std::mt19937 rng{20261214};
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    // An arithmetic expression over the variables a, b, c, the array x and literals, as the fast paths
    // see it and with every operand read through Id. A literal that is a whole side of a comparison stays
    // one in both: a string compared with a numeric literal is compared as a number.
    void expr(int depth, std::string& fast, std::string& slow, bool comparisonSide = false) {
        int kind = depth == 0 ? pick(3) : pick(6);
        if (kind == 0) {
            const char* v = kLiterals[pick(std::size(kLiterals))];
            fast += v;
            slow += comparisonSide ? std::string(v) : "Id(" + std::string(v) + ")";
        } else if (kind == 1 || (kind == 2 && depth == 0)) {
            std::string v(1, static_cast<char>('a' + pick(3)));
            fast += v;
            slow += "Id(" + v + ")";
        } else if (kind == 2) {
            fast += "x(";
            slow += "Id(x)(";
            expr(depth - 1, fast, slow);
            fast += ")";
            slow += ")";
        } else {
            fast += "(";
            slow += "(";
            expr(depth - 1, fast, slow);
            std::string op = std::string(" ") + kOps[pick(std::size(kOps))] + " ";
            fast += op;
            slow += op;
            expr(depth - 1, fast, slow);
            fast += ")";
            slow += ")";
        }
    }
};

TEST(FastPaths, GiveWhatTheGeneralRulesGive) {
    Gen g;
    std::string script =
        "Function Id(v)\n  Id = v\nEnd Function\n"
        "Function Shown(v, e)\n"
        "  If e <> 0 Then\n    Shown = \"error \" & e\n"
        "  ElseIf IsNull(v) Then\n    Shown = \"Null\"\n"
        "  Else\n    Shown = TypeName(v) & \" \" & CStr(v)\n  End If\n"
        "End Function\n"
        "Dim checks\n";
    const int kExprs = 300;
    std::vector<std::string> bodies;
    for (int n = 0; n < kExprs; ++n) {
        std::string fast, slow;
        bool comparison = g.pick(8) == 0;
        g.expr(3, fast, slow, comparison);
        if (comparison) {
            std::string op = std::string(" ") + kComparisons[g.pick(std::size(kComparisons))] + " ";
            std::string f2, s2;
            g.expr(2, f2, s2, true);
            fast += op + f2;
            slow += op + s2;
        }
        // Each expression runs in a procedure (locals) and in module code (module variables), assigned to a
        // variable (the program writes it) and as an operand of & (the program's own result).
        std::string id = std::to_string(n);
        script += "Sub Check" + id + "(a, b, c, x)\n  Dim r1, r2, e1, e2, t1, t2\n  On Error Resume Next\n" +
                  "  r1 = " + fast + " : e1 = Err.Number : Err.Clear\n" + "  r2 = " + slow +
                  " : e2 = Err.Number : Err.Clear\n" + "  t1 = \"\" & (" + fast +
                  ") : t1 = t1 & Err.Number : Err.Clear\n" + "  t2 = \"\" & (" + slow +
                  ") : t2 = t2 & Err.Number : Err.Clear\n" + "  On Error GoTo 0\n" +
                  "  If Shown(r1, e1) <> Shown(r2, e2) Or t1 <> t2 Then WScript.Echo \"" + id +
                  " local: \" & Shown(r1, e1) & \" / \" & Shown(r2, e2) & \" / \" & t1 & \" / \" & t2\n" +
                  "  checks = checks + 1\nEnd Sub\n";
        bodies.push_back("  On Error Resume Next\n  r1 = " + fast + " : e1 = Err.Number : Err.Clear\n" +
                         "  r2 = " + slow + " : e2 = Err.Number : Err.Clear\n  On Error GoTo 0\n" +
                         "  If Shown(r1, e1) <> Shown(r2, e2) Then WScript.Echo \"" + id +
                         " module: \" & Shown(r1, e1) & \" / \" & Shown(r2, e2)\n  checks = checks + 1\n");
    }
    // Every expression meets many value triples, the same subtypes in a row and then mixed, so that
    // programs both run and give up on their fast paths.
    const int kRounds = 40;
    std::string values =
        "Dim vs(" + std::to_string(std::size(kValues) - 1) + "), x(4), a, b, c, r1, r2, e1, e2\n";
    for (size_t i = 0; i < std::size(kValues); ++i)
        values += "vs(" + std::to_string(i) + ") = " + kValues[i] + "\n";
    script += values;
    for (int round = 0; round < kRounds; ++round) {
        auto v = [&] {
            return "vs(" + std::to_string(round < 10 ? g.pick(7) : g.pick(std::size(kValues))) + ")";
        };
        script += "a = " + v() + " : b = " + v() + " : c = " + v() + "\n";
        for (int i = 0; i < 5; ++i) script += "x(" + std::to_string(i) + ") = " + v() + "\n";
        for (int n = 0; n < kExprs; ++n) {
            script += "Check" + std::to_string(n) + " a, b, c, x\n";
            if (round % 8 == 0) script += bodies[static_cast<size_t>(n)];
        }
    }
    script += "WScript.Echo \"checks \" & checks\n";

    std::vector<std::string> lines;
    ScriptControl control;
    control.SetTimeout(60000);
    auto ws = std::make_shared<HostObject>("IHost");
    ws->addMethod("Echo", 0, -1, [&](const Args& a) {
        lines.push_back(a.size() ? ToText(a[0]) : std::string());
        return Value();
    });
    control.AddObject("WScript", ws, false);
    ASSERT_TRUE(control.Global().AddCode(script))
        << control.Error().Description << " at line " << control.Error().Line;
    ASSERT_FALSE(lines.empty());
    int modules = (kRounds + 7) / 8;
    EXPECT_EQ(lines.back(), "checks " + std::to_string(kExprs * (kRounds + modules)));
    lines.pop_back();
    EXPECT_TRUE(lines.empty()) << lines.size() << " differences, first: " << lines.front();
}

}  // namespace
}  // namespace zn::vbs
