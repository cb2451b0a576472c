/*
 * Tests how settings are read and converted. The boolean and list helpers are checked on their
 * own. The file-based tests write a CRLF ini file into a temporary Config directory and build a
 * Log with its stderr copy turned off. An IniCache over that directory and a Settings over both
 * come next, and then the test calls InitIniKeys or SetIniValue. Results are read from the
 * Settings fields and from the Data text the Log hands to its xAP sink. Any hook, such as
 * OnPeriodicIntervalRead, has to be set before InitIniKeys for its calls to be seen.
 */
#include <gtest/gtest.h>

#include "TempDir.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "process/Log.h"

namespace zn {

// Words count as true only in the True spelling, in any case and with or without quotes. Any
// non-zero number is also true, fractions and negatives included. Empty text and words like on or
// yes are false.
TEST(Settings, SettingToBoolean) {
    struct Case {
        const char* text;
        bool value;
    } cases[] = {{"True", true}, {"\"true\"", true}, {"TRUE", true},   {"1", true},
                 {"-1", true},   {"2.5", true},      {"False", false}, {"0", false},
                 {"", false},    {"on", false},      {"yes", false}};
    // Streaming the text names the failing case in the output.
    for (const auto& c : cases) EXPECT_EQ(SettingToBoolean(c.text), c.value) << c.text;
}

// Keys and defaults are parallel lists, so a default belongs to the key at the same index.
TEST(Settings, KeyListsHaveSixteenEntries) {
    ASSERT_EQ(SettingKeys().size(), 16u);
    ASSERT_EQ(SettingDefaults().size(), 16u);
    EXPECT_EQ(SettingKeys()[5], "styleSheet");
    EXPECT_EQ(SettingDefaults()[11], "2");
}

TEST(Settings, ReadsTheFileWithItsConversionsAndDefaults) {
    test::TempDir dir;
    // Keys differ in case from the field names (zonvelport), ServerPort and UID are quoted, and
    // Background and StyleSheet are absent so they must take their defaults.
    dir.Write("Config/tvxXapZonvelNet.ini",
              "[ZONVELNET]\r\nzonvelport=3\r\nServerPort=\"8020\"\r\nDebugLog=-1\r\nShowStatus=2.5\r\n"
              "UID=\"FF123400\"\r\nShowOnlyUsed=yes\r\nPeriodicScriptInterval=30\r\n");
    Log log;
    log.SetStderrCopy(false);
    IniCache ini(dir.path() / "Config", log);
    Settings s(ini, log);
    // Counts calls of the hook, which InitIniKeys makes once it has read PeriodicScriptInterval.
    int rearmed = 0;
    s.OnPeriodicIntervalRead = [&] { ++rearmed; };
    s.InitIniKeys();
    EXPECT_EQ(s.ZonvelPort, "3");
    EXPECT_EQ(s.ServerPort, "8020");
    EXPECT_TRUE(s.DebugLog);
    EXPECT_EQ(s.ShowStatus, 2);  // half to even
    EXPECT_EQ(s.UID, "FF123400");
    // yes is false here, as SettingToBoolean shows above.
    EXPECT_FALSE(s.ShowOnlyUsed);
    EXPECT_EQ(s.Background, "Black");
    EXPECT_EQ(s.StyleSheet, "StyleNoBody.css");
    EXPECT_EQ(s.PeriodicScriptInterval, "30");
    // One read of the interval gives exactly one call.
    EXPECT_EQ(rearmed, 1);
    s.SetIniValue("no-such-key");  // does nothing
    EXPECT_EQ(rearmed, 1);
}

// The value is unquoted, trimmed and lowercased, and it is kept only when it is output.state or
// output.state.1. A missing or empty value gives output.state.1 without a log entry. Any other
// value is logged and replaced by output.state.1.
TEST(Settings, BscStateBlockIsOneOfTwoBlockNamesAndNumberedUnlessTold) {
    struct Case {
        const char* line;  // in section ZONVELNET; "" for none
        const char* block;
        bool logged;
    } cases[] = {
        {"", "output.state.1", false},
        {"BscStateBlock=output.state", "output.state", false},
        {"bscstateblock=\"OUTPUT.State\"", "output.state", false},
        {"BscStateBlock= output.state ", "output.state", false},
        {"BscStateBlock=output.state.1", "output.state.1", false},
        {"BscStateBlock=", "output.state.1", false},
        {"BscStateBlock=output.state.2", "output.state.1", true},
        {"BscStateBlock=True", "output.state.1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        test::TempDir dir;
        // An empty case line still yields a valid section with one blank line.
        dir.Write("Config/tvxXapZonvelNet.ini", std::string("[ZONVELNET]\r\n") + c.line + "\r\n");
        Log log;
        log.SetStderrCopy(false);
        std::string data;
        // Keeps only the text after the Data marker of the last item the log sends, so data stays
        // empty when nothing is logged.
        log.SetXapSink([&](const std::string& items) { data = items.substr(items.find("Data\x01") + 5); });
        IniCache ini(dir.path() / "Config", log);
        Settings s(ini, log);
        // A stale value shows that InitIniKeys writes the field even when the key is absent.
        s.BscStateBlock = "stale";
        s.InitIniKeys();  // read with the other settings
        EXPECT_EQ(s.BscStateBlock, c.block);
        if (c.logged) {
            EXPECT_NE(data.find("SetIniValue Line 0 BscStateBlock "), std::string::npos) << data;
            EXPECT_NE(data.find(" is neither output.state.1 nor output.state; output.state.1 is written"),
                      std::string::npos)
                << data;
        } else {
            EXPECT_EQ(data, "");
        }
    }
}

// A value too large for ShowStatus must not be stored: the field keeps its previous 0 and one
// Overflow entry is logged.
TEST(Settings, ShowStatusOverflowIsLoggedAndKeepsTheOldValue) {
    test::TempDir dir;
    dir.Write("Config/tvxXapZonvelNet.ini", "[ZONVELNET]\r\nShowStatus=70000\r\n");
    Log log;
    log.SetStderrCopy(false);
    std::string data;
    log.SetXapSink([&](const std::string& items) { data = items.substr(items.find("Data\x01") + 5); });
    IniCache ini(dir.path() / "Config", log);
    Settings s(ini, log);
    // An upper-case key still finds ShowStatus, so the key lookup ignores case.
    s.SetIniValue("SHOWSTATUS");
    EXPECT_EQ(s.ShowStatus, 0);
    // The whole Data text is this one message, so nothing else was logged.
    EXPECT_EQ(data, "SetIniValue Line 0 Overflow");
}

}  // namespace zn
