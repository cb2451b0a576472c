// The script host's cost per run of a small Main (a tag's value, a valve's state, a log-free decision),
// beside the same procedure called straight on a bare script control; and with --memory, the process's
// resident memory before and after 100,000 runs of the main script, then 100,000 loads of another script by
// RunEx.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bsc/MessagesOfInterest.h"
#include "ini/IniCache.h"
#include "process/Log.h"
#include "script/Application.h"
#include "valves/ValveRegistry.h"

namespace {

// Main reads a tag's value and a valve's state and decides; every host call is one the real scripts make.
const char* kMain =
    "Dim runs\r\n"
    "Sub Main(tag)\r\n"
    "    runs = runs + 1\r\n"
    "    Dim sky, lawn\r\n"
    "    sky = Request(tag)(\"outside.Sky\")\r\n"
    "    lawn = DeviceStatus(\"02\")\r\n"
    "    If sky = \"dry\" And lawn <> 2 And Not NightTime(30) Then SetDeviceString \"02\", \"dry \" & "
    "runs\r\n"
    "End Sub\r\n";
// The same decision without the host: values in variables.
const char* kBare =
    "Dim runs\r\n"
    "Sub Main(tag)\r\n"
    "    runs = runs + 1\r\n"
    "    Dim sky, lawn\r\n"
    "    sky = \"dry\"\r\n"
    "    lawn = 3\r\n"
    "    If sky = \"dry\" And lawn <> 2 And Not False Then runs = runs + 0\r\n"
    "End Sub\r\n";

std::filesystem::path FreshFolder() {
    std::random_device rd;
    return std::filesystem::temp_directory_path() / ("zn-bench-script-" + std::to_string(rd()));
}

struct World {
    World() {
        std::filesystem::create_directories(dir / "Scripts");
        std::filesystem::create_directories(dir / "Config");
        std::ofstream(dir / "Scripts" / "xaptvxZonvelNet.txt", std::ios::binary) << kMain;
        log.SetStderrCopy(false);
        registry.SetIniSectionValue("NET:1:2", "1~02~0~True~False~Lawn~False~~~Garden");
        auto weather = std::make_shared<zn::DeviceClass>();
        weather->MessageList.Add("outside.Sky", "dry");
        weather->MessageKeyList = {"outside.Sky"};
        interest.DeviceDictionary.Add("weather", weather);
        app.links.ini = &ini;
        app.links.registry = &registry;
        app.links.interest = &interest;
        app.InitScriptControl();
        if (!app.MainScript()) std::fprintf(stderr, "the main script did not load\n");
    }
    ~World() { std::filesystem::remove_all(dir); }
    std::filesystem::path dir = FreshFolder();
    zn::Log log;
    zn::IniCache ini{dir / "Config", log};
    zn::ValveRegistry registry{ini, log};
    zn::MessagesOfInterest interest{ini, log};
    zn::Application app{dir.string(), dir.string(), log};
};

void BM_MainThroughTheHost(benchmark::State& state) {
    World w;
    for (auto _ : state) w.app.RunMain("weather");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MainThroughTheHost);

void BM_BareProcedureCall(benchmark::State& state) {
    zn::vbs::ScriptControl control;
    zn::vbs::ScriptModule* m = control.AddModule("Main");
    m->AddCode(kBare);
    const std::vector<zn::vbs::Value> args{zn::vbs::Value::Str("weather")};
    for (auto _ : state) benchmark::DoNotOptimize(m->Run("Main", args));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareProcedureCall);

long ResidentKb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

int Memory(long runs) {
    World w;
    for (int i = 0; i < 1000; ++i) w.app.RunMain("weather");  // warm up: the first runs fill caches
    const long start = ResidentKb();
    std::printf("RSS after 1,000 runs: %ld kB\n", start);
    for (long i = 1; i <= runs; ++i) {
        w.app.RunMain("weather");
        if (i % (runs / 4) == 0) std::printf("RSS after %ld more runs: %ld kB\n", i, ResidentKb());
    }
    std::printf("growth over %ld runs: %ld kB\n", runs, ResidentKb() - start);
    // Another script loaded by RunEx over and over: each load adds the same code to the one "M1" module
    // again.
    std::ofstream(w.dir / "Scripts" / "other.txt", std::ios::binary) << kMain;
    for (int i = 0; i < 1000; ++i) w.app.RunEx("other.txt", "Main", "weather");
    const long loads = ResidentKb();
    std::printf("RSS after 1,000 RunEx loads: %ld kB\n", loads);
    for (long i = 1; i <= runs; ++i) w.app.RunEx("other.txt", "Main", "weather");
    std::printf("growth over %ld more RunEx loads: %ld kB\n", runs, ResidentKb() - loads);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--memory") == 0) return Memory(100000);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
