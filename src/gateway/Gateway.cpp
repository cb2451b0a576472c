#include "gateway/Gateway.h"

#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/Text.h"
#include "base/WholeNumber.h"
#include "process/Paths.h"
#include "process/QuitSignals.h"
#include "process/SharedCopy.h"
#include "process/Trap.h"

namespace zn {

Gateway::Gateway(GatewayOptions opts) : options(std::move(opts)) {
    log.SetStderrCopy(!options.quietLog);
    echo.SetStderr(options.echo);
    // No echo.Yield: without a window there is nothing to repaint, so an echo line never runs the event loop
    // (the desktop sets it while its echo window exists).
    xapForm = std::make_unique<xap>(log);
    xapGlobal = std::make_unique<XapGlobal>(*xapForm, log);
    xapGlobal->UidSetting = [this] { return settings ? settings->UID : std::string(kDefaultUID); };
    messagePump = std::make_unique<MessagePump>(*xapForm, log);
    // The debug log goes out on xAP as "Homeseer.Event".
    log.SetXapSink([this](const std::string& items) {
        xapGlobal->SendXap("", "Homeseer.Event", "Event.Log", items, "", "", "");
    });
}

Gateway::~Gateway() {
    Shutdown();
    log.SetXapSink(nullptr);
}

template <typename F>
void Gateway::Step(const char* routineText, F&& f) {
    Trap(log, routineText, std::forward<F>(f));
}

void Gateway::Start() {
    Step("Main Load", [&] {
        xapGlobal->XapReady = false;
        exiting = false;
        InitXap();
        StartXap();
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
        FillHtmlFolder();
        CreateHostObject();
        InitIniCache();
        interfaceAddress = ini->GetIniSetting("Interface", "InterfaceAddress", "Default", kXapIni);
        broadcastAddress = ini->GetIniSetting("Interface", "BroadcastAddress", "Default", kXapIni);
        bscUidBase = ini->GetIniSetting("Xap", "UID", "FF000200", kZonvelIni);
    });
}

// Start-up steps 3 and 4: configure the transport form, bind, announce, ask for the time.
void Gateway::StartXap() {
    Step("Main Load", [&] {
        xapForm->RegisterNewMessageCallback(messagePump.get());
        xapForm->SetXapSource("tvx.ZonvelNet." + computerName);
        xapForm->SetXapUID(kDefaultUID);
        xapForm->SetBroadcastAddress(broadcastAddress);
        xapForm->SetInterfaceAddress(interfaceAddress);
        const int port = xapForm->Init();
        if (port > 0) {
            xapForm->SendHeartbeat(60);
            xapGlobal->XapReady = true;
            log.WriteDebugLog(kLogSource, "Using xAP port " + SignedText(port));
            xapGlobal->SendXap("", "time.query", "time.query", "id\x01*", "", "", "");
        } else {
            log.WriteErrorLog(kLogSource, "xAP Init Error " + SignedText(port) + " occurred");
        }
    });
}

// An installed gateway's application folder gets the shipped HTML folder on its first start, and the newer
// files of an upgrade later, without touching what the user changed there.
void Gateway::FillHtmlFolder() {
    if (options.sharedHtml.empty()) return;
    const SharedCopyResult r =
        FillFromSharedCopy(options.sharedHtml, appPath + "/HTML", DataDir() + "/HTML.shipped");
    if (r.copied || r.updated)
        log.WriteDebugLog(kLogSource, "HTML folder: " + std::to_string(r.copied) + " files copied and " +
                                          std::to_string(r.updated) + " updated from " + options.sharedHtml +
                                          " (" + std::to_string(r.kept) + " changed by the user kept)");
    for (const std::string& e : r.errors) log.Trapped("FillHtmlFolder ", e);
}

// Start-up step 2.2: the host object sets up the script control and loads the main script. The INI
// cache is made with it: its operations are the host object's, and a main script may read settings as it
// loads.
void Gateway::CreateHostObject() {
    Step("InitXap", [&] {
        if (!ini) ini = std::make_unique<IniCache>(ConfigDir(), log);
        const std::string exeDir = options.executable.empty()
                                       ? appPath
                                       : QFileInfo(QString::fromLocal8Bit(options.executable.c_str()))
                                             .absolutePath()
                                             .toLocal8Bit()
                                             .toStdString();
        host = std::make_unique<Application>(appPath, exeDir, log);
        host->links.ini = ini.get();
        host->links.xapGlobal = xapGlobal.get();
        host->links.transport = xapForm.get();
        // A script caught in a loop must not hold up the end: it stops once the end is asked for, even before
        // the event loop has seen the signal.
        host->StopRequested = [this] { return exiting || QuitSignals::Received(); };
        // Test-only: tests of a looping script wait seconds instead of the 90 s time-out.
        if (const long ms = TestHook("ZONVELNET_TEST_SCRIPT_TIMEOUT_MS", 1, 90000)) host->TimeoutMs = ms;
        scriptQueue.RunMain = [this](const std::string& entry) {
            if (host) host->RunMain(entry);
        };
        host->InitScriptControl();
    });
}

// Once the valves, tags and the BSC endpoint exist, scripts reach them, and received messages pass the
// script subscriptions on their way to the endpoint.
void Gateway::ConnectScriptHost() {
    if (!host) return;
    host->links.registry = &valves->Registry;
    host->links.interest = interest.get();
    host->links.bsc = bsc.get();
    host->links.valves = &valves->Control;
    host->Delivery().SetNext(messagePump->Dispatcher());
    messagePump->SetDispatcher(&host->Delivery());
}

// The host object goes last; a script still running (the end was asked for while it waited) keeps it
// until the Gateway itself goes.
void Gateway::ReleaseHostObject() {
    if (!host || host->Running()) return;
    if (messagePump->Dispatcher() == &host->Delivery()) messagePump->SetDispatcher(host->Delivery().Next());
    scriptQueue.RunMain = nullptr;
    host.reset();
}

void Gateway::InitIniCache() {
    if (!ini) ini = std::make_unique<IniCache>(ConfigDir(), log);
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
        valves = std::make_unique<ValveNetwork>(*settings, *ini, log, echo, exiting);
        ApplyTestHooks();
        if (options.echo) {
            // The echo window's receive box and status label, live on standard error.
            echoReceived_ = valves->Protocol.Received.Connect([](const std::string& hex) {
                std::fprintf(stderr, "receive: %s\n", hex.c_str());
                std::fflush(stderr);
            });
            echoStatusLabel_ = valves->Link.StatusLabelChanged.Connect([](const std::string& text) {
                std::fprintf(stderr, "status: %s\n", text.c_str());
                std::fflush(stderr);
            });
        }
        interest = std::make_unique<MessagesOfInterest>(*ini, log);
        interest->QueueScript = [this](const std::string& tag) { scriptQueue.QueueScript(tag); };
        interest->InitFilterDictionary();
        interest->InitDeviceDictionary();
        InitINIVariables();
        Step("InitIniSection", [&] { valves->Registry.InitIniSection(kUnitsSection, kZonvelIni); });
        Step("BuildTagDictionary", [&] { valves->Registry.BuildTagDictionary(); });
        Step("RunTimeLimit ", [&] { valves->Limit.WatchLoadedValves(); });
        Step("RequestZonvelStatus ", [&] { valves->Protocol.RequestZonvelStatus(0); });
        InitBsc();
        ConnectScriptHost();
        Step("InitPages", [&] { InitPages(); });
        LoadCommAndTimer();
        SetupPeriodicScriptTimer();
        Step("InitZonvelNet ", [&] { valves->InitZonvelNet(); });
        InitMqtt();
    });
}

long Gateway::TestHook(const char* name, long lo, long hi) {
    const char* text = std::getenv(name);
    if (!text || !*text) return 0;
    const auto v = WholeNumber(Val(text), lo, hi, Rounding::TowardZero);
    if (!IsNumericText(text) || !v) {
        log.WriteDebugLog(kLogSource, std::string("Test hook ") + name + " ignored: " + text);
        return 0;
    }
    log.WriteDebugLog(kLogSource, std::string("Test hook ") + name + "=" + text + " in effect");
    return *v;
}

void Gateway::ApplyTestHooks() {
    // Integration tests run long sequences (a scan of every module address, a valve's run-time limit, a
    // bridge that never answers) in seconds through these; each is announced, so a hook set by mistake
    // cannot go unnoticed.
    if (const long ms = TestHook("ZONVELNET_TEST_REPLY_TIMEOUT_MS", 1, kReplyTimeoutMs))
        valves->Protocol.ReplyTimeoutMs = ms;
    if (const long ms = TestHook("ZONVELNET_TEST_MINUTE_MS", 1, 60000)) valves->Limit.MinuteMs = ms;
    if (const long ms = TestHook("ZONVELNET_TEST_CONNECT_RETRY_MS", 1, kConnectRetryMs))
        valves->Link.ConnectRetryMs = static_cast<int>(ms);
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

void Gateway::InitBsc() {
    bsc = std::make_unique<BscEndpoint>(valves->Registry, *interest, bscTimer, log);
    bsc->XapSource = xapForm->XapSource();
    bsc->UidBase = bscUidBase;
    bsc->ExePath = exePath;
    bsc->StateBlockSetting = [this] { return settings->BscStateBlock; };
    bsc->SendXap = [this](const xapQueuedMessage& m) {
        xapGlobal->SendXap(m.MsgTarget, m.MsgClass, m.MsgSection, m.MsgData, m.MsgSubAddress, m.MsgUID,
                           m.MsgTargetSubAddress);
    };
    bsc->Valves = &valves->Control;
    bsc->RequestZonvelStatusPaced = [this](int unit) { valves->Protocol.RequestZonvelStatusPaced(unit); };
    valves->Registry.SendXapBSC = [this](const std::string& dc) { bsc->SendXapBSC(dc); };
    messagePump->SetDispatcher(bsc.get());
}

void Gateway::InitMqtt() {
    Step("InitMqtt", [&] {
        mqtt = std::make_unique<MqttService>(valves->Registry, log);
        mqtt->Bridge.Valves = &valves->Control;
        mqtt->Bridge.Start(ReadMqttSettings(
            *ini, log,
            {ConfigDir(), "xaptvxZonvelNet-" + computerName, [](const char* n) { return std::getenv(n); }}));
    });
}

void Gateway::SetupPeriodicScriptTimer() {
    periodicScript.SetupPeriodicScriptTimer(settings->PeriodicScriptInterval);
}

void Gateway::RequestExit() {
    exiting = true;
    Step("Main Unload", [&] {
        if (tcpServer) tcpServer->Unload();
    });
}

void Gateway::Shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    exiting = true;
    // A message of interest that came just before the end is saved with the rest.
    Step("Main Unload", [&] { xapForm->TakeInArrived(); });
    Step("SaveLastChange", [&] {
        if (valves) valves->Registry.SaveLastChange();
    });
    Step("SaveDeviceDictionary", [&] {
        if (interest) interest->SaveDeviceDictionary();
    });
    Step("Main Unload", [&] {
        if (ini) ini->FlushIniCache();
    });
    UnloadDesktop();
    Step("Main Unload", [&] {
        if (mqtt) mqtt->Bridge.Stop();  // "offline" on the availability topic
    });
    // The last xAP send: hubs stop relaying to the port now rather than two heartbeat intervals later.
    Step("Main Unload", [&] { xapForm->SendHeartbeatStop(); });
    Step("Main Unload", [&] { xapForm->Unload(); });
    // The web server closes its sockets; the object itself goes with the Gateway, as a response may still
    // be waiting on a socket further up the stack.
    Step("Main Unload", [&] {
        if (tcpServer) tcpServer->Unload();
    });
    Step("Main Unload", [&] { ReleaseHostObject(); });
}

// The tray icon goes, then the setup dialog (whose closing saves and writes its boxes) and the echo window.
void Gateway::UnloadDesktop() {
    Step("Main Unload", [&] {
        if (UnloadWindows) UnloadWindows();
    });
}

}  // namespace zn
