/*
 * Drives BscEndpoint through BscFixture and checks what the fixture recorded: valve switches, unit
 * polls and the messages handed to SendXap. Input comes as message texts built with XapText and
 * passed to Readmessage, or as direct SendXapBSC calls. Only the first query reply goes out at
 * once; the others wait in BscQueue and leave one per bscTimer tick, so tests fire the ManualTimer
 * by hand to drain them. One test swaps SendXap for a real xap transport on fake UDP ports to
 * compare the exact bytes sent. Others cover hex IDs, target patterns, clamped module numbers,
 * echo, role and time messages, and text that must be dropped.
 */
#include "BscFixture.h"
#include "ManualTimer.h"
#include "xap/FakeUdpPort.h"
#include "xap/xap.h"

namespace zn {

using test::XapText;
using V = std::vector<std::string>;

// FromHex accepts exactly two hex digits in either case and returns -1 for anything else: empty
// text, one or three digits, a blank or a sign. BuildBscPattern reads only the text after ':' and
// lowercases it into three fields. Without a ':' it gives no pattern, and empty text or '>' make
// every field '*'.
TEST(BscEndpoint, FromHexAndThePattern) {
    EXPECT_EQ(FromHex("0A"), 10);
    EXPECT_EQ(FromHex("0a"), 10);
    EXPECT_EQ(FromHex("ff"), 255);
    for (const char* bad : {"", "A", "0AB", "0G", "G0", " A", "-1"}) EXPECT_EQ(FromHex(bad), -1) << bad;
    EXPECT_FALSE(BuildBscPattern("tvx.ZonvelNet.HOST").has_value());
    EXPECT_EQ(*BuildBscPattern("a.b.c:"), (BscPattern{"*", "*", "*"}));
    EXPECT_EQ(*BuildBscPattern("a.b.c:>"), (BscPattern{"*", "*", "*"}));
    // '>' ends the pattern, so every field after it stays '*' even though ".x" follows.
    EXPECT_EQ(*BuildBscPattern("a.b.c:Garden.>.x"), (BscPattern{"garden", "*", "*"}));
    // Only the first three dotted parts count, so "extra" is dropped.
    EXPECT_EQ(*BuildBscPattern("a.b.c:*.ZonvelNet___01_V03.zonvelnet.extra"),
              (BscPattern{"*", "zonvelnet___01_v03", "zonvelnet"}));
}

// Target and State are matched without regard to case. Toggle of valve 0A, which the fixture
// stores with third field 1 and which replies ON, switches it off. ID=* switches every valve the
// sub-address pattern matches, including valves not in use: garden.* takes both Garden and GARDEN,
// giving 10 and 11. Numbered blocks are read from output.state.1 upwards.
TEST(BscEndpoint, CommandsSwitchValvesByIdOrPattern) {
    struct Case {
        const char* target;
        // Each block is a name with its "name=value" lines, in message order.
        std::vector<std::pair<std::string, std::vector<std::string>>> blocks;
        // Switches in the order made, each written as the uid in decimal plus '+' for on or '-'
        // for off; FromHex turns ID=0A into 10.
        V expected;
    } cases[] = {
        {"tvx.ZonvelNet.HOST:>", {{"output.state", {"ID=0A", "State=ON"}}}, {"10+"}},
        {"tvx.ZonvelNet.HOST:>", {{"output.state", {"ID=0a", "State=on"}}}, {"10+"}},
        {"tvx.ZonvelNet.HOST:>", {{"output.state", {"ID=0A", "State=toggle"}}}, {"10-"}},
        {"TVX.zonvelnet.host:>", {{"output.state", {"ID=0A", "State=OFF"}}}, {"10-"}},
        {"tvx.*.host:x",
         {{"output.state", {"ID=0A", "State=ON"}}},
         {"10+"}},  // the pattern is not used with an ID
        {"tvx.ZonvelNet.HOST", {{"output.state", {"ID=0A", "State=ON"}}}, {}},  // no sub-address
        {"tvx.ZonvelNet.OTHER:>", {{"output.state", {"ID=0A", "State=ON"}}}, {}},
        {"tvx.ZonvelNet.HOST:>", {{"output.state", {"ID=0G", "State=ON"}}}, {}},
        {"tvx.ZonvelNet.HOST:>", {{"output.state", {"ID=A", "State=ON"}}}, {}},
        {"tvx.ZonvelNet.HOST:>", {{"output.state", {"ID=7F", "State=ON"}}}, {}},  // no such valve
        {"tvx.ZonvelNet.HOST:garden.*", {{"output.state", {"ID=*", "State=ON"}}}, {"10+", "11+"}},
        {"tvx.ZonvelNet.HOST:*.zonvelnet___01_v03", {{"output.state", {"ID=*", "State=ON"}}}, {"3+"}},
        {"tvx.ZonvelNet.HOST:>", {{"output.state", {"ID=*", "State=off"}}}, {"1-", "2-", "3-", "10-", "11-"}},
        {"tvx.ZonvelNet.HOST:>",
         {{"output.state.1", {"ID=01", "State=ON"}}, {"output.state.2", {"ID=02", "State=OFF"}}},
         {"1+", "2-"}},
        {"tvx.ZonvelNet.HOST:>",
         {{"output.state.1", {"ID=01", "State=ON"}}, {"output.state", {"ID=03", "State=ON"}}},
         {"3+"}},  // the unnumbered block wins
        {"tvx.ZonvelNet.HOST:>",
         {{"output.state.1", {"ID=01", "State=ON"}},
          {"output.state.2", {"State=ON"}},
          {"output.state.3", {"ID=03"}}},
         {"1+"}},  // a block without ID ends the walk
        {"tvx.ZonvelNet.HOST:>",
         {{"output.state.1", {"ID=01"}},
          {"output.state.2", {"ID=01"}},
          {"output.state.3", {"ID=01"}},
          {"output.state.4", {"ID=01"}},
          {"output.state.5", {"ID=01"}},
          {"output.state.6", {"ID=02"}}},
         {"1-", "1-", "1-", "1-", "1-"}},  // the sixth block is never read
    };
    for (const auto& c : cases) {
        // A fresh fixture for each case, so switches from one case never show in the next.
        test::BscFixture f;
        f.endpoint.Readmessage(XapText("xAPBSC.cmd", c.target, c.blocks));
        EXPECT_EQ(f.switched, c.expected) << c.target << " " << c.blocks[0].second[0];
    }
    test::BscFixture f;
    // XapText leaves out the target line when the target is empty.
    f.endpoint.Readmessage(XapText("xAPBSC.cmd", "", {{"output.state", {"ID=0A", "State=ON"}}}));
    EXPECT_TRUE(f.switched.empty()) << "an untargeted command is ignored";
}

// The ">" pattern matches every valve, but only the three whose fourth field is True reply: 02 and
// 03 of unit 1 and 0A of unit 2. Each of the two units is polled once. A reply's sub-address is
// the lowercased location, unit and valve text.
TEST(BscEndpoint, QueryRepliesArePacedAndEachUnitIsPolledOnce) {
    test::BscFixture f;
    f.endpoint.Readmessage(XapText("xAPBSC.query", "tvx.ZonvelNet.HOST:>", {{"request", {}}}));
    EXPECT_EQ(f.polled, (std::vector<int>{1, 2}));
    ASSERT_EQ(f.sent.size(), 1u);  // the first reply at once
    EXPECT_TRUE(f.bscTimer.Running());
    // Paced replies leave one per tick of this interval.
    EXPECT_EQ(f.bscTimer.Interval(), 200);
    const xapQueuedMessage& first = f.sent[0];
    EXPECT_EQ(first.MsgClass, "xAPBSC.Info");
    EXPECT_EQ(first.MsgSection, "output.state.1");
    // Info replies carry no target, whatever source asked.
    EXPECT_EQ(first.MsgTarget, "");
    EXPECT_EQ(first.MsgSubAddress, "lawn.zonvelnet___01_v02.zonvelnet");
    // The UID keeps the base's first six digits and ends in the valve's code, here 02.
    EXPECT_EQ(first.MsgUID, "FF000202");
    EXPECT_EQ(test::ItemLines(first.MsgData), (V{"state=ON", "DisplayText=on"}));
    // The replies for 03 and 0A wait.
    ASSERT_EQ(f.endpoint.BscQueue.size(), 2u);
    // Each tick sends the next waiting reply in queue order: 03, then 0A.
    f.bscTimer.Fire();
    f.bscTimer.Fire();
    ASSERT_EQ(f.sent.size(), 3u);
    EXPECT_EQ(f.sent[1].MsgSubAddress, "lawn.zonvelnet___01_v03.zonvelnet");
    EXPECT_EQ(test::ItemLines(f.sent[1].MsgData), (V{"state=OFF", "DisplayText=off"}));
    EXPECT_EQ(f.sent[2].MsgUID, "FF00020A");
    EXPECT_TRUE(f.bscTimer.Running());
    f.bscTimer.Fire();  // the tick after the last reply stops the timer
    EXPECT_FALSE(f.bscTimer.Running());
    EXPECT_EQ(f.sent.size(), 3u);

    test::BscFixture g;
    g.endpoint.Readmessage(XapText("xAPBSC.query", "", {{"request", {}}}));
    // A target without ':' gives no BscPattern, as in the first test, so no valve can match.
    g.endpoint.Readmessage(XapText("xAPBSC.query", "tvx.ZonvelNet.HOST", {{"request", {}}}));
    EXPECT_TRUE(g.sent.empty()) << "untargeted queries and queries without a sub-address are ignored";
}

TEST(BscEndpoint, OneDatagramNeverFansOut) {
    // A 60 KB command that repeats one key 15,000 times, and a query with 5,000 blocks of one name: each
    // acts as the same message without the repeats would, sends nothing on the debug log, and leaves one
    // line in the error log.
    std::string command = XapText("xAPBSC.cmd", "tvx.ZonvelNet.HOST:>", {});  // the header; blocks follow
    // The block is written by hand because XapText takes whole blocks; its 15,000 "a=1" lines
    // after ID and State push the text past 60 KB.
    command += "output.state\n{\nID=0A\nState=on\n";
    for (int i = 0; i < 15000; ++i) command += "a=1\n";
    command += "}\n";
    // 5,000 copies of the same empty "request" block.
    std::vector<std::pair<std::string, std::vector<std::string>>> blocks(5000, {"request", {}});
    const std::string query = XapText("xAPBSC.query", "tvx.ZonvelNet.HOST:>", blocks);
    ASSERT_GE(command.size(), 60000u);

    // Each text runs on a fresh fixture whose error log is a file in its temporary directory.
    for (const std::string* text : {static_cast<const std::string*>(&command), &query}) {
        test::BscFixture f;
        f.log.SetErrorLogFile((f.dir.path() / "errors.txt").string());
        f.endpoint.Readmessage(*text);
        // gtest builds the streamed message only when the check fails, so logged[0] is read only
        // when logged has an entry.
        EXPECT_TRUE(f.logged.empty()) << f.logged.size() << " debug-log messages, the first: " << f.logged[0];
        const std::string errors = f.dir.Read("errors.txt");
        // The first CRLF being the file's last two characters means the file holds exactly one
        // line.
        EXPECT_EQ(errors.find("\r\n"), errors.size() - 2) << "one error-log line: " << errors.substr(0, 300);
        if (text == &command) {
            EXPECT_EQ(f.switched, V{"10+"});
            EXPECT_TRUE(f.sent.empty());
            // 15,000 copies of "a" leave 14,999 repeats after the first.
            EXPECT_NE(errors.find("(14999 repeated names)"), std::string::npos) << errors;
        } else {
            // The replies of one query: three valves in use, the first at once, two paced.
            EXPECT_EQ(f.polled, (std::vector<int>{1, 2}));
            EXPECT_EQ(f.sent.size(), 1u);
            EXPECT_EQ(f.endpoint.BscQueue.size(), 2u);
            // Of 5,000 request blocks, one is read and 4,999 are counted as repeats.
            EXPECT_NE(errors.find("(4999 repeated names)"), std::string::npos) << errors;
        }
    }
}

// BscQueue holds at most one reply per valve. The first query sends 02 at once and queues 03 and
// 0A; the second queues 02 behind them, and the other 998 add nothing.
TEST(BscEndpoint, QueriesNeverQueueAValveTwiceAndAWaitingReplyTakesTheNewerState) {
    test::BscFixture f;
    const std::string query = XapText("xAPBSC.query", "tvx.ZonvelNet.HOST:>", {{"request", {}}});
    for (int i = 0; i < 1000; ++i) f.endpoint.Readmessage(query);
    // Three valves in use: the first reply went out at once, one reply per valve waits.
    ASSERT_EQ(f.sent.size(), 1u);
    ASSERT_EQ(f.endpoint.BscQueue.size(), 3u);
    // Valve 03 changes while its reply waits; that reply must go out with state ON and the new
    // text, not the state it had when queued.
    f.registry.ByCode("03")->SetDeviceStatus(kStatusOn);
    f.registry.ByCode("03")->DeviceString = "now on";
    f.endpoint.Readmessage(query);
    // The new query finds all three valves already waiting and adds none.
    ASSERT_EQ(f.endpoint.BscQueue.size(), 3u);
    // Fires until Fire returns false, sending every waiting reply.
    while (f.bscTimer.Fire()) {
    }
    // One reply sent at once plus three paced.
    ASSERT_EQ(f.sent.size(), 4u);
    // Queue order stays the order the valves were first queued in.
    EXPECT_EQ(f.sent[1].MsgSubAddress, "lawn.zonvelnet___01_v03.zonvelnet");
    EXPECT_EQ(test::ItemLines(f.sent[1].MsgData), (V{"state=ON", "DisplayText=now on"}));
    EXPECT_EQ(f.sent[2].MsgUID, "FF00020A");
    EXPECT_EQ(f.sent[3].MsgSubAddress, "lawn.zonvelnet___01_v02.zonvelnet");
    // Drained, the endpoint queues the same valves again.
    f.endpoint.Readmessage(query);
    f.endpoint.Readmessage(query);
    EXPECT_EQ(f.sent.size(), 5u);
    EXPECT_EQ(f.endpoint.BscQueue.size(), 3u);
}

// The ini key holds module numbers far outside any integer range. They must be clamped to bounded
// values rather than overflow. The polled and switched numbers show that unit and valve come from
// the key, not from the value's first field.
TEST(BscEndpoint, HugeModuleNumbersOfAHandEditedFileAreClampedNotOverflowed) {
    test::BscFixture f;
    f.registry.SetIniSectionValue("NET:-1e300:99999999999999999999", "1~00~0~True~False~~False~~~Far");
    f.endpoint.Readmessage(XapText("xAPBSC.query", "tvx.ZonvelNet.HOST:far.>", {{"request", {}}}));
    f.endpoint.Readmessage(
        XapText("xAPBSC.cmd", "tvx.ZonvelNet.HOST:far.>", {{"output.state", {"ID=*", "State=on"}}}));
    EXPECT_EQ(f.polled, std::vector<int>{-1000000});  // valve control and the protocol refuse such numbers
    EXPECT_EQ(f.switched, V{"-7000008+"});
    // One Info reply for the one valve in use under "far"; the command adds no message.
    EXPECT_EQ(f.sent.size(), 1u);
}

// Events use the class spelled xapBSC.Event, keep the sub-address in its stored case and write the
// state key as State, unlike Info replies.
TEST(BscEndpoint, EventsCarryTheStateWordAndTheValveAddress) {
    test::BscFixture f;
    // Status 17 goes out as the word FAIL.
    f.registry.ByCode("0A")->SetDeviceStatus(17);
    f.endpoint.SendXapBSC("0A");
    f.endpoint.SendXapBSC("7F");  // no such valve: nothing
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(f.sent[0].MsgClass, "xapBSC.Event");
    EXPECT_EQ(f.sent[0].MsgSubAddress, "Garden.ZonvelNet___02_V02.ZonvelNet");
    EXPECT_EQ(f.sent[0].MsgUID, "FF00020A");
    EXPECT_EQ(test::ItemLines(f.sent[0].MsgData), (V{"State=FAIL", "DisplayText=shown"}));
    // With a new UidBase the UID is its first six digits, AB1234, followed by the valve code 0A.
    f.endpoint.UidBase = "AB1234FF";
    // An empty location is sent as Unknown.
    f.registry.ByCode("0A")->Location.clear();
    f.endpoint.SendXapBSC("0A");
    EXPECT_EQ(f.sent[1].MsgUID, "AB12340A");
    EXPECT_EQ(f.sent[1].MsgSubAddress, "Unknown.ZonvelNet___02_V02.ZonvelNet");
}

// The block name comes from StateBlockSetting and defaults to output.state.1 when the setting is
// unset; the loop checks the unset case and both names.
TEST(BscEndpoint, InfoAndEventBytesCarryTheStateInTheBlockTheSettingNames) {
    const char* const unset = nullptr;
    for (const char* setting : {unset, "output.state.1", "output.state"}) {
        const std::string block = setting ? setting : "output.state.1";
        SCOPED_TRACE(block);
        test::BscFixture f;
        // The lambda copies the pointer to a string literal, so it stays valid after this loop
        // turn.
        if (setting) f.endpoint.StateBlockSetting = [setting] { return std::string(setting); };
        // The transport makes the bytes, on a fake socket.
        auto port = std::make_unique<test::FakeUdpPort>();
        test::FakeUdpPort& wire = *port;
        // The port passed second is the one whose frames are checked; the ManualTimers are never
        // fired here.
        xap form(f.log, std::make_unique<test::FakeUdpPort>(), std::move(port),
                 std::make_unique<ManualTimer>(), std::make_unique<ManualTimer>());
        form.HostAddresses = [] { return std::vector<std::string>{"127.0.0.2"}; };
        form.SetXapSource("tvx.ZonvelNet.HOST");
        form.SetXapUID("FF000200");
        form.SetBroadcastAddress("127.0.0.1");
        ASSERT_EQ(form.Init(), 32768);
        // Hands every field to the transport, so xap builds the message bytes instead of the
        // fixture recording the struct.
        f.endpoint.SendXap = [&form](const xapQueuedMessage& m) {
            form.SendXap(m.MsgTarget, m.MsgClass, m.MsgSection, m.MsgData, m.MsgSubAddress, m.MsgUID,
                         m.MsgTargetSubAddress);
        };
        // garden.> matches the Garden and GARDEN valves, but only 0A is in use, so one Info reply
        // goes out at once.
        f.endpoint.Readmessage(XapText("xAPBSC.query", "tvx.ZonvelNet.HOST:garden.>", {{"request", {}}}));
        f.endpoint.SendXapBSC("0A");
        ASSERT_EQ(wire.sent.size(), 2u);
        // Both frames carry hop=1 and a UID ending in 0A, and the source joins XapSource and
        // sub-address with ':'. Info lowercases the sub-address and writes "state"; the event
        // keeps the stored case and writes "State".
        EXPECT_EQ(wire.sent[0].bytes,
                  "xap-header\n{\nv=12\nhop=1\nuid=FF00020A\nclass=xAPBSC.Info\n"
                  "source=tvx.ZonvelNet.HOST:garden.zonvelnet___02_v02.zonvelnet\n}\n" +
                      block + "\n{\nstate=ON\nDisplayText=shown\n}\n");
        EXPECT_EQ(wire.sent[1].bytes,
                  "xap-header\n{\nv=12\nhop=1\nuid=FF00020A\nclass=xapBSC.Event\n"
                  "source=tvx.ZonvelNet.HOST:Garden.ZonvelNet___02_V02.ZonvelNet\n}\n" +
                      block + "\n{\nState=ON\nDisplayText=shown\n}\n");
    }
}

// An Echo reply goes to the asking source and returns the query text lowercased.
TEST(BscEndpoint, EchoTimeAndRole) {
    test::BscFixture f;
    // The last argument sets the message's source.
    f.endpoint.Readmessage(XapText("WDT.Echo", "", {{"Echo.Query", {"Query=Hello"}}}, "acme.pinger.box"));
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(f.sent[0].MsgTarget, "acme.pinger.box");
    EXPECT_EQ(f.sent[0].MsgClass, "WDT.Echo");
    EXPECT_EQ(f.sent[0].MsgSection, "Echo.Response");
    EXPECT_EQ(test::ItemLines(f.sent[0].MsgData), V{"Response=hello"});
    // A query without a Query item, one under another block name and one targeted at another host
    // are all left unanswered.
    f.endpoint.Readmessage(XapText("WDT.Echo", "", {{"Echo.Query", {"Other=1"}}}));
    f.endpoint.Readmessage(XapText("WDT.Echo", "", {{"Something", {"Query=1"}}}));
    f.endpoint.Readmessage(XapText("WDT.Echo", "acme.other.box", {{"Echo.Query", {"Query=x"}}}));
    EXPECT_EQ(f.sent.size(), 1u);

    // Role queries for Any and for APPLICATION are answered, with class, block and item names
    // matched without regard to case; a query for device is not.
    f.endpoint.Readmessage(XapText("Homeseer.Role", "", {{"Role.Query", {"Role=Any"}}}));
    f.endpoint.Readmessage(XapText("homeseer.role", "", {{"role.query", {"role=APPLICATION"}}}));
    f.endpoint.Readmessage(XapText("Homeseer.Role", "", {{"Role.Query", {"Role=device"}}}));
    ASSERT_EQ(f.sent.size(), 3u);
    EXPECT_EQ(f.sent[1].MsgClass, "Homeseer.Role");
    EXPECT_EQ(f.sent[1].MsgSection, "Role.Notification");
    // Path is the fixture's ExePath.
    EXPECT_EQ(test::ItemLines(f.sent[1].MsgData),
              (V{"Role=UPB", "Path=/opt/zn/xaptvxZonvelNet", "Form=EchoWindow"}));

    // Time.Today stores the sunrise and sunset texts on the endpoint.
    f.endpoint.Readmessage(XapText("Time.Today", "", {{"Time.Today", {"Sunrise=06:12", "Sunset=18:40"}}}));
    EXPECT_EQ(f.endpoint.Sunrise, "06:12");
    EXPECT_EQ(f.endpoint.Sunset, "18:40");
    // A message without Sunset resets it to Unknown.
    f.endpoint.Readmessage(XapText("Time.Today", "", {{"Time.Today", {"Sunrise=07:00"}}}));
    EXPECT_EQ(f.endpoint.Sunset, "Unknown");
}

// Empty text, text without a header block, a bare header line, item lines holding no name or
// value, and a run of 1,000 braces: none may switch a valve or send.
TEST(BscEndpoint, HostileTextIsDroppedQuietly) {
    test::BscFixture f;
    for (const std::string& t :
         {std::string(), std::string("garbage"), std::string("xap-header\n"),
          std::string("xap-header\n{\nclass=xAPBSC.cmd\ntarget=tvx.ZonvelNet.HOST:>\n}\n"
                      "output.state\n{\nID\n=\n}"),
          std::string(1000, '}')}) {
        // All texts share one fixture, so any stray effect would add up.
        f.endpoint.Readmessage(t);
    }
    EXPECT_TRUE(f.switched.empty());
    EXPECT_TRUE(f.sent.empty());
}

}  // namespace zn
