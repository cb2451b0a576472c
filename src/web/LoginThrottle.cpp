#include "web/LoginThrottle.h"

namespace zn {

bool LoginThrottle::LockedOut(std::string_view address, Clock::time_point now) const {
    const Entry* e = entries_.Find(address);
    return e && now < e->lockedUntil;
}

bool LoginThrottle::Failed(std::string_view address, Clock::time_point now) {
    Entry entry;
    if (const Entry* e = entries_.Find(address)) {
        if (now < e->lockedUntil) return false;
        entry = *e;
        entries_.Remove(address);  // added again at the end: the order stays by last failure
    }
    // Entries at the front failed longest ago; those that hold nothing any more go, so a quiet server
    // forgets its attackers.
    while (!entries_.Empty() && Stale(entries_.begin()->second, now)) entries_.Erase(entries_.begin());
    while (!entries_.Empty() && entries_.Count() >= limits_.addresses) entries_.Erase(entries_.begin());

    if (entry.failures == 0 || now - entry.windowStart >= limits_.window) {
        entry.failures = 0;
        entry.windowStart = now;
    }
    bool began = false;
    if (++entry.failures >= limits_.failures) {
        entry.lockedUntil = now + limits_.lockOut;
        entry.failures = 0;  // after the lock-out the address gets its few tries again
        began = true;
    }
    if (limits_.addresses > 0) entries_.Add(address, entry);
    return began;
}

}  // namespace zn
