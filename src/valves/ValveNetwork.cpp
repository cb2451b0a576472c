/*
 * Builds the valve network's parts in one object and wires them together. The link, protocol,
 * control, discovery, programming and run-time limit share Form's controls and timers, and the
 * constructor body routes each timer and control event to its owner. InitZonvelNet reads the
 * limits, opens the port once and sets status polling; ReopenLink opens the line again and asks
 * for status. Each wait these parts run also ends once the exiting flag is set.
 */
#include "valves/ValveNetwork.h"

#include "base/Text.h"
#include "base/WholeNumber.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "process/Log.h"
#include "process/Wait.h"

namespace zn {

namespace {
// WaitWhileDispatching that also ends when the gateway exits: every wait of the valve network (a bridge that
// is gone, a module that does not answer, an abort or an EPROM read) would otherwise hold a SIGTERM for
// seconds.
Waiter UntilExiting(const bool& exiting) {
    // The flag is held by reference and read on every check, so it must outlive each waiter; an
    // empty done leaves only the flag and the time to end the wait.
    return [&exiting](const std::function<bool()>& done, int ms) {
        return WaitWhileDispatching([&] { return exiting || (done && done()); }, ms);
    };
}
}  // namespace

std::string DeviceForPort(IniCache& ini, int n) {
    // Port 1 defaults to /dev/ttyS0 and port n to /dev/ttyS(n-1); a number below 1 has an empty
    // default. Quotes are removed and the result trimmed.
    const std::string def = n >= 1 ? "/dev/ttyS" + std::to_string(n - 1) : std::string();
    return Trim(RemoveChar(ini.GetIniSetting(kComPortsSection, std::to_string(n), def, kZonvelIni), '"'));
}

std::int32_t StatusPollInterval(std::string_view text, Log& log) {
    const std::string t = Trim(RemoveChar(text, '"'));
    // Non-numeric text turns polling off; a number too large for 32 bits is logged and also gives
    // 0.
    if (!IsNumericText(t)) return 0;
    if (const auto v = WholeNumber<std::int32_t>(Val(t))) return *v;
    log.Trapped("InitZonvelNet ", "Overflow");
    return 0;
}

ValveNetwork::ValveNetwork(Settings& settings, IniCache& ini, Log& log, Echo& echo, const bool& exiting)
    : Registry(ini, log),
      Form(log, [&ini](int n) { return DeviceForPort(ini, n); }),
      Link(settings, Form.Winsock1, Form.MSComm1, Form.ConnectTimer, exiting, UntilExiting(exiting), log),
      Protocol(Link, Form.ZonvelSendTimer, Registry, echo, log),
      Control(Registry, Protocol, Form.WaitForStatusTimer, UntilExiting(exiting), echo, log),
      LimitSwitch(Control, Commanded, RunSource::Limit),
      Discovery(Registry, Protocol, Control, Form.PollAbortTimer, UntilExiting(exiting), log),
      Programming(
          settings, ini, Link, Form.ProgrammingComm, Form.ZonvelProgrammingTimer, Form.ReadTimeoutTimer,
          Protocol, echo, log, UntilExiting(exiting),
          [](int ms) {
              CWaitNDispatch pause;
              pause.wait(ms);
          },
          [&ini](int n) { return DeviceForPort(ini, n); }),
      Limit(
          Registry, ini, Form.RunTimeLimitTimer, [this](long uid) { LimitSwitch.SetZonvelZone(uid, false); },
          log),
      settings_(settings),
      ini_(ini),
      log_(log) {
    // Status replies go to Control and discovery answers to Discovery; the limit's switch-offs go
    // through LimitSwitch, so they are announced on Commanded with the limit source before Control
    // runs them.
    Protocol.SetStatusReceiver(&Control);
    Protocol.SetDiscoveryListener(&Discovery);
    // limitWatch_ keeps the registry's status hook connected, so every status change reaches the
    // run-time limit.
    limitWatch_ =
        Registry.StatusChanged.Connect([this](const ValvePtr& valve) { Limit.StatusChanged(valve); });
    Form.PollAbortTimer.OnTimer = [this] { Discovery.PollAbortTimer_Timer(); };
    Form.ZonvelProgrammingTimer.OnTimer = [this] { Programming.ZonvelProgrammingTimeout(); };
    Form.ReadTimeoutTimer.OnTimer = [this] { Programming.ReadTimeoutTimer_Timer(); };
    Form.RunTimeLimitTimer.OnTimer = [this] { Limit.RunTimeLimitTimer_Timer(); };
    Form.ProgrammingComm.OnComm = [this] { Programming.ProgrammingComm_OnComm(); };
    Link.OnReceive = [this](const std::string& data, int code) { Protocol.ProcessCommData(data, code); };
    Form.ZonvelSendTimer.OnTimer = [this] { Protocol.ZonvelSendTimeout(); };
    Form.WaitForStatusTimer.OnTimer = [this] { Control.WaitForStatusTimer_Timer(); };
    Form.ConnectTimer.OnTimer = [this] { Link.ConnectTimer_Timer(); };
    Form.Winsock1.OnConnect = [this] { Link.Winsock1_Connect(); };
    Form.Winsock1.OnDataArrival = [this] { Link.Winsock1_DataArrival(); };
    Form.Winsock1.OnClose = [this] { Link.Winsock1_Close(); };
    Form.Winsock1.OnError = [this](int number, const std::string& text) {
        Link.Winsock1_Error(number, text);
    };
    Form.MSComm1.OnComm = [this] { Link.MSComm1_OnComm(); };
}

void ValveNetwork::InitZonvelNet() {
    // A command in flight keeps the command its reply is matched against (the start-up status requests
    // go out just before this runs).
    if (!Form.ZonvelSendTimer.Running()) Protocol.ClearLastCommand();
    // The limits are read even when no port is set, so the limit timer is re-armed on every call.
    Limit.ReadSettings();
    if (settings_.ZonvelPort.empty()) {
        Protocol.SetStatusInterval(0);
        return;
    }
    if (!Link.PortOpenFlag) {
        // The port is opened only while the flag is clear; a failed open leaves it clear for the
        // next call.
        Link.PortOpenFlag = Link.OpenZonvelPort();
        if (Link.PortOpenFlag)
            log_.WriteDebugLog(kLogSource, "Port " + settings_.ZonvelPort + " opened for Zonvel-Net");
    }
    const std::string interval = ini_.GetIniSetting(kSettingsSection, "ZonvelStatusInterval", "", kZonvelIni);
    Protocol.SetStatusInterval(StatusPollInterval(interval, log_));
}

bool ValveNetwork::ReopenLink() {
    if (settings_.ZonvelPort.empty()) return false;
    if (!Link.InitCommPort(settings_.ZonvelPort)) return false;
    Protocol.RequestZonvelStatus(0);
    return true;
}

}  // namespace zn
