// CommAndTimer: the hidden form of the valve network: its timers (reply, status wait, connect, discovery
// abort, programming, EPROM read, run-time limit), the socket and serial controls of the valve line and the
// serial control of the programming port.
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
    explicit CommAndTimer(const std::function<std::string(int)>& deviceForPort, QObject* parent = nullptr)
        : QObject(parent), MSComm1(deviceForPort, this), ProgrammingComm(deviceForPort, this) {}

    WindowTimer ZonvelSendTimer{this, 0, false};
    WindowTimer WaitForStatusTimer{this, 0, false};
    WindowTimer ConnectTimer{this, 0, false};
    WindowTimer PollAbortTimer{this, 0, false};
    WindowTimer ZonvelProgrammingTimer{this, 0, false};
    WindowTimer ReadTimeoutTimer{this, 0, false};
    WindowTimer RunTimeLimitTimer{this, 0, false};
    TcpSocketControl Winsock1{this};
    SerialPortControl MSComm1;
    SerialPortControl ProgrammingComm;
};

}  // namespace zn
