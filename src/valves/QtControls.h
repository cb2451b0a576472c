// QtControls: the socket control over QTcpSocket and the serial control over QSerialPort. Their events
// are queued to the event loop, so a handler may close, reopen or wait without re-entering Qt's code; a
// failure that escapes a handler is logged under "<name>_<event> " and goes no further.
#pragma once

#include <QObject>
#include <QSerialPort>
#include <QTcpSocket>
#include <functional>
#include <string>

#include "valves/Controls.h"

namespace zn {

class Log;

class TcpSocketControl final : public QObject, public SocketControl {
    Q_OBJECT
  public:
    // name is the control's name in the log ("UPB PIM Winsock1").
    TcpSocketControl(Log& log, std::string name, QObject* parent = nullptr);
    int State() const override;
    void SetRemoteHost(const std::string& host) override { host_ = host; }
    void SetRemotePort(int port) override { port_ = port; }
    void Connect() override;
    void Close() override;
    void SendData(const std::string& bytes) override;
    std::string GetData() override;

  private:
    // Runs an event handler behind the boundary that keeps its failures out of Qt.
    void Event(const char* event, const std::function<void()>& handler);

    Log& log_;
    const std::string name_;
    QTcpSocket socket_;
    std::string host_;
    int port_ = 0;
    bool closingByUs_ = false;
};

class SerialPortControl final : public QObject, public SerialControl {
    Q_OBJECT
  public:
    // deviceFor maps a port number to its device path; a failure of OnComm is logged under onCommText.
    SerialPortControl(std::function<std::string(int)> deviceFor, Log& log, std::string onCommText,
                      QObject* parent = nullptr);
    bool PortOpen() const override { return port_.isOpen(); }
    bool Open(std::string& error) override;
    void Close() override;
    void Output(const std::string& bytes) override;
    std::string Input() override;
    int CommEvent() const override { return commEvent_; }

  private:
    void Raise(int event);
    Log& log_;
    const std::string onCommText_;
    QSerialPort port_;
    std::function<std::string(int)> deviceFor_;
    int commEvent_ = 0;
};

// Parses "4800,n,8,1" into QSerialPort's settings; false for anything it cannot read.
bool ApplyLineSettings(QSerialPort& port, const std::string& settings);

}  // namespace zn
