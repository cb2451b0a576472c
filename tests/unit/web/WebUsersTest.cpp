// Users of Basic security: the header's form, salted slow hashes in the settings file, password changes.
#include <gtest/gtest.h>

#include <QByteArray>
#include <chrono>
#include <filesystem>
#include <functional>

#include "TempDir.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "process/Log.h"
#include "web/WebUsers.h"

namespace zn {
namespace {

std::string Header(const std::string& credentials) {
    return "Basic " + QByteArray::fromStdString(credentials).toBase64().toStdString();
}

// The scheme is matched in any case and extra spaces are accepted. The password is split at the
// first colon, so "a:b" survives whole, and it may be empty while the name may not. Bad base64,
// another scheme, a bare "Basic" and an empty header all give nothing.
TEST(ParseBasicAuthorization, Forms) {
    struct Case {
        std::string header;
        bool ok;
        const char* name;
        const char* password;
    } cases[] = {
        {Header("anna:secret"), true, "anna", "secret"},
        {"basic   " + QByteArray("anna:secret").toBase64().toStdString(), true, "anna", "secret"},
        {Header("anna:a:b"), true, "anna", "a:b"},
        {Header("anna:"), true, "anna", ""},
        {Header(":secret"), false, "", ""},
        {Header("no colon"), false, "", ""},
        {"Basic ###", false, "", ""},
        {"Bearer abc", false, "", ""},
        {"Basic", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        const auto parsed = ParseBasicAuthorization(c.header);
        ASSERT_EQ(parsed.has_value(), c.ok) << c.header;
        if (!c.ok) continue;
        EXPECT_EQ(parsed->first, c.name);
        EXPECT_EQ(parsed->second, c.password);
    }
}

struct UsersFixture : ::testing::Test {
    // ini and users are built from dir and log, which are declared before them. The stderr copy is
    // switched off so log output stays out of the test run.
    UsersFixture() : ini(dir.path(), log), users(ini) { log.SetStderrCopy(false); }
    // Reads through a separate IniCache on the same folder, rather than through ini. Returns ""
    // when the name has no record.
    std::string Stored(const char* name) {
        IniCache fresh(dir.path(), log);
        return fresh.GetIniSetting(kWebUsersSection, name, "", kZonvelIni);
    }
    std::optional<WebUser> Login(const std::string& credentials, const char* address = "10.0.0.9") {
        return users.Check(Header(credentials), address, now).user;
    }
    test::TempDir dir;
    Log log;
    IniCache ini;
    WebUsers users;
    // A fixed starting time one hour past the clock's epoch. Check takes it explicitly, so steps
    // move time by hand.
    WebUsers::Clock::time_point now = WebUsers::Clock::time_point{} + std::chrono::hours(1);
};

TEST_F(UsersFixture, StoredAsSaltedHashesAndCheckedByPassword) {
    ASSERT_EQ(users.SetUser("anna", "rain-or-shine", 7), "");
    ASSERT_EQ(users.SetUser("tom", "rain-or-shine", 10), "");
    const std::string anna = Stored("anna");
    const std::string tom = Stored("tom");
    EXPECT_EQ(anna.find("rain-or-shine"), std::string::npos);
    // The record begins with the level, then the algorithm name and the number 10000. The part
    // after the last ';' differs between anna and tom even though their passwords match.
    EXPECT_EQ(anna.rfind("7;pbkdf2-sha256;10000;", 0), 0u) << anna;
    // The same password gives another hash for another user: each has its own salt.
    EXPECT_NE(anna.substr(anna.rfind(';')), tom.substr(tom.rfind(';')));

    const auto ok = Login("anna:rain-or-shine");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->level, 7);
    // A trailing space makes the login fail, so passwords are compared exactly.
    EXPECT_FALSE(Login("anna:rain-or-shine "));
    EXPECT_FALSE(Login("anna:wrong"));
    EXPECT_FALSE(Login("nobody:rain-or-shine"));
    // Remembered answers do not outlive a password change.
    ASSERT_EQ(users.SetUser("anna", "new-pass", 3), "");
    EXPECT_FALSE(Login("anna:rain-or-shine"));
    const auto changed = Login("anna:new-pass");
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->level, 3);
    // RemoveUser returns true only when a record existed; the second call finds none.
    EXPECT_TRUE(users.RemoveUser("anna"));
    EXPECT_FALSE(Login("anna:new-pass"));
    EXPECT_FALSE(users.RemoveUser("anna"));
}

// A right login is hashed once and then remembered for a few minutes; a changed or removed user is not.
TEST_F(UsersFixture, RightLoginsAreRememberedUntilTheyExpireOrTheUserChanges) {
    ASSERT_EQ(users.SetUser("anna", "pw", 7), "");
    ASSERT_EQ(users.SetUser("tom", "pw", 4), "");
    // hashes is the running total of HashesComputed. The same login from another address reuses
    // the remembered answer. It is still remembered after 4 minutes, but after 6 it is hashed
    // again (3). A new level or password drops it (4, 5). A record changed by another program is
    // re-read, and the login is refused after hashing (7). A removed user is refused with no hash
    // (still 7).
    struct Step {
        const char* what;
        std::function<void()> before;
        const char* credentials;
        int level;           // -1: refused
        std::size_t hashes;  // computed so far
        const char* address = "10.0.0.9";
    };
    const Step steps[] = {
        {"first login", [] {}, "anna:pw", 7, 1},
        {"again", [] {}, "anna:pw", 7, 1},
        {"from another address", [] {}, "anna:pw", 7, 1, "10.0.0.8"},
        {"another user", [] {}, "tom:pw", 4, 2},
        {"four minutes later", [&] { now += std::chrono::minutes(4); }, "anna:pw", 7, 2},
        {"after the lifetime", [&] { now += std::chrono::minutes(2); }, "anna:pw", 7, 3},
        {"a new level", [&] { users.SetUser("anna", "pw", 2); }, "anna:pw", 2, 4},
        {"a new password", [&] { users.SetUser("anna", "other", 2); }, "anna:pw", -1, 5},
        {"the new password", [] {}, "anna:other", 2, 6},
        {"the file changed by another program",
         [&] {
             // A second cache writes anna's record and flushes it, so the file changes without
             // users knowing. The record built by MakeRecord has the password "third", so
             // "anna:other" no longer matches.
             IniCache other(dir.path(), log);
             other.SaveIniSetting(kWebUsersSection, "anna", WebUsers::MakeRecord("third", 9, 10, "s"),
                                  kZonvelIni);
             other.FlushIniCache();
             // The cache notices a change by the file's time: make it later than the last read.
             std::filesystem::last_write_time(
                 dir.path() / kZonvelIni,
                 std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
         },
         "anna:other", -1, 7},
        {"removed", [&] { users.RemoveUser("tom"); }, "tom:pw", -1, 7},
        {"added again with the same password", [&] { users.SetUser("tom", "pw", 4); }, "tom:pw", 4, 8},
    };
    for (const Step& s : steps) {
        s.before();
        const auto user = Login(s.credentials, s.address);
        EXPECT_EQ(user ? user->level : -1, s.level) << s.what;
        EXPECT_EQ(users.HashesComputed(), s.hashes) << s.what;
    }
}

// A few failed logins from one address lock it out: its logins, right ones too, are refused without a
// hash until the lock-out ends; other addresses log in as before.
TEST_F(UsersFixture, FailedLoginsLockTheAddressOutWithoutHashing) {
    ASSERT_EQ(users.SetUser("anna", "pw", 7), "");
    ASSERT_TRUE(Login("anna:pw", "10.0.0.8"));
    const std::size_t base = users.HashesComputed();
    const int failures = users.ThrottleLimits().failures;
    // Each wrong guess costs one hash and is refused without being reported as locked. Only the
    // guess that reaches the limit sets lockOutBegan.
    for (int i = 1; i <= failures; ++i) {
        const LoginAnswer a = users.Check(Header("anna:guess" + std::to_string(i)), "10.0.0.9", now);
        EXPECT_FALSE(a.user);
        EXPECT_FALSE(a.lockedOut);
        EXPECT_EQ(a.lockOutBegan, i == failures) << i;
    }
    EXPECT_EQ(users.HashesComputed(), base + failures);
    // During the lock-out, a right password and an unknown name are refused alike as locked out.
    // lockOutBegan stays false because the lock-out began earlier.
    for (const char* credentials : {"anna:guess", "anna:pw", "nobody:x"}) {
        const LoginAnswer a = users.Check(Header(credentials), "10.0.0.9", now + std::chrono::seconds(30));
        EXPECT_FALSE(a.user) << credentials;
        EXPECT_TRUE(a.lockedOut) << credentials;
        EXPECT_FALSE(a.lockOutBegan) << credentials;
    }
    EXPECT_EQ(users.HashesComputed(), base + failures) << "no hash during the lock-out";
    EXPECT_TRUE(Login("anna:pw", "10.0.0.8")) << "another address is not locked out";
    // A non-Basic header is neither a login nor a failure, even from a locked address.
    EXPECT_TRUE(users.Check("Bearer x", "10.0.0.9", now).user == std::nullopt);
    EXPECT_FALSE(users.Check("Bearer x", "10.0.0.9", now).lockedOut)
        << "a header that is no login is no login";

    // Once the lock-out time has passed, a right login from the same address succeeds again.
    // Afterwards, as many unknown names as the failure limit lock the address out once more.
    now += users.ThrottleLimits().lockOut;
    EXPECT_TRUE(Login("anna:pw", "10.0.0.9")) << "the lock-out ends";
    // Unknown names count too (they cost no hash, but they are guesses).
    for (int i = 0; i < failures; ++i) EXPECT_FALSE(Login("nobody" + std::to_string(i) + ":x", "10.0.0.9"));
    EXPECT_TRUE(users.Check(Header("anna:pw"), "10.0.0.9", now).lockedOut);
}

// IPv4 keys are the address itself, and IPv4-mapped IPv6 is unwrapped to it. Other IPv6 addresses
// share one key per /64 network; for example, 2001:db8:1:2::9 becomes "2001:db8:1:2::/64". Empty
// and unparseable text pass through unchanged.
TEST(WebUsersThrottleKey, AddressesAndNetworks) {
    struct Case {
        const char* address;
        const char* key;
    } cases[] = {
        {"10.0.0.9", "10.0.0.9"},
        {"::ffff:10.0.0.9", "10.0.0.9"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::9", "2001:db8:1:2::/64"},
        {"::1", "::/64"},
        {"", ""},
        {"not an address", "not an address"},
    };
    for (const Case& c : cases) EXPECT_EQ(WebUsers::ThrottleKey(c.address), c.key) << c.address;
}

TEST_F(UsersFixture, RefusesBadNamesPasswordsAndLevels) {
    struct Case {
        const char* name;
        const char* password;
        int level;
    } cases[] = {{"", "p", 1},      {"a b", "p", 1},   {"a:b", "p", 1}, {"a=b", "p", 1},
                 {"[x]", "p", 1},   {"guest", "p", 1}, {"anna", "", 1}, {"anna", "p\nq", 1},
                 {"anna", "p", 11}, {"anna", "p", -1}};
    // A non-empty return is the refusal message. The refused inputs include "guest" and the levels
    // 11 and -1; level 10 is accepted in the first fixture test.
    for (const Case& c : cases) EXPECT_NE(users.SetUser(c.name, c.password, c.level), "") << c.name;
    // None of the refused cases may have written a record for anna.
    EXPECT_EQ(Stored("anna"), "");
}

TEST_F(UsersFixture, DamagedRecordsNeverMatch) {
    for (const char* record :
         {"10", "10;md5;1;00;00", "x;pbkdf2-sha256;10;0011;", "10;pbkdf2-sha256;0;0011;00",
          "10;pbkdf2-sha256;10;;0011", "11;pbkdf2-sha256;10;0011;00"}) {
        int level = -1;
        // Each record is damaged in one way: too few fields, another algorithm, a non-numeric
        // level, a zero count, an empty field, or level 11. None may verify, even against an empty
        // password.
        EXPECT_FALSE(WebUsers::Verify(record, "", level)) << record;
    }
    int level = -1;
    // A record from MakeRecord verifies, and its level comes back through the out parameter.
    EXPECT_TRUE(WebUsers::Verify(WebUsers::MakeRecord("pw", 5, 10, "salt"), "pw", level));
    EXPECT_EQ(level, 5);
}

}  // namespace
}  // namespace zn
