/*
 * Runs the stored programs on the valves. A timer calls Tick, which fires due starts (DueStarts),
 * moves runs along (Advance) and re-arms itself for the nearest event (Arm). A due or manual start
 * is only queued; Advance admits a queued run into active_ when no run waits for a valve and the
 * cap allows, and each run then switches its steps' valves on and off one at a time. The valves on
 * are written to the state file before each switch on, so Start can switch them off after a crash.
 * Switches go through SwitchValve with switching_ raised, during which Tick defers itself and
 * StatusChanged ignores reports.
 */
#include "programs/ProgramRunner.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "base/DurableFile.h"
#include "base/ScopedValue.h"
#include "base/Timer.h"
#include "process/DateTexts.h"
#include "process/Log.h"
#include "valves/ValveSwitch.h"

namespace zn {

namespace {

constexpr std::int64_t kRetryMs = 5000;  // a program waiting for room looks again this often
constexpr int kMaxActions = 10000;       // one Advance never loops for ever, whatever the programs say

// One decimal for log and skip texts, e.g. 12.345 gives "12.3".
std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

}  // namespace

// Without a clock the current wall time in ms is used; a given clock replaces it.
ProgramRunner::ProgramRunner(ProgramBook& book, ValveRegistry& registry, ValveSwitch& valves, Timer& timer,
                             std::string stateFile, Log& log, Clock clock)
    : book_(book),
      registry_(registry),
      valves_(valves),
      timer_(timer),
      stateFile_(std::move(stateFile)),
      log_(log),
      clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentMSecsSinceEpoch(); })) {
    // The timer stays off until Start arms it.
    timer_.SetEnabled(false);
    timer_.OnTimer = [this] { Tick(); };
}

void ProgramRunner::Start() {
    // What a program had on when the last gateway stopped is switched off; the program does not resume.
    std::error_code ec;
    if (std::filesystem::exists(stateFile_, ec)) {
        std::string text;
        ReadWholeFile(stateFile_, text);
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text));
        // An unparsable file yields an empty object, so nothing is switched off.
        for (const QJsonValue v : doc.object().value("on").toArray()) {
            const QJsonObject o = v.toObject();
            const std::string dc = o.value("valve").toString().toStdString();
            const std::string program = o.value("program").toString().toStdString();
            if (dc.empty()) continue;
            std::string line = "Program ";
            line.append(program).append(" had valve ").append(dc);
            line.append(" on when the gateway stopped: switching it off (the program does not resume)");
            log_.WriteDebugLog(kLogSource, line);
            SwitchValve(dc, false, "interrupted");
        }
        active_.clear();
        // The file is rewritten with an empty "on" list only when one existed.
        SaveState();
    }
    // Starts before this moment are never fired: DueStarts and Arm look only after lastCheck_.
    lastCheck_ = clock_();
    Arm();
}

// An unknown code is only logged. switching_ counts switches in flight, so Tick and StatusChanged
// can tell that valve events come from this runner; caller_ holds detail while the switch runs.
void ProgramRunner::SwitchValve(const std::string& dc, bool on, const std::string& detail) {
    const ZonvelDevice* valve = registry_.ByCode(dc);
    if (!valve) {
        log_.WriteDebugLog(kLogSource, "Programs: no valve has the id " + dc);
        return;
    }
    const ScopedValue<std::string> caller(caller_, detail);
    ++switching_;
    valves_.SetZonvelZone(valve->UIDValue(), on);
    --switching_;
}

// Lists only runs with a valve on; a run between steps has none. "since" is the save time, not
// when the valve went on. A failed write is only logged and the runner goes on.
void ProgramRunner::SaveState() {
    QJsonArray on;
    const std::int64_t now = clock_();
    for (const ActiveStep& a : active_)
        if (!a.valve.empty())
            on.append(QJsonObject{{"program", QString::fromStdString(a.program)},
                                  {"valve", QString::fromStdString(a.valve)},
                                  {"since", static_cast<qint64>(now)}});
    const std::string text =
        QJsonDocument(QJsonObject{{"on", on}}).toJson(QJsonDocument::Compact).toStdString();
    std::string error;
    const std::string part = stateFile_ + ".new";
    if (!WriteSynced(part, text, error) || !RenameSynced(part, stateFile_, error))
        log_.Trapped("ProgramRunner", "The program state " + stateFile_ + " could not be written: " + error);
}

bool ProgramRunner::Running(const std::string& id) const {
    return std::any_of(active_.begin(), active_.end(), [&](const ActiveStep& a) { return a.program == id; });
}

bool ProgramRunner::Queued(const std::string& id) const {
    return std::any_of(queue_.begin(), queue_.end(), [&](const QueuedRun& q) { return q.program == id; });
}

// Looks after the later of the last check and this program's last fired start, so a start already
// fired is not shown again; while lastCheck_ is 0 the clock is used. Without Sun, default SunTimes
// are passed.
std::optional<std::int64_t> ProgramRunner::NextStart(const std::string& id) const {
    const Program* p = book_.Find(id);
    if (!p) return std::nullopt;
    std::int64_t after = lastCheck_ ? lastCheck_ : clock_();
    if (const auto it = lastFired_.find(id); it != lastFired_.end()) after = std::max(after, it->second);
    return zn::NextStart(*p, after, Sun ? Sun() : SunTimes{});
}

// Checked in order (pause, rain delay, rain reading, frost reading), all judged now; the first
// that applies is the reason.
std::optional<std::string> ProgramRunner::GlobalSkipReason() const {
    const std::int64_t now = clock_();
    const WateringSettings& w = book_.Watering();
    if (w.pausedUntil && now < *w.pausedUntil) return "paused until " + IsoLocalTime(*w.pausedUntil);
    if (w.rainDelayUntil && now < *w.rainDelayUntil)
        return "rain delay until " + IsoLocalTime(*w.rainDelayUntil);
    // A reading counts only when both names and Reading are set and it is at most readingMaxAgeH
    // old; e.g. 6 h is 21,600,000 ms.
    const auto fresh = [&](const std::string& tag, const std::string& item) -> std::optional<WeatherReading> {
        if (tag.empty() || item.empty() || !Reading) return std::nullopt;
        const std::optional<WeatherReading> r = Reading(tag, item);
        if (!r) return std::nullopt;
        if (now - r->atMs > static_cast<std::int64_t>(w.readingMaxAgeH * 3600000.0)) {
            // Said once per reading, not at every look.
            const std::string key = tag + "." + item + "@" + std::to_string(r->atMs);
            if (loggedStale_.insert(key).second)
                log_.WriteDebugLog(kLogSource, "Programs: the reading " + tag + " " + item + " from " +
                                                   IsoLocalTime(r->atMs) + " is older than " +
                                                   Number(w.readingMaxAgeH) + " h and is ignored");
            return std::nullopt;
        }
        return r;
    };
    // rainSkipMm 0 turns the rain check off; a reading equal to the threshold skips, e.g. 5.0 mm
    // at 5 mm.
    if (w.rainSkipMm > 0)
        if (const auto rain = fresh(w.rainTag, w.rainItem); rain && rain->value >= w.rainSkipMm)
            return "rain: " + Number(rain->value) + " mm in the last 24 h (skip at " + Number(w.rainSkipMm) +
                   " mm)";
    // A temperature at or below frostC skips; no frostC, no check.
    if (w.frostC)
        if (const auto temp = fresh(w.tempTag, w.tempItem); temp && temp->value <= *w.frostC)
            return "frost: " + Number(temp->value) +
                   " \xC2\xB0"
                   "C (skip at " +
                   Number(*w.frostC) +
                   " \xC2\xB0"
                   "C)";
    return std::nullopt;
}

// Why the next start would not run, for display. Pause and rain delay are judged at that start,
// not now; from GlobalSkipReason only its rain and frost reasons are taken, since its pause and
// delay were judged against now. No next start gives no reason.
std::optional<std::string> ProgramRunner::SkipReason(const std::string& id) const {
    const Program* p = book_.Find(id);
    if (!p) return std::nullopt;
    if (!p->enabled) return std::string("disabled");
    const std::optional<std::int64_t> next = NextStart(id);
    if (!next) return std::nullopt;
    if (skipNext_.count(id)) return std::string("skipped once on request");
    const WateringSettings& w = book_.Watering();
    if (w.pausedUntil && *next < *w.pausedUntil) return "paused until " + IsoLocalTime(*w.pausedUntil);
    if (w.rainDelayUntil && *next < *w.rainDelayUntil)
        return "rain delay until " + IsoLocalTime(*w.rainDelayUntil);
    std::optional<std::string> weather = GlobalSkipReason();
    if (weather && (weather->rfind("rain:", 0) == 0 || weather->rfind("frost:", 0) == 0)) return weather;
    return std::nullopt;
}

// Each start after the later of lastCheck_ and the program's last fired start, up to now, is
// visited once: lastFired_ moves before any skip, so a late or skipped start is not visited again.
// One LocalDays object is passed to every NextStart call of this pass.
void ProgramRunner::DueStarts(std::int64_t now) {
    const SunTimes sun = Sun ? Sun() : SunTimes{};
    LocalDays days;
    for (const Program& p : book_.Programs()) {
        std::int64_t after = std::max(lastCheck_, lastFired_.count(p.id) ? lastFired_[p.id] : 0);
        for (std::optional<std::int64_t> start = zn::NextStart(p, after, sun, &days); start && *start <= now;
             start = zn::NextStart(p, *start, sun, &days)) {
            lastFired_[p.id] = *start;
            // A start more than kLateMs behind now is dropped, not run late.
            if (now - *start > kLateMs) {
                log_.WriteDebugLog(kLogSource, "Program " + p.name + ": the start of " +
                                                   IsoLocalTime(*start) +
                                                   " passed while the clock jumped; it is not caught up");
                continue;
            }
            // erase returns 1 only when a skip was pending, so one request skips exactly one
            // start.
            if (skipNext_.erase(p.id)) {
                log_.WriteDebugLog(kLogSource, "Program " + p.name + ": this start is skipped, as asked");
                continue;
            }
            if (const std::optional<std::string> why = GlobalSkipReason()) {
                log_.WriteDebugLog(kLogSource, "Program " + p.name + " skipped: " + *why);
                continue;
            }
            // Only queues the run; Advance below admits it.
            Begin(p.id, false, now);
        }
    }
    lastCheck_ = std::max(lastCheck_, now);
}

// A start for a program already running or queued is dropped, so a program never has two runs at
// once.
void ProgramRunner::Begin(const std::string& id, bool manual, std::int64_t /*now*/) {
    const Program* p = book_.Find(id);
    if (!p) return;
    if (Running(id) || Queued(id)) {
        log_.WriteDebugLog(kLogSource,
                           "Program " + p->name + " runs or waits already; this start is dropped");
        return;
    }
    queue_.push_back({id, manual});
}

// Scaled by the shared and the program's water level, e.g. 600 s at 80 % and 50 % gives 240 s. The
// clamp to 0..7 days before rounding keeps the int cast in range.
int ProgramRunner::StepSeconds(const Program& program, const ProgramStep& step) const {
    const double scaled =
        static_cast<double>(step.seconds) * book_.Watering().waterLevel / 100.0 * program.waterLevel / 100.0;
    return static_cast<int>(std::lround(std::clamp(scaled, 0.0, 7.0 * 86400.0)));
}

// Skips steps that scale to 0 s or name an unknown valve, then tries to switch the current one on.
// False means no room (the cap is reached or OnLimitReached refuses): the run stays on this step
// for a later pass. True means switched on, or past the last step.
bool ProgramRunner::NextStep(ActiveStep& run, std::int64_t now) {
    const Program* p = book_.Find(run.program);
    if (!p) return true;  // gone: Advance finishes it
    while (run.step < p->steps.size()) {
        const ProgramStep& step = p->steps[run.step];
        const int seconds = StepSeconds(*p, step);
        const ZonvelDevice* valve = registry_.ByCode(step.valve);
        if (seconds <= 0 || !valve) {
            if (!valve)
                log_.WriteDebugLog(kLogSource,
                                   "Program " + p->name + ": no valve " + step.valve + "; step skipped");
            ++run.step;
            continue;
        }
        // A cap below 1 counts as 1, so one valve can always run.
        const int cap = std::max(1, book_.Watering().maxValvesOn);
        const auto on = std::count_if(active_.begin(), active_.end(),
                                      [](const ActiveStep& a) { return !a.valve.empty(); });
        // e.g. cap 2 with two runs holding valves: this run waits.
        if (on >= cap || (OnLimitReached && OnLimitReached(*valve))) return false;
        run.valve = step.valve;
        run.endMs = now + std::int64_t{seconds} * 1000;
        // Saved with the valve already recorded, so the state file lists it before the switch
        // starts.
        SaveState();  // before the switch: a crash during it still switches the valve off at the next start
        log_.WriteDebugLog(kLogSource, "Program " + p->name + ": valve " + step.valve + " on for " +
                                           std::to_string(seconds) + " s");
        // Copied because p may dangle once the switch's nested event loop changes the book.
        const std::string dc = step.valve;
        const std::string name = p->name;
        SwitchValve(dc, true, name);
        return true;
    }
    return true;
}

// The valve is cleared and the step advanced before the save, so the file no longer lists it; the
// switch-off comes last. switchOff false is for a valve already off.
void ProgramRunner::EndStep(ActiveStep& run, bool switchOff) {
    const std::string dc = run.valve;
    const Program* p = book_.Find(run.program);
    const std::string name = p ? p->name : run.program;
    run.valve.clear();
    ++run.step;
    SaveState();
    if (switchOff && !dc.empty()) SwitchValve(dc, false, name);
}

// Removes every run of id and reports it no longer running.
void ProgramRunner::Finish(const std::string& id) {
    active_.erase(
        std::remove_if(active_.begin(), active_.end(), [&](const ActiveStep& a) { return a.program == id; }),
        active_.end());
    const Program* p = book_.Find(id);
    log_.WriteDebugLog(kLogSource, "Program " + (p ? p->name : id) + " ended");
    RunningChanged(id, false);
}

// Pass order: end an expired step, then move one waiting run on, then admit one queued run;
// kMaxActions bounds the passes.
void ProgramRunner::Advance(std::int64_t now) {
    // Each pass does one thing and starts again: a switch runs a nested event loop, in which the lists may
    // change.
    for (int n = 0; n < kMaxActions; ++n) {
        bool acted = false;
        for (ActiveStep& run : active_) {
            if (!run.valve.empty() && run.endMs <= now) {
                EndStep(run, true);
                acted = true;
                break;
            }
        }
        if (acted) continue;
        // A run that found no room fails the checks below, and the loop tries the next waiting
        // run.
        for (std::size_t i = 0; i < active_.size(); ++i) {
            if (!active_[i].valve.empty()) continue;
            const std::string id = active_[i].program;
            const Program* p = book_.Find(id);
            if (!p || active_[i].step >= p->steps.size()) {
                Finish(id);
                acted = true;
                break;
            }
            const std::size_t steps = p->steps.size();
            NextStep(active_[i], now);
            // Switched on, or past its last step (finished on the next pass): either way, look again. The
            // switch ran a nested event loop: the run is looked up again.
            const auto run = std::find_if(active_.begin(), active_.end(),
                                          [&](const ActiveStep& a) { return a.program == id; });
            // steps was taken before the switch, as p may have changed inside it.
            if (run == active_.end() || !run->valve.empty() || run->step >= steps) {
                acted = true;
                break;
            }
        }
        if (acted) continue;
        const auto on = std::count_if(active_.begin(), active_.end(),
                                      [](const ActiveStep& a) { return !a.valve.empty(); });
        const auto waiting = static_cast<std::ptrdiff_t>(active_.size()) - on;
        // A queued run enters only when no active run waits for a valve, so waiting runs keep
        // their turn, and only below the cap.
        if (!queue_.empty() && waiting == 0 && on < std::max(1, book_.Watering().maxValvesOn)) {
            const QueuedRun q = queue_.front();
            queue_.pop_front();
            const Program* p = book_.Find(q.program);
            // A queued program removed meanwhile is dropped.
            if (!p) continue;
            log_.WriteDebugLog(kLogSource,
                               "Program " + p->name + (q.manual ? " runs now, as asked" : " starts"));
            // Enters at step 0 with no valve; the next pass switches its first step on.
            active_.push_back({q.program, "", 0, 0});
            RunningChanged(q.program, true);
            continue;
        }
        break;
    }
}

// While a switch is in flight the pass is deferred in 50 ms steps, so it never runs inside the
// switch's nested event loop.
void ProgramRunner::Tick() {
    if (switching_ > 0) {
        // A switch of ours waits for its reply; look again once it is done.
        timer_.SetInterval(50);
        timer_.SetEnabled(true);
        return;
    }
    const std::int64_t now = clock_();
    // Only logged: lastCheck_ never moves back, so starts between now and lastCheck_ are not fired
    // again.
    if (now < lastCheck_ - kLateMs) {
        log_.WriteDebugLog(kLogSource, "Programs: the clock went back to " + IsoLocalTime(now) +
                                           "; starts already run today do not run again");
    }
    DueStarts(now);
    Advance(clock_());
    Arm();
}

// Wakes at the nearest of a step's end, kRetryMs for a waiting or queued run, a program's next
// start, or kMaxSleepMs.
void ProgramRunner::Arm() {
    // No program, nothing running or waiting: nothing can come due, so nothing ticks.
    if (book_.Programs().empty() && active_.empty() && queue_.empty()) {
        timer_.SetEnabled(false);
        return;
    }
    const std::int64_t now = clock_();
    std::int64_t next = now + kMaxSleepMs;
    for (const ActiveStep& a : active_) next = std::min(next, a.valve.empty() ? now + kRetryMs : a.endMs);
    if (!queue_.empty()) next = std::min(next, now + kRetryMs);
    const SunTimes sun = Sun ? Sun() : SunTimes{};
    LocalDays days;
    for (const Program& p : book_.Programs()) {
        std::int64_t after = lastCheck_;
        if (const auto it = lastFired_.find(p.id); it != lastFired_.end())
            after = std::max(after, it->second);
        if (const auto start = zn::NextStart(p, after, sun, &days)) next = std::min(next, *start);
    }
    // At least 1 ms, so a time already past fires at once.
    timer_.SetInterval(static_cast<int>(std::clamp<std::int64_t>(next - now, 1, kMaxSleepMs)));
    timer_.SetEnabled(true);
}

void ProgramRunner::StatusChanged(const ValvePtr& valve) {
    // Only an off report outside our own switches counts; e.g. a valve turned off by hand mid-step
    // ends that step early with no switch sent.
    if (!valve || switching_ > 0 || valve->DeviceStatus() != kStatusOff) return;
    for (const ActiveStep& run : active_) {
        if (run.valve != valve->DC()) continue;
        // Switched off by someone else: the step ends, the program goes on with the next one.
        const Program* p = book_.Find(run.program);
        log_.WriteDebugLog(kLogSource, "Program " + (p ? p->name : run.program) + ": valve " + run.valve +
                                           " was switched off by hand; on with the next step");
        const std::string id = run.program;
        for (ActiveStep& r : active_)
            if (r.program == id) EndStep(r, false);
        // The next step begins on the timer, outside the status handling.
        timer_.SetInterval(1);
        timer_.SetEnabled(true);
        return;
    }
}

// False for an unknown program or one already running or queued; the 1 ms timer lets the next Tick
// admit it.
bool ProgramRunner::RunNow(const std::string& id) {
    if (!book_.Find(id) || Running(id) || Queued(id)) return false;
    Begin(id, true, clock_());
    timer_.SetInterval(1);
    timer_.SetEnabled(true);
    return true;
}

// A queued run is only removed. For a running one, the valve and name are copied first because
// Finish erases the run; the state is saved before the switch-off.
bool ProgramRunner::Stop(const std::string& id) {
    const auto q =
        std::find_if(queue_.begin(), queue_.end(), [&](const QueuedRun& e) { return e.program == id; });
    if (q != queue_.end()) {
        queue_.erase(q);
        return true;
    }
    for (ActiveStep& run : active_) {
        if (run.program != id) continue;
        const std::string dc = run.valve;
        run.valve.clear();
        const Program* p = book_.Find(id);
        const std::string name = p ? p->name : id;
        Finish(id);  // run is gone from here on
        SaveState();
        if (!dc.empty()) SwitchValve(dc, false, name);
        Arm();
        return true;
    }
    return false;
}

// skipNext_ is a set: a second request before the start still skips one start only.
bool ProgramRunner::SkipNext(const std::string& id) {
    if (!book_.Find(id)) return false;
    skipNext_.insert(id);
    ScheduleChanged();
    return true;
}

// All lists are cleared and saved before the switch, so a crash during ZonvelAllOff leaves no run
// recorded; RunningChanged follows the switch for each run ended.
void ProgramRunner::StopAll() {
    queue_.clear();
    std::vector<std::string> ended;
    for (const ActiveStep& a : active_) ended.push_back(a.program);
    active_.clear();
    SaveState();
    log_.WriteDebugLog(kLogSource, "Programs: everything stopped");
    const ScopedValue<std::string> caller(caller_, "stop everything");
    ++switching_;
    valves_.ZonvelAllOff();
    --switching_;
    for (const std::string& id : ended) RunningChanged(id, false);
    Arm();
}

// Brings the runner in line with an edited book: running removed programs are stopped, their
// queued runs and pending skips dropped, and the timer re-armed for changed starts.
void ProgramRunner::Changed() {
    // A removed program ends; the others go on with their steps as now saved.
    std::vector<std::string> gone;
    for (const ActiveStep& a : active_)
        if (!book_.Find(a.program)) gone.push_back(a.program);
    for (const std::string& id : gone) Stop(id);
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                                [&](const QueuedRun& q) { return !book_.Find(q.program); }),
                 queue_.end());
    for (auto it = skipNext_.begin(); it != skipNext_.end();)
        it = book_.Find(*it) ? std::next(it) : skipNext_.erase(it);
    ScheduleChanged();
    Arm();
}

}  // namespace zn
