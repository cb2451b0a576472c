/*
 * Reads the history settings and flow rates, then turns switch commands and valve status changes
 * into rows in the RunStore. Start closes the runs the previous process left open, at its last
 * alive mark, and opens a run for each valve the registry holds as on. Commanded keeps each
 * request by UID (a negative UID means all off). StatusChanged matches the next ON, OFF or FAIL
 * status against a request no older than kCommandWindowMs to name what started or ended the run.
 * Tick refreshes the alive mark and prunes hourly. pending_, allOff_, open_ and carried_ are
 * shared by these calls, and only Start fills carried_.
 */
#include "history/RunRecorder.h"

#include <QDateTime>
#include <cmath>
#include <limits>

#include "base/Text.h"
#include "base/WholeNumber.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "process/Log.h"

namespace zn {

namespace {

// One day in milliseconds, used to turn HistoryDays into a cutoff time.
constexpr std::int64_t kDayMs = 86400000;
constexpr const char* kOnAtStart = "on at start";

// A setting's whole number from lo to hi; def for an empty one, def (logged) for anything else.
long WholeSetting(IniCache& ini, Log& log, const char* key, long def, long lo, long hi) {
    // Quotes are stripped and the text trimmed, so a value written as "30" with quotes reads as
    // 30.
    const std::string text = Trim(RemoveChar(ini.GetIniSetting(kSettingsSection, key, "", kZonvelIni), '"'));
    if (text.empty()) return def;
    const auto v = WholeNumber(Val(text), lo, hi);
    // Val alone is not relied on: the text must also pass IsNumericText and WholeNumber must
    // accept it within lo..hi. For example, HistoryDays 40000 is above 36500, so it is logged and
    // 365 is used.
    if (!IsNumericText(text) || !v) {
        log.WriteDebugLog(kLogSource, std::string(key) + " " + text + " is not a whole number from " +
                                          std::to_string(lo) + " to " + std::to_string(hi) + "; " +
                                          std::to_string(def) + " is used");
        return def;
    }
    return *v;
}

}  // namespace

void FlowRates::Read(IniCache& ini, Log& log) {
    // Clearing first makes a re-read replace the rates rather than merge with them.
    rates_.clear();
    // The section comes back as key=value entries separated by NUL characters; an entry without
    // '=' is skipped.
    for (const std::string& entry :
         Split(ini.GetINISection(kFlowRatesSection, kZonvelIni), std::string(1, '\0'))) {
        const std::size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        // Codes are upper-cased, so a key written as "0a" is looked up as "0A". A later duplicate
        // overwrites an earlier one.
        const std::string dc = UCase(Trim(entry.substr(0, eq)));
        const std::string text = Trim(RemoveChar(entry.substr(eq + 1), '"'));
        const double rate = Val(text);
        if (dc.empty()) continue;
        // Zero, negative, NaN and infinite rates are rejected; for example, "0A=-3" is logged and
        // ignored.
        if (!IsNumericText(text) || !std::isfinite(rate) || rate <= 0) {
            std::string line = "FlowRates of valve ";
            line.append(dc).append(" (").append(text).append(
                ") is not a positive number of litres per minute; ignored");
            log.WriteDebugLog(kLogSource, line);
            continue;
        }
        rates_[dc] = rate;
    }
}

std::optional<double> FlowRates::Of(std::string_view dc) const {
    // The std::less<> comparator lets a string_view look up a std::string key without building a
    // string.
    const auto it = rates_.find(dc);
    if (it == rates_.end()) return std::nullopt;
    return it->second;
}

std::optional<double> FlowRates::Litres(std::string_view dc, std::int64_t seconds) const {
    const auto rate = Of(dc);
    if (!rate) return std::nullopt;
    // For example, 12.5 litres a minute for 90 seconds gives 12.5 × 90 / 60 = 18.75 litres.
    return *rate * static_cast<double>(seconds) / 60.0;
}

RunRecorder::RunRecorder(RunStore& store, ValveRegistry& registry, IniCache& ini, Log& log, Clock clock)
    : store_(store),
      registry_(registry),
      ini_(ini),
      log_(log),
      clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentMSecsSinceEpoch(); })) {}

void RunRecorder::ReadSettings() {
    // HistoryDays may be 0 to 36500; 0 turns the age cutoff off (see Prune).
    days_ = static_cast<int>(WholeSetting(ini_, log_, kHistoryDaysKey, kDefaultHistoryDays, 0, 36500));
    // The product is formed in int64, so the largest setting of 1000000 MB (about 1.05e12 bytes)
    // does not overflow.
    maxBytes_ = std::int64_t{WholeSetting(ini_, log_, kHistoryMaxMBKey, kDefaultHistoryMaxMB, 0, 1000000)} *
                1024 * 1024;
    rates_.Read(ini_, log_);
}

void RunRecorder::Start() {
    ReadSettings();
    // Without an open store, only the settings are read and nothing is recorded.
    if (!store_.IsOpen()) return;
    const std::int64_t now = Now();
    // This is read before this start writes its own mark, so it is the previous process's last
    // sign of life.
    const std::int64_t lastAlive = store_.LastAlive();
    carried_.clear();
    // The open runs are collected before CloseOpenRuns, because afterwards none are left open.
    for (const RunRecord& r : store_.OpenRuns()) carried_.insert(r.valve);
    // The end is the last alive mark, capped at now in case the clock went back, or now when no
    // mark exists; the store then raises it to the run's own start.
    if (const int closed = store_.CloseOpenRuns(lastAlive > 0 ? std::min(lastAlive, now) : now))
        log_.WriteDebugLog(kLogSource, "Run history: " + std::to_string(closed) +
                                           " run(s) left open by the last stop closed, their end unknown");
    open_.clear();
    for (const auto& [key, valve] : registry_.ValveIndex) {
        if (valve->DeviceStatus() != kStatusOn || valve->DC().empty()) continue;
        // A failed Begin returns 0 and leaves no open_ entry, so a later OFF for that valve ends
        // nothing.
        if (const std::int64_t id =
                store_.Begin(valve->DC(), now, RunSourceName(RunSource::Unknown), kOnAtStart))
            open_[valve->DC()] = id;
    }
    store_.MarkAlive(now);
    Prune(now);
}

void RunRecorder::Stop() {
    store_.MarkAlive(Now());
}

void RunRecorder::Tick() {
    const std::int64_t now = Now();
    store_.MarkAlive(now);
    // Start sets lastPrune_, so this check prunes at most once an hour after that.
    if (now - lastPrune_ >= kPruneEveryMs) Prune(now);
}

void RunRecorder::Prune(std::int64_t now) {
    lastPrune_ = now;
    // For example, with 365 days the cutoff is now − 31536000000. With 0 days it is the smallest
    // int64, so no run is old enough to be removed.
    const std::int64_t cutoff =
        days_ > 0 ? now - std::int64_t{days_} * kDayMs : std::numeric_limits<std::int64_t>::min();
    if (const int removed = store_.Prune(cutoff, maxBytes_))
        log_.WriteDebugLog(kLogSource, "Run history: " + std::to_string(removed) +
                                           " old run(s) removed (HistoryDays " + std::to_string(days_) +
                                           ", HistoryMaxMB " + std::to_string(maxBytes_ / (1024 * 1024)) +
                                           ")");
}

void RunRecorder::Commanded(const SwitchCommand& command) {
    const std::int64_t now = Now();
    if (command.uid < 0) {
        // The all-off request is never consumed by TakeOrigin, so it explains every valve's OFF
        // within the window. A newer all-off replaces it.
        allOff_ = Pending{false, command.origin, now};
        return;
    }
    // A newer request for the same UID replaces the older one.
    pending_[command.uid] = Pending{command.on, command.origin, now};
}

SwitchOrigin RunRecorder::TakeOrigin(long uid, bool on, std::int64_t now) {
    if (const auto it = pending_.find(uid); it != pending_.end()) {
        // The window is inclusive: a command at t still counts at t+30000 but not at t+30001.
        const bool recent = now - it->second.atMs <= kCommandWindowMs;
        if (recent && it->second.on == on) {
            SwitchOrigin origin = std::move(it->second.origin);
            pending_.erase(it);
            return origin;
        }
        // Too old, it explains nothing later. A recent one for the other state stays: a status poll may
        // show the old state before the command is carried out.
        if (!recent) pending_.erase(it);
    }
    // An all-off explains only an OFF, never an ON.
    if (!on && allOff_ && now - allOff_->atMs <= kCommandWindowMs) return allOff_->origin;
    return {RunSource::Module, ""};
}

void RunRecorder::StatusChanged(const ValvePtr& valve) {
    if (!valve || valve->DC().empty() || !store_.IsOpen()) return;
    const std::string& dc = valve->DC();
    const std::int64_t now = Now();
    const int status = valve->DeviceStatus();
    const auto open = open_.find(dc);
    if (status == kStatusOn) {
        // Returning here leaves the pending command untouched.
        if (open != open_.end()) return;  // still the same run (a FAIL in between, say)
        SwitchOrigin by = TakeOrigin(valve->UIDValue(), true, now);
        // A valve that was on when the last gateway stopped, found on by the first status after the start.
        if (by.source == RunSource::Module && carried_.count(dc) != 0) by = {RunSource::Unknown, kOnAtStart};
        // carried_ applies to the first status only; any status for that valve removes it.
        carried_.erase(dc);
        if (const std::int64_t id = store_.Begin(dc, now, RunSourceName(by.source), by.detail))
            open_[dc] = id;
        return;
    }
    if (status == kStatusOff) {
        carried_.erase(dc);
        // The command is consumed even when no run is open, so it cannot be matched to a later,
        // unrelated change.
        const SwitchOrigin by = TakeOrigin(valve->UIDValue(), false, now);
        if (open == open_.end()) return;
        store_.End(open->second, now, RunSourceName(by.source), by.detail);
        open_.erase(open);
        return;
    }
    // FAIL: the command that was awaited stays pending; a later status may still show it obeyed.
    SwitchOrigin by{RunSource::Unknown, ""};
    // A FAIL only reads the pending command and does not erase it.
    if (const auto it = pending_.find(valve->UIDValue());
        it != pending_.end() && now - it->second.atMs <= kCommandWindowMs)
        by = it->second.origin;
    else if (allOff_ && now - allOff_->atMs <= kCommandWindowMs)
        by = allOff_->origin;
    store_.AddFailure(dc, now, RunSourceName(by.source), by.detail);
}

std::int64_t RunRecorder::OpenRun(std::string_view dc) const {
    const auto it = open_.find(dc);
    return it == open_.end() ? 0 : it->second;
}

}  // namespace zn
