// QtControls: the socket control over QTcpSocket and the serial control over QSerialPort. Their events
// are queued to the event loop, so a handler may close, reopen or wait without re-entering Qt's code.
#pragma once

#include <QObject>
#include <QSerialPort>
#include <QTcpSocket>
#include <functional>
#include <string>

#include "valves/Controls.h"

namespace zn {

class TcpSocketControl final : public QObject, public SocketControl {
    Q_OBJECT
  public:
    explicit TcpSocketControl(QObject* parent = nullptr);
    int State() const override;
    void SetRemoteHost(const std::string& host) override { host_ = host; }
    void SetRemotePort(int port) override { port_ = port; }
    void Connect() override;
    void Close() override;
    void SendData(const std::string& bytes) override;
    std::string GetData() override;

  private:
    QTcpSocket socket_;
    std::string host_;
    int port_ = 0;
    bool closingByUs_ = false;
};

class SerialPortControl final : public QObject, public SerialControl {
    Q_OBJECT
  public:
    // deviceFor maps a port number to its device path.
    explicit SerialPortControl(std::function<std::string(int)> deviceFor, QObject* parent = nullptr);
    bool PortOpen() const override { return port_.isOpen(); }
    bool Open(std::string& error) override;
    void Close() override;
    void Output(const std::string& bytes) override;
    std::string Input() override;
    int CommEvent() const override { return commEvent_; }

  private:
    void Raise(int event);
    QSerialPort port_;
    std::function<std::string(int)> deviceFor_;
    int commEvent_ = 0;
};

// Parses "4800,n,8,1" into QSerialPort's settings; false for anything it cannot read.
bool ApplyLineSettings(QSerialPort& port, const std::string& settings);

}  // namespace zn
