/*
 * Tests the timers and the dispatching wait. WindowTimer fires OnTimer from the event loop, and
 * only while enabled with a non-zero interval. ManualTimer applies the same rule when the test
 * calls Fire. CWaitNDispatch keeps processing events for the time asked, refuses a second wait
 * from inside the first with a RaisedError, runs OnWaitEnded at the end, and stops early on
 * Cancel.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include "app/Wait.h"
#include "app/WindowTimer.h"

namespace zn {

TEST(WindowTimer, FiresOnlyWhileEnabledWithAnInterval) {
    WindowTimer t;
    int ticks = 0;
    t.OnTimer = [&] { ++ticks; };
    EXPECT_FALSE(t.Running());  // interval 0 never fires
    // An empty condition makes the wait run its full 30 ms while dispatching events, so any tick
    // would be seen.
    WaitWhileDispatching({}, 30);
    EXPECT_EQ(ticks, 0);
    t.SetInterval(5);
    // Returns true as soon as the condition holds, well before the 2000 ms bound.
    EXPECT_TRUE(WaitWhileDispatching([&] { return ticks >= 2; }, 2000));
    t.SetEnabled(false);
    const int seen = ticks;
    WaitWhileDispatching({}, 30);
    EXPECT_EQ(ticks, seen);
}

TEST(ManualTimer, FireRespectsEnabledAndInterval) {
    ManualTimer t;
    int ticks = 0;
    t.OnTimer = [&] { ++ticks; };
    // Fire returns whether OnTimer ran. With interval 0 it does not.
    EXPECT_FALSE(t.Fire());
    t.SetInterval(50);
    EXPECT_TRUE(t.Fire());
    t.SetEnabled(false);
    EXPECT_FALSE(t.Fire());
    EXPECT_EQ(ticks, 1);
}

TEST(CWaitNDispatch, ZeroReturnsAtOnce) {
    CWaitNDispatch w;
    QElapsedTimer clock;
    clock.start();
    w.wait(0);
    EXPECT_FALSE(w.IsWaiting());
    EXPECT_LT(clock.elapsed(), 20);
}

TEST(CWaitNDispatch, WaitsAboutTheTimeAndDispatchesEventsMeanwhile) {
    CWaitNDispatch w;
    bool dispatched = false;
    // The single-shot can only run if the wait dispatches events while it lasts.
    QTimer::singleShot(10, [&] { dispatched = true; });
    bool ended = false;
    w.OnWaitEnded = [&] { ended = true; };
    QElapsedTimer clock;
    clock.start();
    w.wait(50);
    const auto elapsed = clock.elapsed();
    // One millisecond below 50 allows for the whole-millisecond rounding of the elapsed clock.
    EXPECT_GE(elapsed, 49);
    EXPECT_LT(elapsed, 1000);  // generous: only a hang fails this
    EXPECT_TRUE(dispatched);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(w.IsWaiting());
}

TEST(CWaitNDispatch, SecondWaitRaisesAndTheFirstGoesOn) {
    CWaitNDispatch w;
    bool raised = false;
    long number = 0;
    std::string description;
    QTimer::singleShot(5, [&] {
        EXPECT_TRUE(w.IsWaiting());
        try {
            // This nested wait starts from an event that the outer wait dispatches, while
            // IsWaiting is still true.
            w.wait(10);
        } catch (const RaisedError& e) {
            raised = true;
            number = e.number;
            description = e.description;
        }
    });
    QElapsedTimer clock;
    clock.start();
    w.wait(60);
    // The refused inner wait must not cut the outer one short.
    EXPECT_GE(clock.elapsed(), 59);
    EXPECT_TRUE(raised);
    // Only the low 32 bits are compared, so the check holds whether long is 32 or 64 bits wide.
    EXPECT_EQ(static_cast<unsigned long>(number) & 0xFFFFFFFFul, 0x800403E9ul);
    EXPECT_EQ(description,
              "This function is not reentrant. If you want to wait for a second period use a new object");
}

TEST(CWaitNDispatch, CancelEndsTheWaitEarly) {
    CWaitNDispatch w;
    QTimer::singleShot(10, [&] { w.Cancel(); });
    QElapsedTimer clock;
    clock.start();
    // Cancel, run by an event dispatched during the wait, ends it long before 5000 ms.
    w.wait(5000);
    EXPECT_LT(clock.elapsed(), 2000);
}

}  // namespace zn
