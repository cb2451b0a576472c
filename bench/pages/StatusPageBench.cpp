// The status page of a full valve network, 255 modules of 8 valves: the whole request (frame, sort,
// header, every row through FormatCell) beside joining the same rows' values with plain cell tags.
// The page's size in bytes is reported as the counter "page_bytes".
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "ManualTimer.h"
#include "bsc/MessagesOfInterest.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "pages/ModuleOperations.h"
#include "pages/StatusPage.h"
#include "process/DateTexts.h"
#include "process/Log.h"
#include "valves/ValveRegistry.h"
#include "web/Listener.h"
#include "web/PageFramework.h"
#include "web/Request.h"
#include "web/Response.h"

namespace {

// Every socket call succeeds with no I/O and each socket reports itself connected from loopback,
// so a Response can be built and answered without a network.
class NoSockets final : public zn::SocketControls {
  public:
    bool Listen(int, std::string&) override { return true; }
    int LocalPort() const override { return 0; }
    int State(int) const override { return kConnected; }
    bool Accept(int, std::int64_t) override { return true; }
    void Close(int) override {}
    bool SendData(int, std::string_view) override { return true; }
    std::string RemoteHostIP(int) const override { return "127.0.0.1"; }
};

// Discovery is never running or aborting, and the timer calls do nothing, so the page's module
// section has nothing to show.
class IdleModules final : public zn::ModuleOperations {
  public:
    bool DiscoveryRunning() const override { return false; }
    bool AbortRequested() const override { return false; }
    int CurrentAddress() const override { return 0; }
    void StartZonvelDiscovery() override {}
    void AbortZonvelDiscovery() override {}
    void ReadTimers() override {}
    void WriteTimers(const std::string&, bool, const std::array<std::string, 8>&) override {}
};

// 255 modules of 8 valves give the 2040 rows of the page.
struct Network {
    Network() : dir(std::filesystem::temp_directory_path() / "zn-bench-pages") {
        // A folder left by an earlier run is removed first, so no old settings reach the INI
        // cache.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "Config");
        log.SetStderrCopy(false);
        // The same last-change time, one hour back, is given to every valve.
        const QDateTime changed = QDateTime::currentDateTime().addSecs(-3600);
        for (int unit = 1; unit <= 255; ++unit) {
            for (int v = 1; v <= 8; ++v) {
                const std::string key = zn::ValveKey(unit, v);
                // Each valve gets its own Zone_unit_valve text, and the valves of one module share
                // a Bed text.
                registry.SetIniSectionValue(key, std::to_string(unit) + "~~0~True~False~Zone_" +
                                                     std::to_string(unit) + "_" + std::to_string(v) +
                                                     "~False~~~Bed " + std::to_string(unit));
                zn::ZonvelDevice* valve = registry.ByKey(key);
                // Valve 1 of each module is ON and the other seven OFF: 255 ON rows and 1785 OFF
                // rows.
                valve->DeviceString = zn::ValveRegistry::StatusText(v == 1 ? "ON" : "OFF");
                valve->DeviceLastChange = changed;
            }
        }
        // ShowStatus is written before InitIniKeys, so the settings read it when they load.
        ini.SaveIniSetting(zn::kSettingsSection, "ShowStatus", "2", zn::kZonvelIni);
        settings.InitIniKeys();
        // This fills the array in the constructor body, after the member initialisers have run;
        // every socket slot shares the one binaryTimer.
        for (int i = 0; i < zn::Listener::kSockets; ++i) timers[static_cast<std::size_t>(i)] = &binaryTimer;
    }
    ~Network() { std::filesystem::remove_all(dir); }

    std::filesystem::path dir;
    zn::Log log;
    zn::IniCache ini{dir / "Config", log};
    zn::Settings settings{ini, log};
    zn::ValveRegistry registry{ini, log};
    zn::MessagesOfInterest interest{ini, log};
    IdleModules modules;
    zn::PageFramework frame{ini, log, dir.string()};
    zn::StatusPage page{frame, ini, settings, registry, interest, modules, log};
    NoSockets sockets;
    zn::ManualTimer serverTimer;
    zn::ManualTimer binaryTimer;
    std::array<zn::Timer*, zn::Listener::kSockets> timers{};
    std::unique_ptr<zn::Listener> listener;
};

// The listener is made on the first call, not as a member, so it is constructed from the timers
// array only after the constructor has filled it.
Network& TheNetwork() {
    static Network n;
    if (!n.listener)
        n.listener = std::make_unique<zn::Listener>(n.sockets, n.serverTimer, n.timers, n.timers, n.log);
    return n;
}

// Each iteration parses a fresh request and builds a new response, so the whole request path is
// timed, not only the rows.
void BM_StatusPage2040Valves(benchmark::State& state) {
    Network& n = TheNetwork();
    std::size_t bytes = 0;
    for (auto _ : state) {
        zn::Request request;
        request.remoteip("127.0.0.1");
        request.ParsePage("GET /status HTTP/1.1\r\nHost: 127.0.0.1:8016\r\n\r\n");
        zn::Response response(*n.listener);
        response.Index(1);
        const auto text = n.page.Answer(request, response);
        // When Answer gives no text, the size counts as 0.
        bytes = text ? text->size() : 0;
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StatusPage2040Valves)->Unit(benchmark::kMillisecond);

// The same rows' values in the same order, each cell's text between plain <td> and </td>.
void BM_PlainJoin2040Rows(benchmark::State& state) {
    // The baseline walks DeviceCodeIndex in its own order and builds nine cells per valve, with no
    // frame, header or sort.
    Network& n = TheNetwork();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out;
        for (const auto& [code, valve] : n.registry.DeviceCodeIndex) {
            const std::string cells[] = {valve->InUse ? "True" : "False",
                                         valve->DeviceString,
                                         valve->DC(),
                                         "Module " + valve->Unit + "_Valve" + valve->Valve,
                                         valve->Location,
                                         valve->Tag,
                                         valve->EventNotification ? "True" : "False",
                                         zn::FormatGeneralDate(valve->DeviceLastChange),
                                         valve->InUse ? "ON OFF" : ""};
            out += "<tr>";
            for (const std::string& c : cells) out.append("<td>").append(c).append("</td>");
            out += "</tr>";
        }
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    // This counter holds only the rows, so it is smaller than the page_bytes of the full page.
    state.counters["rows_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PlainJoin2040Rows)->Unit(benchmark::kMillisecond);

}  // namespace
