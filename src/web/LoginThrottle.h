// LoginThrottle: keeps a flood of wrong passwords cheap. Each password check is a slow hash on the one
// thread, so after a few failed logins from one address within a short window that address's logins are
// refused unchecked for a while. Time is passed in, never read, so tests choose it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "base/OrderedMap.h"

namespace zn {

class LoginThrottle {
  public:
    using Clock = std::chrono::steady_clock;

    // failures failed logins within window lock an address out for lockOut (which the logins refused
    // meanwhile do not lengthen). At most addresses are remembered; the longest quiet go first.
    struct Limits {
        int failures = 5;
        Clock::duration window = std::chrono::seconds(60);
        Clock::duration lockOut = std::chrono::seconds(60);
        std::size_t addresses = 1024;
    };

    LoginThrottle() = default;
    explicit LoginThrottle(const Limits& limits) : limits_(limits) {}

    // The address is locked out at now: refuse its login without checking the password.
    bool LockedOut(std::string_view address, Clock::time_point now) const;
    // A failed login from address at now. True when it starts a lock-out, the one moment worth a log line.
    // Ignored while the address is locked out (its logins are not checked then).
    bool Failed(std::string_view address, Clock::time_point now);
    // A right login from address: its failures are forgotten.
    void Succeeded(std::string_view address) { entries_.Remove(address); }

    std::size_t Tracked() const { return entries_.Count(); }
    const Limits& limits() const { return limits_; }

  private:
    struct Entry {
        int failures = 0;
        Clock::time_point windowStart{};
        Clock::time_point lockedUntil{};
    };
    // Nothing left to remember: not locked out, and its failures are older than the window.
    bool Stale(const Entry& e, Clock::time_point now) const {
        return now >= e.lockedUntil && now - e.windowStart >= limits_.window;
    }

    Limits limits_;
    OrderedMap<Entry, false> entries_;  // by the time of the last failure, oldest first
};

}  // namespace zn
