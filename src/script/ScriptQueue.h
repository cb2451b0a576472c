// ScriptQueue: requests to run the main script's Main, worked off one after another from a timer so a
// script never runs inside the xAP receive handler; and the periodic request paced in whole minutes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "base/Timer.h"

namespace zn {

class Log;

class ScriptQueue {
  public:
    // queueTimer is ScriptQueueTimer; its handler is set here.
    ScriptQueue(Timer& queueTimer, Log& log);
    ScriptQueue(const ScriptQueue&) = delete;
    ScriptQueue& operator=(const ScriptQueue&) = delete;

    // Asks for one run of Main with text (a tag name, or "" for the periodic call).
    void QueueScript(std::string text);
    // ScriptQueueTimer's tick: runs every waiting request, including ones queued meanwhile. May run a
    // nested event loop (a script that switches a valve waits for its status reply).
    void ScriptQueueTimer_Timer();

    // Runs Main of the main script with one argument; empty while there is no main script, and then
    // requests are dropped.
    std::function<void(const std::string& text)> RunMain;

    std::size_t Waiting() const { return queue_.size(); }

  private:
    Timer& timer_;
    Log& log_;
    std::deque<std::string> queue_;
};

// The periodic request: PeriodicScriptInterval seconds between calls of QueueScript("").
class PeriodicScript {
  public:
    PeriodicScript(Timer& periodicTimer, ScriptQueue& queue);
    PeriodicScript(const PeriodicScript&) = delete;
    PeriodicScript& operator=(const PeriodicScript&) = delete;

    // Re-arms the timer from the setting; an empty, non-numeric or negative setting disables it.
    void SetupPeriodicScriptTimer(const std::string& intervalSetting);
    void PeriodicScriptTimer_Timer();

    std::int32_t PeriodicMinutesLeft() const { return minutesLeft_; }

  private:
    // Splits the interval into whole minutes to wait and the rest that the timer runs first.
    void Arm();

    Timer& timer_;
    ScriptQueue& queue_;
    double seconds_ = 0;
    std::int32_t minutesLeft_ = 0;
};

}  // namespace zn
