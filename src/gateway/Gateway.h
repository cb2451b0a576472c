// Gateway: owns every process-wide object of the running program and runs the start-up and
// shutdown sequences in their fixed order. main makes exactly one; tests make their own.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "bsc/BscEndpoint.h"
#include "bsc/MessagesOfInterest.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "mqtt/MqttService.h"
#include "pages/ModuleOperations.h"
#include "pages/StatusPage.h"
#include "process/Echo.h"
#include "process/Log.h"
#include "process/WindowTimer.h"
#include "script/Application.h"
#include "script/ScriptQueue.h"
#include "valves/ValveNetwork.h"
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

    // The members are declared in dependency order (each after what it uses) and so torn down in reverse:
    // nothing outlives what it points at. A part made during start-up is null until its step ran.
    const GatewayOptions options;
    std::string computerName;
    std::string appPath;  // no trailing separator
    std::string exePath;
    bool exiting = false;
    bool startupOpenDone = false;  // the serial link's first open succeeded

    Log log;
    Echo echo;
    std::unique_ptr<IniCache> ini;
    std::unique_ptr<Settings> settings;
    // The valve registry, serial link, protocol and valve control; made by InitHW.
    std::unique_ptr<ValveNetwork> valves;

    // xAP: the transport form, xapGlobal.SendXap with XapReady and the held messages, and
    // the main form's onMessage, which hands each received text to the dispatcher set on it.
    std::unique_ptr<xap> xapForm;
    std::unique_ptr<XapGlobal> xapGlobal;
    std::unique_ptr<MessagePump> messagePump;

    // Messages of interest with their tags, and the BSC endpoint that every received text goes to.
    std::unique_ptr<MessagesOfInterest> interest;
    WindowTimer bscTimer{log, "BSCTimer", nullptr, 0, false};
    std::unique_ptr<BscEndpoint> bsc;
    std::unique_ptr<TCPServer> tcpServer;  // the web server
    // The status page with its frame, and what its buttons reach in the valve network.
    std::unique_ptr<PageFramework> pageFrame;
    std::unique_ptr<ModuleOperations> moduleOperations;
    std::unique_ptr<StatusPage> statusPage;
    // The MQTT bridge (section "MQTT"); made by InitHW after the valve network, off without a Host.
    std::unique_ptr<MqttService> mqtt;

    // Requests to run the main script, and the periodic request.
    WindowTimer scriptQueueTimer{log, "ScriptQueueTimer", nullptr, 0, false};
    WindowTimer periodicScriptTimer{log, "PeriodicScriptTimer", nullptr, 0, false};
    ScriptQueue scriptQueue{scriptQueueTimer, log};
    PeriodicScript periodicScript{periodicScriptTimer, scriptQueue};

    // Read once at start-up.
    std::string interfaceAddress = "Default";
    std::string broadcastAddress = "Default";
    std::string bscUidBase = "FF000200";

    // The host object "xap" with the script control and the main script; made by InitXap.
    std::unique_ptr<Application> host;

    // The desktop's windows (tray icon, setup dialog, echo window), removed at shutdown after the INI
    // files are written; empty when the gateway runs headless.
    std::function<void()> UnloadWindows;

    std::string ConfigDir() const { return appPath + "/Config"; }
    std::string DataDir() const { return appPath + "/Data"; }

  private:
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
