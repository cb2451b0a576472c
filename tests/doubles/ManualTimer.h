// ManualTimer: a timer for tests, fuzz targets and benchmarks that ticks only when Fire is called.
#pragma once

#include "base/Timer.h"

namespace zn {

// A timer that only ticks when a test calls Fire.
class ManualTimer final : public Timer {
  public:
    void SetInterval(int ms) override {
        interval_ = ms;
        ++restarts;
    }
    int Interval() const override { return interval_; }
    void SetEnabled(bool on) override { enabled_ = on; }
    bool Enabled() const override { return enabled_; }
    // Runs the handler when the timer would fire; returns whether it did.
    bool Fire() {
        if (!Running() || !OnTimer) return false;
        OnTimer();
        return true;
    }
    int restarts = 0;

  private:
    int interval_ = 0;
    bool enabled_ = true;
};

}  // namespace zn
