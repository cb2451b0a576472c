// VerifiedLogins: logins whose password was checked lately. A browser sends its login with every request,
// and each check is a slow hash, so a right login is remembered for a few minutes. An entry is found by a
// keyed digest of the credentials (never the password itself) and holds the stored record it was checked
// against, so a changed password or a removed user no longer matches. Time is passed in, never read.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/OrderedMap.h"

namespace zn {

struct WebUser {
    std::string name;  // as stored
    int level = 0;
};

class VerifiedLogins {
  public:
    using Clock = std::chrono::steady_clock;

    // An entry lives lifetime from its check (use does not lengthen it); of more than entries, the oldest
    // goes.
    struct Limits {
        Clock::duration lifetime = std::chrono::minutes(5);
        std::size_t entries = 64;
    };

    VerifiedLogins() = default;
    explicit VerifiedLogins(const Limits& limits) : limits_(limits) {}

    // The user remembered under digest, when it was checked against this very record less than a
    // lifetime ago. An entry that is too old or was checked against another record is dropped.
    std::optional<WebUser> Find(std::string_view digest, std::string_view record, Clock::time_point now);
    void Remember(std::string_view digest, std::string record, WebUser user, Clock::time_point now);

    std::size_t Count() const { return entries_.Count(); }

  private:
    struct Entry {
        std::string record;
        WebUser user;
        Clock::time_point expires;
    };
    Limits limits_;
    OrderedMap<Entry, false> entries_;  // by the time of the check, oldest first
};

}  // namespace zn
