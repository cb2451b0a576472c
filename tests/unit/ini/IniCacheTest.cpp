/*
 * Tests the INI cache over a temporary folder with a Config subfolder, checking what reaches the
 * disk and when. Reads and saves go through the cache; a file on disk changes only at
 * FlushIniCache, which also writes its former content to a _bck copy. A file edited on disk is
 * reloaded at the next read, and values that were never flushed are dropped. The fixture sends log
 * entries to a sink that keeps the text after each entry's Data field, so tests can check what was
 * reported.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "TempDir.h"
#include "ini/IniCache.h"
#include "process/Log.h"

namespace zn {

namespace {
class IniCacheTest : public ::testing::Test {
  protected:
    IniCacheTest() {
        log.SetStderrCopy(false);
        // Skips the five characters of the "Data\x01" marker so only the entry's own text is kept.
        log.SetXapSink(
            [this](const std::string& items) { logged.push_back(items.substr(items.find("Data\x01") + 5)); });
        std::filesystem::create_directories(dir.path() / "Config");
    }
    std::string File(const std::string& name) { return dir.Read("Config/" + name); }
    test::TempDir dir;
    Log log;
    std::vector<std::string> logged;
    IniCache cache{dir.path() / "Config", log};
};
}  // namespace

TEST_F(IniCacheTest, MissingFileIsCreatedEmptyAndReadsDefaults) {
    EXPECT_EQ(cache.GetIniSetting("ZONVELNET", "ServerPort", "8016", "tvxXapZonvelNet.ini"), "8016");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "Config/tvxXapZonvelNet.ini"));
    EXPECT_EQ(cache.GetIniSetting("Any", "k", "d"), "d");  // no file name: settings.ini
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "Config/settings.ini"));
    EXPECT_EQ(cache.EntryCount(), 3u);  // the placeholder plus two files
}

TEST_F(IniCacheTest, SaveIsHeldUntilFlushWhichKeepsTheBackup) {
    dir.Write("Config/tvxXapZonvelNet.ini", "[ZONVELNET]\r\nZonvelPort=3\r\n");
    EXPECT_EQ(cache.GetIniSetting("zonvelnet", "zonvelport", "", "tvxXapZonvelNet.ini"), "3");
    cache.SaveIniSetting("ZonvelNet", "DebugLog", "True", "TVXXAPZONVELNET.INI");  // names ignore case
    // Before the flush the disk still holds the loaded bytes, while the read below already sees
    // the saved value.
    EXPECT_EQ(File("tvxXapZonvelNet.ini"), "[ZONVELNET]\r\nZonvelPort=3\r\n");
    EXPECT_EQ(cache.GetIniSetting("ZONVELNET", "DebugLog", "", "tvxXapZonvelNet.ini"), "True");
    cache.FlushIniCache();
    // Keys are written sorted, so DebugLog lands before ZonvelPort under the header.
    EXPECT_EQ(File("tvxXapZonvelNet.ini"), "[ZONVELNET]\r\nDebugLog=True\r\nZonvelPort=3\r\n");
    EXPECT_EQ(File("tvxXapZonvelNet.ini_bck"), "[ZONVELNET]\r\nZonvelPort=3\r\n");
    const int index = cache.GetIniIndex("tvxXapZonvelNet.ini", false);
    EXPECT_FALSE(cache.Modified(index));
}

TEST_F(IniCacheTest, HandEditReloadsAndUnsavedValuesAreLost) {
    dir.Write("Config/a.ini", "[S]\r\nk=old\r\n");
    EXPECT_EQ(cache.GetIniSetting("S", "k", "", "a.ini"), "old");
    cache.SaveIniSetting("S", "unsaved", "x", "a.ini");
    const std::filesystem::path file = dir.path() / "Config" / "a.ini";
    const auto loadedTime = std::filesystem::last_write_time(file);
    dir.Write("Config/a.ini", "[S]\r\nk=new\r\n");
    // A second write in the same second must still be seen as newer: one millisecond is enough.
    std::filesystem::last_write_time(file, loadedTime + std::chrono::milliseconds(1));
    EXPECT_EQ(cache.GetIniSetting("S", "k", "", "a.ini"), "new");
    // The reload replaced the cached copy, so a value that was saved but never flushed now reads
    // as the default.
    EXPECT_EQ(cache.GetIniSetting("S", "unsaved", "gone", "a.ini"), "gone");
}

TEST_F(IniCacheTest, GetINISectionIsNulSeparatedInFileOrder) {
    dir.Write("Config/tvxXap.ini", "[Interface]\r\nInterfaceAddress=Default\r\nBroadcastAddress=Default\r\n");
    EXPECT_EQ(cache.GetINISection("Interface", "tvxXap.ini"),
              std::string("InterfaceAddress=Default\0BroadcastAddress=Default", 49));
    EXPECT_EQ(cache.GetINISection("Missing", "tvxXap.ini"), "");
}

TEST_F(IniCacheTest, ClearedSectionReachesTheDiskAtTheNextFlush) {
    dir.Write("Config/z.ini", "[FILTERS]\r\na=1\r\nb=2\r\n[KEEP]\r\nc=3\r\n");
    cache.ClearINISection("Filters", "z.ini");
    EXPECT_EQ(cache.GetINISection("Filters", "z.ini"), "");
    cache.FlushIniCache();
    // The whole section goes, header included, while other sections stay.
    EXPECT_EQ(File("z.ini"), "[KEEP]\r\nc=3\r\n");
}

TEST_F(IniCacheTest, NamesOutsideTheConfigFolderAreRefusedAndLogged) {
    dir.Write("secret.ini", "[S]\r\nk=v\r\n");
    for (const char* name : {"../secret.ini", "/etc/passwd", "sub\\x.ini", ".."}) {
        // A refused name reads as an empty string, not as the default.
        EXPECT_EQ(cache.GetIniSetting("S", "k", "d", name), "") << name;
        cache.SaveIniSetting("S", "k", "v", name);
    }
    cache.FlushIniCache();
    // None of the refused saves reached the file outside the folder.
    EXPECT_EQ(dir.Read("secret.ini"), "[S]\r\nk=v\r\n");
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged[0].rfind("GetIniSetting  Line 0 ", 0), 0u);
}

}  // namespace zn
