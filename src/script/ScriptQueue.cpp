/*
 * Runs the main script's Main once per queued text, one after another, from a timer tick rather
 * than from the caller. QueueScript appends the text and, when the timer is idle, arms it at 5 ms.
 * The tick empties the queue and then disables the timer. PeriodicScript counts an interval down
 * in whole-minute ticks and queues "" each time the count passes zero.
 */
#include "script/ScriptQueue.h"

#include <cmath>

#include "base/Text.h"
#include "base/WholeNumber.h"
#include "process/Log.h"
#include "process/Trap.h"

namespace zn {

ScriptQueue::ScriptQueue(Timer& queueTimer, Log& log) : timer_(queueTimer), log_(log) {
    timer_.SetEnabled(false);
    timer_.OnTimer = [this] { ScriptQueueTimer_Timer(); };
}

void ScriptQueue::QueueScript(std::string text) {
    queue_.push_back(std::move(text));
    // While the tick is draining, the timer is still enabled, so a new request is only appended
    // and the running loop picks it up.
    if (!timer_.Enabled()) {
        timer_.SetInterval(5);
        timer_.SetEnabled(true);
    }
}

void ScriptQueue::ScriptQueueTimer_Timer() {
    while (!queue_.empty()) {
        // The timer stays enabled but cannot fire again while scripts run.
        timer_.SetInterval(60000);
        // The request is taken off the queue before Main runs, so a script that queues more work
        // never sees its own request again.
        const std::string entry = std::move(queue_.front());
        queue_.pop_front();
        Trap(log_, "ScriptQueueTimer_Timer", [&] {
            if (RunMain) RunMain(entry);
        });
    }
    // The timer is disabled only once the queue is empty, so the next QueueScript arms it afresh
    // at 5 ms.
    timer_.SetEnabled(false);
}

PeriodicScript::PeriodicScript(Timer& periodicTimer, ScriptQueue& queue)
    : timer_(periodicTimer), queue_(queue) {
    timer_.SetEnabled(false);
    timer_.OnTimer = [this] { PeriodicScriptTimer_Timer(); };
}

void PeriodicScript::SetupPeriodicScriptTimer(const std::string& intervalSetting) {
    // A negative interval means nothing sensible: it is treated like an empty setting.
    const bool numeric = IsNumericText(intervalSetting);
    seconds_ = numeric ? Val(intervalSetting) : 0;
    if (!numeric || seconds_ < 0 || seconds_ > 2147483647.0) {
        timer_.SetEnabled(false);
        return;
    }
    Arm();
    timer_.SetEnabled(true);
}

void PeriodicScript::Arm() {
    // SetupPeriodicScriptTimer keeps seconds_ within 0 .. 2^31 - 1, so neither falls back to 0.
    const std::int64_t whole = WholeNumber<std::int64_t>(seconds_).value_or(0);
    // For example, 150 s gives rest 30 and minutes 2: the first tick comes after 30000 ms, and two
    // more 60000 ms ticks bring minutesLeft_ to -1. 120 s gives minutesLeft_ 1 and two 60000 ms
    // ticks. An interval of 0 gives minutesLeft_ -1, so every 60000 ms tick queues a request.
    const auto rest = static_cast<std::int32_t>(whole % 60);
    const std::int32_t minutes = WholeNumber<std::int32_t>(seconds_ / 60.0, Rounding::Down).value_or(0);
    if (rest != 0) {
        minutesLeft_ = minutes;
        timer_.SetInterval(rest * 1000);
    } else {
        minutesLeft_ = minutes - 1;
        timer_.SetInterval(60000);
    }
}

void PeriodicScript::PeriodicScriptTimer_Timer() {
    --minutesLeft_;
    if (minutesLeft_ >= 0) {
        timer_.SetInterval(60000);
        return;
    }
    queue_.QueueScript("");
    Arm();
}

}  // namespace zn
