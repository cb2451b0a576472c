#include "valves/RunTimeLimit.h"

#include <QDateTime>
#include <algorithm>
#include <vector>

#include "base/Text.h"
#include "base/Timer.h"
#include "base/WholeNumber.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "process/Log.h"

namespace zn {

namespace {
// Limits beyond this (about 19 years) are taken as this.
constexpr long kMaxMinutes = 10'000'000;
// The timer wakes at least this often while a limit runs, so a changed clock is noticed in time.
constexpr std::int64_t kLongestTickMs = 60'000;

// Minutes from a setting: -1 for an empty or unreadable text, else the whole minutes (0 and more).
long Minutes(std::string_view text) {
    const std::string t = Trim(RemoveChar(text, '"'));
    if (t.empty() || !IsNumericText(t)) return -1;
    return ClampedWhole(Val(t), 0L, kMaxMinutes, Rounding::TowardZero);
}
}  // namespace

RunTimeLimit::RunTimeLimit(ValveRegistry& registry, IniCache& ini, Timer& timer, SwitchOff switchOff,
                           Log& log, Clock clock)
    : registry_(registry),
      ini_(ini),
      timer_(timer),
      switchOff_(std::move(switchOff)),
      log_(log),
      clock_(std::move(clock)) {}

std::int64_t RunTimeLimit::Now() const {
    return clock_ ? clock_() : QDateTime::currentMSecsSinceEpoch();
}

void RunTimeLimit::ReadSettings() {
    const std::string text = ini_.GetIniSetting(kSettingsSection, kMaxOnMinutesKey, "", kZonvelIni);
    const long general = Minutes(text);
    if (general < 0 && !Trim(RemoveChar(text, '"')).empty())
        log_.WriteDebugLog(kLogSource,
                           "MaxOnMinutes " + text + " is not a number of minutes; no limit is set");
    defaultMinutes_ = std::max(0L, general);
    perValve_.clear();
    for (const std::string& entry :
         Split(ini_.GetINISection(kMaxOnMinutesSection, kZonvelIni), std::string(1, '\0'))) {
        const std::size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        const std::string dc = UCase(Trim(entry.substr(0, eq)));
        const long minutes = Minutes(entry.substr(eq + 1));
        if (dc.empty()) continue;
        if (minutes < 0) {
            log_.WriteDebugLog(kLogSource,
                               "MaxOnMinutes of valve " + dc + " (" + entry.substr(eq + 1) +
                                   ") is not a number of minutes; the valve keeps the general limit");
            continue;
        }
        perValve_[dc] = minutes;
    }
    Arm();
}

long RunTimeLimit::LimitMinutes(const ZonvelDevice& valve) const {
    const auto it = perValve_.find(valve.DC());
    return it != perValve_.end() ? it->second : defaultMinutes_;
}

void RunTimeLimit::StartTiming(const ValvePtr& valve, std::int64_t since) {
    watched_.try_emplace(valve.get(), Timing{valve, since});
}

void RunTimeLimit::WatchLoadedValves() {
    ReadSettings();
    const std::int64_t now = Now();
    for (const auto& [key, valve] : registry_.ValveIndex) {
        if (valve->DeviceStatus() != kStatusOn) continue;
        const QDateTime& last = valve->DeviceLastChange;
        StartTiming(valve, last.isValid() ? std::min<std::int64_t>(now, last.toMSecsSinceEpoch()) : now);
    }
    Arm();
}

void RunTimeLimit::StatusChanged(const ValvePtr& valve) {
    // On starts the count; off ends it; unknown (a status wait that ran out) keeps it, as the valve may
    // well still be open.
    const int status = valve->DeviceStatus();
    if (status == kStatusOn) {
        StartTiming(valve, Now());
    } else if (status == kStatusOff) {
        watched_.erase(valve.get());
    }
    Arm();
}

void RunTimeLimit::Arm() {
    if (switching_) return;  // the tick re-arms when it is done
    std::int64_t next = -1;
    for (const auto& [ptr, w] : watched_) {
        const long minutes = LimitMinutes(*w.valve);
        if (minutes <= 0) continue;
        const std::int64_t due = w.onSince + minutes * MinuteMs;
        if (next < 0 || due < next) next = due;
    }
    if (next < 0) {
        timer_.SetEnabled(false);
        return;
    }
    const std::int64_t wait = std::clamp<std::int64_t>(next - Now(), 1, kLongestTickMs);
    timer_.SetInterval(static_cast<int>(wait));
    timer_.SetEnabled(true);
}

void RunTimeLimit::RunTimeLimitTimer_Timer() {
    timer_.SetEnabled(false);
    if (switching_) return;
    switching_ = true;
    const std::int64_t now = Now();
    std::vector<std::pair<ValvePtr, std::int64_t>> due;
    for (auto it = watched_.begin(); it != watched_.end();) {
        const long minutes = LimitMinutes(*it->second.valve);
        if (minutes > 0 && now - it->second.onSince >= minutes * MinuteMs) {
            due.emplace_back(it->second.valve, now - it->second.onSince);
            it = watched_.erase(it);  // a valve reported on again later starts a new count
        } else {
            ++it;
        }
    }
    for (const auto& [valve, onMs] : due) {
        if (registry_.ByCode(valve->DC()) != valve.get()) {
            // Valve control finds a valve by its device code, which only modules 1 to 31 have to themselves.
            log_.WriteDebugLog(kLogSource, "Valve " + valve->Version + ":" + valve->Unit + ":" +
                                               valve->Valve + " has been on for " +
                                               std::to_string(onMs / MinuteMs) +
                                               " minutes, longer than its limit, but cannot be switched: its "
                                               "device code " +
                                               valve->DC() + " is not its own");
            continue;
        }
        log_.WriteDebugLog(kLogSource, "Valve " + valve->DC() + " (" + valve->Version + ":" + valve->Unit +
                                           ":" + valve->Valve + ") has been on for " +
                                           std::to_string(onMs / MinuteMs) + " minutes, its limit is " +
                                           std::to_string(LimitMinutes(*valve)) + ": switching it off");
        // Valve control waits for the module's answer while events run; other valves' changes meanwhile
        // only update the watch list.
        if (switchOff_) switchOff_(valve->UIDValue());
    }
    switching_ = false;
    Arm();
}

}  // namespace zn
