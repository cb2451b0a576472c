/*
 * Keeps remembered logins in an insertion-ordered map. Lookups drop entries that are stale or were
 * checked against another record, and inserts evict the oldest entries first.
 */
#include "web/VerifiedLogins.h"

namespace zn {

std::optional<WebUser> VerifiedLogins::Find(std::string_view digest, std::string_view record,
                                            Clock::time_point now) {
    const Entry* e = entries_.Find(digest);
    if (!e) return std::nullopt;
    if (now >= e->expires || e->record != record) {
        entries_.Remove(digest);
        return std::nullopt;
    }
    return e->user;
}

void VerifiedLogins::Remember(std::string_view digest, std::string record, WebUser user,
                              Clock::time_point now) {
    // Dropping any earlier entry under this digest first keeps one entry per digest.
    entries_.Remove(digest);
    while (!entries_.Empty() && entries_.Count() >= limits_.entries) entries_.Erase(entries_.begin());
    // With a limit of zero the loop has already emptied the map, so nothing is kept.
    if (limits_.entries == 0) return;
    entries_.Add(digest, Entry{std::move(record), std::move(user), now + limits_.lifetime});
}

}  // namespace zn
