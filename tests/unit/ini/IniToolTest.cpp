#include <gtest/gtest.h>

#include <optional>

#include "TempDir.h"
#include "ini/IniTool.h"
#include "process/Log.h"

namespace zn {

namespace {
struct CapturedLog {
    Log log;
    std::vector<std::string> entries;
    CapturedLog() {
        log.SetStderrCopy(false);
        log.SetXapSink([this](const std::string& items) {
            // keep "Type|Data" of each entry
            const auto type = items.find("Type\x01");
            const auto data = items.find("Data\x01");
            entries.push_back(items.substr(type + 5, data - type - 6) + "|" + items.substr(data + 5));
        });
    }
};
}  // namespace

TEST(IniTool, LoadRules) {
    test::TempDir dir;
    dir.Write("a.ini",
              "  top=1  \r\n"
              "; a comment\r\n"
              "[Devices]\r\n"
              "Port=3\r\n"
              "a = b\r\n"
              "\r\n"
              "Port\r\n"
              "[DEVICES]\r\n"
              "PORT=4\r\n"
              "Extra=x=y\r\n"
              "Empty=\r\n");
    CapturedLog cap;
    IniTool ini(&cap.log);
    ini.Load((dir.path() / "a.ini").string());
    EXPECT_EQ(ini.Read("", "top", "d"), "1");
    EXPECT_EQ(ini.Read("devices", "port", "d"), "3");         // the first value wins across merged headers
    EXPECT_EQ(ini.Read("Devices", "a ", "d"), " b");          // neither side is trimmed
    EXPECT_EQ(ini.Read("Devices", "extra", "d"), "x=y");      // split at the first "="
    EXPECT_EQ(ini.Read("Devices", "Empty", "dflt"), "dflt");  // an empty value reads as the default
    EXPECT_EQ(ini.Read("Devices", "missing", "dflt"), "dflt");
    EXPECT_EQ(ini.Keys("DEVICES"), (std::vector<std::string>{"Port", "a ", "Extra", "Empty"}));
    ASSERT_EQ(cap.entries.size(), 1u);
    EXPECT_EQ(cap.entries[0], "IniTool| Equal sign not found on line Port");
}

TEST(IniTool, ALoneCrOrLfEndsALineAsCrLfDoes) {
    test::TempDir dir;
    dir.Write("a.ini", "[A]\rx=1\ry=2\n[B]\r\nz=3\r\r\rw=4");
    IniTool ini;
    ini.Load((dir.path() / "a.ini").string());
    EXPECT_EQ(ini.Keys("A"), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(ini.Read("A", "x", ""), "1");
    EXPECT_EQ(ini.Read("B", "z", ""), "3");
    EXPECT_EQ(ini.Read("B", "w", ""), "4");  // the last line needs no line end
}

// Once the gateway has saved a file, every later load and save gives the same bytes: a file that is
// rewritten at every change must not drift over years of restarts. Carriage returns inside lines were
// saved as blanks that the next load trimmed away, and a value ending "]" then read as a section header.
TEST(IniTool, ASavedFileLoadsAndSavesToTheSameBytes) {
    const std::string cases[] = {
        std::string("\r\x18\x08H="),
        "k=a\r\r\n[S]\r\nv=b\r",
        "[a=b]\r\r\nx=1\r\n",
        "  [T]  \r\n  a = b  \r\n=empty key\r\n[a\x03b]\r\nk=v\r\n[]\r\nq=1\n",
        "[a\x03[b]\r\nk=v]\r\n[c]\r\nx\x03[y=z]\r\n\x03w=1\r\n",  // control character 3 inside names
    };
    for (const std::string& original : cases) {
        test::TempDir dir;
        dir.Write("a.ini", original);
        const std::string path = (dir.path() / "a.ini").string();
        IniTool first;
        first.Load(path);
        first.WriteKey("S", "added", "v=;[x]");
        ASSERT_TRUE(first.Save());
        const std::string saved = dir.Read("a.ini");
        for (int round = 0; round < 2; ++round) {
            IniTool again;
            again.Load(path);
            EXPECT_EQ(again.Read("S", "added", ""), "v=;[x]");
            ASSERT_TRUE(again.Save());
            EXPECT_EQ(dir.Read("a.ini"), saved)
                << "round " << round << " of " << testing::PrintToString(original);
        }
    }
}

// A damaged file may hold control character 3 in a name; its entries stay readable under that name.
TEST(IniTool, AControlCharacterInANameKeepsItsEntry) {
    test::TempDir dir;
    dir.Write("a.ini", "[a\x03[b]\r\n\x03x=y\r\nk\x03=v]\r\n");
    const std::string path = (dir.path() / "a.ini").string();
    for (int round = 0; round < 2; ++round) {
        IniTool ini;
        ini.Load(path);
        EXPECT_EQ(ini.Read("a\x03[b", "k\x03", ""), "v]") << "round " << round;
        EXPECT_EQ(ini.Read("a\x03[b", "\x03x", ""), "y") << "round " << round;
        EXPECT_EQ(ini.Keys("a\x03[b"), (std::vector<std::string>{"?x", "k?"}));
        ASSERT_TRUE(ini.Save());
    }
}

TEST(IniTool, SaveSortsWithUpperCaseHeadersCrLfAndKeepsABackup) {
    test::TempDir dir;
    const std::string original = "[zeta]\r\nb=2\r\na=1\r\n[Devices]\r\nPort=3\r\n[Empty]\r\n; note\r\n";
    dir.Write("a.ini", original);
    IniTool ini;
    ini.Load((dir.path() / "a.ini").string());
    ini.WriteKey("", "first", "0");
    ini.WriteKey("devices", "Baud", "4800");
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(dir.Read("a.ini"), "first=0\r\n[DEVICES]\r\nBaud=4800\r\nPort=3\r\n[ZETA]\r\na=1\r\nb=2\r\n");
    EXPECT_EQ(dir.Read("a.ini_bck"), original);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a.ini.tmp"));
}

TEST(IniTool, BothFilesAreReplacedByRenamesAndLeftOversAreRemoved) {
    test::TempDir dir;
    dir.Write("a.ini", "[A]\r\nx=1\r\n");
    dir.Write("a.ini_bck", "[A]\r\nx=0\r\n");
    // What an earlier save cut off by a crash left behind.
    dir.Write("a.ini.tmp", "[A]\r\nx=");
    dir.Write("a.ini_bck.tmp", "[A]");
    // A second name for the old copy shows whether it was rewritten in place (and could be cut short).
    std::filesystem::create_hard_link(dir.path() / "a.ini_bck", dir.path() / "old-copy");
    IniTool ini;
    ini.Load((dir.path() / "a.ini").string());
    ini.WriteKey("A", "x", "2");
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(dir.Read("a.ini"), "[A]\r\nx=2\r\n");
    EXPECT_EQ(dir.Read("a.ini_bck"), "[A]\r\nx=1\r\n");
    EXPECT_EQ(dir.Read("old-copy"), "[A]\r\nx=0\r\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a.ini.tmp"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a.ini_bck.tmp"));
    ini.WriteKey("A", "x", "3");
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(dir.Read("a.ini_bck"), "[A]\r\nx=2\r\n");
    EXPECT_FALSE(std::filesystem::equivalent(dir.path() / "a.ini", dir.path() / "a.ini_bck"));
}

TEST(IniTool, SaveAfterOneCutOffBetweenItsRenamesLeavesNoTemporaryFile) {
    test::TempDir dir;
    dir.Write("a.ini", "[A]\r\nx=1\r\n");
    // The copy was made (a second name of the file) but the new file never replaced it.
    std::filesystem::create_hard_link(dir.path() / "a.ini", dir.path() / "a.ini_bck");
    IniTool ini;
    ini.Load((dir.path() / "a.ini").string());
    ini.WriteKey("A", "x", "2");
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(dir.Read("a.ini"), "[A]\r\nx=2\r\n");
    EXPECT_EQ(dir.Read("a.ini_bck"), "[A]\r\nx=1\r\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a.ini_bck.tmp"));
}

TEST(IniTool, MissingOrEmptyFileLoadsItsBackupWhichTheNextSaveKeeps) {
    const std::string good = "[ZONVELUNITS]\r\nNET:1:1=1~01~0~True\r\n";
    const std::pair<const char*, std::optional<std::string>> damage[] = {
        {"missing", std::nullopt},
        {"empty", std::string()},
        {"blank lines", std::string("\r\n  \r\n")},
        {"zero bytes of a lost write", std::string(4096, '\0')},
    };
    for (const auto& [what, content] : damage) {
        SCOPED_TRACE(what);
        test::TempDir dir;
        if (content) dir.Write("a.ini", *content);
        dir.Write("a.ini_bck", good);
        CapturedLog cap;
        IniTool ini(&cap.log);
        ini.Load((dir.path() / "a.ini").string());
        EXPECT_TRUE(ini.LoadedFromBackup());
        EXPECT_EQ(ini.Read("ZonvelUnits", "NET:1:1", ""), "1~01~0~True");
        ASSERT_FALSE(cap.entries.empty());
        const std::string path = (dir.path() / "a.ini").string();
        EXPECT_EQ(cap.entries.back(),
                  "IniTool| " + path + " is missing or empty; its copy " + path + "_bck was loaded instead");
        ini.WriteKey("ZONVELNET", "DebugLog", "True");
        ASSERT_TRUE(ini.Save());
        EXPECT_EQ(dir.Read("a.ini"), "[ZONVELNET]\r\nDebugLog=True\r\n" + good);
        EXPECT_EQ(dir.Read("a.ini_bck"), good);  // the damaged file never became the copy
        EXPECT_FALSE(ini.LoadedFromBackup());
        ASSERT_TRUE(ini.Save());  // from now on the saved file is the one kept
        EXPECT_EQ(dir.Read("a.ini_bck"), dir.Read("a.ini"));
    }
    // Neither file holds anything: nothing to say.
    test::TempDir dir;
    dir.Write("a.ini", "");
    CapturedLog cap;
    IniTool ini(&cap.log);
    ini.Load((dir.path() / "a.ini").string());
    EXPECT_FALSE(ini.LoadedFromBackup());
    EXPECT_TRUE(cap.entries.empty());
}

TEST(IniTool, KeysAndRemoval) {
    IniTool ini;
    EXPECT_EQ(ini.Keys("none"), std::vector<std::string>{""});
    ini.WriteKey("a.b", "k1", "v");
    ini.WriteKey("aXb", "k2", "v");  // "." must not act as a pattern
    ini.WriteKey("(x", "k3", "v");
    EXPECT_EQ(ini.Keys("A.B"), std::vector<std::string>{"k1"});
    EXPECT_EQ(ini.Keys("(x"), std::vector<std::string>{"k3"});
    ini.WriteKey("a.b", "k4", "v");
    ini.RemoveKey("a.b", "K1");
    EXPECT_EQ(ini.Keys("a.b"), std::vector<std::string>{"k4"});
    ini.RemoveSection("a.b");
    EXPECT_EQ(ini.Keys("a.b"), std::vector<std::string>{""});
}

TEST(IniTool, SaveDropsNothingAndNeverAddsLines) {
    test::TempDir dir;
    IniTool ini;
    ini.Load((dir.path() / "new.ini").string());
    const std::string longName(300, 'k');
    const std::string longValue(5000, 'v');
    ini.WriteKey(std::string(150, 's'), longName, longValue);
    ini.WriteKey("tags", "evil\r\nkey", "line1\r\n[INJECTED]\nx=1");
    ASSERT_TRUE(ini.Save());
    IniTool back;
    back.Load((dir.path() / "new.ini").string());
    EXPECT_EQ(back.Read(std::string(150, 'S'), longName, ""), longValue);
    EXPECT_EQ(back.Read("tags", "evil  key", ""), "line1  [INJECTED] x=1");
    EXPECT_EQ(back.Keys("INJECTED"), std::vector<std::string>{""});
}

TEST(IniTool, FailedSaveLeavesTheOldFileAndReports) {
    test::TempDir dir;
    dir.Write("a.ini", "[A]\r\nx=1\r\n");
    // A folder where the temporary file must go makes the write fail, even for root.
    std::filesystem::create_directory(dir.path() / "a.ini.tmp");
    CapturedLog cap;
    IniTool ini(&cap.log);
    ini.Load((dir.path() / "a.ini").string());
    ini.WriteKey("A", "x", "2");
    EXPECT_FALSE(ini.Save());
    EXPECT_EQ(dir.Read("a.ini"), "[A]\r\nx=1\r\n");
    ASSERT_EQ(cap.entries.size(), 1u);
    EXPECT_EQ(cap.entries[0].rfind(
                  "xaptvxZonvelNet|IniTool Save " + (dir.path() / "a.ini").string() + " Line 0 ", 0),
              0u);
}

}  // namespace zn
