#include "process/Trap.h"

#include <cstdio>
#include <exception>
#include <string>

#include "process/Log.h"
#include "process/Wait.h"

namespace zn {

namespace {
std::string Description() {
    try {
        throw;
    } catch (const RaisedError& e) {
        return e.description;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown exception";
    }
}
}  // namespace

void TrapCurrentException(Log& log, std::string_view routineText) noexcept {
    try {
        log.Trapped(routineText, Description());
    } catch (...) {
        // The log itself failed (no memory, or its xAP sink threw): standard error is all that is left.
        std::fprintf(stderr, "%.*s: a failure could not be logged\n", static_cast<int>(routineText.size()),
                     routineText.data());
    }
}

}  // namespace zn
