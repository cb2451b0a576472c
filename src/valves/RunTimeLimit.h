// RunTimeLimit: switches a valve off through valve control once it has been on for its limit, so a lost
// OFF command or a stopped script cannot flood the garden. Off unless set: "MaxOnMinutes" in section
// "ZONVELNET" is the limit of every valve (empty or 0: none), and section "MaxOnMinutes" may give a valve
// its own limit by device code ("0A=45"; 0 exempts that valve). It holds across restarts: a valve still on
// at start-up counts from its last change as stored.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>

#include "valves/ValveRegistry.h"

namespace zn {

class IniCache;
class Log;
class Timer;

inline constexpr const char* kMaxOnMinutesKey = "MaxOnMinutes";
inline constexpr const char* kMaxOnMinutesSection = "MaxOnMinutes";

class RunTimeLimit {
  public:
    // Milliseconds since the epoch (the valves' last-change times are wall-clock times).
    using Clock = std::function<std::int64_t()>;
    // Switches one valve off (valve control's SetZonvelZone with the valve's UID).
    using SwitchOff = std::function<void(long uid)>;

    RunTimeLimit(ValveRegistry& registry, IniCache& ini, Timer& timer, SwitchOff switchOff, Log& log,
                 Clock clock = {});
    RunTimeLimit(const RunTimeLimit&) = delete;
    RunTimeLimit& operator=(const RunTimeLimit&) = delete;

    // Reads the limits (start-up and after the settings are saved) and re-arms the timer.
    void ReadSettings();
    // Start-up, once the registry is loaded: every valve stored as on counts from its last change.
    void WatchLoadedValves();
    // The registry's hook: a valve's status changed.
    void StatusChanged(const ValvePtr& valve);
    // The tick: valves past their limit are switched off; runs a nested event loop (each switch waits for
    // its status reply).
    void RunTimeLimitTimer_Timer();

    // The limit of a valve in minutes; 0 is none.
    long LimitMinutes(const ZonvelDevice& valve) const;
    // How many valves are being timed (on, or unknown after being on).
    std::size_t Watched() const { return watched_.size(); }

    // The length of a minute. Tests shorten it to run the real path in seconds; the gateway uses 60000.
    std::int64_t MinuteMs = 60000;

  private:
    struct Timing {
        ValvePtr valve;
        std::int64_t onSince = 0;
    };
    // Starts timing a valve unless it is timed already.
    void StartTiming(const ValvePtr& valve, std::int64_t since);
    void Arm();
    std::int64_t Now() const;

    ValveRegistry& registry_;
    IniCache& ini_;
    Timer& timer_;
    SwitchOff switchOff_;
    Log& log_;
    Clock clock_;
    long defaultMinutes_ = 0;
    std::map<std::string, long> perValve_;  // device code -> minutes
    std::unordered_map<const ZonvelDevice*, Timing> watched_;
    bool switching_ = false;
};

}  // namespace zn
