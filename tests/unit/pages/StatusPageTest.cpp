// The status page: its rows and their rules, the form's steps in their order, the device sections and the
// poll page, and the faults it must not have (markup from outside, forged posts, lost records).
#include <gtest/gtest.h>

#include <QByteArray>
#include <array>
#include <optional>

#include "CallbackSwitch.h"
#include "base/Text.h"
#include "bsc/MessagesOfInterest.h"
#include "pages/ModuleOperations.h"
#include "pages/StatusPage.h"
#include "valves/ValveRegistry.h"
#include "web/PageFixture.h"

namespace zn {
namespace {

struct FakeModules final : ModuleOperations {
    bool DiscoveryRunning() const override { return running; }
    bool AbortRequested() const override { return abort; }
    int CurrentAddress() const override { return address; }
    void StartZonvelDiscovery() override { calls.push_back("start"); }
    void AbortZonvelDiscovery() override { calls.push_back("abort"); }
    void ReadTimers() override { calls.push_back("read"); }
    void WriteTimers(const std::string& house, bool enable,
                     const std::array<std::string, 8>& timers) override {
        calls.push_back("write " + house + (enable ? " on " : " off ") +
                        Join({timers.begin(), timers.end()}, ","));
    }
    bool running = false;
    bool abort = false;
    int address = 0;
    std::vector<std::string> calls;
};

// Form text as a browser posts it: blanks as "+", everything but letters and digits as %XX.
std::string Encode(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == ' ') {
            out += '+';
        } else if (std::isalnum(u) || c == '_' || c == '-' || c == '.') {
            out += c;
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", u);
            out += buf;
        }
    }
    return out;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

struct StatusFixture : test::PageFixture {
    StatusFixture()
        : settings(ini, server.log),
          registry(ini, server.log),
          interest(ini, server.log),
          page(frame, ini, settings, registry, interest, modules, server.log) {
        valves.Switched = [this](long uid, bool on) {
            actions.push_back("zone " + std::to_string(uid) + (on ? " on" : " off"));
        };
        valves.AllOff = [this] { actions.push_back("all off"); };
        page.Actions.Valves = &valves;
        page.Actions.InitZonvelNet = [this] { actions.push_back("init net"); };
        page.Actions.BSCQuery = [this](const std::string& target) { actions.push_back("query " + target); };
        page.Actions.ReloadScripts = [this] { actions.push_back("scripts"); };
        page.Now = [] { return QDateTime(QDate(2024, 6, 15), QTime(15, 0)); };
        page.Version = "1.2.3";
    }

    void Valve(const std::string& key, const std::string& record) {
        registry.SetIniSectionValue(key, record);
    }
    void Option(const char* key, const std::string& value) {
        ini.SaveIniSetting(kSettingsSection, key, value, kZonvelIni);
        settings.SetIniValue(key);
    }
    std::string Stored(const char* key, const char* section = kSettingsSection) {
        return ini.GetIniSetting(section, key, "<none>", kZonvelIni);
    }

    std::optional<std::string> Get(const std::string& head = "Host: 127.0.0.1:8016\r\n") {
        Connect();
        Request& r = Make("GET /status HTTP/1.1", head);
        return page.Answer(r, *response);
    }
    std::optional<std::string> Post(const Fields& fields,
                                    const std::string& head = "Host: 127.0.0.1:8016\r\n") {
        std::string body;
        for (const auto& [name, value] : fields)
            body += (body.empty() ? "" : "&") + name + "=" + Encode(value);
        Connect();
        Request& r = Make("POST /status HTTP/1.1", head, body);
        return page.Answer(r, *response);
    }
    // The text of the page between the valve table's start and its end.
    static std::string ValveTable(const std::string& text) {
        const std::size_t start = text.find("<Table class='valves'>");
        return text.substr(start, text.find("</table></div>", start) - start);
    }
    static int Count(const std::string& text, const std::string& what) {
        int n = 0;
        for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    }

    Settings settings;
    ValveRegistry registry;
    MessagesOfInterest interest;
    FakeModules modules;
    StatusPage page;
    std::vector<std::string> actions;
    test::CallbackSwitch valves;
};

TEST_F(StatusFixture, OnlyUsedShowsTheUsedValveInTheFirstRowClass) {
    for (int v = 1; v <= 8; ++v)
        Valve("NET:1:" + std::to_string(v), std::string("1~0") + std::to_string(v) + "~0~" +
                                                (v == 3 ? "True" : "False") + "~False~~False~~~Lawn");
    Option("ShowOnlyUsed", "True");
    const std::string table = ValveTable(*Get());
    EXPECT_EQ(Count(table, "<tr>"), 2) << table;  // the header row and one valve
    EXPECT_NE(table.find(
                  "class=\"TABLEROWEVEN\" colspan=\"1\" align=\"Left\" ><input type='checkbox' name='Used2'"),
              std::string::npos)
        << table;
    EXPECT_EQ(Count(table, "name='V03'"), 2);
    EXPECT_EQ(Count(table, "name='V0"), 2);
}

TEST_F(StatusFixture, RowsAlternateAndOnlyUsedValvesHaveSwitches) {
    Valve("NET:1:1", "1~01~0~True~False~a~False~~~L");
    Valve("NET:1:2", "1~02~0~False~False~b~False~~~L");
    Valve("NET:1:3", "1~03~0~True~False~c~False~~~L");
    const std::string table = ValveTable(*Get());
    const std::size_t r1 = table.find("name='Used0'"), r2 = table.find("name='Used1'"),
                      r3 = table.find("name='Used2'");
    ASSERT_TRUE(r1 < r2 && r2 < r3);
    EXPECT_NE(table.rfind("TABLEROWEVEN", r1), std::string::npos);
    EXPECT_GT(table.rfind("TABLEROWODD", r2), r1);
    EXPECT_GT(table.rfind("TABLEROWEVEN", r3), r2);
    EXPECT_EQ(Count(table, "name='V01'"), 2);
    EXPECT_EQ(Count(table, "name='V02'"), 0);
    EXPECT_EQ(Count(table, "name='V03'"), 2);
    EXPECT_NE(table.find("value='OFF' onClick='ClearSubmit(this)'"), std::string::npos);
}

TEST_F(StatusFixture, ProgramLinesAppearOnlyWhenThereAreAny) {
    Valve("NET:1:3", "1~03~0~True~False~Bed~False~~~Rose bed");
    const std::string plain = *Get();
    page.Actions.ProgramLines = [] { return std::string(); };
    EXPECT_EQ(*Get(), plain);  // no program: the page is byte for byte the one without programs
    page.Actions.ProgramLines = [] { return std::string("<Table class='programs'>lines</table>"); };
    const std::string with = *Get();
    const std::size_t at = with.find("<Table class='programs'>lines</table>");
    ASSERT_NE(at, std::string::npos);
    EXPECT_LT(with.find("Browser Content Display Control"), at);
    EXPECT_LT(at, with.find("<Table class='valves'>"));
    EXPECT_EQ(with.substr(0, at) + with.substr(at + 37), plain);
}

TEST_F(StatusFixture, SortByStoredFieldAndDirection) {
    Valve("NET:2:1", "2~09~0~True~False~beta~False~~~L");
    Valve("NET:1:2", "1~02~0~True~False~alpha~False~~~L");
    Valve("NET:1:1", "1~01~0~True~False~gamma~False~~~L");
    registry.ByCode("09")->DeviceLastChange = QDateTime(QDate(2024, 6, 1), QTime(8, 0));
    registry.ByCode("02")->DeviceLastChange = QDateTime(QDate(2024, 6, 14), QTime(8, 0));
    registry.ByCode("01")->DeviceLastChange = QDateTime(QDate(2023, 12, 31), QTime(8, 0));
    struct Case {
        const char* key;
        const char* direction;
        std::vector<const char*> order;
    } cases[] = {
        {"\"DCSort\"", "\"\"", {"Module 1_Valve1", "Module 1_Valve2", "Module 2_Valve1"}},
        {"\"Name\"", "\"DESC\"", {"Module 2_Valve1", "Module 1_Valve2", "Module 1_Valve1"}},
        {"\"Tag\"", "", {"Module 1_Valve2", "Module 2_Valve1", "Module 1_Valve1"}},
        {"\"Unknown\"", "", {"Module 2_Valve1", "Module 1_Valve2", "Module 1_Valve1"}},  // index order kept
        {"\"Changed\"", "\"DESC\"", {"Module 1_Valve2", "Module 2_Valve1", "Module 1_Valve1"}},
        {"\"Changed\"", "", {"Module 1_Valve1", "Module 2_Valve1", "Module 1_Valve2"}},
    };
    for (const Case& c : cases) {
        ini.SaveIniSetting(kSettingsSection, "StatusSortKey", c.key, kZonvelIni);
        ini.SaveIniSetting(kSettingsSection, "StatusSortDirection", c.direction, kZonvelIni);
        const std::string table = ValveTable(*Get());
        std::size_t last = 0;
        for (const char* name : c.order) {
            const std::size_t at = table.find(name);
            ASSERT_NE(at, std::string::npos) << name;
            EXPECT_GT(at, last) << c.key << " " << name;
            last = at;
        }
    }
}

TEST_F(StatusFixture, FormatTimeTodayYesterdayAndNever) {
    Get();  // the page fixes today and yesterday
    struct Case {
        QDateTime when;
        const char* text;
    } cases[] = {
        {QDateTime(QDate(2024, 6, 15), QTime(14, 5, 9)), "Today 2:05:09 PM"},
        {QDateTime(QDate(2024, 6, 15), QTime(0, 0, 0)), "Today 12:00:00 AM"},
        {QDateTime(QDate(2024, 6, 14), QTime(23, 59, 59)), "Yesterday 11:59:59 PM"},
        {QDateTime(QDate(2024, 6, 14), QTime(0, 0, 0)), "Yesterday 12:00:00 AM"},
        {QDateTime(QDate(2024, 6, 13), QTime(9, 30, 0)), "6/13/2024 9:30:00 AM"},
        {QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0)), ""},
        {QDateTime(), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(page.FormatTime(c.when), c.text) << c.text;
}

TEST_F(StatusFixture, PageWithoutClientInputIsAlwaysBuiltAndActsOnNothing) {
    Valve("NET:1:1", "1~01~0~True~False~a~False~~~L");
    Connect();
    Request& r = Make("GET /status?clientinput=V01&clientvalue=ON HTTP/1.1", "Host: 127.0.0.1:8016\r\n");
    const auto text = page.Answer(r, *response);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("ZonvelNet Status&nbsp;&nbsp;<small><font size='1'></b> V1.2.3</font></small>"),
              std::string::npos);
    EXPECT_NE(text->find("</body></html>"), std::string::npos);
    EXPECT_TRUE(actions.empty());
}

TEST_F(StatusFixture, ButtonsReachTheirOperationsInTheFormsOrder) {
    Valve("NET:2:3", "2~0B~0~True~False~a~False~~~L");
    struct Case {
        Fields fields;
        const char* action;
    } cases[] = {
        {{{"clientinput", "V0B"}, {"clientvalue", "on"}}, "zone 11 on"},
        {{{"clientinput", "V0B"}, {"clientvalue", "OFF"}}, "zone 11 off"},
        {{{"clientinput", "V0b"}, {"clientvalue", "ON"}}, nullptr},
        {{{"clientinput", "V99"}, {"clientvalue", "ON"}}, nullptr},
        {{{"clientinput", "ZonvelAllOff"}}, "all off"},
        {{{"clientinput", "yes"}, {"script", "Read Script xaptvxZonvelNet.txt"}}, "scripts"},
        {{{"clientinput", "yes"}, {"query", "Query ZonvelNet Modules"}}, "query >:>"},
        // The first step that applies ends the handling.
        {{{"clientinput", "ZonvelAllOff"}, {"query", "q"}}, "query >:>"},
    };
    for (const Case& c : cases) {
        actions.clear();
        ASSERT_TRUE(Post(c.fields));
        EXPECT_EQ(actions, c.action ? std::vector<std::string>{c.action} : std::vector<std::string>{})
            << c.fields[0].second;
    }
}

TEST_F(StatusFixture, DiscoveryButtonStartsOrAbortsAndEpromButtonsReachProgramming) {
    Post({{"clientinput", "FindZonvelModules"}});
    modules.running = true;
    Post({{"clientinput", "FindZonvelModules"}});
    Post({{"clientinput", "yes"}, {"ReadTimers", "Read EPROM"}});
    Post({{"clientinput", "yes"},
          {"WriteTimers", "Write EPROM"},
          {"ZonvelEPROMHouseCode", "7"},
          {"TimerEnable", "1"},
          {"ZonvelTimeout_0", "10"},
          {"ZonvelTimeout_7", "80"}});
    EXPECT_EQ(modules.calls, (std::vector<std::string>{"start", "abort", "read", "write 7 on 10,,,,,,,80"}));
}

TEST_F(StatusFixture, ColumnButtonsSortAndASecondPressReverses) {
    struct Case {
        Fields fields;
        const char* key;
        const char* direction;
    } cases[] = {
        {{{"clientinput", "yes"}, {"Tag", "Tag"}}, "\"Tag\"", "\"\""},
        {{{"clientinput", "yes"}, {"Tag", "Tag"}}, "\"Tag\"", "\"DESC\""},
        {{{"clientinput", "yes"}, {"Tag", "Tag"}}, "\"Tag\"", "\"\""},
        {{{"clientinput", "yes"}, {"ID", "ID"}}, "\"DCSort\"", "\"\""},
        {{{"clientinput", "yes"}, {"ID", "ID"}}, "\"DCSort\"", "\"DESC\""},
        {{{"clientinput", "yes"}, {"Ev", "Ev"}}, "\"Event\"", "\"\""},
        {{{"clientinput", "yes"}, {"Refresh", "Refresh"}}, "\"Event\"", "\"\""},
        {{{"clientinput", "yes"}, {"Status", "Status"}}, "\"Status\"", "\"\""},
    };
    for (const Case& c : cases) {
        Post(c.fields);
        EXPECT_EQ(Stored("StatusSortKey"), c.key) << c.fields[1].first;
        EXPECT_EQ(Stored("StatusSortDirection"), c.direction) << c.fields[1].first;
    }
    // Stored on disk at once.
    EXPECT_NE(dir.Read("Config/tvxXapZonvelNet.ini").find("StatusSortKey=\"Status\""), std::string::npos);
}

TEST_F(StatusFixture, SaveWithSetupHiddenKeepsTheSettings) {
    Option("ServerPort", "8016");
    Option("ShowSetup", "False");
    Get();
    Post({{"clientinput", "yes"},
          {"UpdateButton", "Save Changes"},
          {"ShowSetup", "1"},
          {"ShowStatus", "2"},
          {"ServerPort", "9999"},
          {"ZonvelPort", ""}});
    EXPECT_EQ(Stored("ServerPort"), "8016");
    EXPECT_EQ(Stored("ZonvelPort"), "<none>");
    EXPECT_EQ(Stored("ShowSetup"), "True");
    EXPECT_EQ(Stored("ShowEPROM"), "False");
    EXPECT_EQ(Stored("ShowStatus"), "2");
    EXPECT_TRUE(settings.ShowSetup);
    EXPECT_TRUE(actions.empty());
}

TEST_F(StatusFixture, SaveWithSetupShownStoresTheSettings) {
    Option("ShowSetup", "True");
    Option("ShowEPROM", "True");
    Option("ZonvelEPROMHouseCode", "5");
    Get();
    Post({{"clientinput", "yes"},
          {"UpdateButton", "Save Changes"},
          {"ShowSetup", "1"},
          {"ServerPort", "8020"},
          {"SerialIP", "192.168.1.50"},
          {"ZonvelPort", ""},
          {"periodicscriptinterval", "90"},
          {"UID", "FF112200"},
          {"ZonvelProgrammingPort", "4"},
          {"ZonvelEPROMHouseCode", "9"},
          {"ZonvelTimeout_3", "45"}});
    EXPECT_EQ(Stored("ServerPort"), "8020");
    EXPECT_EQ(Stored("SerialIP"), "192.168.1.50");
    EXPECT_EQ(Stored("ZonvelPort"), "0");
    EXPECT_EQ(Stored("PeriodicScriptInterval"), "90");
    EXPECT_EQ(settings.PeriodicScriptInterval, "90");
    EXPECT_EQ(Stored("UID"), "FF112200");
    EXPECT_EQ(Stored("ZonvelProgrammingPort"), "4");
    EXPECT_EQ(Stored("ZonvelEPROMHouseCode"), "9");
    EXPECT_EQ(Stored("ZonvelTimeout3"), "45");
    EXPECT_EQ(Stored("TimerEnable"), "<none>");  // unchecked box: stored empty, read as missing
    EXPECT_EQ(actions, std::vector<std::string>{"init net"});
    EXPECT_NE(dir.Read("Config/tvxXapZonvelNet.ini").find("ServerPort=8020"), std::string::npos);
}

TEST_F(StatusFixture, PostedNumbersWithoutAWholeValueAreAnOverflowAndTheSaveGoesOn) {
    // "ShowStatus" is a 16-bit Integer (halves to even); "ZonvelPort" keeps its whole part within a Long. A
    // number outside is VB's Overflow: logged as the handler's trapped error, the setting kept, the rest
    // still saved.
    const char* kOverflow = "Status ClientRequest  Line 0 Overflow";
    struct Case {
        const char* field;
        const char* posted;
        const char* stored;  // nullptr: an overflow, the setting keeps its value
    } cases[] = {
        {"ShowStatus", "1e30", nullptr},
        {"ShowStatus", "-1e30", nullptr},
        {"ShowStatus", "32768", nullptr},
        {"ShowStatus", "32767.5", nullptr},
        {"ShowStatus", "-32768.5", "-32768"},
        {"ShowStatus", "2", "2"},
        {"ShowStatus", "1.5", "2"},
        {"ShowStatus", "2.5", "2"},
        {"ShowStatus", "", "0"},
        {"ShowStatus", "abc", "0"},
        {"ZonvelPort", "1e30", nullptr},
        {"ZonvelPort", "-1e30", nullptr},
        {"ZonvelPort", "2147483648", nullptr},
        {"ZonvelPort", "2147483647.9", "2147483647"},
        {"ZonvelPort", "4001.7", "4001"},
        {"ZonvelPort", "", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + "=" + c.posted);
        Option("ShowSetup", "True");
        Option("ShowStatus", "1");
        Option("ZonvelPort", "3");
        Option("ServerPort", "8016");
        Get();
        server.logged.clear();
        Fields fields = {{"clientinput", "yes"}, {"UpdateButton", "Save Changes"},
                         {"ShowSetup", "1"},     {"ShowStatus", "1"},
                         {"ZonvelPort", "3"},    {"ServerPort", "8020"}};
        for (auto& [name, value] : fields)
            if (name == c.field) value = c.posted;
        const auto answer = Post(fields);
        ASSERT_TRUE(answer);
        EXPECT_NE(answer->find("</body></html>"), std::string::npos);
        const std::string kept = std::string(c.field) == "ShowStatus" ? "1" : "3";
        EXPECT_EQ(Stored(c.field), c.stored ? c.stored : kept);
        EXPECT_EQ(server.LoggedTimes(kOverflow), c.stored ? 0 : 1);
        EXPECT_EQ(Stored("ServerPort"), "8020");
        EXPECT_EQ(Stored("ShowSetup"), "True");
        EXPECT_EQ(settings.ShowStatus, std::string(c.field) == "ShowStatus" && c.stored ? Val(c.stored) : 1);
    }
}

TEST_F(StatusFixture, SaveStoresValveRowsWithTagsAsNames) {
    Valve("NET:1:1", "1~01~0~False~False~old~False~~~L");
    Valve("NET:1:2", "1~02~0~True~False~keep~True~~~L");
    Option("ShowStatus", "2");
    Get();
    Post({{"clientinput", "yes"},
          {"UpdateButton", "Save Changes"},
          {"ShowStatus", "2"},
          {"Used0", "1"},
          {"Tag0", "Front Lawn"},
          {"Location0", "By the gate"},
          {"Event0", "1"},
          {"Tag1", "keep"},
          {"Location1", "L"}});
    const ZonvelDevice* first = registry.ByCode("01");
    EXPECT_TRUE(first->InUse);
    EXPECT_EQ(first->Tag, "Front_Lawn");
    EXPECT_EQ(first->Location, "By the gate");
    EXPECT_TRUE(first->EventNotification);
    const ZonvelDevice* second = registry.ByCode("02");
    EXPECT_FALSE(second->InUse);
    EXPECT_FALSE(second->EventNotification);
    EXPECT_TRUE(registry.TagIndex.Exists("Front_Lawn"));
    const auto* record = interest.DeviceDictionary.Find("Front_Lawn");
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)->Link.get(), first);
    // Written at once, not only at shutdown.
    EXPECT_NE(dir.Read("Config/tvxXapZonvelNet.ini").find("NET:1:1=1~01~0~True~False~Front_Lawn~True~"),
              std::string::npos);
}

TEST_F(StatusFixture, ValveRowsAreSavedOnlyFromAnEditablePageAndOnlyWhereShownAndPosted) {
    Valve("NET:1:1", "1~01~0~True~False~used~False~~~L1");
    Valve("NET:1:2", "1~02~0~False~False~spare~False~~~L2");
    Valve("NET:1:3", "1~03~0~True~False~third~False~~~L3");
    Option("ShowStatus", "1");
    const std::string readOnly = ValveTable(*Get());
    EXPECT_NE(readOnly.find("name='Tag0' value='used' readonly>"), std::string::npos) << readOnly;
    Post({{"clientinput", "yes"},
          {"UpdateButton", "Save Changes"},
          {"ShowStatus", "2"},
          {"Tag0", "changed"},
          {"Location0", "x"}});
    EXPECT_EQ(registry.ByCode("01")->Tag, "used");

    // Only Used hides the spare valve: its tag and location stay; a row missing from the post stays too.
    Option("ShowOnlyUsed", "True");
    Get();
    Post({{"clientinput", "yes"},
          {"UpdateButton", "Save Changes"},
          {"ShowStatus", "2"},
          {"ShowOnlyUsed", "1"},
          {"Used0", "1"},
          {"Tag0", "renamed"},
          {"Location0", "L1"}});
    EXPECT_EQ(registry.ByCode("01")->Tag, "renamed");
    EXPECT_EQ(registry.ByCode("02")->Tag, "spare");
    EXPECT_EQ(registry.ByCode("02")->Location, "L2");
    EXPECT_EQ(registry.ByCode("03")->Tag, "third");
    EXPECT_TRUE(registry.ByCode("03")->InUse);
}

TEST_F(StatusFixture, RecordSeparatorsInTextsAreReplacedSoTheyReadBackAsWritten) {
    Valve("NET:1:1", "1~01~0~True~False~t~False~~~L");
    Option("ShowStatus", "2");
    Option("ShowReceiveMessages", "True");
    Get();
    Post({{"clientinput", "yes"},
          {"UpdateButton", "Save Changes"},
          {"ShowStatus", "2"},
          {"ShowReceiveMessages", "1"},
          {"Used0", "1"},
          {"Tag0", "a~b;c d"},
          {"Location0", "Bed~2; north"},
          {"Source0", "acme.rain~x.box"},
          {"Class0", "rain;report"},
          {"FilterTag0", "rain gauge;x"},
          {"FilterEvent0", "1"}});
    const ZonvelDevice* valve = registry.ByCode("01");
    EXPECT_EQ(valve->Tag, "a_b_c_d");
    EXPECT_EQ(valve->Location, "Bed_2_ north");
    ASSERT_EQ(interest.FilterDictionary.Count(), 1u);
    EXPECT_EQ(interest.FilterDictionary.begin()->first, "acme.rain_x.box~rain_report");
    EXPECT_EQ(interest.FilterDictionary.begin()->second, "rain_gauge_x;1");

    // What is stored reads back the same.
    ini.FlushIniCache();
    IniCache fresh(dir.path() / "Config", server.log);
    ValveRegistry reread(fresh, server.log);
    reread.InitIniSection(kUnitsSection, kZonvelIni);
    EXPECT_EQ(reread.ByCode("01")->Tag, "a_b_c_d");
    EXPECT_EQ(reread.ByCode("01")->Location, "Bed_2_ north");
    MessagesOfInterest filters(fresh, server.log);
    filters.InitFilterDictionary();
    EXPECT_EQ(filters.FilterDictionary.Get("acme.rain_x.box~rain_report"), "rain_gauge_x;1");
}

TEST_F(StatusFixture, FilterRowsAreReplacedFromTheEditablePageOnly) {
    interest.FilterDictionary.Add("acme.one~c.one", "one;");
    interest.FilterDictionary.Add("acme.two~c.two", "two;ev");
    interest.FilterDictionary.Add("acme.three~c.three", "three;");
    Option("ShowReceiveMessages", "True");
    Option("ShowStatus", "1");
    const std::string plain = *Get();
    EXPECT_EQ(plain.find("name='FilterTag0'"), std::string::npos) << "no row for a new entry";
    EXPECT_EQ(plain.find("name='Source1'"), std::string::npos);
    Post({{"clientinput", "yes"},
          {"UpdateButton", "Save Changes"},
          {"ShowReceiveMessages", "1"},
          {"ShowStatus", "2"}});
    EXPECT_EQ(interest.FilterDictionary.Count(), 3u) << "a page without the rows keeps the list";

    Get();  // now rendered with status and configuration
    // Row 1 renamed, row 2 cleared (removed), row 3 missing from the post (kept), a new row 0.
    Post({{"clientinput", "yes"},
          {"UpdateButton", "Save Changes"},
          {"ShowReceiveMessages", "1"},
          {"ShowStatus", "2"},
          {"Source1", "acme.one"},
          {"Class1", "c.one"},
          {"FilterTag1", "first one"},
          {"Source2", ""},
          {"Class2", ""},
          {"Source0", "acme.new"},
          {"Class0", "c.new"},
          {"FilterTag0", "new"},
          {"FilterEvent0", "1"}});
    std::vector<std::string> entries;
    for (const auto& [key, value] : interest.FilterDictionary) entries.push_back(key + "=" + value);
    EXPECT_EQ(entries, (std::vector<std::string>{"acme.new~c.new=new;1", "acme.one~c.one=first_one;",
                                                 "acme.three~c.three=three;"}));
    EXPECT_TRUE(interest.DeviceDictionary.Exists("first_one"));
    EXPECT_TRUE(interest.DeviceDictionary.Exists("new"));
    EXPECT_EQ(Stored("acme.two~c.two", kReceivedSection), "<none>");
    EXPECT_EQ(Stored("acme.new~c.new", kReceivedSection), "new;1");
}

TEST_F(StatusFixture, MarkupFromOutsideShowsAsText) {
    const std::string hostile = "\"><script>alert(1)</script>";
    Valve("NET:1:1", "1~01~0~True~False~" + hostile + "~False~<b>shown as markup</b>~~" + hostile);
    interest.FilterDictionary.Add("src" + hostile + "~cls" + hostile, "tag" + hostile + ";");
    auto record = std::make_shared<DeviceClass>();
    record->MessageList.Add("body" + hostile, "value" + hostile);
    interest.DeviceDictionary.Add("tag" + hostile, record);
    Option("ShowReceiveMessages", "True");
    Option("ShowReceiveDetail", "True");
    Option("ShowSetup", "True");
    Option("ShowEPROM", "True");
    Option("SerialIP", hostile);
    Option("ZonvelTimeout2", hostile);
    for (const char* status : {"2", "1"}) {
        Option("ShowStatus", status);
        const std::string text = *Get();
        EXPECT_EQ(text.find("<script>alert(1)"), std::string::npos) << status;
        EXPECT_NE(text.find("&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
        EXPECT_NE(text.find("<b>shown as markup</b>"), std::string::npos)
            << "the display string is the gateway's own";
    }
}

TEST_F(StatusFixture, TheAccessCheckComesBeforeTheForm) {
    Valve("NET:2:3", "2~0B~0~True~False~a~False~~~L");
    Set("usesecurity", "BASIC");
    ASSERT_EQ(frame.Users().SetUser("kid", "pw", 3), "");
    ASSERT_EQ(frame.Users().SetUser("anna", "pw", 10), "");
    auto basic = [](const char* credentials) {
        return "Host: 127.0.0.1:8016\r\nAuthorization: Basic " +
               QByteArray(credentials).toBase64().toStdString() + "\r\n";
    };
    const Fields on = {{"clientinput", "V0B"}, {"clientvalue", "ON"}};
    EXPECT_FALSE(Post(on));
    EXPECT_EQ(Sent().rfind("HTTP/1.1 401 Unauthorized", 0), 0u);
    EXPECT_FALSE(Post(on, basic("kid:pw")));
    EXPECT_EQ(Sent().rfind("HTTP/1.1 403 Forbidden", 0), 0u);
    EXPECT_FALSE(Post(on, basic("anna:wrong")));
    EXPECT_TRUE(actions.empty());
    EXPECT_TRUE(Post(on, basic("anna:pw")));
    EXPECT_EQ(actions, std::vector<std::string>{"zone 11 on"});
}

TEST_F(StatusFixture, FormsPostedFromAnotherSiteAreRefused) {
    Valve("NET:2:3", "2~0B~0~True~False~a~False~~~L");
    struct Case {
        const char* head;
        bool acts;
        bool secure = false;  // the request came over HTTPS
    } cases[] = {
        {"Host: 127.0.0.1:8016\r\n", true},
        {"Host: 127.0.0.1:8016\r\nOrigin: http://127.0.0.1:8016\r\n", true},
        {"Host: Garden.local\r\nOrigin: http://garden.local:80\r\n", true},
        {"Host: 127.0.0.1:8016\r\nReferer: http://127.0.0.1:8016/status\r\n", true},
        {"Host: 127.0.0.1:8016\r\nOrigin: http://evil.example\r\n", false},
        {"Host: 127.0.0.1:8016\r\nOrigin: http://127.0.0.1:9000\r\n", false},
        {"Host: 127.0.0.1:8016\r\nOrigin: null\r\n", false},
        {"Host: 127.0.0.1:8016\r\nReferer: http://evil.example/page\r\n", false},
        {"Host: 127.0.0.1:8016\r\nOrigin: http://127.0.0.1:8016@evil.example\r\n", false},
        {"Origin: http://127.0.0.1:8016\r\n", false},
        {"Host: 127.0.0.1:8016\r\nOrigin: http://evil.example\r\nReferer: http://127.0.0.1:8016/\r\n", false},
        // Over HTTPS the page that posts must come from the same host and port; the plain port is
        // another site, and so is the HTTPS port to a form posted to the plain one.
        {"Host: 127.0.0.1:8443\r\nOrigin: https://127.0.0.1:8443\r\n", true, true},
        {"Host: Garden.local\r\nOrigin: https://garden.local:443\r\n", true, true},
        {"Host: 127.0.0.1:8443\r\nReferer: https://127.0.0.1:8443/status\r\n", true, true},
        {"Host: 127.0.0.1:8443\r\n", true, true},
        {"Host: 127.0.0.1:8443\r\nOrigin: http://127.0.0.1:8016\r\n", false, true},
        {"Host: 127.0.0.1:8443\r\nOrigin: https://evil.example:8443\r\n", false, true},
        {"Host: garden.local\r\nOrigin: https://garden.local:8443\r\n", false, true},
        {"Host: 127.0.0.1:8016\r\nOrigin: https://127.0.0.1:8443\r\n", false},
        {"Host: garden.local:8016\r\nReferer: https://garden.local/status\r\n", false},
    };
    for (const Case& c : cases) {
        actions.clear();
        const std::string body = "clientinput=V0B&clientvalue=ON";
        Connect();
        Request& r = Make("POST /status HTTP/1.1", c.head, body);
        r.Secure(c.secure);
        const auto text = page.Answer(r, *response);
        EXPECT_EQ(text.has_value(), c.acts) << c.head << " secure " << c.secure;
        EXPECT_EQ(actions.size(), c.acts ? 1u : 0u) << c.head << " secure " << c.secure;
        if (!c.acts) {
            EXPECT_EQ(Sent().rfind("HTTP/1.1 403 Forbidden", 0), 0u) << c.head;
        }
    }
    // A plain page from a link elsewhere is fine.
    EXPECT_TRUE(Get("Host: 127.0.0.1:8016\r\nReferer: http://evil.example/\r\n"));
}

TEST_F(StatusFixture, ZonvelNetSectionButtonsAndModules) {
    Option("ShowEPROM", "True");
    std::string idle = *Get();
    EXPECT_EQ(idle.find("Zonvel-Net Modules Currently Available"), std::string::npos)
        << "empty registry: no list";
    for (const char* key : {"NET:3:2", "NET:1:1", "NET:3:1", "NET:1:2", "XYZ:9:1"})
        Valve(key, "1~~0~False~False~~False~~~");
    idle = *Get();
    EXPECT_NE(idle.find("colspan=\"2\" align=\"Center\" >Zonvel Net</td>"), std::string::npos);
    EXPECT_NE(idle.find("value='Find Zonvel Modules'"), std::string::npos);
    EXPECT_NE(idle.find("name ='ZonvelAllOff' value='Send All-Off Command'"), std::string::npos);
    EXPECT_NE(idle.find(">Zonvel-Net Modules Currently Available for Service: 3, 1</td>"), std::string::npos);

    modules.running = true;
    const std::string running = *Get();
    EXPECT_NE(running.find("colspan=\"3\" align=\"Center\" >Zonvel Net</td>"), std::string::npos);
    EXPECT_NE(running.find(
                  "<IFRAME frameborder=0 scrolling='no' name='poll' width='40' height='30'  src='\\poll'>"),
              std::string::npos);
    EXPECT_NE(running.find("value='Abort Module Search'"), std::string::npos);
    modules.abort = true;
    EXPECT_NE(Get()->find("value='Find Zonvel Modules'"), std::string::npos);
}

TEST_F(StatusFixture, TimerColumns) {
    Option("ShowEPROM", "True");
    Option("ZonvelTimeout0", "15");
    for (const char* enable : {"1", "0", "yes"}) {
        Option("TimerEnable", enable);
        const std::string text = *Get();
        EXPECT_EQ(text.find("name ='TimerEnable' checked>") != std::string::npos, std::string(enable) == "1")
            << enable;
        EXPECT_NE(
            text.find("class='tablecellphone' type='text' size = '3' name='ZonvelTimeout_0' value='15'>"),
            std::string::npos);
    }
    Option("TimerEnable", "");
    EXPECT_NE(Get()->find("class='tablecellunknown' type='text' size = '3' name='ZonvelTimeout_7' value=''>"),
              std::string::npos);
}

TEST_F(StatusFixture, PollPageShowsTheAddressAndReloads) {
    modules.address = 37;
    const std::string poll = page.PollPage();
    EXPECT_NE(poll.find("<small><font color='red'>37</font></small>"), std::string::npos);
    EXPECT_NE(poll.find("setTimeout('TriggerWDT()',1000);"), std::string::npos);
    EXPECT_NE(poll.find("<form NAME='WDTForm' METHOD='get' ACTION='\\poll'>"), std::string::npos);
}

TEST_F(StatusFixture, MessagesOfInterestTableByStatusMode) {
    interest.FilterDictionary.Add("acme.weather.garden~weather.report", "Weather;");
    auto record = std::make_shared<DeviceClass>();
    record->LastChange = QDateTime(QDate(2024, 6, 15), QTime(14, 5, 9));
    record->MessageList.Add("weather.temp", "21");
    interest.DeviceDictionary.Add("Weather", record);
    Option("ShowReceiveMessages", "True");
    Option("ShowStatus", "1");
    std::string text = *Get();
    EXPECT_NE(text.find("colspan=\"2\" align=\"Center\" >xAP Messages of Interest"), std::string::npos);
    EXPECT_NE(text.find(">Today 2:05:09 PM</td><td class=\"tablecellmisc\" colspan=\"1\" >Weather</td>"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("weather.temp"), std::string::npos);
    Option("ShowReceiveDetail", "True");
    Option("ShowStatus", "2");
    text = *Get();
    EXPECT_NE(text.find("colspan=\"5\" align=\"Center\" >xAP Messages of Interest"), std::string::npos);
    EXPECT_NE(text.find("name='Source1' value='acme.weather.garden'"), std::string::npos);
    EXPECT_NE(text.find("name='Class1' value='weather.report'"), std::string::npos);
    EXPECT_NE(text.find("name='FilterEvent1' value='1' >"), std::string::npos);
    EXPECT_NE(text.find("colspan=\"3\" align=\"Right\" >weather.temp</td>"), std::string::npos);
    EXPECT_NE(text.find("name='FilterTag0' value=''"), std::string::npos);
}

}  // namespace
}  // namespace zn
