// ReentryGuard: marks a routine that must never run again while it runs, because a nested run would
// work on state the outer run holds half-changed. Nothing such a routine calls may run a nested event loop
// that leads back into it. Debug builds stop at once, naming the routine, when it is re-entered; release
// builds do not check.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace zn {

class ReentryGuard {
  public:
    // running is the routine's own flag (one per object); routine names it in the report.
    ReentryGuard(bool& running, const char* routine)
        : running_(running), outer_(std::exchange(running, true)) {
#ifndef NDEBUG
        if (outer_) {
            std::fprintf(stderr, "xaptvxZonvelNet: %s was re-entered from a nested event loop\n", routine);
            std::abort();
        }
#else
        (void)routine;
#endif
    }
    ~ReentryGuard() {
        running_ = outer_;
    }
    ReentryGuard(const ReentryGuard&) = delete;
    ReentryGuard& operator=(const ReentryGuard&) = delete;

  private:
    bool& running_;
    const bool outer_;
};

}  // namespace zn
