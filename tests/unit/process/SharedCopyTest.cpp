// SharedCopy: the application folder's HTML is filled from the installed copy on the first start; later
// starts bring a newer version's files only where the user left the shipped ones as they were.
#include <gtest/gtest.h>

#include "TempDir.h"
#include "process/SharedCopy.h"

namespace zn {
namespace {

namespace fs = std::filesystem;

struct SharedCopyFixture : ::testing::Test {
    SharedCopyResult Fill() {
        return FillFromSharedCopy(dir.path() / "share", dir.path() / "HTML", manifest());
    }
    fs::path manifest() const { return dir.path() / "Data" / "HTML.shipped"; }
    test::TempDir dir;
};

TEST_F(SharedCopyFixture, FirstStartCopiesEveryFileWithItsFolders) {
    dir.Write("share/StyleNoBody.css", "body{}");
    dir.Write("share/xaptvxZonvelNet/images/SprinklerON.gif", std::string("GIF89a\0\1", 8));
    dir.Write("share/Help/a b/x.htm", "help");
    const SharedCopyResult r = Fill();
    EXPECT_EQ(r.copied, 3);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(dir.Read("HTML/StyleNoBody.css"), "body{}");
    EXPECT_EQ(dir.Read("HTML/xaptvxZonvelNet/images/SprinklerON.gif"), std::string("GIF89a\0\1", 8));
    EXPECT_EQ(dir.Read("HTML/Help/a b/x.htm"), "help");
    // A second start with nothing new changes nothing.
    const auto stamp = fs::last_write_time(manifest());
    const SharedCopyResult again = Fill();
    EXPECT_EQ(again.copied + again.updated + again.kept, 0);
    EXPECT_EQ(fs::last_write_time(manifest()), stamp);
}

TEST_F(SharedCopyFixture, AnUpgradeReplacesOnlyWhatTheUserLeftAsShipped) {
    struct Case {
        const char* file;
        const char* userDoes;  // "keep", "edit", "delete", "own" (the user had the file before any copy)
        const char* expected;  // the file's content after the upgrade; "" when it must be absent
    } cases[] = {
        {"kept.css", "keep", "v2"}, {"edited.css", "edit", "mine"}, {"deleted.css", "delete", ""},
        {"own.css", "own", "own"},  {"new.css", "none", "v2"},
    };
    for (const Case& c : cases) {
        if (std::string(c.file) != "new.css") dir.Write(std::string("share/") + c.file, "v1");
        if (std::string(c.userDoes) == "own") dir.Write(std::string("HTML/") + c.file, "own");
    }
    Fill();
    for (const Case& c : cases) {
        const std::string file = std::string("HTML/") + c.file;
        if (std::string(c.userDoes) == "edit") dir.Write(file, "mine");
        if (std::string(c.userDoes) == "delete") fs::remove(dir.path() / file);
        dir.Write(std::string("share/") + c.file, "v2");
    }
    const SharedCopyResult r = Fill();
    for (const Case& c : cases) {
        const fs::path p = dir.path() / "HTML" / c.file;
        if (*c.expected == '\0') {
            EXPECT_FALSE(fs::exists(p)) << c.file;
        } else {
            EXPECT_EQ(dir.Read(std::string("HTML/") + c.file), c.expected) << c.file;
        }
    }
    EXPECT_EQ(r.updated, 1);  // kept.css
    EXPECT_EQ(r.copied, 1);   // new.css
    EXPECT_EQ(r.kept, 3);     // edited, deleted, own
    EXPECT_TRUE(r.errors.empty());
    // No temporary files are left beside the placed ones.
    for (const auto& e : fs::recursive_directory_iterator(dir.path() / "HTML"))
        EXPECT_EQ(e.path().extension(), ".css") << e.path();
}

TEST_F(SharedCopyFixture, AUserWhoRestoresTheShippedContentGetsLaterUpdatesAgain) {
    dir.Write("share/a.css", "v1");
    Fill();
    dir.Write("HTML/a.css", "mine");
    dir.Write("share/a.css", "v2");
    Fill();
    EXPECT_EQ(dir.Read("HTML/a.css"), "mine");
    dir.Write("HTML/a.css", "v2");  // back to what is shipped now
    Fill();
    dir.Write("share/a.css", "v3");
    EXPECT_EQ(Fill().updated, 1);
    EXPECT_EQ(dir.Read("HTML/a.css"), "v3");
}

TEST_F(SharedCopyFixture, NoSharedCopyOrAnUnwritableTargetIsReportedNotFatal) {
    EXPECT_EQ(Fill().copied, 0);  // no share folder: nothing to do
    EXPECT_FALSE(fs::exists(dir.path() / "HTML"));
    dir.Write("share/a.css", "v1");
    dir.Write("HTML", "a file where the folder should be");
    const SharedCopyResult r = Fill();
    EXPECT_EQ(r.copied, 0);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_NE(r.errors[0].find("a.css"), std::string::npos);
    EXPECT_EQ(dir.Read("HTML"), "a file where the folder should be");
}

TEST_F(SharedCopyFixture, ADamagedManifestCountsAsNoRecordSoNothingOfTheUsersIsOverwritten) {
    dir.Write("share/a.css", "v1");
    Fill();
    dir.Write("Data/HTML.shipped", "garbage line\nnot a hash a.css\n");
    dir.Write("HTML/a.css", "mine");
    dir.Write("share/a.css", "v2");
    EXPECT_EQ(Fill().kept, 1);
    EXPECT_EQ(dir.Read("HTML/a.css"), "mine");
}

}  // namespace
}  // namespace zn
