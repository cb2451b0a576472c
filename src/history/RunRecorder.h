// RunRecorder: turns the valves' status changes into the run history. A run begins when a valve turns on
// and ends when it turns off; what started and ended it is the switch command asked for that valve and
// state shortly before (see SwitchOrigin), else the module itself. A FAIL report (a status wait that ran
// out) is a row of its own and leaves a run open, as the valve may well still be on. A run left open by a
// stop or a crash is closed at the next start with its end unknown, at the last sign of life; the
// recorder writes that sign every minute. Settings (section "ZONVELNET" of tvxXapZonvelNet.ini):
// "HistoryDays" (default 365) and "HistoryMaxMB" (default 100); section "FlowRates" gives a valve's
// litres per minute by device code ("0A=12.5").
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "history/RunStore.h"
#include "valves/SwitchOrigin.h"
#include "valves/ValveRegistry.h"

namespace zn {

class IniCache;
class Log;

inline constexpr const char* kHistoryDaysKey = "HistoryDays";
inline constexpr const char* kHistoryMaxMBKey = "HistoryMaxMB";
inline constexpr const char* kFlowRatesSection = "FlowRates";
inline constexpr int kDefaultHistoryDays = 365;
inline constexpr int kDefaultHistoryMaxMB = 100;

// The litres per minute of each valve that has one (section "FlowRates"); positive numbers only.
class FlowRates {
  public:
    void Read(IniCache& ini, Log& log);
    std::optional<double> Of(std::string_view dc) const;
    // Litres for a run of that many seconds; none without a rate.
    std::optional<double> Litres(std::string_view dc, std::int64_t seconds) const;
    void Set(std::string dc, double litresPerMinute) { rates_[std::move(dc)] = litresPerMinute; }

  private:
    std::map<std::string, double, std::less<>> rates_;
};

class RunRecorder {
  public:
    using Clock = std::function<std::int64_t()>;  // milliseconds since the epoch
    // A command counts for a status change that comes this long after it (a status reply, a repeated
    // command, a status poll after a late reply).
    static constexpr std::int64_t kCommandWindowMs = 30000;
    static constexpr std::int64_t kAliveEveryMs = 60000;
    static constexpr std::int64_t kPruneEveryMs = 3600000;

    RunRecorder(RunStore& store, ValveRegistry& registry, IniCache& ini, Log& log, Clock clock = {});
    RunRecorder(const RunRecorder&) = delete;
    RunRecorder& operator=(const RunRecorder&) = delete;

    // Start-up, once the registry is loaded: reads the settings, closes the runs a stop or crash left open
    // and begins a run (started by "unknown", "on at start") for every valve stored as on, then prunes. A
    // valve whose run was left open and that the first status shows on also starts as "unknown".
    void Start();
    // The end: the last sign of life. Open runs stay open; the next start closes them.
    void Stop();
    // Every kAliveEveryMs: the sign of life, and an hourly prune.
    void Tick();
    void ReadSettings();

    // The hooks: a switch was asked for; a valve's status changed.
    void Commanded(const SwitchCommand& command);
    void StatusChanged(const ValvePtr& valve);

    RunStore& Store() { return store_; }
    const FlowRates& Rates() const { return rates_; }
    std::int64_t Now() const { return clock_(); }
    // The open run of a valve, 0 when it has none.
    std::int64_t OpenRun(std::string_view dc) const;

  private:
    struct Pending {
        bool on = false;
        SwitchOrigin origin;
        std::int64_t atMs = 0;
    };
    // The command that explains a valve reaching state on now, taken out of the pending list; Module
    // when there is none.
    SwitchOrigin TakeOrigin(long uid, bool on, std::int64_t now);
    void Prune(std::int64_t now);

    RunStore& store_;
    ValveRegistry& registry_;
    IniCache& ini_;
    Log& log_;
    Clock clock_;
    FlowRates rates_;
    int days_ = kDefaultHistoryDays;
    std::int64_t maxBytes_ = std::int64_t{kDefaultHistoryMaxMB} * 1024 * 1024;
    std::unordered_map<long, Pending> pending_;
    std::optional<Pending> allOff_;
    std::map<std::string, std::int64_t, std::less<>> open_;  // device code -> run id
    // The valves whose run the last stop left open: a first ON status after the start continues that
    // run's story ("unknown", "on at start"), it is not the module acting on its own.
    std::set<std::string, std::less<>> carried_;
    std::int64_t lastPrune_ = 0;
};

}  // namespace zn
