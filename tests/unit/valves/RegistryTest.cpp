/*
 * Tests the valve registry against the fixture's INI file and log. The tests cover parsing of
 * "~"-separated valve records keyed by "NET:unit:valve", two-digit hex device codes, and lookups
 * by key, code and tag. They also cover round trips through the INI file, adding modules of eight
 * valves, and status updates that reach both the xAP announcement hook and the registry's signals.
 * Each valve's number is (unit − 1) × 8 + valve, so NET:2:3 gets UID 11 and device code "0B".
 */
#include <QDateTime>

#include "ValveFixture.h"
#include "process/DateTexts.h"
#include "valves/ValveRegistry.h"

namespace zn::test {

class Registry : public ValveFixture {
  protected:
    Registry() : reg(ini, log) {
        // The registry's announcement hook is replaced so that no xAP message goes out and the
        // tests can check which device codes were announced, and in what order.
        reg.SendXapBSC = [this](const std::string& dc) { announced.push_back(dc); };
    }
    ValveRegistry reg;
    std::vector<std::string> announced;
};

TEST_F(Registry, ToHexGivesTwoDigitsAndLogsWhatDoesNotFit) {
    const struct {
        long n;
        const char* hex;
        bool logs;
    } cases[] = {{0, "00", false},   {1, "01", false},  {9, "09", false},  {10, "0A", false},
                 {255, "FF", false}, {256, "00", true}, {257, "00", true}, {-7, "", true}};
    // Values 0 to 255 give two uppercase hex digits. Values above 255 give "00" and a log line,
    // and negative values give an empty string and a log line.
    for (const auto& c : cases) {
        const std::size_t before = logLines.size();
        EXPECT_EQ(reg.ToHex(c.n), c.hex) << c.n;
        // The log is compared before and after each call, so the check sees only what this single
        // call wrote.
        EXPECT_EQ(logLines.size() > before, c.logs) << c.n;
    }
    EXPECT_EQ(LogCount("Attempting to send 256 to Zonvel, which is too large"), 1);
}

TEST_F(Registry, RecordWithOnlySomeFieldsReadsNeutralValues) {
    // The lower bound is one second early so that a clock tick between this line and the parse
    // cannot fail the test.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    reg.SetIniSectionValue("NET:1:2", "3~09");
    const ZonvelDevice* v = reg.ByKey("NET:1:2");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Status, 0);
    EXPECT_FALSE(v->InUse);
    EXPECT_FALSE(v->Pump);
    EXPECT_FALSE(v->EventNotification);
    EXPECT_EQ(v->Tag, "");
    EXPECT_EQ(v->Location, "");
    EXPECT_GE(v->DeviceLastChange, before);
    // The key decides unit, valve and code, whatever the record said.
    EXPECT_EQ(v->Unit, "1");
    // Unit 1, valve 2 gives (1 − 1) × 8 + 2 = 2, which is "02".
    EXPECT_EQ(v->DC(), "02");
}

TEST_F(Registry, KeyOverridesUnitAndCodeOfTheRecord) {
    // Only the record's first two fields (5 and 99) are overridden. The rest are read in order:
    // status, in use, pump, tag, event notification, device text, last change and location.
    reg.SetIniSectionValue("NET:2:3", "5~99~1~True~False~Front~True~x~~Yard");
    const ZonvelDevice* v = reg.ByKey("net:2:3");  // keys ignore case
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Unit, "2");
    EXPECT_EQ(v->Valve, "3");
    EXPECT_EQ(v->DC(), "0B");
    EXPECT_EQ(v->UID(), "11");
    EXPECT_EQ(v->Status, 1);
    EXPECT_EQ(v->DeviceStatus(), kStatusOn);
    EXPECT_TRUE(v->InUse);
    EXPECT_EQ(v->Tag, "Front");
    EXPECT_TRUE(v->EventNotification);
    EXPECT_EQ(v->DeviceString, "x");
    EXPECT_EQ(v->Location, "Yard");
    // Timeout and Version are not in the record. Version comes from the key's prefix.
    EXPECT_EQ(v->Timeout, 60);
    EXPECT_EQ(v->Version, "NET");
    EXPECT_EQ(reg.ByCode("0B"), v);
    EXPECT_EQ(reg.ByCode("99"), nullptr);
    EXPECT_EQ(reg.ByCode("0b"), nullptr);  // device codes compare exactly
    // Tag lookups ignore case, unlike device-code lookups.
    EXPECT_EQ(reg.TagIndex.Get("FRONT").get(), v);
}

TEST_F(Registry, RecordTextRoundTripsThroughTheIniFile) {
    ini.SaveIniSetting(kUnitsSection, "NET:3:8",
                       "\"3~1F~-1~True~False~Back lawn~False~<b>x</b>~7/4/2026 6:05:09 PM~Shed\"",
                       kZonvelIni);
    // A line without "=" must not stop the section from loading.
    ini.SaveIniSetting(kUnitsSection, "NoEqualsHere", "", kZonvelIni);
    reg.InitIniSection(kUnitsSection, kZonvelIni);
    const ZonvelDevice* v = reg.ByKey("NET:3:8");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->DeviceStatus(), kStatusUnknown);
    EXPECT_EQ(FormatGeneralDate(v->DeviceLastChange), "7/4/2026 6:05:09 PM");
    // The stored code "1F" is replaced by the one derived from the key: (3 − 1) × 8 + 8 = 24,
    // which is "18".
    EXPECT_EQ(v->Properties(), "3~18~-1~True~False~Back lawn~False~<b>x</b>~7/4/2026 6:05:09 PM~Shed");
    // The last change is saved and the cache flushed, so the second registry reads what was
    // actually written to disk.
    reg.SaveLastChange();
    ini.FlushIniCache();
    ValveRegistry again(ini, log);
    again.InitIniSection(kUnitsSection, kZonvelIni);
    ASSERT_NE(again.ByKey("NET:3:8"), nullptr);
    EXPECT_EQ(again.ByKey("NET:3:8")->Properties(), v->Properties());
}

TEST_F(Registry, DeviceStatusCodes) {
    ZonvelDevice d;
    EXPECT_EQ(d.DeviceStatus(), kStatusOff);  // a new valve is off
    // Status codes 2 and 3 map to 1 and 0. Any other code maps to −1, which reads back as unknown.
    d.SetDeviceStatus(2);
    EXPECT_EQ(d.Status, 1);
    d.SetDeviceStatus(3);
    EXPECT_EQ(d.Status, 0);
    d.SetDeviceStatus(5);
    EXPECT_EQ(d.Status, -1);
    EXPECT_EQ(d.DeviceStatus(), kStatusUnknown);
    EXPECT_EQ(StatusWordToCode("On"), 2);
    EXPECT_EQ(StatusWordToCode("oFF"), 3);
    EXPECT_EQ(StatusWordToCode("toggle"), 17);
    EXPECT_EQ(StatusCodeToWord(17), "FAIL");
    // Device codes are stored in uppercase, which is why lowercase lookups by code find nothing.
    d.SetDC("0b");
    EXPECT_EQ(d.DC(), "0B");
}

TEST_F(Registry, MalformedRecordsNeverCrashAndAreReported) {
    reg.SetIniSectionValue("NET", "~~~~~~~~~~~~~~~~");
    reg.SetIniSectionValue("NET:1:1", "1~01~99999999");
    reg.SetIniSectionValue("NET:99999999999:1", "");
    EXPECT_EQ(LogCount("SetIniSectionValue Line 0 Overflow"), 1);
    // None of the three records is dropped. Only the unit that does not fit an integer is reported
    // as an overflow.
    EXPECT_EQ(reg.ValveIndex.Count(), 3u);
}

TEST_F(Registry, TagUsedTwiceStaysWithTheFirstValve) {
    reg.SetIniSectionValue("NET:1:1", "~~0~False~False~Rose");
    reg.SetIniSectionValue("NET:1:2", "~~0~False~False~rose");
    reg.SetIniSectionValue("NET:1:3", "~~0~False~False~Rose");
    reg.BuildTagDictionary();
    EXPECT_EQ(reg.TagIndex.Count(), 1u);
    EXPECT_EQ(reg.TagIndex.Get("Rose").get(), reg.ByKey("NET:1:1"));
    // Tags are compared without case. Each later valve that repeats a tag is logged, giving two
    // lines here.
    EXPECT_EQ(LogCount("is used more than once"), 2);
}

TEST_F(Registry, UnitAbove32SharesCode00) {
    reg.AddZonvelNetUnit(33);
    // Unit 33, valve 1 gives 32 × 8 + 1 = 257. ToHex cannot fit that, so every valve of the unit
    // gets "00".
    EXPECT_EQ(reg.ByKey("NET:33:1")->UID(), "257");
    EXPECT_EQ(reg.ByKey("NET:33:1")->DC(), "00");
    // Each of the eight valves writes the same code into the code index in turn, so valve 8 is
    // left holding it.
    EXPECT_EQ(reg.ByCode("00"), reg.ByKey("NET:33:8"));  // the last one holds the shared code
}

TEST_F(Registry, AddZonvelNetUnitStoresNewValvesOnlyOnce) {
    reg.AddZonvelNetUnit(2);
    ASSERT_EQ(reg.ValveIndex.Count(), 8u);
    EXPECT_EQ(reg.ByKey("NET:2:1")->DC(), "09");
    EXPECT_EQ(reg.ByKey("NET:2:8")->DC(), "10");
    const std::string file = dir.Read("Config/tvxXapZonvelNet.ini");
    // A new valve's record starts with status 0, not in use, no pump, and empty tag, text and last
    // change.
    EXPECT_NE(file.find("NET:2:8=2~10~0~False~False~~False~~"), std::string::npos) << file;
    // Present already: nothing created, nothing written.
    reg.ByKey("NET:2:1")->Tag = "Kept";
    // The file is deleted so that any write by the second call would recreate it. The tag set just
    // before shows the existing valve was not replaced.
    std::filesystem::remove(dir.path() / "Config/tvxXapZonvelNet.ini");
    reg.AddZonvelNetUnit(2);
    EXPECT_EQ(reg.ValveIndex.Count(), 8u);
    EXPECT_EQ(reg.ByKey("NET:2:1")->Tag, "Kept");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Config/tvxXapZonvelNet.ini"));
}

TEST_F(Registry, FormatSprinklerAnnouncesOnlyChangesOfUsedValves) {
    reg.AddZonvelNetUnit(1);
    reg.ByKey("NET:1:1")->InUse = true;
    // Only a valve in use is announced, and only when its status or its display text differs from
    // what it already holds.
    reg.FormatSprinkler("01", "ON");
    EXPECT_EQ(reg.ByCode("01")->DeviceStatus(), kStatusOn);
    EXPECT_EQ(reg.ByCode("01")->DeviceString, ValveRegistry::StatusText("ON"));
    EXPECT_NE(ValveRegistry::StatusText("ON").find("src='/xaptvxZonvelNet/images/SprinklerON.gif'"),
              std::string::npos);
    reg.FormatSprinkler("01", "ON");  // idempotent
    EXPECT_EQ(announced, std::vector<std::string>{"01"});
    // A valve not in use changes without an announcement.
    reg.FormatSprinkler("02", "FAIL");
    EXPECT_EQ(reg.ByCode("02")->Status, -1);
    EXPECT_EQ(announced.size(), 1u);
    // Only the text differs (status already off): still a change.
    reg.ByKey("NET:1:1")->DeviceString = "old";
    // The status already matches ON and only the text differs, which still counts as a change.
    reg.ByKey("NET:1:1")->Status = 1;
    reg.FormatSprinkler("01", "ON");
    EXPECT_EQ(announced.size(), 2u);
    reg.FormatSprinkler("7F", "ON");
    // A device code that matches no valve is logged and otherwise ignored.
    EXPECT_EQ(LogCount("FormatSprinkler: "), 1);
}

TEST_F(Registry, ChangesOfEveryValveAndOfTheSettingsAreReported) {
    std::vector<std::string> changed;
    int settingsChanged = 0;
    const auto statusWatch =
        reg.StatusChanged.Connect([&](const ValvePtr& v) { changed.push_back(v->DC()); });
    const auto settingsWatch = reg.ValvesChanged.Connect([&] { ++settingsChanged; });
    reg.AddZonvelNetUnit(1);  // builds the tag index
    EXPECT_EQ(settingsChanged, 1);
    reg.ByKey("NET:1:1")->InUse = true;
    reg.FormatSprinkler("01", "ON");
    reg.FormatSprinkler("01", "ON");    // no change, no report
    reg.FormatSprinkler("02", "FAIL");  // not in use: no xAP event, but reported
    EXPECT_EQ(changed, (std::vector<std::string>{"01", "02"}));
    EXPECT_EQ(announced, std::vector<std::string>{"01"});
    // ValvesChanged is raised each time the tag index is rebuilt, including the rebuild done by
    // AddZonvelNetUnit.
    reg.BuildTagDictionary();
    EXPECT_EQ(settingsChanged, 2);
}

}  // namespace zn::test
