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

Gateway::Gateway(GatewayOptions opts) : options_(std::move(opts)) {
    log_.SetStderrCopy(!options_.quietLog);
    echo_.SetStderr(options_.echo);
    // No echo.Yield: without a window there is nothing to repaint, so an echo line never runs the event loop
    // (the desktop sets it while its echo window exists).
    xapForm_ = std::make_unique<xap>(log_);
    xapGlobal_ = std::make_unique<XapGlobal>(*xapForm_, log_);
    xapGlobal_->UidSetting = [this] { return settings_ ? settings_->UID : std::string(kDefaultUID); };
    messagePump_ = std::make_unique<MessagePump>(*xapForm_, log_);
    // The debug log goes out on xAP as "Homeseer.Event".
    log_.SetXapSink([this](const std::string& items) {
        xapGlobal_->SendXap("", "Homeseer.Event", "Event.Log", items, "", "", "");
    });
}

Gateway::~Gateway() {
    Shutdown();
    log_.SetXapSink(nullptr);
}

template <typename F>
void Gateway::Step(const char* routineText, F&& f) {
    Trap(log_, routineText, std::forward<F>(f));
}

void Gateway::Start() {
    Step("Main Load", [&] {
        xapGlobal_->XapReady = false;
        exiting_ = false;
        InitXap();
        StartXap();
        StartApplication();
    });
}

void Gateway::InitXap() {
    Step("InitXap", [&] {
        computerName_ = ComputerName();
        std::string dir = options_.appDir;
        while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
        appPath_ = ApplyDevelopmentTreeRule(dir, computerName_);
        const std::string exeName = options_.executable.empty()
                                        ? std::string("xaptvxZonvelNet")
                                        : QFileInfo(QString::fromLocal8Bit(options_.executable.c_str()))
                                              .fileName()
                                              .toLocal8Bit()
                                              .toStdString();
        exePath_ = appPath_ + "/" + exeName;
        CreateFolders(appPath_ + "/Config/x");
        CreateFolders(appPath_ + "/Data/x");
        exePath_ = UncToDrivePath(exePath_);
        log_.SetErrorLogFile(DataDir() + "/xaptvxZonvelNet.txt");
        log_.EnsureErrorLogFile();
        FillHtmlFolder();
        CreateHostObject();
        InitIniCache();
        interfaceAddress_ = ini_->GetIniSetting("Interface", "InterfaceAddress", "Default", kXapIni);
        broadcastAddress_ = ini_->GetIniSetting("Interface", "BroadcastAddress", "Default", kXapIni);
        bscUidBase_ = ini_->GetIniSetting("Xap", "UID", "FF000200", kZonvelIni);
    });
}

// Start-up steps 3 and 4: configure the transport form, bind, announce, ask for the time.
void Gateway::StartXap() {
    Step("Main Load", [&] {
        xapForm_->RegisterNewMessageCallback(messagePump_.get());
        xapForm_->SetXapSource("tvx.ZonvelNet." + computerName_);
        xapForm_->SetXapUID(kDefaultUID);
        xapForm_->SetBroadcastAddress(broadcastAddress_);
        xapForm_->SetInterfaceAddress(interfaceAddress_);
        const int port = xapForm_->Init();
        if (port > 0) {
            xapForm_->SendHeartbeat(60);
            xapGlobal_->XapReady = true;
            log_.WriteDebugLog(kLogSource, "Using xAP port " + SignedText(port));
            xapGlobal_->SendXap("", "time.query", "time.query", "id\x01*", "", "", "");
        } else {
            log_.WriteErrorLog(kLogSource, "xAP Init Error " + SignedText(port) + " occurred");
        }
    });
}

// An installed gateway's application folder gets the shipped HTML folder on its first start, and the newer
// files of an upgrade later, without touching what the user changed there.
void Gateway::FillHtmlFolder() {
    if (options_.sharedHtml.empty()) return;
    const SharedCopyResult r =
        FillFromSharedCopy(options_.sharedHtml, appPath_ + "/HTML", DataDir() + "/HTML.shipped");
    if (r.copied || r.updated)
        log_.WriteDebugLog(kLogSource, "HTML folder: " + std::to_string(r.copied) + " files copied and " +
                                           std::to_string(r.updated) + " updated from " +
                                           options_.sharedHtml + " (" + std::to_string(r.kept) +
                                           " changed by the user kept)");
    for (const std::string& e : r.errors) log_.Trapped("FillHtmlFolder ", e);
}

// Start-up step 2.2: the host object sets up the script control and loads the main script. The INI
// cache is made with it: its operations are the host object's, and a main script may read settings as it
// loads.
void Gateway::CreateHostObject() {
    Step("InitXap", [&] {
        if (!ini_) ini_ = std::make_unique<IniCache>(ConfigDir(), log_);
        const std::string exeDir = options_.executable.empty()
                                       ? appPath_
                                       : QFileInfo(QString::fromLocal8Bit(options_.executable.c_str()))
                                             .absolutePath()
                                             .toLocal8Bit()
                                             .toStdString();
        host_ = std::make_unique<Application>(appPath_, exeDir, log_);
        host_->links.ini = ini_.get();
        host_->links.xapGlobal = xapGlobal_.get();
        host_->links.transport = xapForm_.get();
        // A script caught in a loop must not hold up the end: it stops once the end is asked for, even before
        // the event loop has seen the signal.
        host_->StopRequested = [this] { return exiting_ || QuitSignals::Received(); };
        // Test-only: tests of a looping script wait seconds instead of the 90 s time-out.
        if (const long ms = TestHook("ZONVELNET_TEST_SCRIPT_TIMEOUT_MS", 1, 90000)) host_->TimeoutMs = ms;
        scriptQueue_.RunMain = [this](const std::string& entry) {
            if (host_) host_->RunMain(entry);
        };
        host_->InitScriptControl();
    });
}

// Once the valves, tags and the BSC endpoint exist, scripts reach them, and received messages pass the
// script subscriptions on their way to the endpoint.
void Gateway::ConnectScriptHost() {
    if (!host_) return;
    host_->links.registry = &valves_->Registry;
    host_->links.interest = interest_.get();
    host_->links.bsc = bsc_.get();
    host_->links.valves = scriptSwitch_.get();
    host_->Delivery().SetNext(messagePump_->Dispatcher());
    messagePump_->SetDispatcher(&host_->Delivery());
}

// The host object goes last; a script still running (the end was asked for while it waited) keeps it
// until the Gateway itself goes.
void Gateway::ReleaseHostObject() {
    if (!host_ || host_->Running()) return;
    if (messagePump_->Dispatcher() == &host_->Delivery())
        messagePump_->SetDispatcher(host_->Delivery().Next());
    scriptQueue_.RunMain = nullptr;
    host_.reset();
}

void Gateway::InitIniCache() {
    if (!ini_) ini_ = std::make_unique<IniCache>(ConfigDir(), log_);
    settings_ = std::make_unique<Settings>(*ini_, log_);
    settings_->OnPeriodicIntervalRead = [this] { SetupPeriodicScriptTimer(); };
    tcpServer_ = std::make_unique<TCPServer>(log_, *ini_, appPath_,
                                             QHostAddress(QString::fromLatin1(options_.webAddress.c_str())));
    tcpServer_->form_load();
}

void Gateway::StartApplication() {
    InitHW();
}

void Gateway::InitHW() {
    Step(" InitHW: ", [&] {
        // The valve registry, filters and tags are created here.
        valves_ = std::make_unique<ValveNetwork>(*settings_, *ini_, log_, echo_, exiting_);
        ApplyTestHooks();
        if (options_.echo) {
            // The echo window's receive box and status label, live on standard error.
            echoReceived_ = valves_->Protocol.Received.Connect([](const std::string& hex) {
                std::fprintf(stderr, "receive: %s\n", hex.c_str());
                std::fflush(stderr);
            });
            echoStatusLabel_ = valves_->Link.StatusLabelChanged.Connect([](const std::string& text) {
                std::fprintf(stderr, "status: %s\n", text.c_str());
                std::fflush(stderr);
            });
        }
        interest_ = std::make_unique<MessagesOfInterest>(*ini_, log_);
        interest_->QueueScript = [this](const std::string& tag) { scriptQueue_.QueueScript(tag); };
        interest_->InitFilterDictionary();
        interest_->InitDeviceDictionary();
        InitINIVariables();
        Step("InitIniSection", [&] { valves_->Registry.InitIniSection(kUnitsSection, kZonvelIni); });
        Step("BuildTagDictionary", [&] { valves_->Registry.BuildTagDictionary(); });
        Step("RunTimeLimit ", [&] { valves_->Limit.WatchLoadedValves(); });
        Step("InitHistory ", [&] { InitHistory(); });
        InitSwitches();
        Step("RequestZonvelStatus ", [&] { valves_->Protocol.RequestZonvelStatus(0); });
        InitBsc();
        ConnectScriptHost();
        Step("InitPages", [&] { InitPages(); });
        Step("InitApi", [&] { InitApi(); });
        LoadCommAndTimer();
        SetupPeriodicScriptTimer();
        Step("InitZonvelNet ", [&] { valves_->InitZonvelNet(); });
        Step("InitPrograms ", [&] { InitPrograms(); });
        InitMqtt();
    });
}

long Gateway::TestHook(const char* name, long lo, long hi) {
    const char* text = std::getenv(name);
    if (!text || !*text) return 0;
    const auto v = WholeNumber(Val(text), lo, hi, Rounding::TowardZero);
    if (!IsNumericText(text) || !v) {
        log_.WriteDebugLog(kLogSource, std::string("Test hook ") + name + " ignored: " + text);
        return 0;
    }
    log_.WriteDebugLog(kLogSource, std::string("Test hook ") + name + "=" + text + " in effect");
    return *v;
}

void Gateway::ApplyTestHooks() {
    // Integration tests run long sequences (a scan of every module address, a valve's run-time limit, a
    // bridge that never answers) in seconds through these; each is announced, so a hook set by mistake
    // cannot go unnoticed.
    if (const long ms = TestHook("ZONVELNET_TEST_REPLY_TIMEOUT_MS", 1, kReplyTimeoutMs))
        valves_->Protocol.ReplyTimeoutMs = ms;
    if (const long ms = TestHook("ZONVELNET_TEST_MINUTE_MS", 1, 60000)) valves_->Limit.MinuteMs = ms;
    if (const long ms = TestHook("ZONVELNET_TEST_CONNECT_RETRY_MS", 1, kConnectRetryMs))
        valves_->Link.ConnectRetryMs = static_cast<int>(ms);
}

void Gateway::InitINIVariables() {
    Step("InitINIVariables", [&] {
        settings_->InitIniKeys();
        if (valves_ && !settings_->ZonvelPort.empty() && !startupOpenDone_) {
            LoadCommAndTimer();
            startupOpenDone_ = valves_->Link.InitCommPort(settings_->ZonvelPort);
        }
    });
}

void Gateway::LoadCommAndTimer() {
    // The timer form is loaded by the first step that uses it; loading announces it once.
    if (commAndTimerLoaded_) return;
    commAndTimerLoaded_ = true;
    if (settings_->DebugLog) log_.WriteDebugLog(kDebugSource, "Internal Timer Started");
}

void Gateway::InitBsc() {
    bsc_ = std::make_unique<BscEndpoint>(valves_->Registry, *interest_, bscTimer_, log_);
    bsc_->XapSource = xapForm_->XapSource();
    bsc_->UidBase = bscUidBase_;
    bsc_->ExePath = exePath_;
    bsc_->StateBlockSetting = [this] { return settings_->BscStateBlock; };
    bsc_->SendXap = [this](const xapQueuedMessage& m) {
        xapGlobal_->SendXap(m.MsgTarget, m.MsgClass, m.MsgSection, m.MsgData, m.MsgSubAddress, m.MsgUID,
                            m.MsgTargetSubAddress);
    };
    bsc_->Valves = bscSwitch_.get();
    bsc_->RequestZonvelStatusPaced = [this](int unit) { valves_->Protocol.RequestZonvelStatusPaced(unit); };
    valves_->Registry.SendXapBSC = [this](const std::string& dc) { bsc_->SendXapBSC(dc); };
    messagePump_->SetDispatcher(bsc_.get());
}

void Gateway::InitMqtt() {
    Step("InitMqtt", [&] {
        mqtt_ = std::make_unique<MqttService>(valves_->Registry, log_);
        mqtt_->Bridge.Valves = mqttSwitch_.get();
        if (runner_) {
            mqtt_->Bridge.ListPrograms = [this] {
                std::vector<MqttProgram> list;
                for (const Program& p : programBook_->Programs())
                    list.push_back({p.id, p.name, runner_->Running(p.id) || runner_->Queued(p.id),
                                    runner_->NextStart(p.id)});
                return list;
            };
            mqtt_->Bridge.Watering = [this] {
                return MqttWatering{programBook_->Watering().waterLevel,
                                    programBook_->Watering().rainDelayUntil};
            };
            mqtt_->Bridge.SwitchProgram = [this](const std::string& id, bool on) {
                if (on) {
                    runner_->RunNow(id);
                } else {
                    runner_->Stop(id);
                }
            };
            mqtt_->Bridge.SetWatering = [this](const MqttWatering& w) {
                WateringSettings s = programBook_->Watering();
                s.waterLevel = w.waterLevel;
                s.rainDelayUntil = w.rainDelayUntil;
                if (!programBook_->SetWatering(s)) return false;
                runner_->Changed();
                return true;
            };
        }
        mqtt_->Bridge.Start(ReadMqttSettings(
            *ini_, log_,
            {ConfigDir(), "xaptvxZonvelNet-" + computerName_, [](const char* n) { return std::getenv(n); }}));
    });
}

void Gateway::InitSwitches() {
    ValveSwitch& control = valves_->Control;
    Signal<const SwitchCommand&>& commanded = valves_->Commanded;
    bscSwitch_ = std::make_unique<OriginSwitch>(
        control, commanded, RunSource::Bsc, [this] { return bsc_ ? bsc_->CommandSender : std::string(); });
    pageSwitch_ = std::make_unique<OriginSwitch>(control, commanded, RunSource::Page, [this] {
        return pageFrame_ ? pageFrame_->UserName : std::string();
    });
    mqttSwitch_ = std::make_unique<OriginSwitch>(control, commanded, RunSource::Mqtt);
    scriptSwitch_ = std::make_unique<OriginSwitch>(control, commanded, RunSource::Script);
    apiSwitch_ = std::make_unique<OriginSwitch>(control, commanded, RunSource::Api,
                                                [this] { return api_ ? api_->Caller() : std::string(); });
    programSwitch_ = std::make_unique<OriginSwitch>(control, commanded, RunSource::Program, [this] {
        return runner_ ? runner_->Caller() : std::string();
    });
}

void Gateway::InitHistory() {
    runStore_ = std::make_unique<RunStore>(log_);
    recorder_ = std::make_unique<RunRecorder>(*runStore_, valves_->Registry, *ini_, log_);
    std::error_code ec;
    std::filesystem::create_directories(DataDir(), ec);
    // Without the file the gateway runs as before; only the history is missing (the reason is logged).
    runStore_->Open(DataDir() + "/History.db");
    historyCommands_ =
        valves_->Commanded.Connect([this](const SwitchCommand& c) { recorder_->Commanded(c); });
    historyStatuses_ =
        valves_->Registry.StatusChanged.Connect([this](const ValvePtr& v) { recorder_->StatusChanged(v); });
    recorder_->Start();
    historyTimer_.OnTimer = [this] { recorder_->Tick(); };
    historyTimer_.SetInterval(static_cast<int>(RunRecorder::kAliveEveryMs));
    historyTimer_.SetEnabled(runStore_->IsOpen());
}

void Gateway::InitPrograms() {
    programBook_ = std::make_unique<ProgramBook>(DataDir() + "/Programs.json", log_);
    programBook_->Load();
    runner_ = std::make_unique<ProgramRunner>(*programBook_, valves_->Registry, *programSwitch_,
                                              programTimer_, DataDir() + "/ProgramState.json", log_);
    runner_->Sun = [this] {
        SunTimes sun;
        if (bsc_) {
            sun.sunrise = ParseMinute(bsc_->Sunrise);
            sun.sunset = ParseMinute(bsc_->Sunset);
        }
        return sun;
    };
    runner_->Reading = [this](const std::string& tag,
                              const std::string& item) -> std::optional<WeatherReading> {
        const std::shared_ptr<DeviceClass>* found =
            interest_ ? interest_->DeviceDictionary.Find(tag) : nullptr;
        if (!found || !*found) return std::nullopt;
        const std::string* value = (*found)->MessageList.Find(item);
        if (!value || !IsNumericText(Trim(*value)) || !(*found)->LastChange.isValid()) return std::nullopt;
        return WeatherReading{Val(*value), (*found)->LastChange.toMSecsSinceEpoch()};
    };
    runner_->OnLimitReached = [this](const ZonvelDevice& valve) {
        return valves_->Control.OnLimitReached(valve);
    };
    runner_->LimitMinutes = [this](const ZonvelDevice& valve) { return valves_->Limit.LimitMinutes(valve); };
    programStatuses_ =
        valves_->Registry.StatusChanged.Connect([this](const ValvePtr& v) { runner_->StatusChanged(v); });
    if (bsc_) {
        bsc_->ListPrograms = [this] {
            std::vector<BscProgram> list;
            for (const Program& p : programBook_->Programs())
                list.push_back({p.id, p.name, runner_->Running(p.id) || runner_->Queued(p.id)});
            return list;
        };
        bsc_->SwitchProgram = [this](const std::string& id, bool on) {
            if (on) {
                runner_->RunNow(id);
            } else {
                runner_->Stop(id);
            }
        };
    }
    programRunning_ = runner_->RunningChanged.Connect([this](const std::string& id, bool) {
        if (bsc_) bsc_->SendProgramBSC(id);
        if (mqtt_) mqtt_->Bridge.ProgramsChanged();
    });
    programSchedule_ = runner_->ScheduleChanged.Connect([this] {
        if (mqtt_) mqtt_->Bridge.ProgramsChanged();
    });
    runner_->Start();
    if (api_) {
        api_->Programs = programBook_.get();
        api_->Runner = runner_.get();
    }
    InitProgramsPage();
}

void Gateway::SetupPeriodicScriptTimer() {
    periodicScript_.SetupPeriodicScriptTimer(settings_->PeriodicScriptInterval);
}

void Gateway::RequestExit() {
    exiting_ = true;
    Step("Main Unload", [&] {
        if (tcpServer_) tcpServer_->Unload();
    });
}

void Gateway::Shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    exiting_ = true;
    // A message of interest that came just before the end is saved with the rest.
    Step("Main Unload", [&] { xapForm_->TakeInArrived(); });
    Step("SaveLastChange", [&] {
        if (valves_) valves_->Registry.SaveLastChange();
    });
    Step("SaveHistory", [&] {
        historyTimer_.SetEnabled(false);
        if (recorder_) recorder_->Stop();
    });
    Step("SaveDeviceDictionary", [&] {
        if (interest_) interest_->SaveDeviceDictionary();
    });
    Step("Main Unload", [&] {
        if (ini_) ini_->FlushIniCache();
    });
    UnloadDesktop();
    Step("Main Unload", [&] {
        if (mqtt_) mqtt_->Bridge.Stop();  // "offline" on the availability topic
    });
    // The last xAP send: hubs stop relaying to the port now rather than two heartbeat intervals later.
    Step("Main Unload", [&] { xapForm_->SendHeartbeatStop(); });
    Step("Main Unload", [&] { xapForm_->Unload(); });
    // The web server closes its sockets; the object itself goes with the Gateway, as a response may still
    // be waiting on a socket further up the stack.
    Step("Main Unload", [&] {
        if (tcpServer_) tcpServer_->Unload();
    });
    Step("Main Unload", [&] { ReleaseHostObject(); });
}

// The tray icon goes, then the setup dialog (whose closing saves and writes its boxes) and the echo window.
void Gateway::UnloadDesktop() {
    Step("Main Unload", [&] {
        if (UnloadWindows_) UnloadWindows_();
    });
}

}  // namespace zn
