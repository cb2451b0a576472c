// ValveControl: switches single valves (at most 4 on per module), all valves off, and turns each status
// reply into the states of a module's 8 valves, repeating a command once when the module did not obey.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "process/Wait.h"
#include "valves/CommLink.h"
#include "valves/ValveSwitch.h"

namespace zn {

class Echo;
class Log;
class Timer;
class ValveRegistry;
class ZonvelDevice;
class ZonvelProtocol;

inline constexpr int kOnLimit = 4;
inline constexpr int kStatusWaitMs = 1000;

class ValveControl final : public StatusReceiver, public ValveSwitch {
  public:
    // wait runs events during the status wait (the gateway's nested event loop; tests fire timers).
    ValveControl(ValveRegistry& registry, ZonvelProtocol& protocol, Timer& waitForStatusTimer, Waiter wait,
                 Echo& echo, Log& log);
    ValveControl(const ValveControl&) = delete;
    ValveControl& operator=(const ValveControl&) = delete;

    void SetZonvelZone(long uid, bool on) override;
    void ZonvelAllOff() override;
    // Whether an ON command for this valve would be refused: 4 other valves of its module are on.
    bool OnLimitReached(const ZonvelDevice& valve) const;
    // Applies a status reply; never re-entered (a debug build stops if it is). May run a nested event loop
    // (a repeated command is sent).
    void UpdateZonvelStatus(int unit, int status) override;
    // Runs a nested event loop for up to 1 s.
    void WaitForZonvelStatus(long uid, int unit);
    void ReleaseZonvelStatusTimer() override;
    // The status wait ran out: the awaited valve shows "FAIL".
    void WaitForStatusTimer_Timer();

    std::array<std::int16_t, 256> RetryBudget{};
    std::string AwaitedCode;

  private:
    void RequeueAfterFailedCheck(int unit, const std::string& command);

    ValveRegistry& registry_;
    ZonvelProtocol& protocol_;
    Timer& waitTimer_;
    Waiter wait_;
    Echo& echo_;
    Log& log_;
    bool updating_ = false;  // UpdateZonvelStatus runs
};

}  // namespace zn
