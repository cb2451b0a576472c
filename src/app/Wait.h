// Waits that keep the event loop running: a nested loop that dispatches events until a condition
// holds or a deadline passes, blocking in the dispatcher meanwhile (no spinning, no CPU while idle).
#pragma once

#include <functional>
#include <string>

namespace zn {

// Runs events until done() is true or ms milliseconds have passed. Returns done()'s last answer.
// done may be empty: then it simply waits ms while dispatching events.
bool WaitWhileDispatching(const std::function<bool()>& done, int ms);

// A wait that dispatches events, as the parts that wait take it: WaitWhileDispatching in the program,
// a hand-driven stand-in in tests.
using Waiter = std::function<bool(const std::function<bool()>& done, int ms)>;

// Lets events that are already pending run once (VB's DoEvents).
void DispatchPending();

// A failure raised to a caller with a number, a source and a description (VB's Err.Raise).
struct RaisedError {
    long number = 0;
    std::string source;
    std::string description;
};

// Timed wait that keeps events flowing; not re-entrant on one object.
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
    void Cancel() { cancelled_ = true; }
    bool IsWaiting() const { return waiting_; }
    // Raised when a wait ends.
    std::function<void()> OnWaitEnded;

private:
    bool waiting_ = false;
    bool cancelled_ = false;
};

}  // namespace zn
