/*
 * Wraps a QTimer so that the stored interval and enabled flag decide, through Apply alone, whether
 * it runs. Each timeout calls OnTimer inside Trap, so a failure in a tick is logged under
 * routine_.
 */
#include "process/WindowTimer.h"

#include "process/Trap.h"

namespace zn {

WindowTimer::WindowTimer(Log& log, std::string name, QObject* parent, int intervalMs, bool enabled)
    : QObject(parent),
      log_(log),
      routine_(std::move(name) + "_Timer "),
      interval_(intervalMs),
      enabled_(enabled) {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        Trap(log_, routine_, [this] {
            if (OnTimer) OnTimer();
        });
    });
    Apply();
}

void WindowTimer::SetInterval(int ms) {
    // A negative interval is kept as 0, and Apply stops the timer for 0.
    interval_ = ms < 0 ? 0 : ms;
    // Apply starts the QTimer only when it is idle or its interval differs, so stopping first
    // makes even an unchanged interval count again from zero.
    timer_.stop();  // a new interval restarts the count
    Apply();
}

void WindowTimer::SetEnabled(bool on) {
    if (on == enabled_) return;
    enabled_ = on;
    Apply();
}

void WindowTimer::Apply() {
    if (enabled_ && interval_ > 0) {
        if (!timer_.isActive() || timer_.interval() != interval_) timer_.start(interval_);
    } else {
        timer_.stop();
    }
}

}  // namespace zn
