// WebUsers: the users of the web pages' Basic security, each with a security level and a salted,
// slow password hash (PBKDF2-SHA256), kept in section "WebUsers" of tvxXapZonvelNet.ini; never a clear
// password.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "web/LoginThrottle.h"
#include "web/VerifiedLogins.h"

namespace zn {

class IniCache;

inline constexpr const char* kWebUsersSection = "WebUsers";

// The user name and password of an "Authorization" header value ("Basic " + base64 of "name:password");
// nullopt for any other form.
std::optional<std::pair<std::string, std::string>> ParseBasicAuthorization(std::string_view header);

// What WebUsers::Check made of a login.
struct LoginAnswer {
    std::optional<WebUser> user;  // the user, when the login is right
    bool lockedOut = false;       // refused unchecked: too many failed logins from the address lately
    bool lockOutBegan = false;    // this failed login locked the address out
};

class WebUsers {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kIterations = 10000;

    explicit WebUsers(IniCache& ini, const LoginThrottle::Limits& throttle = {},
                      const VerifiedLogins::Limits& verified = {});

    // The user that an "Authorization" header value names, when the password is right, for a request
    // from address at now. A right login is remembered for a few minutes, so a browser's repeated header
    // costs one hash; a few failed logins from one address lock it out for a while, right ones included.
    // A value that is not a Basic login at all counts as no login, not as a failure.
    LoginAnswer Check(std::string_view authorization, std::string_view address, Clock::time_point now);
    // The part of a client address that the lock-out counts by: an IPv4 address (also in its IPv6-mapped
    // form) whole, an IPv6 address by its /64 network, which one holder usually has whole.
    static std::string ThrottleKey(std::string_view address);
    const LoginThrottle::Limits& ThrottleLimits() const { return throttle_.limits(); }
    // Slow hashes computed by Check so far.
    std::size_t HashesComputed() const { return hashes_; }

    // Adds a user or changes its password and level (0 to 10), and writes the file.
    // Returns "" or what is wrong with the name, password or level.
    std::string SetUser(std::string_view name, std::string_view password, int level);
    // Removes a user and writes the file; false when there is no such user.
    bool RemoveUser(std::string_view name);

    // "level;pbkdf2-sha256;iterations;salt;hash", salt and hash in hex.
    static std::string MakeRecord(std::string_view password, int level, int iterations,
                                  std::string_view salt);
    // Whether the password matches a record; the record's level through level.
    static bool Verify(std::string_view record, std::string_view password, int& level);

  private:
    IniCache& ini_;
    std::string digestKey_;  // random for each process: a remembered digest says nothing elsewhere
    LoginThrottle throttle_;
    VerifiedLogins verified_;
    std::size_t hashes_ = 0;
};

}  // namespace zn
