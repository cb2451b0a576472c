// The host object "xap" as scripts meet it: valves by device code and tag, tags, sun times, sending, INI
// access, other scripts, and reloading the main script.
#include <gtest/gtest.h>

#include "CallbackSwitch.h"
#include "ManualTimer.h"
#include "ScriptFixture.h"
#include "bsc/BscEndpoint.h"
#include "bsc/MessagesOfInterest.h"
#include "ini/IniCache.h"
#include "process/DateTexts.h"
#include "script/Application.h"
#include "valves/ValveRegistry.h"
#include "valves/ZonvelDevice.h"
#include "xap/XapGlobal.h"
#include "xap/xap.h"

namespace zn {

namespace {

// Binds an Application to a real INI cache, valve registry, messages of interest, BSC endpoint and
// xap transport, with a test-controlled clock and a valve switch that records "uid+" or "uid-"
// into switched.
class HostTest : public test::ScriptFixture {
  protected:
    HostTest() {
        // The tests below read these fields back: codes 0A, 0B and 0C, values 1, 0 and -1, tags
        // Lawn, Roses and Hedge, and 0A's string "shown" with its last change.
        registry.SetIniSectionValue("NET:2:2",
                                    "2~0A~1~True~False~Lawn~False~shown~1/2/2020 3:04:05 PM~Garden");
        registry.SetIniSectionValue("NET:2:3", "2~0B~0~True~False~Roses~False~~~Garden");
        registry.SetIniSectionValue("NET:2:4", "2~0C~-1~True~False~Hedge~False~~~Garden");
        // Runs after all three sections are set, so that Request and Response can find every tag
        // by name.
        registry.BuildTagDictionary();
        // A message of interest with sequence 7; MessageKeyList fixes the order TagList returns,
        // and the values themselves live in MessageList.
        auto weather = std::make_shared<DeviceClass>();
        weather->Sequence = 7;
        weather->LastChange = QDateTime(QDate(2021, 5, 6), QTime(7, 8, 9));
        weather->MessageList.Add("outside.Temp", "21");
        weather->MessageList.Add("outside.Sky", "clear");
        weather->MessageKeyList = {"outside.Temp", "outside.Sky"};
        interest.DeviceDictionary.Add("Weather", weather);
        // A tag entry linked to the valve NET:2:2. Through it, LastChange gives that valve's date,
        // while Sequence gives -1 and TagList gives an empty list.
        auto lawnTag = std::make_shared<DeviceClass>();
        lawnTag->Link = *registry.ValveIndex.Find("NET:2:2");
        interest.DeviceDictionary.Add("LawnTag", lawnTag);

        // Every link is set before InitScriptControl at the end of the constructor.
        app.links.ini = &ini;
        app.links.registry = &registry;
        app.links.interest = &interest;
        app.links.bsc = &bsc;
        app.links.xapGlobal = &xapGlobal;
        app.links.transport = &transport;
        // The registry assigns uids 10, 11 and 12 to Lawn, Roses and Hedge, as the Response test
        // expects.
        valves.Switched = [this](long uid, bool on) {
            switched.push_back(std::to_string(uid) + (on ? "+" : "-"));
        };
        app.links.valves = &valves;
        // The lambda reads the member at each call, so a test that assigns now moves the script's
        // clock.
        app.Now = [this] { return now; };
        // Tests that write a main script call this again after writing it.
        app.InitScriptControl();
    }

    std::string Eval(const std::string& expression) { return test::EvalIn(app.ScriptControl1(), expression); }
    bool Statement(const std::string& code) { return test::RunIn(app.ScriptControl1(), code); }
    // The messages xapGlobal holds back (the transport is not bound in a unit test), as "class|items".
    std::vector<std::string> Sent() const {
        std::vector<std::string> out;
        // Items are joined by '\0' and keys by '\x01', so "device\x01A1\0command\x01on" becomes
        // "device=A1;command=on".
        for (const auto& m : xapGlobal.PendingXapMessages)
            out.push_back(m.MsgClass + "|" +
                          ReplaceAll(ReplaceAll(m.MsgData, std::string(1, '\0'), ";"), "\x01", "="));
        return out;
    }
    // Dereferences without a check, so only registered codes may be passed.
    ZonvelDevice& ValveAt(const char* dc) { return *registry.ByCode(dc); }

    // Members are built in declaration order: ini comes before the registry and interest that take
    // it, bsc comes after its four arguments, and xapGlobal comes after transport.
    IniCache ini{dir.path() / "Config", log};
    ValveRegistry registry{ini, log};
    MessagesOfInterest interest{ini, log};
    ManualTimer bscTimer;
    BscEndpoint bsc{registry, interest, bscTimer, log};
    xap transport{log};
    XapGlobal xapGlobal{transport, log};
    // The second argument is what GetAppPath returns to scripts.
    Application app{dir.str(), "/opt/zonvel/bin", log};
    std::vector<std::string> switched;
    test::CallbackSwitch valves;
    // The default clock, 2024-06-01 12:00:00, is what unknown codes and tags report as their last
    // change.
    QDateTime now{QDate(2024, 6, 1), QTime(12, 0, 0)};
};

}  // namespace

// Values 1, 0 and -1 read as statuses 2, 3 and 17. A code that differs only in case counts as
// unknown and gets 0C's status 17 along with False, 0, an empty string and now.
TEST_F(HostTest, DeviceCodesAreCaseSensitiveAndUnknownOnesGiveTheNeutralValues) {
    struct Case {
        const char* expression;
        const char* result;
    };
    const Case cases[] = {
        {"DeviceStatus(\"0A\")", "2"},
        {"DeviceStatus(\"0B\")", "3"},
        {"DeviceStatus(\"0C\")", "17"},
        {"DeviceStatus(\"0a\")", "17"},
        {"xap.DeviceStatus(\"ZZ\")", "17"},
        {"TypeName(DeviceStatus(\"0A\"))", "Integer"},
        {"IsOn(\"0A\")", "True"},
        {"IsOn(\"0a\")", "False"},
        {"IsOff(\"0B\")", "True"},
        {"IsOff(\"0C\")", "False"},
        {"DeviceValue(\"0A\")", "1"},
        {"DeviceValue(\"0C\")", "-1"},
        {"DeviceValue(\"0a\")", "0"},
        {"DeviceString(\"0A\")", "shown"},
        {"DeviceString(\"0a\")", ""},
        {"Year(DeviceLastChange(\"0A\"))", "2020"},
        {"Year(DeviceLastChange(\"0a\"))", "2024"},  // the host's clock: "now" for an unknown code
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(c.expression), c.result) << c.expression;
}

TEST_F(HostTest, DeviceSettersAssignOnlyThatPropertyAndIgnoreUnknownCodes) {
    // The last three statements name unknown codes, since codes are case-sensitive, and must leave
    // every valve unchanged.
    ASSERT_TRUE(
        Statement("SetDeviceStatus \"0B\", 2\nSetDeviceValue \"0C\", 0\nSetDeviceString \"0A\", \"new\"\n"
                  "SetDeviceLastChange \"0A\", #3/4/2022 10:11:12 AM#\n"
                  "SetDeviceStatus \"0b\", 3\nSetDeviceValue \"zz\", 1\nSetDeviceString \"0a\", \"x\"\n"));
    // Status 2 reads back as kStatusOn, and SetDeviceValue writes the Status field.
    EXPECT_EQ(ValveAt("0B").DeviceStatus(), kStatusOn);
    EXPECT_EQ(ValveAt("0C").Status, 0);
    EXPECT_EQ(ValveAt("0A").DeviceString, "new");
    EXPECT_EQ(FormatGeneralDate(ValveAt("0A").DeviceLastChange), "3/4/2022 10:11:12 AM");
    EXPECT_TRUE(switched.empty());  // nothing goes to the valves
    // A value a valve's status cannot hold is refused with a log line.
    ASSERT_TRUE(Statement("SetDeviceValue \"0A\", 70000\n"));
    EXPECT_EQ(ValveAt("0A").Status, 1);
    EXPECT_EQ(Logged("SetDeviceValue Line 0 Overflow").size(), 1u);
}

TEST_F(HostTest, RequestOfAValveTagGivesItsValueAndLastChange) {
    // Tags and keys match in any case. A valve's collection has two items, value and lastchange,
    // and positions start at 1.
    EXPECT_EQ(Eval("Request(\"lawn\")(\"value\")"), "1");
    EXPECT_EQ(Eval("Request(\"Roses\").Item(\"VALUE\")"), "0");
    EXPECT_EQ(Eval("Request(\"Hedge\")(\"value\")"), "-1");
    EXPECT_EQ(Eval("Request(\"Lawn\")(\"lastchange\")"), "1/2/2020 3:04:05 PM");
    EXPECT_EQ(Eval("Request(\"Lawn\").Count"), "2");
    EXPECT_EQ(Eval("Request(\"Lawn\")(2)"), "1/2/2020 3:04:05 PM");
    // A tag of a message of interest: its values by key (any case) and position, For Each over the values.
    EXPECT_EQ(Eval("Request(\"weather\")(\"OUTSIDE.temp\")"), "21");
    ASSERT_TRUE(
        Statement("Function Walk(t)\nDim v, s\nFor Each v In Request(t)\ns = s & v & \";\"\nNext\nWalk = s\n"
                  "End Function\n"));
    EXPECT_EQ(Eval("Walk(\"Weather\")"), "21;clear;");
    // A missing key raises error 5, an index past Count raises error 9, and an unknown tag gives
    // Nothing instead of an error.
    EXPECT_EQ(Eval("Request(\"Weather\")(\"nope\")"), "error 5");
    EXPECT_EQ(Eval("Request(\"Weather\")(3)"), "error 9");
    EXPECT_EQ(Eval("Request(\"unknown\") Is Nothing"), "True");
}

TEST_F(HostTest, TagListSequenceAndLastChangeOfTags) {
    // TagList keeps MessageKeyList's order with 1-based positions, and matches the tag in any
    // case.
    EXPECT_EQ(
        Eval(
            "TagList(\"weather\")(1) & \",\" & TagList(\"weather\")(2) & \",\" & TagList(\"Weather\").Count"),
        "outside.Temp,outside.Sky,2");
    EXPECT_EQ(Eval("TagList(\"nope\") Is Nothing"), "True");
    EXPECT_EQ(Eval("TagList(\"LawnTag\").Count"), "0");
    EXPECT_EQ(Eval("Sequence(\"Weather\")"), "7");
    EXPECT_EQ(Eval("Sequence(\"nope\")"), "-1");
    EXPECT_EQ(Eval("TypeName(Sequence(\"nope\"))"), "Integer");
    EXPECT_EQ(Eval("Sequence(\"LawnTag\")"), "-1");  // a valve's tag has no sequence
    EXPECT_EQ(Eval("LastChange(\"weather\")"), "5/6/2021 7:08:09 AM");
    EXPECT_EQ(Eval("LastChange(\"LawnTag\")"), "1/2/2020 3:04:05 PM");  // the valve's last change
    EXPECT_EQ(Eval("LastChange(\"nope\")"), "6/1/2024 12:00:00 PM");    // now
    EXPECT_EQ(Eval("TypeName(LastChange(\"nope\"))"), "Date");
}

TEST_F(HostTest, NightTimeIsDayStrictlyBetweenTheShiftedSunTimes) {
    // Night holds when now is at or before sunrise minus the offset, or at or after sunset plus
    // it. With offset 30, 5:30:00 is night and 5:30:01 is day; with -30, the bounds move to 6:30
    // and 19:30.
    EXPECT_EQ(Eval("NightTime(30)"), "False");  // no time reply yet
    bsc.Sunrise = "06:00";
    bsc.Sunset = "20:00";
    EXPECT_EQ(Eval("Sunrise & \"-\" & xap.Sunset"), "06:00-20:00");
    struct Case {
        int h, m, s;
        const char* offset;
        const char* night;
    };
    const Case cases[] = {
        {5, 29, 59, "30", "True"},     {5, 30, 0, "30", "True"},    {5, 30, 1, "30", "False"},
        {12, 0, 0, "30", "False"},     {20, 29, 59, "30", "False"}, {20, 30, 0, "30", "True"},
        {23, 0, 0, "30", "True"},      {6, 15, 0, "-30", "True"},   {19, 45, 0, "-30", "True"},
        {6, 15, 0, "\"-30\"", "True"}, {7, 0, 0, "0.5", "False"},   {12, 0, 0, "\"soon\"", "False"},
    };
    for (const Case& c : cases) {
        now = QDateTime(QDate(2024, 6, 1), QTime(c.h, c.m, c.s));
        EXPECT_EQ(Eval(std::string("NightTime(") + c.offset + ")"), c.night)
            << c.h << ":" << c.m << ":" << c.s << " offset " << c.offset;
    }
    // The AM/PM form of the sun times gives the same result, and a sunset that does not parse
    // makes NightTime False.
    bsc.Sunrise = "6:00 AM";
    bsc.Sunset = "8:00 PM";
    now = QDateTime(QDate(2024, 6, 1), QTime(20, 30, 0));
    EXPECT_EQ(Eval("NightTime(30)"), "True");
    bsc.Sunset = "Unknown";  // a time reply without the item
    EXPECT_EQ(Eval("NightTime(30)"), "False");
}

TEST(SunTimes, TimeTextsAsATimeServiceSendsThem) {
    struct Case {
        const char* text;
        int ms;  // -1: no time
    };
    // Accepted forms: H:MM with optional :SS, surrounding spaces, and AM/PM with or without a
    // space, where 12 AM is 0 and 12 PM is noon. Out-of-range fields, a missing minute, four parts
    // and three-digit hours give no value.
    const Case cases[] = {
        {"06:00", 6 * 3600000},
        {"6:05:30", (6 * 60 + 5) * 60000 + 30000},
        {" 20:00 ", 20 * 3600000},
        {"8:15 PM", (20 * 60 + 15) * 60000},
        {"8:15pm", (20 * 60 + 15) * 60000},
        {"12:00 AM", 0},
        {"12:30 PM", (12 * 60 + 30) * 60000},
        {"0:00", 0},
        {"23:59:59", 86399000},
        {"", -1},
        {"Unknown", -1},
        {"6", -1},
        {"6:", -1},
        {"24:00", -1},
        {"6:60", -1},
        {"13:00 PM", -1},
        {"0:30 AM", -1},
        {"6:00 XM", -1},
        {"6:00:00:00", -1},
        {"123:00", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(TimeOfDayMs(c.text).value_or(-1), c.ms) << c.text;
}

TEST_F(HostTest, ResponseSwitchesOnOnlyForTheWordOn) {
    // Only the text "on", in any case, switches on; "1", "off" and the Boolean True all switch
    // off.
    ASSERT_TRUE(
        Statement("Response \"lawn\", \"on\"\nResponse \"Lawn\", \"ON\"\nResponse \"roses\", \"1\"\n"
                  "Response \"Roses\", \"off\"\nxap.Response \"Hedge\", True\n"));
    EXPECT_EQ(switched, (std::vector<std::string>{"10+", "10+", "11-", "11-", "12-"}));
    // An unknown tag switches nothing and logs one line.
    ASSERT_TRUE(Statement("Response \"Pond\", \"on\"\n"));
    EXPECT_EQ(switched.size(), 5u);
    EXPECT_EQ(Logged("Tag Pond not recognized").size(), 1u);
}

TEST_F(HostTest, SendingXapMessagesX10AndRawDatagrams) {
    // SendXapMessage's fourth argument supplies the items. X10 builds an xap-x10.request with
    // device and command, and adds count only when a third argument is given.
    ASSERT_TRUE(Statement(
        "SendXapMessage \"a.b.c\", \"My.Class\", \"body\", \"k\" & Chr(1) & \"v\", \"\", \"\", \"\"\n"
        "X10 \"A1\", \"on\"\nX10 \"A2\", \"dim\", 40\n"));
    EXPECT_EQ(Sent(), (std::vector<std::string>{"My.Class|k=v", "xap-x10.request|device=A1;command=on",
                                                "xap-x10.request|device=A2;command=dim;count=40"}));
    // With six arguments the statement fails with error 450 and queues nothing.
    EXPECT_FALSE(Statement("SendXapMessage \"a.b.c\", \"My.Class\", \"body\", \"\", \"\", \"\"\n"));
    EXPECT_EQ(app.ScriptControl1().Error().Number, 450);  // all seven are required
    EXPECT_TRUE(Statement("SendUDPMessage \"raw\"\n"));   // unbound transport: nothing to see, no failure
}

TEST_F(HostTest, WriteLogAndIniAccessUseTheGatewaysLogAndIniCache) {
    // WriteLog's two arguments become the log entry's Type and Data.
    ASSERT_TRUE(
        Statement("WriteLog \"Garden script\", \"watered \" & 3\n"
                  "SaveIniSetting \"Garden\", \"Rain\", \"12\", \"garden.ini\"\n"
                  "SaveIniSetting \"Garden\", \"Sun\", \"3\", \"garden.ini\"\n"
                  "SaveIniSetting \"Plain\", \"Key\", \"v\"\n"));
    EXPECT_EQ(Logged("watered"), (std::vector<std::string>{"Garden script|watered 3"}));
    // Section and key match in any case, and a missing key gives the default argument.
    EXPECT_EQ(Eval("GetIniSetting(\"garden\", \"rain\", \"none\", \"garden.ini\")"), "12");
    EXPECT_EQ(Eval("GetIniSetting(\"garden\", \"snow\", \"none\", \"garden.ini\")"), "none");
    EXPECT_EQ(Eval("GetIniSetting(\"Plain\", \"Key\", \"\")"), "v");  // settings.ini without a file name
    // GetINISection joins key=value pairs with '\0', here swapped for '|'.
    EXPECT_EQ(Eval("Replace(GetINISection(\"Garden\", \"garden.ini\"), Chr(0), \"|\")"), "Rain=12|Sun=3");
    EXPECT_EQ(dir.Read("Config/garden.ini"), "");  // nothing written before the flush
    ASSERT_TRUE(Statement("FlushIniCache\n"));
    // The flush writes the section name in upper case with CRLF line ends.
    EXPECT_EQ(dir.Read("Config/garden.ini"), "[GARDEN]\r\nRain=12\r\nSun=3\r\n");
    ASSERT_TRUE(Statement("ClearINISection \"Garden\", \"garden.ini\"\n"));
    EXPECT_EQ(Eval("GetINISection(\"Garden\", \"garden.ini\")"), "");
    EXPECT_EQ(Eval("GetAppPath"), "/opt/zonvel/bin");
}

// Run loads a file into the scripts' shared module and calls its Main, matching the file name in
// any case. RunEx loads the file and calls the named procedure, matching that name in any case
// too.
TEST_F(HostTest, RunAndRunExBuildUpOneM1Module) {
    WriteScript(
        "a.txt",
        "Dim calls\r\nSub Main(x)\r\ncalls = calls + 1\r\nWriteLog \"a\", \"main(\" & x & \") \" & calls\r\n"
        "End Sub\r\nFunction Name(p)\r\nName = \"a:\" & p\r\nEnd Function\r\n"
        "Function OnlyA(p)\r\nOnlyA = \"only a:\" & p\r\nEnd Function\r\n"
        "Class Box\r\nPublic V\r\nPublic Function Twice()\r\nTwice = V & V\r\nEnd Function\r\n"
        "End Class\r\nFunction Make(p)\r\nSet Make = New Box\r\nMake.V = p\r\nEnd Function\r\n");
    WriteScript("b.txt", "Function Name(p)\r\nName = \"b:\" & p\r\nEnd Function\r\n");
    ASSERT_TRUE(Statement("Run \"a.txt\"\nxap.Run \"A.TXT\"\n"));
    // Loading a file again keeps the module's variables.
    EXPECT_EQ(Logged("main("), (std::vector<std::string>{"a|main() 1", "a|main() 2"}));
    EXPECT_EQ(Eval("RunEx(\"a.txt\", \"NAME\", 5)"), "a:5");
    // An object returned from RunEx stays usable after later loads replace procedures.
    ASSERT_TRUE(Statement("Dim kept\nSet kept = RunEx(\"a.txt\", \"Make\", \"in\")\n"));

    // The second file's Name replaces the first's; the rest of the first file stays.
    EXPECT_EQ(Eval("RunEx(\"b.txt\", \"Name\", \"x\")"), "b:x");
    EXPECT_EQ(Eval("RunEx(\"b.txt\", \"OnlyA\", \"y\")"), "only a:y");
    EXPECT_EQ(Eval("kept.V & \"/\" & kept.Twice()"), "in/inin");
    // RunEx on a Sub returns Empty, and a missing procedure also gives Empty without an error.
    // Main here is still a.txt's, so calls keeps counting: 3, then 4.
    EXPECT_EQ(Eval("IsEmpty(RunEx(\"b.txt\", \"Main\", \"z\"))"), "True");
    EXPECT_EQ(Logged("main(z)"), (std::vector<std::string>{"a|main(z) 3"}));
    ASSERT_TRUE(Statement("Run \"b.txt\"\n"));
    EXPECT_EQ(Logged("main() 4").size(), 1u);
    EXPECT_EQ(Eval("IsEmpty(RunEx(\"b.txt\", \"Missing\", \"\"))"), "True");
    // Later loads add to the module without a refusal in the log.
    EXPECT_TRUE(Logged("Script").empty()) << entries.size();
}

TEST_F(HostTest, AScriptThatLoadsItselfAgainReplacesTheProcedureItIsRunning) {
    // The first Main raises depth to 1 and loads r.txt again, whose Main raises depth to 2 and
    // logs; the outer call then logs depth 2 as well.
    WriteScript("r.txt",
                "Dim depth\r\nSub Main(x)\r\ndepth = depth + 1\r\nIf depth = 1 Then Run \"r.txt\"\r\n"
                "WriteLog \"r\", \"depth \" & depth\r\nEnd Sub\r\n");
    ASSERT_TRUE(Statement("Run \"r.txt\"\n"));
    // The outer run finishes the old body after the inner load replaced it.
    EXPECT_EQ(Logged("r|"), (std::vector<std::string>{"r|depth 2", "r|depth 2"}));
    EXPECT_TRUE(Logged("Script").empty());
}

TEST_F(HostTest, TheMainScriptLoadsIntoMainAndRunsForTheQueue) {
    // Top-level code runs at load, so setting holds the INI default "auto" before any RunMain.
    WriteScript("xaptvxZonvelNet.txt",
                "Dim setting\r\nsetting = GetIniSetting(\"Garden\", \"Mode\", \"auto\", "
                "\"garden.ini\")\r\nSub Main(tag)\r\nWriteLog \"main\", tag & \"/\" & setting\r\n"
                "End Sub\r\n");
    app.InitScriptControl();
    ASSERT_NE(app.MainScript(), nullptr);
    EXPECT_EQ(app.MainScript()->ModuleName(), "Main");
    // The tag is passed to Main as its argument, and an empty tag still runs.
    app.RunMain("Weather");
    app.RunMain("");
    EXPECT_EQ(Logged("main|"), (std::vector<std::string>{"main|Weather/auto", "main|/auto"}));
    // After the file is gone, ReadScript drops the main script, and RunMain then runs nothing and
    // fails nothing.
    std::filesystem::remove(dir.path() / "Scripts/xaptvxZonvelNet.txt");
    app.ReadScript();
    EXPECT_EQ(app.MainScript(), nullptr);
    app.RunMain("dropped");
    EXPECT_EQ(Logged("main|").size(), 2u);
}

TEST_F(HostTest, AReloadAskedForByARunningScriptWaitsForItsEnd) {
    // The first version calls InitScriptControl from inside Main; the reload waits until Main
    // returns, so Version still answers 1 during the run.
    WriteScript("xaptvxZonvelNet.txt",
                "Function Version(x)\r\nVersion = 1\r\nEnd Function\r\n"
                "Sub Main(tag)\r\nInitScriptControl\r\nWriteLog \"main\", \"still \" & Version(0)\r\n"
                "End Sub\r\n");
    app.InitScriptControl();
    // Rewritten before RunMain, so the deferred reload picks up Version 2.
    WriteScript("xaptvxZonvelNet.txt",
                "Function Version(x)\r\nVersion = 2\r\nEnd Function\r\nSub Main(tag)\r\nEnd Sub\r\n");
    app.RunMain("x");
    EXPECT_EQ(Logged("still"), (std::vector<std::string>{"main|still 1"}));
    ASSERT_NE(app.MainScript(), nullptr);
    EXPECT_EQ(vbs::ToText(app.MainScript()->Run("Version", "")), "2");
    EXPECT_FALSE(app.Running());
}

TEST_F(HostTest, AScriptThatReloadsWhileItLoadsIsRefusedInsteadOfLoopingForever) {
    // Both reload calls at load time are refused, with one log line each; the load still finishes
    // and Main works.
    WriteScript("xaptvxZonvelNet.txt",
                "InitScriptControl\r\nReadScript\r\nSub Main(tag)\r\nWriteLog \"main\", tag\r\n"
                "End Sub\r\n");
    app.InitScriptControl();
    EXPECT_EQ(Logged("not reloaded while a script loads").size(), 2u);
    app.RunMain("ok");
    EXPECT_EQ(Logged("main|ok").size(), 1u);
}

TEST_F(HostTest, AnEndlessLoopIsStoppedByTheTimeOutAndTheNextRunWorks) {
    WriteScript("xaptvxZonvelNet.txt",
                "Sub Main(tag)\r\nOn Error Resume Next\r\nIf tag = \"loop\" Then\r\n"
                "Do\r\nLoop\r\nEnd If\r\nWriteLog \"main\", tag\r\nEnd Sub\r\n");
    // With On Error Resume Next in Main, the time-out still ends the run with one "Script Run
    // Error" line carrying -2147467260.
    app.TimeoutMs = 200;
    app.InitScriptControl();
    app.RunMain("loop");
    const auto lines = Logged("Script Run Error");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" / -2147467260 - Script timed out@ Line "), std::string::npos) << lines[0];
    EXPECT_TRUE(Logged("main|loop").empty());  // On Error Resume Next does not catch the time-out
    app.RunMain("after");
    EXPECT_EQ(Logged("main|after").size(), 1u);
}

TEST_F(HostTest, AnEndlessLoopStopsAtOnceWhenTheEndIsAskedForLongBeforeItsTimeOut) {
    WriteScript("xaptvxZonvelNet.txt",
                "Sub Main(tag)\r\nIf tag = \"loop\" Then\r\nDo\r\nLoop\r\nEnd If\r\n"
                "WriteLog \"main\", tag\r\nEnd Sub\r\n");
    app.TimeoutMs = 3600 * 1000;  // a stop that did not work would run into the test's time limit
    int asked = 0;
    // StopRequested is polled while the loop runs and answers true from its fourth call on; the
    // hour-long time-out never comes into play.
    app.StopRequested = [&] { return ++asked > 3; };
    app.InitScriptControl();
    app.RunMain("loop");
    EXPECT_EQ(Logged("Script Run Error").size(), 1u);
    EXPECT_GT(asked, 3);
    // Cleared again so that the next run is not stopped.
    app.StopRequested = nullptr;
    app.RunMain("after");
    EXPECT_EQ(Logged("main|after").size(), 1u);
}

TEST_F(HostTest, MessageBoxTextGoesToTheLog) {
    // MsgBox writes its text to the log instead of showing a box.
    ASSERT_TRUE(Statement("MsgBox \"Check the pump\"\n"));
    EXPECT_EQ(Logged("Check the pump").size(), 1u);
}

}  // namespace zn
