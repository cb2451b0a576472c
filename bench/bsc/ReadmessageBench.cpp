// Dispatch of received messages on a busy xAP network: Readmessage on messages that are not for the
// gateway, with 50 messages of interest declared, against parsing the same text alone.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "ManualTimer.h"
#include "bsc/BscEndpoint.h"
#include "bsc/MessagesOfInterest.h"
#include "ini/IniCache.h"
#include "process/Log.h"
#include "valves/ValveRegistry.h"
#include "valves/ValveSwitch.h"

namespace {

// The source and class of this message match none of the 50 filter keys added in World, so
// Readmessage treats it as not for the gateway; both benchmarks use this one text, so their
// difference is the cost of dispatch beyond parsing.
const std::string kForeign =
    "xap-header\n{\nv=12\nhop=1\nuid=FF445500\nclass=xAPBSC.event\nsource=acme.lights.den:hall.lamp\n}\n"
    "output.state.1\n{\nstate=on\nlevel=40/100\ndisplaytext=Hall lamp 40%\n}\n";

// Commands are parsed and matched against the valves; the switch itself does nothing.
struct NullSwitch final : zn::ValveSwitch {
    void SetZonvelZone(long, bool) override {}
    void ZonvelAllOff() override {}
};

// The members are built in declaration order, so dir exists before ini, registry and interest
// receive it; the constructor body then fills them.
struct World {
    World() : dir(std::filesystem::temp_directory_path() / "zn-bench-bsc") {
        std::filesystem::create_directories(dir);
        log.SetStderrCopy(false);
        // Two units of 8 valves give 16 valve sections.
        for (int unit = 1; unit <= 2; ++unit)
            for (int v = 1; v <= 8; ++v)
                registry.SetIniSectionValue("NET:" + std::to_string(unit) + ":" + std::to_string(v),
                                            std::to_string(unit) + "~~0~True~False~~False~~~Garden");
        for (int i = 0; i < 50; ++i) {
            // Each filter key joins a source and a class with "~" and maps to the tag t0 to t49,
            // which gets its own device entry below.
            interest.FilterDictionary.Add("acme.sensor.s" + std::to_string(i) + "~weather.report",
                                          "t" + std::to_string(i));
            interest.DeviceDictionary.Add("t" + std::to_string(i), std::make_shared<zn::DeviceClass>());
        }
        endpoint.XapSource = "tvx.ZonvelNet.HOST";
        // Any reply the endpoint queues is dropped, so sending costs nothing in the timing.
        endpoint.SendXap = [](const zn::xapQueuedMessage&) {};
        endpoint.Valves = &valves;
    }
    ~World() { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
    NullSwitch valves;
    zn::Log log;
    zn::IniCache ini{dir, log};
    zn::ValveRegistry registry{ini, log};
    zn::MessagesOfInterest interest{ini, log};
    zn::ManualTimer timer;
    zn::BscEndpoint endpoint{registry, interest, timer, log};
};

void BM_ParseOnly(benchmark::State& state) {
    for (auto _ : state) {
        zn::XapMessage m;
        m.FromXap(kForeign);
        benchmark::DoNotOptimize(m.MsgClass());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseOnly);

// World is built once per run, outside the timed loop; only Readmessage is measured.
void BM_ReadmessageForeign(benchmark::State& state) {
    World w;
    for (auto _ : state) w.endpoint.Readmessage(kForeign);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadmessageForeign);

}  // namespace
