// Valve network figures: the protocol's own cost per status reply (baseline), the latency from
// SetZonvelZone to the command's bytes written and from a status reply's last byte to FormatSprinkler
// through zonvel-sim on a pseudo-terminal, and the CPU used while the line waits on a silent module.
//   bench_valves                                   everything but the long CPU run
//   bench_valves --benchmark_filter=Unanswered     100 commands to a silent module (about 150 s)
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ManualTimer.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "process/Echo.h"
#include "process/Log.h"
#include "process/Wait.h"
#include "valves/CommLink.h"
#include "valves/ValveNetwork.h"

namespace {

using Clock = std::chrono::steady_clock;
long long NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// A temporary application folder with the gateway's objects below the valve network.
struct AppFolder {
    AppFolder()
        : dir(std::filesystem::temp_directory_path() /
              ("zn-bench-" + std::to_string(std::random_device{}()))) {
        std::filesystem::create_directories(dir / "Config");
        log.SetStderrCopy(false);
        ini = std::make_unique<zn::IniCache>(dir / "Config", log);
        settings = std::make_unique<zn::Settings>(*ini, log);
    }
    ~AppFolder() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path dir;
    zn::Log log;
    zn::Echo echo;
    std::unique_ptr<zn::IniCache> ini;
    std::unique_ptr<zn::Settings> settings;
    bool exiting = false;
};

// zonvel-sim on a pseudo-terminal; its lines are collected as they come.
struct Sim {
    explicit Sim(QStringList args) {
        const char* bin = std::getenv("ZN_BIN");
        QObject::connect(&proc, &QProcess::readyReadStandardOutput, [this] {
            while (proc.canReadLine()) lines.push_back(proc.readLine().trimmed().toStdString());
        });
        proc.start(QString::fromLocal8Bit(bin ? bin : "build/bin") + "/zonvel-sim", args);
        zn::WaitWhileDispatching([this] { return !lines.empty() && lines.back().rfind("ready", 0) == 0; },
                                 5000);
        for (const auto& l : lines)
            if (l.rfind("pty ", 0) == 0) device = l.substr(4);
    }
    ~Sim() {
        proc.kill();
        proc.waitForFinished(3000);
    }
    QProcess proc;
    std::vector<std::string> lines;
    std::string device;
};

// Set when a benchmark could not reach the simulator: the program then ends with a failure, so a run in
// the tests cannot pass on skipped cases.
bool simulatorMissing = false;

struct Network {
    Network(AppFolder& app, Sim& sim) {
        app.ini->SaveIniSetting("COMPORTS", "1", sim.device, zn::kZonvelIni);
        app.settings->ZonvelPort = "1";
        net = std::make_unique<zn::ValveNetwork>(*app.settings, *app.ini, app.log, app.echo, app.exiting);
        net->Registry.AddZonvelNetUnit(1);
        net->Registry.AddZonvelNetUnit(2);
        for (auto& [key, valve] : net->Registry.ValveIndex) valve->InUse = true;
        // Without the simulator's pseudo-terminal, COM1 would stand for the machine's own first serial port.
        ok = !sim.device.empty() && net->Link.InitCommPort("1");
        simulatorMissing = simulatorMissing || !ok;
    }
    std::unique_ptr<zn::ValveNetwork> net;
    bool ok = false;
};

// Baseline: one status reply framed, matched and applied to 8 valves, with no I/O.
void BM_StatusReplyLogic(benchmark::State& state) {
    struct NullLink final : zn::CommLink {
        bool PortOpen() override { return true; }
        void Write(const std::string&) override {}
    } link;
    AppFolder app;
    zn::ManualTimer sendTimer, waitTimer;
    zn::ValveRegistry reg(*app.ini, app.log);
    zn::ZonvelProtocol proto(link, sendTimer, reg, app.echo, app.log);
    zn::ValveControl control(reg, proto, waitTimer, {}, app.echo, app.log);
    proto.SetStatusReceiver(&control);
    reg.AddZonvelNetUnit(1);
    int announced = 0;
    reg.SendXapBSC = [&](const std::string&) { ++announced; };
    for (auto& [key, valve] : reg.ValveIndex) valve->InUse = true;
    std::string reply = {char(0x40), char(0x01), char(0x00)};
    int i = 0;
    for (auto _ : state) {
        proto.ZonvelSend(zn::StatusCommand(1));
        reply[2] = static_cast<char>(++i & 0xFF);
        proto.ProcessCommData(reply, 2);
    }
    benchmark::DoNotOptimize(announced);
}
BENCHMARK(BM_StatusReplyLogic);

// Through zonvel-sim: each iteration switches one valve with SetZonvelZone and waits for its status.
void BM_LatencyThroughSimulator(benchmark::State& state) {
    AppFolder app;
    Sim sim({"--modules", "1,2", "--timestamps"});
    Network n(app, sim);
    if (!n.ok) {
        state.SkipWithError("cannot open the simulator's pseudo-terminal");
        return;
    }
    std::vector<double> toWrite, toFormat, inProcess;
    long long written = 0, announced = 0, arrived = 0;
    // When the reply's bytes reach the valve network, to tell the system's wake-up from our own work.
    auto handOff = n.net->Link.OnReceive;
    n.net->Link.OnReceive = [&](const std::string& data, int code) {
        arrived = NowNs();
        handOff(data, code);
    };
    std::string announcedCode;
    const auto echoWatch = app.echo.Changed.Connect([&](const std::string&) {
        if (!written) written = NowNs();  // the first echo line after the call is the command, just written
    });
    n.net->Registry.SendXapBSC = [&](const std::string& dc) {
        if (dc == announcedCode && !announced) {
            announced = NowNs();
            inProcess.push_back(static_cast<double>(announced - arrived) / 1000.0);
        }
    };
    int k = 0;
    for (auto _ : state) {
        const int valve = 1 + (k / 2) % 4;
        const bool on = k % 2 == 0;
        ++k;
        announcedCode = n.net->Registry.ToHex(valve);
        written = announced = arrived = 0;
        const std::size_t before = sim.lines.size();
        const long long t0 = NowNs();
        n.net->Control.SetZonvelZone(valve, on);
        // Both sim lines (the command and the status request) with their stamps.
        zn::WaitWhileDispatching([&] { return sim.lines.size() >= before + 2; }, 2000);
        state.PauseTiming();
        if (written) toWrite.push_back(static_cast<double>(written - t0) / 1000.0);
        for (std::size_t i = before; i < sim.lines.size(); ++i) {
            const std::string& l = sim.lines[i];
            const std::size_t t = l.rfind(" t=");
            if (l.find(" status -> reply") != std::string::npos && t != std::string::npos && announced) {
                toFormat.push_back(static_cast<double>(announced - std::stoll(l.substr(t + 3))) / 1000.0);
            }
        }
        state.ResumeTiming();
    }
    state.counters["write_p50_us"] = Percentile(toWrite, 50);
    state.counters["write_p99_us"] = Percentile(toWrite, 99);
    state.counters["write_max_us"] = Percentile(toWrite, 100);
    state.counters["format_p50_us"] = Percentile(toFormat, 50);
    state.counters["format_p99_us"] = Percentile(toFormat, 99);
    state.counters["format_p90_us"] = Percentile(toFormat, 90);
    state.counters["format_max_us"] = Percentile(toFormat, 100);
    state.counters["inproc_p99_us"] = Percentile(inProcess, 99);
    state.counters["samples"] = static_cast<double>(toFormat.size());
}
BENCHMARK(BM_LatencyThroughSimulator)->Iterations(400)->Unit(benchmark::kMicrosecond);

// CPU of the process while the line is idle (baseline) and while 100 commands to a silent module
// are each written 3 times 500 ms apart.
void BM_UnansweredCommandsCpu(benchmark::State& state) {
    AppFolder app;
    Sim sim({"--modules", "1,2", "--no-reply", "2"});
    Network n(app, sim);
    if (!n.ok) {
        state.SkipWithError("cannot open the simulator's pseudo-terminal");
        return;
    }
    for (auto _ : state) {
        const double idleCpu0 = CpuSeconds();
        const auto idle0 = Clock::now();
        zn::WaitWhileDispatching({}, 10000);
        const double idleWall = std::chrono::duration<double>(Clock::now() - idle0).count();
        const double idleCpu = CpuSeconds() - idleCpu0;

        const double cpu0 = CpuSeconds();
        const auto t0 = Clock::now();
        for (int i = 0; i < 100; ++i) n.net->Protocol.ZonvelSend(zn::OnCommand(2, 1 + i % 8));
        zn::WaitWhileDispatching([&] { return n.net->Protocol.SendQueue.empty(); }, 200000);
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = CpuSeconds() - cpu0;
        state.counters["idle_cpu_pct"] = 100.0 * idleCpu / idleWall;
        state.counters["line_time_s"] = wall;
        state.counters["busy_cpu_pct"] = 100.0 * cpu / wall;
        state.counters["writes"] =
            static_cast<double>(std::count_if(sim.lines.begin(), sim.lines.end(), [](const std::string& l) {
                return l.rfind("cmd 40 02", 0) == 0;
            }));
    }
}
BENCHMARK(BM_UnansweredCommandsCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The long CPU run only when asked for by name.
    bool filtered = false;
    for (int i = 1; i < argc; ++i)
        filtered = filtered || std::string(argv[i]).rfind("--benchmark_filter", 0) == 0;
    std::vector<char*> args(argv, argv + argc);
    std::string skipLong = "--benchmark_filter=-Unanswered";
    if (!filtered) args.push_back(skipLong.data());
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (simulatorMissing) {
        std::fprintf(
            stderr,
            "bench_valves: zonvel-sim did not start or its pseudo-terminal did not open; set ZN_BIN to "
            "the folder that holds zonvel-sim (e.g. build/bin)\n");
        return 1;
    }
    return 0;
}
