/*
 * Carries the valve modules' bytes over one of two lines, chosen at each open: a serial port, or a
 * TCP connection to a bridge when SerialIP holds a dot. Opening the bridge connects, lets the
 * connect timer retry and waits in a nested event loop. Socket Error and Close events that arrive
 * outside such an open start a new one. Received bytes from either control go to OnReceive, and
 * the echo window's label follows each open's outcome.
 */
#include "valves/SerialLink.h"

#include "base/Text.h"
#include "base/Timer.h"
#include "base/WholeNumber.h"
#include "ini/Settings.h"
#include "process/Log.h"
#include "valves/Controls.h"

namespace zn {

namespace {
// The longest a connect wait can take: every attempt plus a margin.
}  // namespace

// Anything Val does not turn into a whole number from 0 to 65535 gives 0.
int PortNumber(const std::string& port) {
    return WholeNumber(Val(port), 0, 65535, Rounding::TowardZero).value_or(0);
}

void SetLineProperties(SerialControl& port, int number) {
    port.Handshaking = 0;
    port.InputLen = 0;
    port.RThreshold = 1;
    port.SThreshold = 0;
    port.Settings = "4800,n,8,1";
    port.CommPort = number;
}

SerialLink::SerialLink(Settings& settings, SocketControl& winsock, SerialControl& mscomm, Timer& connectTimer,
                       const bool& exiting, Waiter wait, Log& log)
    : settings_(settings),
      winsock_(winsock),
      mscomm_(mscomm),
      connectTimer_(connectTimer),
      exiting_(exiting),
      wait_(std::move(wait)),
      log_(log) {}

void SerialLink::SetLabel(std::string text) {
    StatusLabel = std::move(text);
    StatusLabelChanged(StatusLabel);
}

bool SerialLink::OpenCommPort(const std::string& port) {
    // A command that comes while a connect is awaited waits for that connect; a second attempt would
    // close the first.
    if (connectWaiting_) return AwaitConnect();
    // ConnectTries counts the timer's retries for this open alone, and the label shows the count
    // once the open ends.
    ConnectTries = 0;
    bool result = false;
    // While opening_ is above 0, socket Error and Close events dispatched by the wait do not start
    // another open (see Reconnecting).
    ++opening_;
    if (settings_.SerialIP.find('.') != std::string::npos) {
        TcpMode = true;
        result = OpenBridge(port);
    } else {
        TcpMode = false;
        // The line properties are set only while the port is closed, so an open port is taken as
        // it is; a failed open is only logged.
        if (!mscomm_.PortOpen()) {
            SetLineProperties(mscomm_, PortNumber(port));
            std::string error;
            if (!mscomm_.Open(error)) log_.Trapped("OpenCommPort " + port, error);
        }
        result = mscomm_.PortOpen();
        if (result) serialLost_ = false;
    }
    --opening_;
    SetLabel(result ? "Port Open / " + std::to_string(ConnectTries) + " tries" : "Port Not Connected");
    return result;
}

bool SerialLink::OpenBridge(const std::string& port) {
    // An existing connection is used as it is, with no wait and no timer.
    if (winsock_.State() == SocketControl::kConnected) return true;
    if (exiting_) return false;  // the gateway is ending: no new connection, no wait
    winsock_.Close();
    winsock_.SetRemoteHost(settings_.SerialIP);
    winsock_.SetRemotePort(PortNumber(port));
    winsock_.Connect();
    connectTimer_.SetInterval(ConnectRetryMs);
    connectTimer_.SetEnabled(true);
    // connectWaiting_ makes an OpenCommPort that runs during this wait join it instead of closing
    // this socket; the flag and the timer are both cleared afterwards, whatever the outcome.
    connectWaiting_ = true;
    const bool result = AwaitConnect();
    connectWaiting_ = false;
    connectTimer_.SetEnabled(false);
    if (!result && !exiting_)
        log_.WriteDebugLog(kLogSource, "Unable to connect to ZonvelNet via TCP " + port);
    return result;
}

bool SerialLink::AwaitConnect() {
    // The wait ends when the connect timer is off (Winsock1_Connect stopped it, or
    // ConnectTimer_Timer gave up) or the socket is connected; with the defaults it is bounded at
    // 2000 × 7 = 14000 ms. Without a waiter only the current state counts.
    if (wait_) {
        wait_([this] { return !connectTimer_.Enabled() || winsock_.State() == SocketControl::kConnected; },
              ConnectRetryMs * (kConnectAttempts + 1));
    }
    return winsock_.State() == SocketControl::kConnected;
}

bool SerialLink::InitCommPort(const std::string& port) {
    // Two rounds of open, each failure followed by a close of the current mode's control before
    // the next round.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (OpenCommPort(port)) {
            log_.WriteDebugLog(kLogSource, "ZonvelNet Comm Port " + port + " Opened");
            return true;
        }
        log_.WriteDebugLog(kLogSource, "Error Opening ZonvelNet Comm Port number  " + port);
        CloseCommPort(port);
    }
    return false;
}

void SerialLink::CloseCommPort(const std::string& /*port*/) {
    if (TcpMode) {
        winsock_.Close();
    } else {
        mscomm_.Close();
    }
}

void SerialLink::CloseLink() {
    if (TcpMode) {
        winsock_.Close();
    } else {
        mscomm_.Close();
    }
}

bool SerialLink::PortOpen(const std::string& port) {
    if (TcpMode) {
        if (winsock_.State() == SocketControl::kConnected) return true;
        return OpenCommPort(port);
    }
    // A serial device that went away (USB adapter unplugged) is tried again before each command.
    if (serialLost_ && !mscomm_.PortOpen()) return OpenCommPort(port);
    return mscomm_.PortOpen();
}

bool SerialLink::PortOpen() {
    return PortOpen(settings_.ZonvelPort);
}

void SerialLink::Write(const std::string& bytes) {
    if (TcpMode) {
        winsock_.SendData(bytes);
    } else {
        mscomm_.Output(bytes);
    }
}

bool SerialLink::OpenZonvelPort() {
    return OpenCommPort(std::to_string(PortNumber(settings_.ZonvelPort)));
}

bool SerialLink::SerialPortOpen() const {
    return mscomm_.PortOpen();
}

bool SerialLink::LineOpen() const {
    return TcpMode ? winsock_.State() == SocketControl::kConnected : mscomm_.PortOpen();
}

void SerialLink::CloseZonvelPort() {
    CloseCommPort(settings_.ZonvelPort);
    // Clearing the flag makes the next InitZonvelNet open the port again.
    PortOpenFlag = false;
}

void SerialLink::ConnectTimer_Timer() {
    // Each tick counts one try: ticks 1 to 5 close and reconnect, and the sixth, with ConnectTries
    // at 6, stops the timer, which also ends AwaitConnect's wait.
    ++ConnectTries;
    if (winsock_.State() != SocketControl::kConnected && ConnectTries < kConnectAttempts) {
        winsock_.Close();
        winsock_.Connect();
    } else {
        connectTimer_.SetEnabled(false);
    }
}

void SerialLink::Winsock1_Connect() {
    connectTimer_.SetEnabled(false);
}

void SerialLink::Winsock1_DataArrival() {
    const std::string data = winsock_.GetData();
    // An empty read is dropped; socket data always goes on with event code 2.
    if (!data.empty() && OnReceive) OnReceive(data, 2);
}

void SerialLink::Winsock1_Error(int number, const std::string& description) {
    if (exiting_) return;
    log_.WriteDebugLog(kLogSource, "UPB PIM Winsock1_Error at State " + std::to_string(winsock_.State()) +
                                       ", " + std::to_string(number) + " " + description);
    // A failed attempt inside a connect wait is retried by the connect timer, not by a new open.
    if (!Reconnecting()) OpenCommPort(settings_.ZonvelPort);
}

void SerialLink::Winsock1_Close() {
    if (exiting_) return;
    log_.WriteDebugLog(kLogSource, "UPB PIM IP Connection Closed " + std::to_string(winsock_.State()));
    if (!Reconnecting()) OpenCommPort(settings_.ZonvelPort);
}

void SerialLink::MSComm1_OnComm() {
    // The input is read before the event code, so a receive event whose bytes an earlier event
    // already read arrives empty and is skipped below.
    const std::string input = mscomm_.Input();
    const int code = mscomm_.CommEvent();
    // A break while the port reports closed marks the device lost; PortOpen then reopens it before
    // the next command.
    if (code == SerialControl::kEventBreak && !mscomm_.PortOpen()) {
        serialLost_ = true;
        log_.WriteDebugLog(kLogSource, "ZonvelNet Comm Port " + settings_.ZonvelPort +
                                           " was lost; it is opened again before the next command");
        SetLabel("Port Not Connected");
    }
    if (code == SerialControl::kEventReceive && input.empty()) return;  // an earlier event read it all
    if (OnReceive) OnReceive(input, code);
}

}  // namespace zn
