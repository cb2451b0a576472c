// CommAndTimer: the hidden form of the valve network: its timers (reply, status wait, connect, discovery
// abort, programming, EPROM read, run-time limit), the socket and serial controls of the valve line and the
// serial control of the programming port.
#pragma once

#include <QObject>
#include <functional>
#include <string>

#include "process/WindowTimer.h"
#include "valves/QtControls.h"

namespace zn {

class Log;

class CommAndTimer final : public QObject {
    Q_OBJECT
  public:
    // A failure that escapes a handler of these controls is logged there and goes no further.
    CommAndTimer(Log& log, const std::function<std::string(int)>& deviceForPort, QObject* parent = nullptr)
        : QObject(parent),
          log_(log),
          MSComm1(deviceForPort, log, "MSComm1_OnComm ", this),
          ProgrammingComm(deviceForPort, log, "ZonvelProgramming onCommERROR ", this) {}

  private:
    Log& log_;

  public:
    WindowTimer ZonvelSendTimer{log_, "ZonvelSendTimer", this, 0, false};
    WindowTimer WaitForStatusTimer{log_, "WaitForStatusTimer", this, 0, false};
    WindowTimer ConnectTimer{log_, "ConnectTimer", this, 0, false};
    WindowTimer PollAbortTimer{log_, "PollAbortTimer", this, 0, false};
    WindowTimer ZonvelProgrammingTimer{log_, "ZonvelProgrammingTimer", this, 0, false};
    WindowTimer ReadTimeoutTimer{log_, "ReadTimeoutTimer", this, 0, false};
    WindowTimer RunTimeLimitTimer{log_, "RunTimeLimitTimer", this, 0, false};
    TcpSocketControl Winsock1{log_, "UPB PIM Winsock1", this};
    SerialPortControl MSComm1;
    SerialPortControl ProgrammingComm;
};

}  // namespace zn
