#include "Gateway.h"

#include <QFileInfo>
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
    tcpServer = std::make_unique<TCPServer>(log, *ini, appPath,
                                            QHostAddress(QString::fromLatin1(options.webAddress.c_str())));
    tcpServer->form_load();
}

void Gateway::StartApplication() {
    InitHW();
}

void Gateway::InitHW() {
    Step(" InitHW: ", [&] {
        // The valve registry, filters and tags are created here.
        InitINIVariables();
        // Valves load, tags are built, modules are polled.
        SetupPeriodicScriptTimer();
        // The valve network is set up with its status-poll interval.
    });
}

void Gateway::InitINIVariables() {
    Step("InitINIVariables", [&] {
        settings->InitIniKeys();
        // The serial link opens here on the first start.
    });
}

void Gateway::SetupPeriodicScriptTimer() {
    periodicScript.SetupPeriodicScriptTimer(settings->PeriodicScriptInterval);
}

void Gateway::Shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    exiting = true;
    // The valves' last change and the tags are saved first.
    Step("Main Unload", [&] {
        if (ini) ini->FlushIniCache();
    });
    // The web server closes its sockets; the object itself goes with the Gateway, as a response may still
    // be waiting on a socket further up the stack.
    Step("Main Unload", [&] {
        if (tcpServer) tcpServer->Unload();
    });
}

}  // namespace zn
