// Timer: what timer-driven logic sees of a window timer, so tests can fire ticks by hand (ManualTimer).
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

}  // namespace zn
