/*
 * Tests for the script request queue and the periodic script timer, both driven by hand-fired
 * timers. QueueScript only stores a tag and arms the queue timer at 5 ms. A tick hands every
 * waiting tag to RunMain in arrival order, including tags queued during that tick, and then
 * disables the timer. PeriodicScript reads a seconds setting, counts down on its own timer and
 * feeds its requests into the same queue, so tests see them through Waiting().
 */
#include <gtest/gtest.h>

#include "ManualTimer.h"
#include "process/Log.h"
#include "script/ScriptQueue.h"

namespace zn {

namespace {
// Each test gets fresh timers and a RunMain that only records tags; periodic is declared after
// queue because it takes the queue by reference.
struct Fixture {
    Fixture() {
        log.SetStderrCopy(false);
        queue.RunMain = [this](const std::string& t) { runs.push_back(t); };
    }
    Log log;
    ManualTimer queueTimer, periodicTimer;
    ScriptQueue queue{queueTimer, log};
    PeriodicScript periodic{periodicTimer, queue};
    std::vector<std::string> runs;
};
}  // namespace

TEST(ScriptQueue, RequestsRunInArrivalOrderFromTheTimer) {
    Fixture f;
    EXPECT_FALSE(f.queueTimer.Enabled());
    f.queue.QueueScript("rain");
    f.queue.QueueScript("wind");
    EXPECT_TRUE(f.runs.empty());  // never inside the caller
    EXPECT_EQ(f.queueTimer.Interval(), 5);
    // A request queued by a handler while a script runs is worked off by the same tick.
    f.queue.RunMain = [&](const std::string& t) {
        f.runs.push_back(t);
        // While RunMain runs, the queue timer is held at 60000 ms rather than disabled, and the
        // tick keeps draining.
        EXPECT_EQ(f.queueTimer.Interval(), 60000);
        if (t == "rain") f.queue.QueueScript("late");
    };
    ASSERT_TRUE(f.queueTimer.Fire());
    EXPECT_EQ(f.runs, (std::vector<std::string>{"rain", "wind", "late"}));
    EXPECT_FALSE(f.queueTimer.Enabled());
}

TEST(ScriptQueue, WithoutAMainScriptRequestsAreDropped) {
    Fixture f;
    f.queue.RunMain = nullptr;
    f.queue.QueueScript("x");
    f.queueTimer.Fire();
    EXPECT_EQ(f.queue.Waiting(), 0u);
    EXPECT_FALSE(f.queueTimer.Enabled());
}

// Simulated seconds advance by the timer's current interval before each fire, so a 30 s tick
// interval gives the 30 s grid; an empty, non-numeric or negative setting leaves the timer
// stopped, and the guard caps runaway loops.
TEST(PeriodicScript, IntervalArithmetic) {
    // For each setting: the seconds at which requests come, over the first ten minutes.
    struct Case {
        const char* setting;
        std::vector<int> expected;
    } cases[] = {
        {"30",
         {30, 60, 90, 120, 150, 180, 210, 240, 270, 300, 330, 360, 390, 420, 450, 480, 510, 540, 570, 600}},
        {"90", {90, 180, 270, 360, 450, 540}},
        {"120", {120, 240, 360, 480, 600}},
        {"0", {60, 120, 180, 240, 300, 360, 420, 480, 540, 600}},
        {"", {}},
        {"soon", {}},
        {"-30", {}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.periodic.SetupPeriodicScriptTimer(c.setting);
        std::vector<int> at;
        int now = 0;
        for (int guard = 0; guard < 1000 && f.periodicTimer.Running(); ++guard) {
            now += f.periodicTimer.Interval() / 1000;
            if (now > 600) break;
            const std::size_t before = f.queue.Waiting();
            f.periodicTimer.Fire();
            if (f.queue.Waiting() > before) at.push_back(now);
        }
        EXPECT_EQ(at, c.expected) << "setting '" << c.setting << "'";
    }
}

// For "150" the timer ticks every 30000 ms with 2 whole minutes left; reading the setting again
// after a tick resets that count to 2, and an empty setting disables the timer.
TEST(PeriodicScript, ReadingTheSettingAgainRearmsFromTheStart) {
    Fixture f;
    f.periodic.SetupPeriodicScriptTimer("150");
    EXPECT_EQ(f.periodicTimer.Interval(), 30000);
    EXPECT_EQ(f.periodic.PeriodicMinutesLeft(), 2);
    f.periodicTimer.Fire();
    f.periodic.SetupPeriodicScriptTimer("150");
    EXPECT_EQ(f.periodic.PeriodicMinutesLeft(), 2);
    f.periodic.SetupPeriodicScriptTimer("");
    EXPECT_FALSE(f.periodicTimer.Enabled());
}

}  // namespace zn
