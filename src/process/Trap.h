// Trap: the one boundary between the Qt event loop and the system's handlers. A failure that escapes a
// handler is written to the debug log as a trapped error under the handler's text, and the loop goes on.
#pragma once

#include <string_view>
#include <utility>

namespace zn {

class Log;

// Writes the exception being handled as a trapped error: routineText, " Line 0 " and its description
// (what() of a std::exception, the description of a RaisedError). Call it only inside a catch block.
void TrapCurrentException(Log& log, std::string_view routineText) noexcept;

// Runs handler; whatever it throws ends here, logged under routineText. Every timer tick, socket, serial
// and notifier event, and every other call that Qt makes into the system, goes through this.
template <typename F>
void Trap(Log& log, std::string_view routineText, F&& handler) noexcept {
    try {
        std::forward<F>(handler)();
    } catch (...) {
        TrapCurrentException(log, routineText);
    }
}

}  // namespace zn
