/*
 * Tests path helpers that take both Windows-style and POSIX paths. Covered are a rule that maps a
 * development source tree to an install folder, UNC-to-drive conversion, and listing and creating
 * the folders a file needs. ResolveBelow maps a request path onto real, case-matched names under a
 * root and refuses any result outside it, symbolic links included.
 */
#include <gtest/gtest.h>

#include "TempDir.h"
#include "process/Paths.h"

namespace zn {

TEST(Paths, DevelopmentTreeRule) {
    // A "\VB\" folder in any case turns the path into the install folder. The second argument,
    // matched without case against "tVx6", picks drive d:, anything else c:. "VBx" does not count.
    EXPECT_EQ(ApplyDevelopmentTreeRule("c:\\src\\vb\\zonvel", "tVx6"),
              "d:\\Program Files\\xap\\xaptvxZonvelNet");
    EXPECT_EQ(ApplyDevelopmentTreeRule("c:\\src\\VB\\zonvel", "garden"),
              "c:\\Program Files\\xap\\xaptvxZonvelNet");
    EXPECT_EQ(ApplyDevelopmentTreeRule("c:\\src\\VBx\\zonvel", "TVX6"), "c:\\src\\VBx\\zonvel");
    EXPECT_EQ(ApplyDevelopmentTreeRule("/opt/VB/zonvel", "TVX6"), "/opt/VB/zonvel");  // POSIX paths stay
}

TEST(Paths, UncExePathBecomesDrivePath) {
    // The share after the server becomes the drive letter and the server is dropped. With no
    // share, or nothing after it, the input comes back unchanged.
    EXPECT_EQ(UncToDrivePath("\\\\srv\\d\\apps\\p.exe"), "d:\\apps\\p.exe");
    EXPECT_EQ(UncToDrivePath("\\\\host\\c\\Program Files\\xap\\x.exe"), "c:\\Program Files\\xap\\x.exe");
    EXPECT_EQ(UncToDrivePath("\\\\srvonly"), "\\\\srvonly");
    EXPECT_EQ(UncToDrivePath("\\\\srv\\share"), "\\\\srv\\share");
    EXPECT_EQ(UncToDrivePath("/opt/zn/xaptvxZonvelNet"), "/opt/zn/xaptvxZonvelNet");
}

TEST(Paths, FoldersToCreate) {
    using V = std::vector<std::string>;
    // The last component is taken to be a file. A drive root and a UNC server and share are not
    // listed, and a relative path gives nothing.
    EXPECT_EQ(FoldersToCreate("c:\\a\\b\\x"), (V{"c:\\a", "c:\\a\\b"}));
    EXPECT_EQ(FoldersToCreate("\\\\host\\share\\a\\x"), (V{"\\\\host\\share\\a"}));
    EXPECT_EQ(FoldersToCreate("\\\\host\\share"), V{});
    EXPECT_EQ(FoldersToCreate("relative\\a\\x"), V{});
    EXPECT_EQ(FoldersToCreate("/srv/zn/Config/x"), (V{"/srv", "/srv/zn", "/srv/zn/Config"}));
    // A ":" in a POSIX path is an ordinary character, not a drive.
    EXPECT_EQ(FoldersToCreate("/srv/site:1/app/Data/x"),
              (V{"/srv", "/srv/site:1", "/srv/site:1/app", "/srv/site:1/app/Data"}));
}

TEST(Paths, CreateFoldersMakesEveryFolderButTheLastComponent) {
    test::TempDir dir;
    // Only folders are made, so x stays absent; a ':' in a folder name is kept as part of the
    // name.
    CreateFolders(dir.str() + "/a/b/x");
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "b"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a" / "b" / "x"));
    CreateFolders(dir.str() + "/site:1/app/Config/x");
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "site:1" / "app" / "Config"));
}

TEST(Paths, ResolveBelowMatchesCaseAndNeverLeavesTheRoot) {
    test::TempDir dir;
    dir.Write("HTML/xaptvxZonvelNet/images/SprinklerON.gif", "gif");
    // Each component is matched without case to an existing entry, and the result carries the
    // entry's real spelling.
    auto hit = ResolveBelow(dir.path() / "HTML", "/xaptvxzonvelnet/images/sprinkleron.gif");
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(*hit, dir.path() / "HTML/xaptvxZonvelNet/images/SprinklerON.gif");
    // A last component that does not exist yet is kept as written after the matched folders.
    auto fresh = ResolveBelow(dir.path() / "HTML", "xaptvxzonvelnet/new.txt");
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(*fresh, dir.path() / "HTML/xaptvxZonvelNet/new.txt");
    // ".." is refused, and backslashes are read as separators too.
    EXPECT_FALSE(ResolveBelow(dir.path() / "HTML", "../secret").has_value());
    EXPECT_FALSE(ResolveBelow(dir.path() / "HTML", "a\\..\\..\\b").has_value());
    // Links: one leading out is refused however it is reached (exact, by a case-blind match, to a file);
    // one that stays inside is followed, and so is a root that is itself reached through a link.
    namespace fs = std::filesystem;
    dir.Write("secret.gif", "outside");
    fs::create_directory_symlink("/etc", dir.path() / "HTML" / "out");
    fs::create_symlink(dir.path() / "secret.gif", dir.path() / "HTML" / "Secret.gif");
    fs::create_directory_symlink(dir.path() / "HTML" / "xaptvxZonvelNet", dir.path() / "HTML" / "inside");
    fs::create_directory_symlink(dir.path() / "HTML", dir.path() / "site");
    // Links are judged by where they lead. One leading out of the root is refused, even through a
    // case-blind name or to a single file; one that stays inside is followed.
    EXPECT_FALSE(ResolveBelow(dir.path() / "HTML", "out/passwd").has_value());
    EXPECT_FALSE(ResolveBelow(dir.path() / "HTML", "OUT/passwd").has_value());
    EXPECT_FALSE(ResolveBelow(dir.path() / "HTML", "secret.gif").has_value());
    EXPECT_EQ(ResolveBelow(dir.path() / "HTML", "INSIDE/images/sprinkleron.gif"),
              dir.path() / "HTML/inside/images/SprinklerON.gif");
    // A root that is itself a link is accepted, and the result keeps the root as given.
    EXPECT_EQ(ResolveBelow(dir.path() / "site", "xaptvxzonvelnet/images/SprinklerON.gif"),
              dir.path() / "site/xaptvxZonvelNet/images/SprinklerON.gif");
}

}  // namespace zn
