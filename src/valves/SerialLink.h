// SerialLink: the line to the valve modules, through a local serial port or a serial-to-IP bridge over
// TCP (when SerialIP holds a "."), with reconnects of a lost bridge and the status label of the echo window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/Signal.h"
#include "process/Wait.h"
#include "valves/CommLink.h"

namespace zn {

class Log;
class Settings;
class SerialControl;
class SocketControl;
class Timer;

inline constexpr int kConnectRetryMs = 2000;
inline constexpr int kConnectAttempts = 6;

// The number a port setting stands for ("03" is 3); 0 for anything that is no port number.
int PortNumber(const std::string& port);
// The line properties of every serial port of the modules (set while the port is closed): 4800 8N1, no
// handshaking, the whole input at once, an event for every received byte, no send events.
void SetLineProperties(SerialControl& port, int number);

class SerialLink final : public CommLink {
  public:
    // wait runs events while the connection is awaited (the gateway's nested event loop; tests drive their
    // own).
    SerialLink(Settings& settings, SocketControl& winsock, SerialControl& mscomm, Timer& connectTimer,
               const bool& exiting, Waiter wait, Log& log);
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    // Start-up open: two attempts, each logged. Runs a nested event loop over a bridge.
    bool InitCommPort(const std::string& port);
    // Opens the serial port, or connects to the bridge and waits for it (up to six attempts 2 s apart):
    // runs a nested event loop over a bridge.
    bool OpenCommPort(const std::string& port);
    // Closes the control of the current mode (the bridge socket in TCP mode, else the serial port): the
    // same rule as every other use of the link, whatever the port text holds.
    void CloseCommPort(const std::string& port);
    // Closes the line as it is open now, the bridge connection or the serial port, whatever the port
    // text says (a plain port number never selects the socket in CloseCommPort).
    void CloseLink();
    // Whether a command can go out now; a lost bridge connection (or a serial device that went away)
    // is re-opened first. Runs a nested event loop while a bridge reconnects.
    bool PortOpen(const std::string& port);
    bool PortOpen() override;
    void Write(const std::string& bytes) override;
    // OpenCommPort on ZonvelPort: runs a nested event loop over a bridge.
    bool OpenZonvelPort();
    void CloseZonvelPort();
    // Whether the serial port of the line is open now (no reconnect is tried).
    bool SerialPortOpen() const;
    // Whether the line is open now, the bridge connection or the serial port (nothing is re-opened).
    bool LineOpen() const;

    // The time between connection attempts to the bridge: kConnectRetryMs; integration tests shorten it,
    // in the gateway through the test-only ZONVELNET_TEST_CONNECT_RETRY_MS.
    int ConnectRetryMs = kConnectRetryMs;

    // Events of the controls and the connect timer. Error and Close reconnect a bridge, and the arrivals go
    // to the protocol's receive routine: those may run a nested event loop.
    void ConnectTimer_Timer();
    void Winsock1_Connect();
    void Winsock1_DataArrival();
    void Winsock1_Error(int number, const std::string& description);
    void Winsock1_Close();
    void MSComm1_OnComm();

    // Every arrival: the bytes and the event code (2 = data; the socket always gives 2).
    std::function<void(const std::string& data, int eventCode)> OnReceive;
    // The status label of the echo window changed.
    Signal<const std::string&> StatusLabelChanged;

    std::string StatusLabel;
    bool TcpMode = false;
    std::int16_t ConnectTries = 0;
    bool PortOpenFlag = false;  // set by the valve network's own open (InitZonvelNet)

  private:
    void SetLabel(std::string text);
    // TCP mode: connects to the bridge (unless connected) and waits for it.
    bool OpenBridge(const std::string& port);
    // Waits for the connect under way; true when connected.
    bool AwaitConnect();
    bool Reconnecting() const { return opening_ > 0; }

    Settings& settings_;
    SocketControl& winsock_;
    SerialControl& mscomm_;
    Timer& connectTimer_;
    const bool& exiting_;
    Waiter wait_;
    Log& log_;
    int opening_ = 0;              // OpenCommPort calls under way (their waits dispatch socket events)
    bool connectWaiting_ = false;  // a connect to the bridge is awaited
    bool serialLost_ = false;
};

}  // namespace zn
