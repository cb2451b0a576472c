// ProgramRunner: waters by the programs. At each start a program is queued; queued programs run while fewer
// than the cap of valves (max_valves_on) are on for programs and their valve's module has room under the ON
// limit; a program runs its steps one after another, each valve switched on for its run time scaled by the
// water levels, then off by the program. A start is skipped while paused, during a rain delay, or when the
// weather readings say rain or frost. A program running or queued is not queued again. A manual OFF of a
// program's valve ends that step. The valve a program has on is kept in Data/ProgramState.json, so a
// start after a crash switches it off (the program does not resume). Starts whose time the gateway did not
// see come (it was stopped, the clock jumped) are not caught up.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/Signal.h"
#include "programs/ProgramBook.h"
#include "programs/Schedule.h"
#include "valves/ValveRegistry.h"

namespace zn {

class Log;
class Timer;
class ValveSwitch;

// A weather reading: the value and when it came (ms since the epoch).
struct WeatherReading {
    double value = 0;
    std::int64_t atMs = 0;
};

// One program that runs now.
struct ActiveStep {
    std::string program;  // id
    std::string valve;    // device code; empty while the program waits for room (cap or ON limit)
    std::size_t step = 0;
    std::int64_t endMs = 0;  // when the step ends
};

class ProgramRunner {
  public:
    using Clock = std::function<std::int64_t()>;  // ms since the epoch
    // The longest the timer sleeps: a clock set forward or back is noticed within this time.
    static constexpr std::int64_t kMaxSleepMs = 600000;
    // A start whose time passed longer ago than this when the timer came is not run (the clock jumped).
    static constexpr std::int64_t kLateMs = 120000;

    ProgramRunner(ProgramBook& book, ValveRegistry& registry, ValveSwitch& valves, Timer& timer,
                  std::string stateFile, Log& log, Clock clock = {});
    ProgramRunner(const ProgramRunner&) = delete;
    ProgramRunner& operator=(const ProgramRunner&) = delete;

    // What the runner needs from the rest of the gateway.
    std::function<SunTimes()> Sun;
    std::function<std::optional<WeatherReading>(const std::string& tag, const std::string& item)> Reading;
    std::function<bool(const ZonvelDevice& valve)> OnLimitReached;
    // The valve's run-time limit in minutes (0: none): a step is never longer.
    std::function<long(const ZonvelDevice& valve)> LimitMinutes;
    // A program began or ended (xAP and MQTT announce it).
    Signal<const std::string&, bool> RunningChanged;
    // The programs or the watering settings changed (the next starts may have).
    Signal<> ScheduleChanged;

    // Start-up, once the valve line is open: switches off a valve a program had on when the last gateway
    // stopped, then arms the timer. May run a nested event loop (the switch).
    void Start();
    // The timer's tick: due starts, ended steps, waiting programs. May run a nested event loop.
    void Tick();
    // The registry's hook.
    void StatusChanged(const ValvePtr& valve);

    // Runs a program now, once (queued like a start, no skip applies); false for an unknown id or one
    // that runs or is queued already.
    bool RunNow(const std::string& id);
    // Ends a running program (its valve off) or drops it from the queue; false when it does neither.
    bool Stop(const std::string& id);
    // The program's next start is skipped; false for an unknown id.
    bool SkipNext(const std::string& id);
    // Every valve off, running programs ended, the queue dropped.
    void StopAll();
    // The programs or settings were edited: forget what is gone, re-arm.
    void Changed();

    // The program whose switch is being carried out (its name; "interrupted" for the off after a crash):
    // the run history's detail of a run a program started or ended.
    const std::string& Caller() const { return caller_; }

    bool Running(const std::string& id) const;
    bool Queued(const std::string& id) const;
    const std::vector<ActiveStep>& Active() const { return active_; }
    // The next start of a program that will be kept, and the reason the very next one would be skipped.
    std::optional<std::int64_t> NextStart(const std::string& id) const;
    std::optional<std::string> SkipReason(const std::string& id) const;
    // Why a start now would be skipped (pause, rain delay, weather); none when it would run.
    std::optional<std::string> GlobalSkipReason() const;

  private:
    struct QueuedRun {
        std::string program;
        bool manual = false;
    };
    void Arm();
    void DueStarts(std::int64_t now);
    void Begin(const std::string& id, bool manual, std::int64_t now);
    void Advance(std::int64_t now);
    // Starts the next step of a run (or ends the program); false when it must wait for room.
    bool NextStep(ActiveStep& run, std::int64_t now);
    void EndStep(ActiveStep& run, bool switchOff);
    void Finish(const std::string& id);
    int StepSeconds(const Program& program, const ProgramStep& step) const;
    void SaveState();
    void SwitchValve(const std::string& dc, bool on, const std::string& detail);

    ProgramBook& book_;
    ValveRegistry& registry_;
    ValveSwitch& valves_;
    Timer& timer_;
    std::string stateFile_;
    Log& log_;
    Clock clock_;
    std::vector<ActiveStep> active_;
    std::deque<QueuedRun> queue_;
    std::set<std::string> skipNext_;
    std::map<std::string, std::int64_t> lastFired_;  // program -> the last start instant run or skipped
    std::int64_t lastCheck_ = 0;
    int switching_ = 0;  // the runner's own switches under way: their status changes are not manual
    mutable std::set<std::string> loggedStale_;
    std::string caller_;  // stale readings said once
};

}  // namespace zn
