// Waits that keep the event loop running: a nested loop that dispatches events until a condition
// holds or a deadline passes, blocking in the dispatcher meanwhile (no spinning, no CPU while idle).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace zn {

// Runs events until done() is true or ms milliseconds have passed. Returns done()'s last answer.
// done may be empty: then it simply waits ms while dispatching events. Runs a nested event loop.
bool WaitWhileDispatching(const std::function<bool()>& done, int ms);

// A wait that dispatches events, as the parts that wait take it: WaitWhileDispatching in the program,
// a hand-driven stand-in in tests.
using Waiter = std::function<bool(const std::function<bool()>& done, int ms)>;

// Lets events that are already pending run once (VB's DoEvents): runs a nested event loop.
void DispatchPending();

// A failure raised to a caller with a number, a source and a description (VB's Err.Raise).
struct RaisedError {
    long number = 0;
    std::string source;
    std::string description;
};

// Timed wait for pauses between commands of a device (EPROM programming). It blocks the thread: timers,
// socket events and other handlers of the system wait until it ends, so nothing can slip a command in
// between. Cancel (from another thread) ends it early. Not re-entrant on one object. Runs no event loop.
class CWaitNDispatch {
  public:
    CWaitNDispatch() = default;
    ~CWaitNDispatch() { Cancel(); }
    CWaitNDispatch(const CWaitNDispatch&) = delete;
    CWaitNDispatch& operator=(const CWaitNDispatch&) = delete;

    static constexpr long kNotReentrant = static_cast<long>(0x800403E9);

    // Returns when ms have passed or Cancel was called. A second wait on a waiting object throws
    // RaisedError{0x800403E9, "CWaitNDispatch", ...} and leaves the first wait running.
    void wait(int ms);
    void Cancel();
    bool IsWaiting() const { return waiting_; }
    // Raised when a wait ends.
    std::function<void()> OnWaitEnded;

  private:
    std::atomic<bool> waiting_{false};
    std::mutex mutex_;
    std::condition_variable event_;
    bool signalled_ = false;  // the manual-reset event
};

}  // namespace zn
