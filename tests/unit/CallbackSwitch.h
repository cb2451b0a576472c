// CallbackSwitch: a valve switch for tests that hands each request to the test instead of a valve line.
#pragma once

#include <functional>

#include "valves/ValveSwitch.h"

namespace zn::test {

struct CallbackSwitch final : ValveSwitch {
    std::function<void(long uid, bool on)> Switched;
    std::function<void()> AllOff;

    void SetZonvelZone(long uid, bool on) override {
        if (Switched) Switched(uid, on);
    }
    void ZonvelAllOff() override {
        if (AllOff) AllOff();
    }
};

}  // namespace zn::test
