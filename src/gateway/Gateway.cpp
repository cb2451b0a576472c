#include "Gateway.h"

#include <QFileInfo>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "Paths.h"
#include "Text.h"
#include "Wait.h"

namespace zn {

Gateway::Gateway(GatewayOptions opts, QObject* parent) : QObject(parent), options(std::move(opts)) {
    log.SetStderrCopy(!options.quietLog);
    echo.SetStderr(options.echo);
    echo.Yield = [] { DispatchPending(); };
}

Gateway::~Gateway() { Shutdown(); }

template <typename F>
void Gateway::Step(const char* routineText, F&& f) {
    try {
        f();
    } catch (const RaisedError& e) {
        log.Trapped(routineText, e.description);
    } catch (const std::exception& e) {
        log.Trapped(routineText, e.what());
    }
}

void Gateway::Start() {
    Step("Main Load", [&] {
        xapReady = false;
        exiting = false;
        InitXap();
        // The xAP transport binds here and announces the gateway.
        StartApplication();
    });
}

void Gateway::InitXap() {
    Step("InitXap", [&] {
        computerName = ComputerName();
        std::string dir = options.appDir;
        while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
        appPath = ApplyDevelopmentTreeRule(dir, computerName);
        const std::string exeName = options.executable.empty()
                                        ? std::string("xaptvxZonvelNet")
                                        : QFileInfo(QString::fromLocal8Bit(options.executable.c_str()))
                                              .fileName()
                                              .toLocal8Bit()
                                              .toStdString();
        exePath = appPath + "/" + exeName;
        CreateFolders(appPath + "/Config/x");
        CreateFolders(appPath + "/Data/x");
        exePath = UncToDrivePath(exePath);
        log.SetErrorLogFile(DataDir() + "/xaptvxZonvelNet.txt");
        log.EnsureErrorLogFile();
        InitIniCache();
        interfaceAddress = ini->GetIniSetting("Interface", "InterfaceAddress", "Default", kXapIni);
        broadcastAddress = ini->GetIniSetting("Interface", "BroadcastAddress", "Default", kXapIni);
        bscUidBase = ini->GetIniSetting("Xap", "UID", "FF000200", kZonvelIni);
    });
}

void Gateway::InitIniCache() {
    ini = std::make_unique<IniCache>(ConfigDir(), log);
    settings = std::make_unique<Settings>(*ini, log);
    settings->OnPeriodicIntervalRead = [this] { SetupPeriodicScriptTimer(); };
    // The web listener starts here.
}

void Gateway::StartApplication() {
    InitHW();
}

void Gateway::InitHW() {
    Step(" InitHW: ", [&] {
        // The valve registry, filters and tags are created here.
        valves = std::make_unique<ValveNetwork>(*settings, *ini, log, echo, exiting);
        if (options.echo) {
            // The echo window's receive box and status label, live on standard error.
            valves->Protocol.OnReceived = [](const std::string& hex) {
                std::fprintf(stderr, "receive: %s\n", hex.c_str());
                std::fflush(stderr);
            };
            valves->Link.OnStatusLabel = [](const std::string& text) {
                std::fprintf(stderr, "status: %s\n", text.c_str());
                std::fflush(stderr);
            };
        }
        InitINIVariables();
        Step("InitIniSection", [&] { valves->Registry.InitIniSection(kUnitsSection, kZonvelIni); });
        Step("BuildTagDictionary", [&] { valves->Registry.BuildTagDictionary(); });
        Step("RequestZonvelStatus ", [&] { valves->Protocol.RequestZonvelStatus(0); });
        // The BSC queue is created here.
        LoadCommAndTimer();
        SetupPeriodicScriptTimer();
        Step("InitZonvelNet ", [&] { valves->InitZonvelNet(); });
    });
}

void Gateway::InitINIVariables() {
    Step("InitINIVariables", [&] {
        settings->InitIniKeys();
        if (valves && !settings->ZonvelPort.empty() && !startupOpenDone) {
            LoadCommAndTimer();
            startupOpenDone = valves->Link.InitCommPort(settings->ZonvelPort);
        }
    });
}

void Gateway::LoadCommAndTimer() {
    // The timer form is loaded by the first step that uses it; loading announces it once.
    if (commAndTimerLoaded_) return;
    commAndTimerLoaded_ = true;
    if (settings->DebugLog) log.WriteDebugLog(kDebugSource, "Internal Timer Started");
}

void Gateway::SetupPeriodicScriptTimer() {
    periodicScript.SetupPeriodicScriptTimer(settings->PeriodicScriptInterval);
}

void Gateway::Shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    exiting = true;
    Step("SaveLastChange", [&] {
        if (valves) valves->Registry.SaveLastChange();
    });
    // The tags are saved here.
    Step("Main Unload", [&] {
        if (ini) ini->FlushIniCache();
    });
}

}  // namespace zn
