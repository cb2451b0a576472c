// Timer: what timer-driven logic sees of a window timer, so unit tests can fire ticks by hand.
// A timer fires only while Enabled with an Interval above 0; setting the interval restarts the count.
#pragma once

#include <functional>

namespace zn {

class Timer {
  public:
    virtual ~Timer() = default;
    virtual void SetInterval(int ms) = 0;
    virtual int Interval() const = 0;
    virtual void SetEnabled(bool on) = 0;
    virtual bool Enabled() const = 0;
    bool Running() const { return Enabled() && Interval() > 0; }

    // The tick handler (the control's _Timer event).
    std::function<void()> OnTimer;
};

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
