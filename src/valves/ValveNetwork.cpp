#include "valves/ValveNetwork.h"

#include "app/Log.h"
#include "app/Text.h"
#include "app/Wait.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"

namespace zn {

namespace {
// WaitWhileDispatching that also ends when the gateway exits (an abort or an EPROM read may wait seconds).
Waiter UntilExiting(const bool& exiting) {
    return [&exiting](const std::function<bool()>& done, int ms) {
        return WaitWhileDispatching([&] { return exiting || done(); }, ms);
    };
}
}  // namespace

std::string DeviceForPort(IniCache& ini, int n) {
    const std::string def = n >= 1 ? "/dev/ttyS" + std::to_string(n - 1) : std::string();
    return Trim(RemoveChar(ini.GetIniSetting(kComPortsSection, std::to_string(n), def, kZonvelIni), '"'));
}

ValveNetwork::ValveNetwork(Settings& settings, IniCache& ini, Log& log, Echo& echo, const bool& exiting)
    : Registry(ini, log),
      Form([&ini](int n) { return DeviceForPort(ini, n); }),
      Link(settings, Form.Winsock1, Form.MSComm1, Form.ConnectTimer, exiting, WaitWhileDispatching, log),
      Protocol(Link, Form.ZonvelSendTimer, Registry, echo, log),
      Control(Registry, Protocol, Form.WaitForStatusTimer, WaitWhileDispatching, echo, log),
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
          Registry, ini, Form.RunTimeLimitTimer, [this](long uid) { Control.SetZonvelZone(uid, false); },
          log),
      settings_(settings),
      ini_(ini),
      log_(log) {
    Protocol.SetStatusReceiver(&Control);
    Protocol.SetDiscoveryListener(&Discovery);
    Registry.OnStatusChange = [this](const ValvePtr& valve) { Limit.StatusChanged(valve); };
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
    Limit.ReadSettings();
    if (settings_.ZonvelPort.empty()) {
        Protocol.SetStatusInterval(0);
        return;
    }
    if (!Link.PortOpenFlag) {
        Link.PortOpenFlag = Link.OpenZonvelPort();
        if (Link.PortOpenFlag)
            log_.WriteDebugLog(kLogSource, "Port " + settings_.ZonvelPort + " opened for Zonvel-Net");
    }
    const std::string interval =
        RemoveChar(ini_.GetIniSetting(kSettingsSection, "ZonvelStatusInterval", "", kZonvelIni), '"');
    const std::string t = Trim(interval);
    bool numeric = !t.empty();
    for (char c : t) numeric = numeric && ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.');
    const double v = numeric ? Val(t) : 0.0;
    Protocol.SetStatusInterval(v >= -2147483648.0 && v <= 2147483647.0 ? static_cast<std::int32_t>(v) : 0);
}

}  // namespace zn
