// The program runner over the real registry and programs file, with a clock and a timer the test moves by
// hand and a valve line that obeys at once (and honours the ON limit as valve control does).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDateTime>
#include <algorithm>
#include <fstream>

#include "CallbackSwitch.h"
#include "ManualTimer.h"
#include "process/DateTexts.h"
#include "programs/ProgramRunner.h"
#include "valves/ValveFixture.h"

namespace zn::test {

// The runner's clock is the lambda returning now, so time moves only when the test sets now. The
// members are built in declaration order: reg, book, line, timer, then runner, which takes
// references to the four before it. Moving runner above them would hand it unbuilt objects.
class Runner : public ValveFixture {
  protected:
    Runner()
        : reg(ini, log),
          book((dir.path() / "Programs.json").string(), log),
          runner(book, reg, line, timer, (dir.path() / "ProgramState.json").string(), log,
                 [this] { return now; }) {
        // The tests address the valves of these two units by their hex codes, such as 01 and 09 or
        // 0A–0D.
        reg.AddZonvelNetUnit(1);
        reg.AddZonvelNetUnit(2);
        // Refuses an ON when the valve's unit is at its limit and records nothing for it.
        // Otherwise it logs the switch with the clock time and writes the new status into the
        // registry, as the valve's own report would.
        line.Switched = [this](long uid, bool on) {
            const std::string dc = reg.ToHex(uid);
            if (on && OnLimit(*reg.ByCode(dc))) return;  // refused, as valve control refuses it
            events.push_back(dc + (on ? " on " : " off ") + Clock());
            reg.FormatSprinkler(dc, on ? "ON" : "OFF");
        };
        // Marks every indexed valve OFF after logging a single "all off" event.
        line.AllOff = [this] {
            events.push_back("all off " + Clock());
            for (const auto& [key, v] : reg.ValveIndex) reg.FormatSprinkler(v->DC(), "OFF");
        };
        // The runner is given the same limit test the line applies, so it can hold a program
        // instead of switching a valve the line would refuse.
        runner.OnLimitReached = [this](const ZonvelDevice& v) { return OnLimit(v); };
        // The connection is kept in statuses, which keeps registry status changes reaching the
        // runner, including switches made by hand with FormatSprinkler.
        statuses = reg.StatusChanged.Connect([this](const ValvePtr& v) { runner.StatusChanged(v); });
    }
    // Counts the valves that are on in the same unit as v, leaving v itself out. With 0A–0D on, a
    // fifth ON in that unit is refused.
    bool OnLimit(const ZonvelDevice& v) {
        int on = 0;
        for (const auto& [key, other] : reg.ValveIndex)
            if (other->Unit == v.Unit && other.get() != &v && other->DeviceStatus() == kStatusOn) ++on;
        return on >= 4;
    }
    std::string Clock() const {
        return QDateTime::fromMSecsSinceEpoch(now).toString("hh:mm:ss").toStdString();
    }
    static std::int64_t At(int h, int m, int s = 0) {
        return QDateTime(QDate(2027, 5, 3), QTime(h, m, s)).toMSecsSinceEpoch();  // a Monday
    }
    Program Make(const std::string& name, std::vector<ProgramStep> steps, int startMinute) {
        Program p;
        p.name = name;
        p.steps = std::move(steps);
        p.starts = {{ProgramStart::Kind::At, startMinute, 0}};
        EXPECT_TRUE(book.Add(p));
        return p;
    }
    // Moves the clock on, firing the timer each time it comes due on the way.
    void Run(std::int64_t ms) {
        const std::int64_t end = now + ms;
        for (int guard = 0; guard < 100000; ++guard) {
            if (timer.restarts != seen) {
                seen = timer.restarts;
                armedAt = now;
            }
            if (!timer.Running() || armedAt + timer.Interval() > end) break;
            now = armedAt + timer.Interval();
            armedAt = now;
            timer.Fire();
        }
        now = end;
    }
    void Start() {
        runner.Start();
        // seen = -1 can never match the restart count, so the next Run treats the timer as armed
        // at the current now.
        seen = -1;
    }

    // The clock starts at 05:00 on the Monday, an hour before the 06:00 starts.
    std::int64_t now = At(5, 0);
    std::int64_t armedAt = 0;
    int seen = -1;
    ValveRegistry reg;
    ProgramBook book;
    CallbackSwitch line;
    ManualTimer timer;
    ProgramRunner runner;
    Signal<const ValvePtr&>::Connection statuses;
    std::vector<std::string> events;
};

TEST_F(Runner, StepsRunInOrderForTheirScaledTimesAndTheTimerSleepsWhenNothingIsDue) {
    // The 0-second step for 03 produces no switching at all, as the events show.
    Program p = Make("Beds", {{"01", 300}, {"02", 120}, {"03", 0}, {"04", 60}}, 6 * 60);
    WateringSettings w;
    w.waterLevel = 50;
    ASSERT_TRUE(book.SetWatering(w));
    // 300 s at 100 % runs 01 from 06:00 to 06:05.
    p.waterLevel = 200;  // 50 % of 200 %: the times as written
    ASSERT_TRUE(book.Replace(p));
    Start();
    EXPECT_EQ(timer.Interval(), ProgramRunner::kMaxSleepMs);  // an hour away: the longest sleep
    Run(2 * 3'600'000);
    EXPECT_EQ(events, (std::vector<std::string>{"01 on 06:00:00", "01 off 06:05:00", "02 on 06:05:00",
                                                "02 off 06:07:00", "04 on 06:07:00", "04 off 06:08:00"}));
    EXPECT_FALSE(runner.Running(p.id));
    // After the run, the next start is 06:00 the following day.
    EXPECT_EQ(runner.NextStart(p.id), QDateTime(QDate(2027, 5, 4), QTime(6, 0)).toMSecsSinceEpoch());
    EXPECT_GE(timer.Interval(), 60'000);  // idle: no fast ticking
}

TEST_F(Runner, ProgramsDueTogetherQueueWithinTheCapAndTheOnLimit) {
    // With the default cap of one valve at a time, B's step waits until A ends at 06:02.
    Make("A", {{"01", 60}, {"02", 60}}, 6 * 60);
    Make("B", {{"09", 60}}, 6 * 60);
    Start();
    // One hour and 200 seconds takes the clock from 05:00 to 06:03:20, past all three steps.
    Run(3'600'000 + 200'000);
    EXPECT_EQ(events, (std::vector<std::string>{"01 on 06:00:00", "01 off 06:01:00", "02 on 06:01:00",
                                                "02 off 06:02:00", "09 on 06:02:00", "09 off 06:03:00"}));
    // Two at once, and a module with four valves on makes the program wait.
    events.clear();
    WateringSettings w;
    w.maxValvesOn = 2;
    ASSERT_TRUE(book.SetWatering(w));
    // Four valves on in unit 2 fill it, so 09 cannot come on. runner.Changed() makes the runner
    // take the new cap.
    for (const char* dc : {"0A", "0B", "0C", "0D"}) reg.FormatSprinkler(dc, "ON");
    runner.Changed();
    // A day on, A runs again at 06:00 while B stays queued.
    Run(86'400'000);
    EXPECT_EQ(events, (std::vector<std::string>{"01 on 06:00:00", "01 off 06:01:00", "02 on 06:01:00",
                                                "02 off 06:02:00"}));
    EXPECT_TRUE(runner.Running("p2"));  // B waits for room on module 2
    // Switching one valve off makes room, and 09 comes on within the next 10 seconds.
    reg.FormatSprinkler("0A", "OFF");
    Run(10'000);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().substr(0, 6), "09 on ");
}

TEST_F(Runner, AManualOffEndsTheStepAndStopAndStopAllEndEverything) {
    Program p = Make("Beds", {{"01", 600}, {"02", 600}}, 6 * 60);
    Start();
    Run(3'600'000 + 60'000);
    reg.FormatSprinkler("01", "OFF");  // someone switched it off on the status page
    Run(1000);
    // 02 comes on at 06:01:00, the moment 01 is switched off by hand, instead of after the 9
    // minutes left on 01's step.
    EXPECT_EQ(events.back(), "02 on 06:01:00");
    EXPECT_TRUE(runner.Stop(p.id));
    EXPECT_EQ(events.back(), "02 off 06:01:01");
    // Stop returns false once nothing of the program is running.
    EXPECT_FALSE(runner.Stop(p.id));
    EXPECT_TRUE(runner.RunNow(p.id));
    EXPECT_FALSE(runner.RunNow(p.id));  // queued already
    Run(10);
    EXPECT_EQ(events.back().substr(0, 6), "01 on ");
    // StopAll ends everything through the line's AllOff, not valve by valve.
    runner.StopAll();
    EXPECT_EQ(events.back().substr(0, 7), "all off");
    EXPECT_FALSE(runner.Running(p.id));
    Run(3'600'000);
    EXPECT_EQ(events.back().substr(0, 7), "all off");  // nothing more today
}

TEST_F(Runner, SkipsForPauseRainDelayRainFrostAndOnRequest) {
    Program p = Make("Lawn", {{"01", 60}}, 6 * 60);
    // The runner reads the weather through this lambda. Only the tag and item pairs set in the
    // settings return a reading.
    std::optional<WeatherReading> rain, temp;
    runner.Reading = [&](const std::string& tag, const std::string& item) -> std::optional<WeatherReading> {
        if (tag == "gauge" && item == "rain.mm") return rain;
        if (tag == "station" && item == "outside.temp") return temp;
        return std::nullopt;
    };
    WateringSettings w;
    w.rainTag = "gauge";
    w.rainItem = "rain.mm";
    w.rainSkipMm = 3;
    w.tempTag = "station";
    w.tempItem = "outside.temp";
    w.frostC = 2;
    w.readingMaxAgeH = 6;
    ASSERT_TRUE(book.SetWatering(w));
    Start();
    struct Day {
        std::function<void()> set;
        const char* reason;  // nullptr: it waters
    };
    const std::int64_t day = 86'400'000;
    // Each entry changes the conditions before one day's 06:00 start, and the changes carry over
    // to the following days. The rain of 5 mm is over the 3 mm limit, and 2.9 mm is under it. A
    // temperature of 1.5 is below the frost limit of 2. The −4 reading is 7 hours old, past the
    // 6-hour age limit. The pause runs from 05:00 to 08:00, covering 06:00. The last entry shows
    // SkipNext skips a single start.
    const Day days[] = {
        {[&] {
             rain = WeatherReading{5, now};
         },
         "rain: 5.0 mm"},
        {[&] {
             rain = WeatherReading{2.9, now};
         },
         nullptr},
        {[&] {
             temp = WeatherReading{1.5, now};
         },
         "frost: 1.5"},
        {[&] {
             temp = WeatherReading{-4, now - 7 * 3'600'000};
         },
         nullptr},  // too old: ignored
        {[&] {
             temp.reset();
             WateringSettings d = book.Watering();
             d.rainDelayUntil = now + day;
             book.SetWatering(d);
         },
         "rain delay until"},
        {[&] {
             WateringSettings d = book.Watering();
             d.rainDelayUntil.reset();
             d.pausedUntil = now + 3'600'000 * 3;
             book.SetWatering(d);
         },
         "paused until"},
        {[&] { runner.SkipNext(p.id); }, "skipped once on request"},
        {[] {}, nullptr},
    };
    for (const Day& d : days) {
        d.set();
        runner.Changed();
        const auto reason = runner.SkipReason(p.id);
        SCOPED_TRACE(d.reason ? d.reason : "waters");
        if (d.reason) {
            ASSERT_TRUE(reason);
            EXPECT_NE(reason->find(d.reason), std::string::npos) << *reason;
        } else {
            EXPECT_FALSE(reason) << *reason;
        }
        events.clear();
        Run(day);
        // A day that waters logs exactly one on and one off.
        EXPECT_EQ(events.size(), d.reason ? 0U : 2U);
    }
    // The stale reading is looked at both by SkipReason and at the start, yet it is logged only
    // once.
    EXPECT_EQ(LogCount("the reading station outside.temp from"), 1);  // said once, however often looked at
}

// The new runner is built on the same programs and state files. When it starts, it switches off
// 03, which the old runner had left on, and does not resume the program.
TEST_F(Runner, ARestartSwitchesOffWhatAProgramHadOnAndMissedStartsAreNotCaughtUp) {
    Make("Beds", {{"03", 600}}, 6 * 60);
    Start();
    Run(3'600'000 + 60'000);
    ASSERT_EQ(events.back(), "03 on 06:00:00");
    // The gateway dies here. The next one starts with the same files.
    events.clear();
    ManualTimer timer2;
    ProgramBook book2(book.File(), log);
    ASSERT_TRUE(book2.Load());
    EXPECT_EQ(book2.Programs(), book.Programs());
    ProgramRunner next(book2, reg, line, timer2, (dir.path() / "ProgramState.json").string(), log,
                       [this] { return now; });
    next.Start();
    EXPECT_EQ(events, (std::vector<std::string>{"03 off 06:01:00"}));
    EXPECT_FALSE(next.Running("p1"));
    // The clock jumps a day and an hour on: the start it jumped over is not run late.
    events.clear();
    // The clock jumps 25 hours between fires, passing the next day's 06:00. That start is logged
    // as missed and not run.
    now += 86'400'000 + 3'600'000;
    timer2.Fire();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(LogCount("it is not caught up"), 1);
}

// A child saves the watering settings over and over and is killed in the middle of it, several times: the
// file always reads back whole, with one of the levels the child saved.
TEST_F(Runner, AKillDuringASaveLeavesTheOldOrTheNewFile) {
    Make("Beds", {{"01", 60}}, 6 * 60);
    // Each child is killed after 20, 27, 34, 41 and then 48 ms. The child writes levels 0–299 in a
    // loop. The reader must find a whole file with one program and a level from that range.
    for (int round = 0; round < 5; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Log quiet;
            ProgramBook writer(book.File(), quiet);
            // _exit leaves the child without running the test process's exit handlers.
            if (!writer.Load()) _exit(2);
            for (int level = 0;; level = (level + 1) % 300) {
                WateringSettings w = writer.Watering();
                w.waterLevel = level;
                writer.SetWatering(w);
            }
        }
        usleep(static_cast<useconds_t>(20000 + round * 7000));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ProgramBook reader(book.File(), log);
        ASSERT_TRUE(reader.Load()) << "after kill " << round;
        EXPECT_EQ(reader.Programs().size(), 1U);
        EXPECT_GE(reader.Watering().waterLevel, 0);
        EXPECT_LT(reader.Watering().waterLevel, 300);
    }
}

TEST_F(Runner, AnUnreadableProgramsFileIsKeptAsideAndNothingRuns) {
    // The file holds truncated JSON. Load fails, leaves no programs, moves the file to
    // Programs.json.bad and logs the failure once.
    dir.Write("Programs.json", "{\"programs\": [ {\"name\": ");
    EXPECT_FALSE(book.Load());
    EXPECT_TRUE(book.Programs().empty());
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "Programs.json.bad"));
    EXPECT_EQ(LogCount("is unreadable"), 1);
}

// The demo's program, as ./run copies it, is read as written.
TEST(DemoPrograms, TheDemosProgramsFileLoads) {
    Log log;
    TempDir dir;  // a copy: an unreadable file would be moved aside
    // ZN_SOURCE_DIR names the source tree, where the demo's file lives.
    std::filesystem::copy_file(std::string(ZN_SOURCE_DIR) + "/demo-template/Data/Programs.json",
                               dir.path() / "Programs.json");
    ProgramBook book((dir.path() / "Programs.json").string(), log);
    ASSERT_TRUE(book.Load());
    ASSERT_EQ(book.Programs().size(), 1U);
    const Program& p = book.Programs()[0];
    EXPECT_EQ(p.name, "Morning beds");
    EXPECT_EQ(p.steps.size(), 3U);
    EXPECT_EQ(book.Watering().tempTag, "Roof");
    EXPECT_EQ(book.Watering().frostC, 2.0);
}

}  // namespace zn::test
