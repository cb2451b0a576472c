// FromXap and GetItem on a typical BSC command and on a 2 KB message, against a baseline in the same
// run: splitting the same bytes into lines with memchr. The target: FromXap on the BSC command within
// 1.5 times the split.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "xap/XapMessage.h"

namespace {

const std::string& BscCommand() {
    static const std::string text =
        "xap-header\n{\nv=12\nhop=1\nuid=FF123400\nclass=xAPBSC.cmd\nsource=acme.controller.host\n"
        "target=tvx.ZonvelNet.HOST:garden.ZonvelNet___01_V03.ZonvelNet\n}\noutput.state.1\n{\nid=*\nstate="
        "on\n}\n";
    return text;
}

// About 2 KB: a header and three blocks of mixed items, as a weather or status message would be.
const std::string& TwoKb() {
    static const std::string text = [] {
        std::string t =
            "xap-header\n{\nv=12\nhop=1\nuid=FF00AA00\nclass=weather.report\nsource=acme.weather.station\n}"
            "\n";
        int n = 0;
        for (const char* block : {"weather.report", "forecast.today", "forecast.tomorrow"}) {
            t += block;
            t += "\n{\n";
            for (int i = 0; i < 22 && t.size() < 2048 - 40; ++i, ++n)
                t += "Item" + std::to_string(n) + "Name = value number " + std::to_string(n * 37) + "\n";
            t += "}\n";
        }
        return t;
    }();
    return text;
}

// The baseline: the lines of the text as views, found with memchr.
void SplitLines(std::string_view text, std::vector<std::string_view>& lines) {
    lines.clear();
    const char* p = text.data();
    const char* const end = p + text.size();
    for (;;) {
        const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (!nl) {
            lines.emplace_back(p, static_cast<std::size_t>(end - p));
            break;
        }
        lines.emplace_back(p, static_cast<std::size_t>(static_cast<const char*>(nl) - p));
        p = static_cast<const char*>(nl) + 1;
    }
}

void BM_MemchrLines(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        std::vector<std::string_view> lines;  // one allocation a run, like FromXap's own
        lines.reserve(16);
        SplitLines(text, lines);
        benchmark::DoNotOptimize(lines.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_FromXap(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        zn::XapMessage m;
        m.FromXap(text);
        benchmark::DoNotOptimize(m.SectionCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_FromXapAndGetItem(benchmark::State& state, const std::string& text, const char* section,
                          const char* item) {
    for (auto _ : state) {
        zn::XapMessage m;
        m.FromXap(text);
        std::string v = m.GetItem(section, item);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_GetItem(benchmark::State& state, const std::string& text, const char* section, const char* item) {
    zn::XapMessage m;
    m.FromXap(text);
    for (auto _ : state) {
        std::string v = m.GetItem(section, item);
        benchmark::DoNotOptimize(v.data());
    }
}

BENCHMARK_CAPTURE(BM_MemchrLines, bsc, BscCommand());
BENCHMARK_CAPTURE(BM_FromXap, bsc, BscCommand());
BENCHMARK_CAPTURE(BM_FromXapAndGetItem, bsc, BscCommand(), "output.state.1", "state");
BENCHMARK_CAPTURE(BM_GetItem, bsc, BscCommand(), "OUTPUT.STATE.1", "State");
BENCHMARK_CAPTURE(BM_MemchrLines, 2kb, TwoKb());
BENCHMARK_CAPTURE(BM_FromXap, 2kb, TwoKb());
BENCHMARK_CAPTURE(BM_FromXapAndGetItem, 2kb, TwoKb(), "forecast.tomorrow", "Item60Name");
BENCHMARK_CAPTURE(BM_GetItem, 2kb_last, TwoKb(), "forecast.tomorrow", "item60name");

}  // namespace

BENCHMARK_MAIN();
