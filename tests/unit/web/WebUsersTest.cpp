// Users of Basic security: the header's form, salted slow hashes in the settings file, password changes.
#include <gtest/gtest.h>

#include <QByteArray>

#include "TempDir.h"
#include "app/Log.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "web/WebUsers.h"

namespace zn {
namespace {

std::string Header(const std::string& credentials) {
    return "Basic " + QByteArray::fromStdString(credentials).toBase64().toStdString();
}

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
    UsersFixture() : ini(dir.path(), log), users(ini) { log.SetStderrCopy(false); }
    std::string Stored(const char* name) {
        IniCache fresh(dir.path(), log);
        return fresh.GetIniSetting(kWebUsersSection, name, "", kZonvelIni);
    }
    test::TempDir dir;
    Log log;
    IniCache ini;
    WebUsers users;
};

TEST_F(UsersFixture, StoredAsSaltedHashesAndCheckedByPassword) {
    ASSERT_EQ(users.SetUser("anna", "rain-or-shine", 7), "");
    ASSERT_EQ(users.SetUser("tom", "rain-or-shine", 10), "");
    const std::string anna = Stored("anna");
    const std::string tom = Stored("tom");
    EXPECT_EQ(anna.find("rain-or-shine"), std::string::npos);
    EXPECT_EQ(anna.rfind("7;pbkdf2-sha256;10000;", 0), 0u) << anna;
    // The same password gives another hash for another user: each has its own salt.
    EXPECT_NE(anna.substr(anna.rfind(';')), tom.substr(tom.rfind(';')));

    const auto ok = users.Check(Header("anna:rain-or-shine"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->level, 7);
    EXPECT_FALSE(users.Check(Header("anna:rain-or-shine ")));
    EXPECT_FALSE(users.Check(Header("anna:wrong")));
    EXPECT_FALSE(users.Check(Header("nobody:rain-or-shine")));
    // Remembered answers do not outlive a password change.
    ASSERT_EQ(users.SetUser("anna", "new-pass", 3), "");
    EXPECT_FALSE(users.Check(Header("anna:rain-or-shine")));
    const auto changed = users.Check(Header("anna:new-pass"));
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->level, 3);
    EXPECT_TRUE(users.RemoveUser("anna"));
    EXPECT_FALSE(users.Check(Header("anna:new-pass")));
    EXPECT_FALSE(users.RemoveUser("anna"));
}

TEST_F(UsersFixture, RefusesBadNamesPasswordsAndLevels) {
    struct Case {
        const char* name;
        const char* password;
        int level;
    } cases[] = {{"", "p", 1},      {"a b", "p", 1},   {"a:b", "p", 1},    {"a=b", "p", 1},
                 {"[x]", "p", 1},   {"guest", "p", 1}, {"anna", "", 1},    {"anna", "p\nq", 1},
                 {"anna", "p", 11}, {"anna", "p", -1}};
    for (const Case& c : cases) EXPECT_NE(users.SetUser(c.name, c.password, c.level), "") << c.name;
    EXPECT_EQ(Stored("anna"), "");
}

TEST_F(UsersFixture, DamagedRecordsNeverMatch) {
    for (const char* record : {"10", "10;md5;1;00;00", "x;pbkdf2-sha256;10;0011;" , "10;pbkdf2-sha256;0;0011;00",
                               "10;pbkdf2-sha256;10;;0011", "11;pbkdf2-sha256;10;0011;00"}) {
        int level = -1;
        EXPECT_FALSE(WebUsers::Verify(record, "", level)) << record;
    }
    int level = -1;
    EXPECT_TRUE(WebUsers::Verify(WebUsers::MakeRecord("pw", 5, 10, "salt"), "pw", level));
    EXPECT_EQ(level, 5);
}

}  // namespace
}  // namespace zn
