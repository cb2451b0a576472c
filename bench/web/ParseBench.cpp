// Cost of parsing a typical browser request and of decoding a posted form.
#include <benchmark/benchmark.h>

#include "web/Request.h"

namespace {

// A request line with three query values and typical browser headers, ended by the blank line.
const char kGet[] =
    "GET /status.asp?unit=1&valve=2&page=poll HTTP/1.1\r\nHost: 192.168.1.5:8016\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\nAccept: text/html,application/xhtml+xml\r\n"
    "Accept-Language: en-GB,en;q=0.9\r\nReferer: http://192.168.1.5:8016/status\r\nConnection: "
    "keep-alive\r\n\r\n";

void BM_ParsePage(benchmark::State& state) {
    for (auto _ : state) {
        zn::Request r;
        r.ParsePage(kGet);
        // The lookup keeps the parse from being optimised away, so each run also times one query
        // search.
        benchmark::DoNotOptimize(r.QueryString("valve"));
    }
}
BENCHMARK(BM_ParsePage);

void BM_DecodeForm(benchmark::State& state) {
    std::string form;
    // 64 pairs, each value holding plus signs and percent escapes to decode.
    for (int i = 0; i < 64; ++i) form += "Location" + std::to_string(i) + "=Front+Lawn%2C+north%20side&";
    for (auto _ : state) benchmark::DoNotOptimize(zn::Decode(form));
    // Reports bytes per second over the whole form.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * form.size()));
}
BENCHMARK(BM_DecodeForm);

}  // namespace

BENCHMARK_MAIN();
