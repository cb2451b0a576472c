// Controls: the socket and serial controls as the serial link uses them (connect, state 7 = connected,
// data and close events; a serial port with its line settings, Output, Input and the receive event).
#pragma once

#include <functional>
#include <string>

namespace zn {

// The TCP client socket of the serial bridge.
class SocketControl {
  public:
    static constexpr int kClosed = 0;
    static constexpr int kConnecting = 6;
    static constexpr int kConnected = 7;
    static constexpr int kError = 9;

    virtual ~SocketControl() = default;
    virtual int State() const = 0;
    virtual void SetRemoteHost(const std::string& host) = 0;
    virtual void SetRemotePort(int port) = 0;
    // Asynchronous: the Connect or the Error event follows.
    virtual void Connect() = 0;
    // Closes in any state; raises no event.
    virtual void Close() = 0;
    virtual void SendData(const std::string& bytes) = 0;
    virtual std::string GetData() = 0;

    std::function<void()> OnConnect;
    std::function<void()> OnDataArrival;
    std::function<void()> OnClose;  // the peer closed
    std::function<void(int number, const std::string& description)> OnError;
};

// A serial port: the valve line or the programming port.
class SerialControl {
  public:
    static constexpr int kEventReceive = 2;
    static constexpr int kEventBreak = 1001;  // the device went away

    virtual ~SerialControl() = default;
    // Line properties, set while the port is closed.
    int Handshaking = 0;
    int InputLen = 0;
    int RThreshold = 0;
    int SThreshold = 0;
    std::string Settings = "9600,n,8,1";
    int CommPort = 1;
    // Modem lines switched on after opening (the programming port powers the module's interface with
    // them); a device without modem lines, such as a pseudo-terminal, opens all the same.
    bool DTREnable = false;
    bool RTSEnable = false;

    virtual bool PortOpen() const = 0;
    // Opens with the properties above; returns whether the port is open, with a reason when it is not.
    virtual bool Open(std::string& error) = 0;
    virtual void Close() = 0;
    virtual void Output(const std::string& bytes) = 0;
    virtual std::string Input() = 0;
    virtual int CommEvent() const = 0;

    std::function<void()> OnComm;
};

}  // namespace zn
