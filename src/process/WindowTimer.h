// WindowTimer: a Qt timer with the manners of a window timer (Enabled, Interval, restart on Interval).
// An interval of 0 never fires (a QTimer with interval 0 would fire at once, so it is not started then).
#pragma once

#include <QObject>
#include <QTimer>
#include <string>

#include "base/Timer.h"

namespace zn {

class Log;

class WindowTimer final : public QObject, public Timer {
    Q_OBJECT
  public:
    // name is the control's name ("ZonvelSendTimer"): a failure that escapes a tick is logged under
    // "<name>_Timer " and the timer goes on ticking.
    WindowTimer(Log& log, std::string name, QObject* parent = nullptr, int intervalMs = 0,
                bool enabled = true);
    void SetInterval(int ms) override;
    int Interval() const override { return interval_; }
    void SetEnabled(bool on) override;
    bool Enabled() const override { return enabled_; }

  private:
    void Apply();
    Log& log_;
    const std::string routine_;
    QTimer timer_;
    int interval_ = 0;
    bool enabled_ = true;
};

}  // namespace zn
