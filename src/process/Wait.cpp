/*
 * Provides waits that either run a nested Qt event loop until a condition holds or a deadline
 * passes, or block the thread on a condition variable until a timeout or Cancel.
 */
#include "process/Wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>

namespace zn {

bool WaitWhileDispatching(const std::function<bool()>& done, int ms) {
    // The deadline starts before the first done() check, so that call's time counts too; a
    // negative ms means no wait.
    QDeadlineTimer deadline(ms < 0 ? 0 : ms, Qt::PreciseTimer);
    if (done && done()) return true;
    // Without an application object there is no event loop to run, so the answer is given at once.
    if (!QCoreApplication::instance()) return done ? done() : false;
    QEventLoop loop;
    // The wake-up timer only makes the blocking dispatch return at the deadline.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    QObject::connect(&wake, &QTimer::timeout, &loop, [] {});
    wake.start(ms < 0 ? 0 : ms);
    while (!deadline.hasExpired()) {
        loop.processEvents(QEventLoop::WaitForMoreEvents);
        if (done && done()) return true;
    }
    return done ? done() : false;
}

void DispatchPending() {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

void CWaitNDispatch::wait(int ms) {
    if (ms <= 0) return;
    bool idle = false;
    // The exchange succeeds only when waiting_ was false, so a second wait throws.
    if (!waiting_.compare_exchange_strong(idle, true))
        throw RaisedError{kNotReentrant, "CWaitNDispatch",
                          "This function is not reentrant. If you want to wait for a second period use a new "
                          "object"};
    {
        std::unique_lock<std::mutex> lock(mutex_);
        signalled_ = false;
        event_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return signalled_; });
        signalled_ = true;
    }
    // waiting_ is cleared before OnWaitEnded, so the handler may start a new wait on the same
    // object.
    waiting_ = false;
    if (OnWaitEnded) OnWaitEnded();
}

void CWaitNDispatch::Cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
    event_.notify_all();
}

}  // namespace zn
