// CommAndTimer: the hidden form of the valve network: the reply, status-wait and connect timers and the
// socket and serial controls of the valve line.
#pragma once

#include <QObject>
#include <functional>
#include <string>

#include "app/WindowTimer.h"
#include "valves/QtControls.h"

namespace zn {

class CommAndTimer final : public QObject {
    Q_OBJECT
  public:
    explicit CommAndTimer(std::function<std::string(int)> deviceForPort, QObject* parent = nullptr)
        : QObject(parent), MSComm1(std::move(deviceForPort), this) {}

    WindowTimer ZonvelSendTimer{this, 0, false};
    WindowTimer WaitForStatusTimer{this, 0, false};
    WindowTimer ConnectTimer{this, 0, false};
    TcpSocketControl Winsock1{this};
    SerialPortControl MSComm1;
};

}  // namespace zn
