// Gateway: owns every process-wide object of the running program and runs the start-up and
// shutdown sequences in their fixed order. main makes exactly one; tests make their own.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "api/ApiService.h"
#include "bsc/BscEndpoint.h"
#include "bsc/MessagesOfInterest.h"
#include "history/RunRecorder.h"
#include "history/RunStore.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "mqtt/MqttService.h"
#include "pages/HistoryPage.h"
#include "pages/ModuleOperations.h"
#include "pages/ProgramsPage.h"
#include "pages/StatusPage.h"
#include "process/Echo.h"
#include "process/Log.h"
#include "process/WindowTimer.h"
#include "programs/ProgramBook.h"
#include "programs/ProgramRunner.h"
#include "script/Application.h"
#include "script/ScriptQueue.h"
#include "valves/SwitchOrigin.h"
#include "valves/ValveNetwork.h"
#include "web/ApiTokens.h"
#include "web/PageFramework.h"
#include "web/TCPServer.h"
#include "xap/MessagePump.h"
#include "xap/XapGlobal.h"
#include "xap/xap.h"

namespace zn {

struct GatewayOptions {
    std::string appDir;      // the application folder (Config, Data, Scripts, HTML below it)
    std::string executable;  // the running executable's path
    bool headless = true;
    bool echo = false;                     // echo lines on standard error
    bool quietLog = false;                 // no debug-log copy on standard error (tests)
    std::string webAddress = "127.0.0.1";  // the address the web server listens on
    // The HTML folder an installation shares (share/xaptvxzonvelnet/html); when it exists, the application
    // folder's HTML is filled from it at start, never overwriting a file the user changed.
    std::string sharedHtml;
};

class Gateway final {
  public:
    explicit Gateway(GatewayOptions options);
    ~Gateway();
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    // The load handler of the main window: every step runs, a failing one is logged. Runs a nested event
    // loop over a bridge (the connect wait) and may run one in the main script's top-level code.
    void Start();
    // The orderly end (the tray menu's Exit, SIGTERM, SIGINT); runs once, every step even after a failure.
    // It first takes in every xAP message that has already arrived, then saves. Call it from the top of
    // the stack (after the event loop or Start returned), not from inside a handler.
    void Shutdown();
    // Asks for the end from inside the event loop (a signal, the tray menu): sets the exiting flag, which
    // ends every wait of the gateway at once, and closes the web connections, which ends responses waiting
    // on them; the caller then leaves the event loop and calls Shutdown.
    void RequestExit();

    // What main, the desktop and tests read of the running gateway. A part made during start-up is null
    // until its step ran.
    const GatewayOptions& options() const { return options_; }
    const std::string& appPath() const { return appPath_; }  // no trailing separator
    const std::string& computerName() const { return computerName_; }
    const bool& exiting() const { return exiting_; }
    Log& log() { return log_; }
    Echo& echo() { return echo_; }
    IniCache* ini() const { return ini_.get(); }
    Settings* settings() const { return settings_.get(); }
    ValveNetwork* valves() const { return valves_.get(); }
    xap* xapForm() const { return xapForm_.get(); }
    XapGlobal* xapGlobal() const { return xapGlobal_.get(); }
    MessagePump* messagePump() const { return messagePump_.get(); }
    BscEndpoint* bsc() const { return bsc_.get(); }
    RunRecorder* recorder() const { return recorder_.get(); }
    ProgramRunner* runner() const { return runner_.get(); }
    TCPServer* tcpServer() const { return tcpServer_.get(); }
    Application* host() const { return host_.get(); }
    ScriptQueue& scriptQueue() { return scriptQueue_; }
    PeriodicScript& periodicScript() { return periodicScript_; }
    const WindowTimer& periodicScriptTimer() const { return periodicScriptTimer_; }
    // The xAP interface, broadcast address and BSC UID base, read once at start-up.
    const std::string& interfaceAddress() const { return interfaceAddress_; }
    const std::string& broadcastAddress() const { return broadcastAddress_; }
    const std::string& bscUidBase() const { return bscUidBase_; }
    // The desktop's windows (tray icon, setup dialog, echo window), removed at shutdown after the INI files
    // are written; none when the gateway runs headless.
    void SetUnloadWindows(std::function<void()> unload) { UnloadWindows_ = std::move(unload); }

    std::string ConfigDir() const { return appPath_ + "/Config"; }
    std::string DataDir() const { return appPath_ + "/Data"; }

  private:
    // The members are declared in dependency order (each after what it uses) and so torn down in reverse:
    // nothing outlives what it points at. A part made during start-up is null until its step ran.
    const GatewayOptions options_;
    std::string computerName_;
    std::string appPath_;  // no trailing separator
    std::string exePath_;
    bool exiting_ = false;
    bool startupOpenDone_ = false;  // the serial link's first open succeeded

    Log log_;
    Echo echo_;
    std::unique_ptr<IniCache> ini_;
    std::unique_ptr<Settings> settings_;
    // The valve registry, serial link, protocol and valve control; made by InitHW.
    std::unique_ptr<ValveNetwork> valves_;
    // The run history (Data/History.db) and the recorder that listens to the valves; made by InitHW. The
    // recorder's minute timer writes the sign of life a later start needs to close a run left open.
    std::unique_ptr<RunStore> runStore_;
    std::unique_ptr<RunRecorder> recorder_;
    WindowTimer historyTimer_{log_, "HistoryTimer", nullptr, 0, false};
    Signal<const SwitchCommand&>::Connection historyCommands_;
    Signal<const ValvePtr&>::Connection historyStatuses_;

    // xAP: the transport form, xapGlobal.SendXap with XapReady and the held messages, and
    // the main form's onMessage, which hands each received text to the dispatcher set on it.
    std::unique_ptr<xap> xapForm_;
    std::unique_ptr<XapGlobal> xapGlobal_;
    std::unique_ptr<MessagePump> messagePump_;

    // Messages of interest with their tags, and the BSC endpoint that every received text goes to.
    std::unique_ptr<MessagesOfInterest> interest_;
    WindowTimer bscTimer_{log_, "BSCTimer", nullptr, 0, false};
    std::unique_ptr<BscEndpoint> bsc_;
    std::unique_ptr<TCPServer> tcpServer_;  // the web server
    // The status page with its frame, and what its buttons reach in the valve network.
    std::unique_ptr<PageFramework> pageFrame_;
    std::unique_ptr<ModuleOperations> moduleOperations_;
    std::unique_ptr<StatusPage> statusPage_;
    std::unique_ptr<HistoryPage> historyPage_;  // the run history's page and CSV file
    // Each part's own way to switch valves: every switch reaches valve control with who asked for it.
    std::unique_ptr<OriginSwitch> bscSwitch_;
    std::unique_ptr<OriginSwitch> pageSwitch_;
    std::unique_ptr<OriginSwitch> mqttSwitch_;
    std::unique_ptr<OriginSwitch> scriptSwitch_;
    std::unique_ptr<OriginSwitch> apiSwitch_;
    std::unique_ptr<OriginSwitch> programSwitch_;
    // The watering programs (Data/Programs.json) and the runner that keeps their schedule; made by InitHW
    // once the valve line is open.
    std::unique_ptr<ProgramBook> programBook_;
    WindowTimer programTimer_{log_, "ProgramTimer", nullptr, 0, false};
    std::unique_ptr<ProgramRunner> runner_;
    Signal<const ValvePtr&>::Connection programStatuses_;
    // Programs that begin or end and schedule changes, announced on xAP and MQTT.
    Signal<const std::string&, bool>::Connection programRunning_;
    Signal<>::Connection programSchedule_;
    // The programs' page at /programs and their lines on the status page; made once the runner is.
    std::unique_ptr<ProgramsPage> programsPage_;
    // The JSON API below /api/v1 and its tokens.
    std::unique_ptr<ApiTokens> apiTokens_;
    std::unique_ptr<ApiService> api_;
    // The MQTT bridge (section "MQTT"); made by InitHW after the valve network, off without a Host.
    std::unique_ptr<MqttService> mqtt_;

    // Requests to run the main script, and the periodic request.
    WindowTimer scriptQueueTimer_{log_, "ScriptQueueTimer", nullptr, 0, false};
    WindowTimer periodicScriptTimer_{log_, "PeriodicScriptTimer", nullptr, 0, false};
    ScriptQueue scriptQueue_{scriptQueueTimer_, log_};
    PeriodicScript periodicScript_{periodicScriptTimer_, scriptQueue_};

    // Read once at start-up.
    std::string interfaceAddress_ = "Default";
    std::string broadcastAddress_ = "Default";
    std::string bscUidBase_ = "FF000200";

    // The host object "xap" with the script control and the main script; made by InitXap.
    std::unique_ptr<Application> host_;

    // The desktop's windows (tray icon, setup dialog, echo window), removed at shutdown after the INI
    // files are written; empty when the gateway runs headless.
    std::function<void()> UnloadWindows_;

    void InitXap();
    void InitIniCache();
    void FillHtmlFolder();
    void CreateHostObject();
    void ConnectScriptHost();
    void ReleaseHostObject();
    void StartXap();
    void StartApplication();
    void InitHW();
    void InitINIVariables();
    void SetupPeriodicScriptTimer();
    void InitBsc();
    // The status and poll pages on the web server's dispatcher.
    void InitPages();
    void InitMqtt();
    // The run history: opens the store, closes what the last stop left open, starts the recorder.
    void InitHistory();
    void InitSwitches();
    // The JSON API on the web server's dispatcher.
    void InitApi();
    // The programs: loads them, switches off what a program left on, arms the schedule.
    void InitPrograms();
    // The programs' page on the web server and their lines on the status page, over the book and runner.
    void InitProgramsPage();
    // Runs one step, logging a failure under the step's text instead of stopping the sequence.
    template <typename F>
    void Step(const char* routineText, F&& f);

    void LoadCommAndTimer();
    void UnloadDesktop();
    // Test-only shortenings of long times, from the environment (see docs/development.md): the value of
    // the variable name when it is a number from lo to hi (announced in the debug log), else 0.
    long TestHook(const char* name, long lo, long hi);
    void ApplyTestHooks();

    bool shutDown_ = false;
    bool commAndTimerLoaded_ = false;
    // --echo: the receive box and the status label on standard error.
    Signal<const std::string&>::Connection echoReceived_;
    Signal<const std::string&>::Connection echoStatusLabel_;
};

}  // namespace zn
