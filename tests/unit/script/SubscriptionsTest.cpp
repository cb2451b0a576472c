// Script subscriptions: recording and removing them, which received messages they take, and handing the
// stored messages out to scripts with a bound on what waits unread.
#include <gtest/gtest.h>

#include "ScriptFixture.h"
#include "script/Application.h"
#include "script/ScriptSubscriptions.h"
#include "xap/XapMessage.h"

namespace zn {

namespace {

// Builds xAP text: a header with a fixed uid, an optional target line, and one block per name,
// each holding the same item line.
std::string Message(const std::string& cls, const std::string& source, const std::string& target,
                    const std::vector<std::string>& blocks, const std::string& item = "n=1") {
    std::string t = "xap-header\n{\nv=12\nhop=1\nuid=FF123400\nclass=" + cls + "\nsource=" + source + "\n";
    // The target line is left out when target is empty, which the test of a message without a
    // target relies on.
    if (!target.empty()) t += "target=" + target + "\n";
    t += "}\n";
    for (const auto& b : blocks) t += b + "\n{\n" + item + "\n}\n";
    return t;
}

// Records each message text passed on by the delivery path, standing in for the next receiver.
class Recorder final : public XapDispatcher {
  public:
    void Readmessage(const std::string& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

class SubscriptionTest : public test::ScriptFixture {
  protected:
    SubscriptionTest() {
        // Delivery passes every received text on to next, so the tests can count what went
        // through.
        app.Delivery().SetNext(&next);
        app.InitScriptControl();
    }
    std::string Eval(const std::string& expression) { return test::EvalIn(app.ScriptControl1(), expression); }
    bool Statement(const std::string& code) { return test::RunIn(app.ScriptControl1(), code); }
    // Feeds the text into the delivery path as a received message.
    void Receive(const std::string& text) { app.Delivery().Readmessage(text); }

    Recorder next;
    Application app{dir.str(), "/opt/zn", log};
};

}  // namespace

// Target, class, section and source are stored in lower case. A second selection equal after case
// folding returns the existing handle 1. "/srv/scripts/rain.txt" differs from the stored
// "/opt/zn/scripts/rain.txt", so it gets handle 2.
TEST_F(SubscriptionTest, SelectingTheSameSubscriptionAgainInAnyCaseKeepsOne) {
    EXPECT_EQ(Eval("SelectXapMessage(\"tvx.ZonvelNet.*\", \"Weather.Report\", \"Outside\", "
                   "\"acme.weather.roof\", \"rain.txt\")"),
              "1");
    EXPECT_EQ(Eval("SelectXapMessage(\"TVX.zonvelnet.*\", \"weather.report\", \"OUTSIDE\", "
                   "\"Acme.Weather.Roof\", \"Rain.TXT\")"),
              "1");
    EXPECT_EQ(Eval("SelectXapMessage(\"\", \"Weather.Report\", \"\", \"\", \"/srv/scripts/rain.txt\")"), "2");
    EXPECT_EQ(Eval("SelectXapMessage(\"\", \"Weather.Report\", \"\", \"\", \"other.txt\")"), "3");
    // Handle n is the subscription at position n-1, so handle 1 is At(0).
    ScriptSubscriptions& subs = app.Subscriptions();
    ASSERT_EQ(subs.Count(), 3u);
    const ScriptVBS& first = subs.At(0);
    EXPECT_EQ(first.Target, "tvx.zonvelnet.*");
    EXPECT_EQ(first.Schema, "weather.report");
    EXPECT_EQ(first.Section, "outside");
    EXPECT_EQ(first.Source, "acme.weather.roof");
    // A bare name is taken from the executable's Scripts folder; a full path stays as it is.
    EXPECT_EQ(first.Script, "/opt/zn/scripts/rain.txt");
    EXPECT_EQ(subs.At(1).Script, "/srv/scripts/rain.txt");
}

// DeSelect compares target, class, section and script with the stored lower-case form and full
// path. It ignores the source, and it treats "\" as "/".
TEST_F(SubscriptionTest, DeSelectWantsTheStoredFormAndIgnoresTheSource) {
    Eval("SelectXapMessage(\"\", \"Weather.Report\", \"Outside\", \"acme.weather.roof\", \"Rain.txt\")");
    Eval("SelectXapMessage(\"\", \"Other.Class\", \"\", \"\", \"rain.txt\")");
    Eval("DeSelectXapMessage(\"\", \"Weather.Report\", \"Outside\", \"acme.weather.roof\", \"Rain.txt\")");
    EXPECT_EQ(app.Subscriptions().Count(), 2u);  // compared exactly: mixed case and no path match nothing
    Eval(
        "DeSelectXapMessage(\"\", \"weather.report\", \"outside\", \"any.source.at.all\", "
        "\"/opt/zn/scripts/rain.txt\")");
    // This call matches despite its unrelated source, because the source plays no part.
    ASSERT_EQ(app.Subscriptions().Count(), 1u);
    EXPECT_EQ(app.Subscriptions().At(0).Schema, "other.class");
    Eval(
        "DeSelectXapMessage(\"\", \"other.class\", \"\", \"\", \"\\opt\\zn\\scripts\\rain.txt\")");  // "\" as
                                                                                                     // "/"
    EXPECT_EQ(app.Subscriptions().Count(), 0u);
}

// Handle 1 names a subscription with nothing stored. The other handles name no subscription, or
// are not numbers at all, such as "x", "", -1 and Null.
TEST_F(SubscriptionTest, GetXapMessageWithoutAStoredMessageOrWithABadHandleGivesNothing) {
    Eval("SelectXapMessage(\"\", \"Weather.Report\", \"\", \"\", \"rain.txt\")");
    for (const char* handle : {"\"1\"", "1", "\"0\"", "2", "\"x\"", "\"\"", "-1", "Null"})
        EXPECT_EQ(Eval(std::string("GetXapMessage(") + handle + ") Is Nothing"), "True") << handle;
}

// An empty wanted field matches anything, and matching ignores case. "*" matches one part, and ">"
// matches all the rest. For example, "acme.weather" has one part fewer than
// "acme.weather.roof:north" and fails, while "acme.>" matches.
TEST_F(SubscriptionTest, ReceivedMessagesAreMatchedByClassSourceTargetAndSection) {
    struct Case {
        const char* target;
        const char* cls;
        const char* section;
        const char* source;
        bool taken;
    };
    // The message: class Weather.Report from acme.weather.roof:north to tvx.ZonvelNet.HOST, blocks
    // "outside" and "output.state.1".
    const Case cases[] = {
        {"", "", "", "", true},
        {"", "weather.report", "", "", true},
        {"", "WEATHER.*", "", "", true},
        {"", "weather.reports", "", "", false},
        {"", "", "", "acme.weather.roof", true},  // no wanted sub-address: any
        {"", "", "", "acme.*.roof:NORTH", true},
        {"", "", "", "acme.weather.roof:south", false},
        {"", "", "", "acme.>", true},
        {"", "", "", "acme.weather", false},
        {"tvx.zonvelnet.*", "", "", "", true},
        {"tvx.zonvelnet.other", "", "", "", false},
        {"", "", "OUTSIDE", "", true},
        {"", "", "output.state.*", "", true},
        {"", "", "inside", "", false},
        {"tvx.>", "weather.report", "outside", "acme.weather.roof:north", true},
        {"tvx.>", "weather.report", "inside", "acme.weather.roof:north", false},
    };
    const std::string text = Message("Weather.Report", "acme.weather.roof:north", "tvx.ZonvelNet.HOST",
                                     {"outside", "output.state.1"});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + "|" + c.cls + "|" + c.section + "|" + c.source);
        // A fresh subscription list per case leaves only that case's subscription at At(0).
        ScriptSubscriptions subs;
        subs.SelectXapMessage(c.target, c.cls, c.section, c.source, "s");
        auto m = std::make_shared<XapMessage>();
        m->FromXap(text);
        // Deliver takes the message by shared pointer, so several subscriptions can hold one
        // parsed message.
        subs.Deliver(m);
        EXPECT_EQ(subs.At(0).MessageCount(), c.taken ? 1 : 0);
    }
    // A message without a target line has no target to match a wanted one.
    ScriptSubscriptions subs;
    subs.SelectXapMessage("tvx.>", "", "", "", "s");
    auto m = std::make_shared<XapMessage>();
    m->FromXap(Message("Weather.Report", "acme.weather.roof", "", {"outside"}));
    subs.Deliver(m);
    EXPECT_EQ(subs.At(0).MessageCount(), 0);
}

// a.txt matches by class and b.txt by section, while c.txt's class differs. The message is stored
// once for both, and is dropped when both have taken it.
TEST_F(SubscriptionTest, AMessageIsStoredOnceAndForgottenWhenEverySubscriptionHasTakenIt) {
    Eval("SelectXapMessage(\"\", \"Weather.Report\", \"\", \"\", \"a.txt\")");
    Eval("SelectXapMessage(\"\", \"\", \"outside\", \"\", \"b.txt\")");
    Eval("SelectXapMessage(\"\", \"Rain.Report\", \"\", \"\", \"c.txt\")");
    Receive(Message("Weather.Report", "acme.weather.roof", "", {"outside", "wind"}, "Temp= 21 C"));
    EXPECT_EQ(next.texts.size(), 1u);  // and on to the BSC endpoint
    EXPECT_EQ(app.Subscriptions().StoredMessages(), 1u);
    ASSERT_TRUE(Statement(
        "Dim first, second\nSet first = GetXapMessage(1)\nSet second = xap.GetXapMessage(\"2\")\n"));
    EXPECT_EQ(app.Subscriptions().StoredMessages(), 0u);
    // Both subscriptions hand out the same object.
    EXPECT_EQ(Eval("first Is second"), "True");
    EXPECT_EQ(Eval("GetXapMessage(1) Is Nothing"), "True");  // taken already
    EXPECT_EQ(Eval("GetXapMessage(3) Is Nothing"), "True");  // never matched
    struct Case {
        const char* expression;
        const char* result;
    };
    // With no target line, MsgTarget gives "Unknown". GetItem finds the section in any case and
    // returns the text after "=" with its leading blank. msgCollection holds the raw item lines,
    // is read by key or by position, and is empty for a block number past the last.
    const Case reads[] = {
        {"first.MsgClass", "Weather.Report"},
        {"first.MsgSource", "acme.weather.roof"},
        {"first.MsgTarget", "Unknown"},
        {"first.MsgUID", "FF123400"},
        {"first.GetItem(\"OUTSIDE\", \"temp\")", " 21 C"},
        {"first.GetItem(\"outside\", \"nope\")", "Unknown"},
        {"Join(first.MsgSection, \",\")", "outside,wind"},
        {"first.msgCollection(1).Count", "1"},
        {"first.msgCollection(1)(\"temp\")", "Temp= 21 C"},
        {"first.msgCollection(1)(1)", "Temp= 21 C"},
        {"first.msgCollection(5).Count", "0"},
        {"first.CompareClass(\"weather.REPORT\")", "True"},
        {"first.CompareSource(\"acme.*.roof\")", "True"},
        {"first.CompareTarget(\"Unknown\")", "True"},
        {"first.CompareAddress(\"a.b.c\", \"a.>\")", "True"},
    };
    for (const Case& r : reads) EXPECT_EQ(Eval(r.expression), r.result) << r.expression;
}

// Numbers the messages 1 to kMaxWaiting + 25. Only the newest kMaxWaiting wait, so the first one
// left is n=26.
TEST_F(SubscriptionTest, ASubscriptionNobodyReadsKeepsOnlyTheNewestMessages) {
    Eval("SelectXapMessage(\"\", \"Count.Up\", \"\", \"\", \"a.txt\")");
    const std::size_t total = ScriptSubscriptions::kMaxWaiting + 25;
    for (std::size_t i = 1; i <= total; ++i)
        Receive(Message("Count.Up", "acme.counter.one", "", {"count"}, "n=" + std::to_string(i)));
    EXPECT_EQ(app.Subscriptions().At(0).MessageCount(), static_cast<int>(ScriptSubscriptions::kMaxWaiting));
    EXPECT_EQ(app.Subscriptions().StoredMessages(), ScriptSubscriptions::kMaxWaiting);
    EXPECT_EQ(Eval("GetXapMessage(1).GetItem(\"count\", \"n\")"), "26");  // the oldest 25 are gone
    // Removing the subscription lets go of what waited for it.
    Eval("DeSelectXapMessage(\"\", \"count.up\", \"\", \"\", \"/opt/zn/scripts/a.txt\")");
    EXPECT_EQ(app.Subscriptions().StoredMessages(), 0u);
    // Every message was passed on, whether it was kept or dropped.
    EXPECT_EQ(next.texts.size(), total);
}

// With no subscription nothing is stored, and the message still goes on to next.
TEST_F(SubscriptionTest, WithoutSubscriptionsMessagesOnlyPassThrough) {
    Receive(Message("Weather.Report", "acme.weather.roof", "", {"outside"}));
    EXPECT_EQ(next.texts.size(), 1u);
    EXPECT_EQ(app.Subscriptions().StoredMessages(), 0u);
}

}  // namespace zn
