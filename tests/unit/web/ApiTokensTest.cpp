// Bearer tokens of the JSON API: the header's one form, hashes in the settings file, replacing and
// revoking, read-only tokens and the names a token may have.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "TempDir.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "process/Log.h"
#include "web/ApiTokens.h"

namespace zn {
namespace {

// Members are built in declaration order, so dir and log exist before ini is given dir.path() and
// log, and ini exists before tokens binds to it; reordering these fields would hand ini an unbuilt
// directory.
struct TokensFixture : ::testing::Test {
    TokensFixture() : ini(dir.path(), log), tokens(ini) { log.SetStderrCopy(false); }
    // Make fails the current test if Create reports an error, and returns the token text for use
    // in headers.
    std::string Make(const char* name, bool readOnly) {
        std::string error;
        const std::string token = tokens.Create(name, readOnly, error);
        EXPECT_EQ(error, "") << name;
        return token;
    }
    // What a fresh reader of the file finds, as another process would.
    std::string Stored(const char* name) {
        // A new IniCache reads the file from disk, so the value shows the record was written out,
        // not just held in ini.
        IniCache fresh(dir.path(), log);
        return fresh.GetIniSetting(kApiTokensSection, name, "", kZonvelIni);
    }
    std::string FileText() {
        std::ifstream in(dir.path() / kZonvelIni, std::ios::binary);
        // The whole file is read as raw bytes so any token text can be searched for anywhere in
        // it.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    test::TempDir dir;
    Log log;
    IniCache ini;
    ApiTokens tokens;
};

// Each token is 43 characters of the URL-safe base64 alphabet with no padding. The file holds
// "rw;" or "ro;", then "sha256;", then 64 characters, 10 + 64 in all, and the token text appears
// nowhere in it.
TEST_F(TokensFixture, TokensAreRandomUrlSafeAndStoredOnlyAsTheirHash) {
    const std::string rw = Make("house-panel", false);
    const std::string ro = Make("grafana.reader", true);
    for (const std::string& token : {rw, ro}) {
        EXPECT_EQ(token.size(), 43u) << token;
        EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos)
            << token;
    }
    EXPECT_NE(rw, ro);
    // The SHA-256 of "house-panel"'s token, never the token: the file tells nobody how to get in.
    const std::string stored = Stored("house-panel");
    EXPECT_EQ(stored.rfind("rw;sha256;", 0), 0u) << stored;
    EXPECT_EQ(stored.size(), 10u + 64u) << stored;
    EXPECT_EQ(Stored("grafana.reader").rfind("ro;sha256;", 0), 0u);
    const std::string file = FileText();
    EXPECT_EQ(file.find(rw), std::string::npos);
    EXPECT_EQ(file.find(ro), std::string::npos);
    EXPECT_NE(file.find(stored), std::string::npos);

    // Many tokens, no two alike.
    std::set<std::string> seen;
    // Creating under one name again replaces the record yet returns a new token each time; 50
    // distinct values show no repeats.
    for (int i = 0; i < 50; ++i) seen.insert(Make("many", false));
    EXPECT_EQ(seen.size(), 50u);
}

// Check accepts only "Bearer" in any case, one space and the exact token; the stored hash, a cut
// or padded token, extra blanks or a tab are refused. "phone" is created twice, so only the
// second, read-only token opens it.
TEST_F(TokensFixture, OnlyBearerAndAStoredTokenLetARequestIn) {
    const std::string rw = Make("panel", false);
    const std::string ro = Make("reader", true);
    const std::string first = Make("phone", false);
    const std::string second = Make("phone", true);  // replaces the first one
    const std::string gone = Make("old-laptop", false);
    ASSERT_TRUE(tokens.Remove("old-laptop"));
    std::string wrong = rw;
    // Swapping between 'A' and 'B' changes the character at index 20 whatever it was.
    wrong[20] = wrong[20] == 'A' ? 'B' : 'A';

    struct Case {
        const char* what;
        std::string header;
        const char* name;  // nullptr: refused
        bool readOnly;
    };
    const Case cases[] = {
        {"right token", "Bearer " + rw, "panel", false},
        {"read-only token", "Bearer " + ro, "reader", true},
        {"scheme in lower case", "bearer " + rw, "panel", false},
        {"scheme in upper case", "BEARER " + ro, "reader", true},
        {"replacing token", "Bearer " + second, "phone", true},
        {"replaced token", "Bearer " + first, nullptr, false},
        {"removed token", "Bearer " + gone, nullptr, false},
        {"one character wrong", "Bearer " + wrong, nullptr, false},
        {"token cut short", "Bearer " + rw.substr(0, 42), nullptr, false},
        {"token with one more character", "Bearer " + rw + "A", nullptr, false},
        {"token alone", rw, nullptr, false},
        {"Basic scheme", "Basic " + rw, nullptr, false},
        {"empty", "", nullptr, false},
        {"scheme alone", "Bearer ", nullptr, false},
        {"two blanks", "Bearer  " + rw, nullptr, false},
        {"blank before", " Bearer " + rw, nullptr, false},
        {"blank after", "Bearer " + rw + " ", nullptr, false},
        {"tab for the blank", "Bearer\t" + rw, nullptr, false},
        {"padded base64", "Bearer " + rw.substr(0, 42) + "=", nullptr, false},
        {"the stored hash", "Bearer " + Stored("panel"), nullptr, false},
    };
    for (const Case& c : cases) {
        const auto got = tokens.Check(c.header);
        // ASSERT stops before got is dereferenced when empty; a nullptr name marks a row that must
        // be refused.
        ASSERT_EQ(got.has_value(), c.name != nullptr) << c.what;
        if (!got) continue;
        EXPECT_EQ(got->name, c.name) << c.what;
        EXPECT_EQ(got->readOnly, c.readOnly) << c.what;
    }
}

// Names match without regard to case, and Remove returns false when no record was removed,
// including for an invalid name.
TEST_F(TokensFixture, RemovingTakesTheLineOutAndLeavesTheOthers) {
    const std::string keep = Make("keep", true);
    Make("drop", false);
    EXPECT_TRUE(tokens.Has("drop"));
    EXPECT_TRUE(tokens.Remove("DROP"));  // names ignore case, as every key of the file does
    EXPECT_FALSE(tokens.Has("drop"));
    EXPECT_FALSE(tokens.Remove("drop"));
    EXPECT_FALSE(tokens.Remove("never-made"));
    EXPECT_FALSE(tokens.Remove("bad name"));
    EXPECT_EQ(Stored("drop"), "");
    // The key is gone from the file entirely, not left with an empty value.
    EXPECT_EQ(FileText().find("drop"), std::string::npos) << FileText();
    const auto still = tokens.Check("Bearer " + keep);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->name, "keep");
    EXPECT_TRUE(still->readOnly);
}

// The record must read exactly role;sha256;hash: an unknown role, another algorithm, a shortened
// or altered hash, an extra field or a missing algorithm each shut the token out. Records go
// through the fixture's ini, the cache tokens was built on, so Check sees each at once.
TEST_F(TokensFixture, LinesInAnotherFormLetNobodyIn) {
    const std::string token = Make("panel", false);
    const std::string hash = Stored("panel").substr(10);
    for (const std::string& record :
         {"xx;sha256;" + hash, "rw;md5;" + hash, "rw;sha256;" + hash.substr(2), "rw;sha256;" + hash + ";x",
          "rw;" + hash, "rw;sha256;" + hash.substr(0, 62) + "zz"}) {
        ini.SaveIniSetting(kApiTokensSection, "panel", record, kZonvelIni);
        EXPECT_FALSE(tokens.Check("Bearer " + token)) << record;
    }
    // Writing the right record back lets the token in again, so each refusal above came from the
    // record alone.
    ini.SaveIniSetting(kApiTokensSection, "panel", "rw;sha256;" + hash, kZonvelIni);
    EXPECT_TRUE(tokens.Check("Bearer " + token));
}

// Each bad name gets an empty token and an error naming the rule, NameError agrees, and the file
// stays byte for byte as before; 65 characters is one over the limit.
TEST_F(TokensFixture, BadNamesAreRefusedAndChangeNothing) {
    const std::string before = FileText();
    for (const std::string& name :
         {std::string(), std::string("two words"), std::string("a=b"), std::string("a;b"), std::string("[x]"),
          std::string("na\xefve"), std::string("tab\t"), std::string(65, 'a')}) {
        std::string error;
        EXPECT_EQ(tokens.Create(name, false, error), "") << name;
        EXPECT_NE(error.find("1 to 64 letters, digits and - _ ."), std::string::npos)
            << name << ": " << error;
        EXPECT_NE(ApiTokens::NameError(name), "") << name;
    }
    EXPECT_EQ(FileText(), before);
    // The boundary names pass: one character, exactly 64, and a mix of letters, digits and - _ and
    // dot.
    for (const std::string& name :
         {std::string("a"), std::string(64, 'z'), std::string("Home_Panel-2.local")}) {
        EXPECT_EQ(ApiTokens::NameError(name), "") << name;
        std::string error;
        const std::string token = tokens.Create(name, false, error);
        EXPECT_EQ(error, "") << name;
        EXPECT_TRUE(tokens.Check("Bearer " + token)) << name;
    }
}

}  // namespace
}  // namespace zn
