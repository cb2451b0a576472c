#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ManualTimer.h"
#include "process/Log.h"
#include "process/Wait.h"
#include "process/WindowTimer.h"

namespace zn {

TEST(WindowTimer, FiresOnlyWhileEnabledWithAnInterval) {
    Log log;
    WindowTimer t(log, "Timer1");
    int ticks = 0;
    t.OnTimer = [&] { ++ticks; };
    EXPECT_FALSE(t.Running());  // interval 0 never fires
    WaitWhileDispatching({}, 30);
    EXPECT_EQ(ticks, 0);
    t.SetInterval(5);
    EXPECT_TRUE(WaitWhileDispatching([&] { return ticks >= 2; }, 2000));
    t.SetEnabled(false);
    const int seen = ticks;
    WaitWhileDispatching({}, 30);
    EXPECT_EQ(ticks, seen);
}

// A tick that throws, whatever it throws, is logged as the system logs a trapped error (source, the
// handler's name and one blank, " Line 0 ", the description) and the timer ticks again: the failure never
// reaches the event loop.
TEST(WindowTimer, AFailingTickIsLoggedAsATrappedErrorAndTheNextTickRuns) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        std::string data;
    };
    const Case cases[] = {
        {"std::exception", [] { throw std::runtime_error("INI file locked"); },
         "ZonvelSendTimer_Timer  Line 0 INI file locked"},
        {"raised error",
         [] {
             throw RaisedError{5, "CWaitNDispatch", "Invalid procedure call"};
         },
         "ZonvelSendTimer_Timer  Line 0 Invalid procedure call"},
        {"anything else", [] { throw 42; }, "ZonvelSendTimer_Timer  Line 0 Unknown exception"},
    };
    for (const Case& c : cases) {
        Log log;
        log.SetStderrCopy(false);
        std::vector<std::string> entries;
        log.SetXapSink([&](const std::string& items) { entries.push_back(items.substr(items.find('\0'))); });
        WindowTimer t(log, "ZonvelSendTimer");
        int ticks = 0;
        t.OnTimer = [&] {
            if (++ticks == 1) c.fail();
        };
        t.SetInterval(5);
        EXPECT_TRUE(WaitWhileDispatching([&] { return ticks >= 2; }, 5000)) << c.name;
        t.SetEnabled(false);
        const std::string expected =
            std::string(1, '\0') + "Type\x01xaptvxZonvelNet" + std::string(1, '\0') + "Data\x01" + c.data;
        EXPECT_EQ(entries, std::vector<std::string>{expected}) << c.name;
    }
}

TEST(ManualTimer, FireRespectsEnabledAndInterval) {
    ManualTimer t;
    int ticks = 0;
    t.OnTimer = [&] { ++ticks; };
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

TEST(CWaitNDispatch, WaitsTheTimeWithoutRunningTimersOrHandlers) {
    CWaitNDispatch w;
    bool fired = false;
    QTimer::singleShot(5, [&] { fired = true; });
    bool ended = false;
    w.OnWaitEnded = [&] { ended = true; };
    QElapsedTimer clock;
    clock.start();
    w.wait(60);
    EXPECT_GE(clock.elapsed(), 59);
    EXPECT_FALSE(fired);  // due long before the end of the wait, yet it waited
    EXPECT_TRUE(ended);
    EXPECT_FALSE(w.IsWaiting());
    EXPECT_TRUE(WaitWhileDispatching([&] { return fired; }, 5000));  // it runs once the wait is over
}

TEST(CWaitNDispatch, SecondWaitRaisesAndTheFirstGoesOn) {
    CWaitNDispatch w;
    bool raised = false;
    bool firstStillWaiting = false;
    long number = 0;
    std::string description;
    // Nothing of this thread runs during a wait; another thread is the only way in.
    std::thread other([&] {
        while (!w.IsWaiting()) std::this_thread::yield();
        try {
            w.wait(10);
        } catch (const RaisedError& e) {
            raised = true;
            number = e.number;
            description = e.description;
        }
        firstStillWaiting = w.IsWaiting();
        w.Cancel();
    });
    w.wait(3600 * 1000);
    other.join();
    EXPECT_TRUE(raised);
    EXPECT_TRUE(firstStillWaiting);
    EXPECT_EQ(static_cast<unsigned long>(number) & 0xFFFFFFFFul, 0x800403E9ul);
    EXPECT_EQ(description,
              "This function is not reentrant. If you want to wait for a second period use a new object");
}

TEST(CWaitNDispatch, CancelEndsTheWaitEarly) {
    CWaitNDispatch w;
    std::thread other([&] {
        while (!w.IsWaiting()) std::this_thread::yield();
        w.Cancel();
    });
    w.wait(3600 * 1000);  // a Cancel that did not end it would run into the test's time limit
    other.join();
    EXPECT_FALSE(w.IsWaiting());
}

}  // namespace zn
