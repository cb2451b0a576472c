/*
 * Checks MessagesOfInterest, which stores the items of messages whose source and class match a
 * filter into a device record for the filter's tag. A filter maps "source~class" to a value whose
 * first ';' field is the tag. A match stores nothing unless Declare has added a record for that
 * tag. Otherwise it replaces the record's keys and values and advances a sequence shared by all
 * tags. When the value's second field is non-empty, it also passes the tag to QueueScript.
 * Messages come parsed through Parse into Record, or as raw text through the endpoint's
 * Readmessage, and the last tests save and reload the dictionaries through IniCache.
 */
#include "BscFixture.h"
#include "ini/Settings.h"
#include "process/DateTexts.h"
#include "xap/XapMessage.h"

namespace zn {

using test::XapText;
using V = std::vector<std::string>;

namespace {
XapMessage Parse(const std::string& text) {
    XapMessage m;
    m.FromXap(text);
    return m;
}

// Record stores only for tags with a DeviceDictionary entry, so tests declare their tags first.
void Declare(test::BscFixture& f, const std::string& tag) {
    f.interest.DeviceDictionary.Add(tag, std::make_shared<DeviceClass>());
}
}  // namespace

// The message's whole source, sub-address included, and its whole class must equal the filter's,
// ignoring case. Sequence stays 0 until a stored message makes it 1.
TEST(MessagesOfInterest, MatchesSourceAndClassExactlyIgnoringCase) {
    test::BscFixture f;
    f.interest.FilterDictionary.Add("tvx.Other.HOST~Weather.Report", "weather;");
    Declare(f, "weather");
    const auto weather = [](const std::string& source, const std::string& cls) {
        return Parse(XapText(cls, "", {{"weather", {"Temp=20"}}}, source));
    };
    f.interest.Record(weather("tvx.Other.HOST:sensor1", "Weather.Report"));
    f.interest.Record(weather("tvx.Other.HOST", "Weather.Reports"));
    f.interest.Record(weather("tvx.*.HOST", "Weather.Report"));  // no wildcards
    EXPECT_EQ(f.interest.DeviceDictionary.Get("weather")->Sequence, 0);
    f.interest.Record(weather("TVX.other.host", "weather.report"));
    EXPECT_EQ(f.interest.DeviceDictionary.Get("weather")->Sequence, 1);
}

// A key is the block name and item name joined by '.', kept as written, blanks included; lookups
// ignore case. A value is everything after the first '='. A line without '=' is dropped, and
// "Text=" stores an empty value.
TEST(MessagesOfInterest, StoresEveryItemAndReplacesThePreviousContent) {
    test::BscFixture f;
    f.interest.FilterDictionary.Add("acme.sender.box~Weather.Report", "weather;run");
    Declare(f, "weather");
    std::vector<std::string> queued;
    f.interest.QueueScript = [&](const std::string& tag) { queued.push_back(tag); };
    f.interest.Record(
        Parse(XapText("Weather.Report", "",
                      {{"Weather", {"Temp=20", " Wind =a=b"}}, {"forecast", {"Text=", "noequals"}}})));
    auto rec = f.interest.DeviceDictionary.Get("weather");
    EXPECT_EQ(rec->MessageKeyList, (V{"weather.Temp", "weather. Wind ", "forecast.Text"}));
    EXPECT_EQ(rec->MessageList.Get("WEATHER.temp"), "20");
    EXPECT_EQ(rec->MessageList.Get("weather. wind "), "a=b");
    EXPECT_EQ(rec->MessageList.Get("forecast.text", "missing"), "");
    EXPECT_EQ(queued, V{"weather"});
    // A second message replaces the keys and values instead of adding to them.
    f.interest.Record(Parse(XapText("Weather.Report", "", {{"rain", {"mm=3"}}})));
    EXPECT_EQ(rec->MessageKeyList, V{"rain.mm"});  // nothing merged
    EXPECT_EQ(rec->MessageList.Count(), 1u);
    EXPECT_EQ(rec->Sequence, 2);
}

TEST(MessagesOfInterest, AMessageWithoutFinalLineFeedStoresTheSameAsWithOne) {
    // Some BSC libraries end every message with its last "}" and no line feed, and hubs relay them so.
    struct Case {
        const char* what;
        const char* lineEnd;  // between lines
        std::string tail;     // after the last "}"
        V keys;               // stored with and without the final line end
        int sequence;         // after both
    };
    const std::vector<Case> cases = {
        {"LF lines", "\n", "", {"input.state.State", "input.state.Text", "output.state.State"}, 2},
        // Header values keep their CR, so the message matches no filter, and no line is exactly "}".
        {"CR LF lines", "\r\n", "", {}, 0},
        // Neither "}" NUL nor "}" and blanks end a block; the last block is left out either way.
        {"a NUL after the last \"}\"",
         "\n",
         std::string(1, '\0'),
         {"input.state.State", "input.state.Text"},
         2},
        {"blanks after the last \"}\"", "\n", "  ", {"input.state.State", "input.state.Text"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::BscFixture f;
        f.log.SetErrorLogFile((f.dir.path() / "errors.txt").string());
        f.interest.FilterDictionary.Add("acme.bsc.box:lamp~xAPBSC.event", "lamp;");
        Declare(f, "lamp");
        const auto record = f.interest.DeviceDictionary.Get("lamp");
        std::string body;
        // Lines are joined with lineEnd and get no line end after the last one; the tail follows
        // the last '}'.
        for (const char* line : {"xap-header", "{", "v=12", "hop=1", "uid=FF123401", "class=xAPBSC.event",
                                 "source=acme.bsc.box:lamp", "}", "input.state", "{", "State=on", "Text=hall",
                                 "}", "output.state", "{", "State=off", "}"})
            body.append(body.empty() ? "" : c.lineEnd).append(line);
        body += c.tail;
        std::vector<std::pair<V, V>> stored;  // keys and values, without and with the final line end
        // Both texts pass through the endpoint's Readmessage, and the record's keys and values are
        // captured after each.
        for (const std::string& text : {body, body + c.lineEnd}) {
            f.endpoint.Readmessage(text);
            V values;
            for (const std::string& key : record->MessageKeyList)
                values.push_back(record->MessageList.Get(key));
            stored.emplace_back(record->MessageKeyList, values);
        }
        // Sequence counts both texts, or stays 0 where nothing matches.
        EXPECT_EQ(record->Sequence, c.sequence);
        EXPECT_EQ(stored[0].first, c.keys);
        EXPECT_EQ(stored[0], stored[1]);
        // None of these forms may write an error line or a debug-log message.
        EXPECT_EQ(f.dir.Read("errors.txt"), "");
        EXPECT_TRUE(f.logged.empty());
    }
}

// All tags share one sequence: messages for one, two and one again give one 3 and two 2. The
// message for the undeclared tag nobody does not advance it.
TEST(MessagesOfInterest, SequenceRunsAcrossTagsAndUndeclaredTagsStoreNothing) {
    test::BscFixture f;
    f.interest.FilterDictionary.Add("a.b.c~x.y", "one");
    f.interest.FilterDictionary.Add("a.b.d~x.y", "two;event");
    f.interest.FilterDictionary.Add("a.b.e~x.y", "nobody;event");
    Declare(f, "one");
    Declare(f, "two");
    int queued = 0;
    f.interest.QueueScript = [&](const std::string&) { ++queued; };
    for (const char* source : {"a.b.c", "a.b.d", "a.b.e", "a.b.c"})
        f.interest.Record(Parse(XapText("x.y", "", {{"blk", {"v=1"}}}, source)));
    EXPECT_EQ(f.interest.DeviceDictionary.Get("one")->Sequence, 3);
    EXPECT_EQ(f.interest.DeviceDictionary.Get("two")->Sequence, 2);
    EXPECT_FALSE(f.interest.DeviceDictionary.Exists("nobody"));
    EXPECT_EQ(queued, 1);  // a filter whose tag has no record does not tell the script
}

// Block names compare without regard to case; BLK repeats blk and is skipped whole, while the
// block after it is still read.
TEST(MessagesOfInterest, ARepeatedBlockNameKeepsTheFirstBlock) {
    test::BscFixture f;
    f.interest.FilterDictionary.Add("a.b.c~x.y", "t");
    Declare(f, "t");
    f.interest.Record(
        Parse(XapText("x.y", "", {{"blk", {"v=1"}}, {"BLK", {"v=2"}}, {"other", {"w=3"}}}, "a.b.c")));
    const auto rec = f.interest.DeviceDictionary.Get("t");
    EXPECT_EQ(rec->MessageKeyList, (V{"blk.v", "other.w"}));
    EXPECT_EQ(rec->MessageList.Get("blk.v"), "1");
    EXPECT_EQ(rec->MessageList.Get("other.w"), "3");
}

// A thousand colliding keys keep their first values and produce a single debug-log line that
// carries the count.
TEST(MessagesOfInterest, KeysThatRepeatAcrossBlocksAreReportedOnceAMessage) {
    // Block "a.b" with item "k" and block "a" with item "b.k" both give the key "a.b.k".
    test::BscFixture f;
    f.interest.FilterDictionary.Add("a.b.c~x.y", "t");
    Declare(f, "t");
    std::vector<std::string> first, second;
    for (int i = 0; i < 1000; ++i) {
        first.push_back("k" + std::to_string(i) + "=1");
        second.push_back("b.k" + std::to_string(i) + "=2");
    }
    f.interest.Record(Parse(XapText("x.y", "", {{"a.b", first}, {"a", second}}, "a.b.c")));
    const auto rec = f.interest.DeviceDictionary.Get("t");
    EXPECT_EQ(rec->MessageKeyList.size(), 1000u);
    EXPECT_EQ(rec->MessageList.Get("a.b.k999"), "1");  // the first stays
    ASSERT_EQ(f.logged.size(), 1u);
    EXPECT_EQ(f.logged[0],
              "Readmessage Line 0 This key is already associated with an element of this collection (1000 "
              "repeated keys)");
}

// The received filter value is saved in quotes and loads without them, and its key is looked up
// ignoring case. An unreadable date loads as the fallback LastChange the test expects, and the
// saved key K1 loads lowercased.
TEST(MessagesOfInterest, SavedTagsComeBackAfterARestart) {
    test::BscFixture f;
    f.ini.SaveIniSetting(kReceivedSection, "a.b.c~x.y", "\"t;ev\"", kZonvelIni);
    f.ini.SaveIniSetting(kDevicesSection, "old", "garbage date;K1", kZonvelIni);
    f.ini.SaveIniSetting(kDeviceMessagesSection, "old.k1", "v1", kZonvelIni);
    f.ini.FlushIniCache();
    f.interest.InitFilterDictionary();
    EXPECT_EQ(f.interest.FilterDictionary.Get("A.B.C~X.Y"), "t;ev");
    f.interest.InitDeviceDictionary();
    auto old = f.interest.DeviceDictionary.Get("old");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->LastChange, QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
    EXPECT_EQ(old->MessageKeyList, V{"k1"});

    Declare(f, "t");
    // Keys are saved lowercased and in the order received, so zeta stays ahead of alpha.
    f.interest.Record(Parse(XapText("x.y", "", {{"Blk", {"Zeta=9", "Alpha=a=b", "Empty="}}}, "a.b.c")));
    const QDateTime when = f.interest.DeviceDictionary.Get("t")->LastChange;
    f.interest.SaveDeviceDictionary();

    // A second IniCache on the same directory reads what was saved, as after a restart.
    IniCache ini2(f.dir.path(), f.log);
    MessagesOfInterest back(ini2, f.log);
    back.InitDeviceDictionary();
    auto t = back.DeviceDictionary.Get("t");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->MessageKeyList, (V{"blk.zeta", "blk.alpha", "blk.empty"}));
    EXPECT_EQ(t->MessageList.Get("blk.zeta"), "9");
    EXPECT_EQ(t->MessageList.Get("blk.alpha"), "a=b");  // a value holding "=" comes back whole
    EXPECT_EQ(t->MessageList.Get("blk.empty", "x"), "");
    // Compared through the general date format, so only the precision that format keeps must
    // survive saving.
    EXPECT_EQ(FormatGeneralDate(t->LastChange), FormatGeneralDate(when));
    EXPECT_EQ(back.DeviceDictionary.Keys(), (V{"old", "t"}));
}

// Saving with no device records removes the Devices and DeviceMessages sections. It keeps other
// sections such as ZONVELNET, written with CRLF lines.
TEST(MessagesOfInterest, SavingAnEmptyDictionaryClearsTheSections) {
    test::BscFixture f;
    f.ini.SaveIniSetting(kDevicesSection, "gone", "1/1/2020;k", kZonvelIni);
    f.ini.SaveIniSetting(kDeviceMessagesSection, "gone.k", "v", kZonvelIni);
    f.ini.SaveIniSetting("ZONVELNET", "ServerPort", "8016", kZonvelIni);
    f.ini.FlushIniCache();
    f.interest.SaveDeviceDictionary();
    f.ini.FlushIniCache();
    EXPECT_EQ(f.dir.Read(kZonvelIni), "[ZONVELNET]\r\nServerPort=8016\r\n");
}

}  // namespace zn
