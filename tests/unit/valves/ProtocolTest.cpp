/*
 * These tests drive ZonvelProtocol over a FakeLink that records each command as hex. The test
 * feeds replies through ProcessCommData and fires the send timer by hand. Commands go through a
 * send queue with one command in flight; a reply is framed from three bytes and checked against
 * the command in flight before the next entry goes out. Each entry gets three transmissions,
 * shared between time-outs and wrong replies, before it is dropped. Status replies reach the
 * StatusReceiver, queued entries are merged, and the queue has a limit.
 */
#include "ManualTimer.h"
#include "ValveFixture.h"
#include "valves/ValveRegistry.h"
#include "valves/ZonvelProtocol.h"

namespace zn::test {

namespace {
// Each int is narrowed to a char, so 0xFF and 0x7F pass as raw bytes.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s.push_back(static_cast<char>(x));
    return s;
}

// The receiver records each (unit, status) pair handed to valve control and counts each release of
// the status timer.
class RecordingReceiver final : public StatusReceiver {
  public:
    void UpdateZonvelStatus(int unit, int status) override { updates.emplace_back(unit, status); }
    void ReleaseZonvelStatusTimer() override { ++releases; }
    std::vector<std::pair<int, int>> updates;
    int releases = 0;
};
}  // namespace

class Protocol : public ValveFixture {
  protected:
    // Units 5 and 2 are registered in that order, which is the order RequestZonvelStatus(0) polls
    // them. Only the receiver's address is taken here, so being declared after proto does no harm.
    Protocol() : reg(ini, log), proto(link, sendTimer, reg, echo, log) {
        proto.SetStatusReceiver(&receiver);
        sendTimer.OnTimer = [this] { proto.ZonvelSendTimeout(); };
        for (int unit : {5, 2}) reg.AddZonvelNetUnit(unit);
    }
    FakeLink link;
    ManualTimer sendTimer;
    ValveRegistry reg;
    ZonvelProtocol proto;
    RecordingReceiver receiver;
};

TEST_F(Protocol, CommandBytes) {
    // An on command is 40, the unit, then 0x30 + valve. An off command uses 0x40 + valve, and a
    // status request uses F0. All-off is the fixed 20 55 55.
    EXPECT_EQ(HexBytes(OnCommand(5, 3), " "), "40 05 33");
    EXPECT_EQ(HexBytes(OffCommand(5, 3), " "), "40 05 43");
    EXPECT_EQ(HexBytes(StatusCommand(255), " "), "40 FF F0");
    EXPECT_EQ(HexBytes(AllOffCommand(), " "), "20 55 55");
}

TEST_F(Protocol, EchoedCommandIsAcknowledgedAndTheNextGoesOut) {
    proto.ZonvelSend(OnCommand(5, 3));
    proto.ZonvelSend(StatusCommand(5));
    // One command in flight: the second waits for the first's reply.
    EXPECT_EQ(link.written, std::vector<std::string>{"40 05 33"});
    EXPECT_EQ(EchoCount("<Sent to ZonvelNet> 40 05 33"), 1);
    // Event code 2 is a receive. The echoed frame is acknowledged with its third byte, 0x33, and
    // the waiting status request goes out, so the queue holds just that request, now in flight.
    proto.ProcessCommData(Bytes({0x40, 0x05, 0x33}), 2);
    EXPECT_EQ(proto.LastAcknowledgedCommand, 0x33);
    EXPECT_EQ(link.written, (std::vector<std::string>{"40 05 33", "40 05 F0"}));
    EXPECT_EQ(proto.SendQueue.size(), 1u);
    EXPECT_NE(proto.ReceiveText().find("40, 05, 33"), std::string::npos);
}

TEST_F(Protocol, StatusReplyReachesValveControlAndAdvances) {
    proto.ZonvelSend(StatusCommand(5));
    // For a status request, the third byte of the reply is the status: 40 05 05 reports status 5
    // for unit 5. The queue then empties and the timer stops.
    proto.ProcessCommData(Bytes({0x40, 0x05, 0x05}), 2);
    EXPECT_EQ(receiver.updates, (std::vector<std::pair<int, int>>{{5, 5}}));
    EXPECT_EQ(receiver.releases, 1);
    EXPECT_EQ(proto.LastAcknowledgedCommand, kAckStatus);
    EXPECT_TRUE(proto.SendQueue.empty());
    EXPECT_FALSE(sendTimer.Running());
}

// Bytes build up across arrivals until three make a frame. A leading byte that cannot start a
// frame is discarded with an echo, and bytes past a frame stay in the buffer: five bytes leave
// two.
TEST_F(Protocol, FramingAcrossArrivalsStrayBytesAndLeftovers) {
    const struct {
        const char* name;
        std::vector<std::string> arrivals;
        int replies;
        int discarded;
        std::size_t kept;
    } cases[] = {
        {"two pieces", {Bytes({0x40, 0x05}), Bytes({0x33})}, 1, 0, 0},
        {"stray byte first", {Bytes({0x7F, 0x40, 0x05, 0x33})}, 1, 1, 0},
        {"five bytes", {Bytes({0x40, 0x05, 0x33, 0x40, 0x05})}, 1, 0, 2},
        {"byte by byte with garbage",
         {Bytes({0x00}), Bytes({0xFF}), Bytes({0x40}), Bytes({0x05}), Bytes({0x33})},
         1,
         2,
         0},
    };
    for (const auto& c : cases) {
        // Queue, buffer, timer and writes are reset so that each case starts with nothing in
        // flight.
        proto.SendQueue.clear();
        proto.ReceiveBuffer.clear();
        sendTimer.SetEnabled(false);
        link.written.clear();
        const int discardedBefore = EchoCount("Discarded Response ");
        proto.ZonvelSend(OnCommand(5, 3));
        proto.ZonvelSend(OffCommand(5, 3));
        for (const auto& a : c.arrivals) proto.ProcessCommData(a, 2);
        // A processed reply sends the next command.
        EXPECT_EQ(static_cast<int>(link.written.size()) - 1, c.replies) << c.name;
        EXPECT_EQ(EchoCount("Discarded Response ") - discardedBefore, c.discarded) << c.name;
        EXPECT_EQ(proto.ReceiveBuffer.size(), c.kept) << c.name;
    }
    EXPECT_EQ(EchoCount("Discarded Response 7F"), 1);
}

TEST_F(Protocol, OtherEventCodesAreShownButNotFramed) {
    proto.ZonvelSend(OnCommand(5, 3));
    // Any event code other than 2, 1001 for example, is shown but not framed: nothing is
    // acknowledged, and the command keeps waiting for its time-out.
    proto.ProcessCommData(Bytes({0x40, 0x05, 0x33}), 1001);
    EXPECT_TRUE(proto.ReceiveBuffer.empty());
    EXPECT_EQ(proto.LastAcknowledgedCommand, 0);
    EXPECT_TRUE(sendTimer.Running());
}

TEST_F(Protocol, UnansweredCommandIsSentThreeTimesThenDropped) {
    proto.ZonvelSend(OnCommand(5, 3));
    proto.ZonvelSend(StatusCommand(2));
    // Each time-out sends the command again, 500 ms apart as echoed. The third time-out drops it
    // instead and sends the next entry.
    EXPECT_TRUE(sendTimer.Fire());
    EXPECT_TRUE(sendTimer.Fire());
    EXPECT_EQ(link.written, (std::vector<std::string>{"40 05 33", "40 05 33", "40 05 33"}));
    EXPECT_TRUE(sendTimer.Fire());  // third time-out: dropped, the next entry goes out
    EXPECT_EQ(link.written.back(), "40 02 F0");
    EXPECT_EQ(link.written.size(), 4u);
    EXPECT_EQ(EchoCount("ZonvelNet Timeout of 500 milliseconds"), 3);
    EXPECT_EQ(sendTimer.Interval(), kReplyTimeoutMs);
    // A late reply to the dropped command is not taken for the status request.
    proto.ProcessCommData(Bytes({0x40, 0x05, 0x33}), 2);
    EXPECT_TRUE(receiver.updates.empty());
    EXPECT_TRUE(sendTimer.Running());
    for (int i = 0; i < 3; ++i) sendTimer.Fire();
    EXPECT_TRUE(proto.SendQueue.empty());
    EXPECT_FALSE(sendTimer.Running());
    // Three more time-outs drop the status request as well, which leaves the queue empty, the
    // timer stopped and no command remembered.
    EXPECT_TRUE(proto.LastCommand.empty());
}

// A reply answers the transmission in flight, never an identical command behind it that has not gone out.
TEST_F(Protocol, AReplyDoesNotTakeAnIdenticalCommandThatHasNotGoneOut) {
    proto.ZonvelSend(OnCommand(5, 3));
    // The first on command is already in flight, so the second is not merged into it and gets an
    // entry of its own.
    proto.ZonvelSend(OnCommand(5, 3));  // an entry of its own: the first has gone out
    ASSERT_EQ(proto.SendQueue.size(), 2u);
    // Removing the in-flight entry by hand leaves the reply with no transmission in the queue to
    // answer.
    proto.AdvanceSendQueue();  // the first leaves the queue while its reply is outstanding
    proto.ProcessCommData(Bytes({0x40, 0x05, 0x33}), 2);
    EXPECT_EQ(link.written, (std::vector<std::string>{"40 05 33", "40 05 33"}));
    ASSERT_EQ(proto.SendQueue.size(), 1u);
    EXPECT_EQ(proto.SendQueue.front().Count(), 2);
}

TEST_F(Protocol, WrongThirdByteRetransmitsAgainstTheSameBudget) {
    proto.ZonvelSend(OnCommand(5, 3));
    // A wrong third byte is echoed and retransmitted at once. Three wrong replies use up the three
    // transmissions, so the third reply drops the command without a fourth write.
    proto.ProcessCommData(Bytes({0x40, 0x05, 0x41}), 2);
    EXPECT_EQ(EchoCount("Expecting 33, Received 41"), 1);
    EXPECT_EQ(link.written, (std::vector<std::string>{"40 05 33", "40 05 33"}));
    proto.ProcessCommData(Bytes({0x40, 0x05, 0x41}), 2);
    EXPECT_EQ(link.written.size(), 3u);
    proto.ProcessCommData(Bytes({0x40, 0x05, 0x41}), 2);
    EXPECT_EQ(link.written.size(), 3u);  // three transmissions used: dropped
    EXPECT_TRUE(proto.SendQueue.empty());
}

// On the desktop every echo line lets events run. Inside the handling of a reply that would let another
// reply in before the first is dealt with: its lines ("Expecting", the time-out, the retransmission) are
// shown at once, and events run once, after the retransmission has gone out.
TEST_F(Protocol, EchoLinesOfAReplyLetEventsRunOnlyWhenItIsHandled) {
    std::vector<std::size_t> writtenAtYield;
    // Yield records how many commands had been written each time events were let run.
    echo.Yield = [&] { writtenAtYield.push_back(link.written.size()); };
    proto.ZonvelSend(OnCommand(5, 3));
    EXPECT_EQ(writtenAtYield, std::vector<std::size_t>{1});
    proto.ProcessCommData(Bytes({0x40, 0x05, 0x41}), 2);
    EXPECT_EQ(EchoCount("Expecting 33, Received 41"), 1);
    EXPECT_EQ(EchoCount("ZonvelNet Timeout of 500 milliseconds"), 1);
    EXPECT_EQ(EchoCount("<Sent to ZonvelNet> 40 05 33"), 2);
    // Handling the wrong reply echoes three lines but yields only once, after the retransmission
    // (write 2).
    EXPECT_EQ(writtenAtYield, (std::vector<std::size_t>{1, 2}));
}

TEST_F(Protocol, ReplyOfAnotherModuleKeepsTheCommandWaitingForItsTimeOut) {
    proto.ZonvelSend(StatusCommand(5));
    // The second byte names the module: 02 does not answer a request to 05, so nothing reaches
    // valve control.
    proto.ProcessCommData(Bytes({0x40, 0x02, 0x00}), 2);
    EXPECT_EQ(EchoCount("Expecting 05, Received 02"), 1);
    EXPECT_TRUE(receiver.updates.empty());
    // The queue does not stall: the time-out sends the request again.
    ASSERT_TRUE(sendTimer.Running());
    sendTimer.Fire();
    EXPECT_EQ(link.written, (std::vector<std::string>{"40 05 F0", "40 05 F0"}));
    // The matching reply after the resend reports status 1 for unit 5.
    proto.ProcessCommData(Bytes({0x40, 0x05, 0x01}), 2);
    EXPECT_EQ(receiver.updates, (std::vector<std::pair<int, int>>{{5, 1}}));
}

TEST_F(Protocol, AllOffIsNotAnsweredByAModuleReply) {
    proto.ZonvelSend(AllOffCommand());
    proto.ZonvelSend(StatusCommand(5));
    // All-off expects 20 as its first byte, so a module frame starting with 40 does not answer it.
    // After three time-outs, all-off is dropped and the status request goes out.
    proto.ProcessCommData(Bytes({0x40, 0x05, 0x00}), 2);
    EXPECT_EQ(EchoCount("Expecting 20, Received 40"), 1);
    for (int i = 0; i < 3; ++i) sendTimer.Fire();
    EXPECT_EQ(link.written.back(), "40 05 F0");
}

TEST_F(Protocol, ClosedPortKeepsNothing) {
    link.open = false;
    // With the link closed, a command is not even queued.
    proto.ZonvelSend(OnCommand(5, 3));
    EXPECT_TRUE(proto.SendQueue.empty());
    link.open = true;
    // An empty command is neither written nor timed.
    proto.ZonvelSend("");
    EXPECT_TRUE(link.written.empty());
    EXPECT_FALSE(sendTimer.Running());
}

TEST_F(Protocol, StatusReplyWithoutACommandIsIgnored) {
    // With no command in flight, a status reply is not passed on.
    proto.ProcessCommData(Bytes({0x40, 0x05, 0x05}), 2);
    EXPECT_TRUE(receiver.updates.empty());
}

TEST_F(Protocol, RequestZonvelStatusPollsEveryModuleOrOnePosition) {
    reg.AddZonvelNetUnit(7);
    // Position 0 polls every registered module in registration order (5, 2, 7). With no replies,
    // each request goes out three times.
    proto.RequestZonvelStatus(0);
    for (int i = 0; i < 9; ++i) sendTimer.Fire();  // nobody answers
    EXPECT_EQ(link.written,
              (std::vector<std::string>{"40 05 F0", "40 05 F0", "40 05 F0", "40 02 F0", "40 02 F0",
                                        "40 02 F0", "40 07 F0", "40 07 F0", "40 07 F0"}));
    link.written.clear();
    proto.RequestZonvelStatus(8);  // position 8 is NET:2:1
    proto.RequestZonvelStatus(9);  // NET:2:2 is not a module's first valve
    // Out-of-range positions send nothing.
    proto.RequestZonvelStatus(500);
    EXPECT_EQ(link.written, std::vector<std::string>{"40 02 F0"});
}

TEST_F(Protocol, PacedRequestPollsTheGivenModuleEveryIntervalCalls) {
    // With the default interval of 0, paced requests never poll.
    proto.RequestZonvelStatusPaced(5);
    EXPECT_TRUE(link.written.empty());  // interval 0: no polling
    proto.SetStatusInterval(3);
    // Six calls at interval 3 leave one request written so far. After the reply to it, three more
    // calls bring the written count to two.
    for (int i = 0; i < 6; ++i) proto.RequestZonvelStatusPaced(2);
    // The replies are handled so that each request goes out at once.
    EXPECT_EQ(link.written, std::vector<std::string>{"40 02 F0"});
    proto.ProcessCommData(Bytes({0x40, 0x02, 0x00}), 2);
    for (int i = 0; i < 3; ++i) proto.RequestZonvelStatusPaced(2);
    EXPECT_EQ(link.written.size(), 2u);
}

namespace {
std::vector<std::string> QueueHex(const ZonvelProtocol& p) {
    std::vector<std::string> out;
    // The entries come out in queue order, so the command in flight is first.
    for (const Queue& q : p.SendQueue) out.push_back(HexBytes(q.data(), " "));
    return out;
}
}  // namespace

TEST_F(Protocol, LaterEntriesReplaceWaitingWorkTheyMakePointless) {
    using V = std::vector<std::string>;
    const std::string S5 = StatusCommand(5);
    struct Case {
        const char* what;
        std::vector<std::string> queued;  // after the command in flight, 40 05 31
        std::string added;
        V expected;  // the whole queue afterwards, the command in flight first
    };
    // The merge rules: a newer command for the same valve of a module replaces the waiting one. A
    // status request is dropped if one already waits after every command of that module. Entries
    // of other modules and other valves are left alone. Nothing merges past an all-off, all-off
    // itself is never merged, and the entry in flight is never touched.
    const Case cases[] = {
        {"a newer command for a valve replaces the waiting one",
         {OnCommand(5, 3), S5},
         OffCommand(5, 3),
         {"40 05 31", "40 05 43", "40 05 F0"}},
        {"the command in flight is never replaced", {}, OffCommand(5, 1), {"40 05 31", "40 05 41"}},
        {"a status request waiting after every command of the module is enough",
         {OnCommand(5, 3), S5},
         S5,
         {"40 05 31", "40 05 33", "40 05 F0"}},
        {"a command after the waiting status request needs its own",
         {S5, OnCommand(5, 3)},
         S5,
         {"40 05 31", "40 05 F0", "40 05 33", "40 05 F0"}},
        {"other modules' entries are passed over",
         {S5, OnCommand(2, 3), OffCommand(2, 4)},
         S5,
         {"40 05 31", "40 05 F0", "40 02 33", "40 02 44"}},
        {"other valves of the module are kept",
         {OnCommand(5, 3)},
         OnCommand(5, 4),
         {"40 05 31", "40 05 33", "40 05 34"}},
        {"nothing passes an all-off",
         {OffCommand(5, 3), AllOffCommand()},
         OnCommand(5, 3),
         {"40 05 31", "40 05 43", "20 55 55", "40 05 33"}},
        {"a status request after an all-off is needed",
         {S5, AllOffCommand()},
         S5,
         {"40 05 31", "40 05 F0", "20 55 55", "40 05 F0"}},
        {"the all-off itself is queued every time",
         {AllOffCommand()},
         AllOffCommand(),
         {"40 05 31", "20 55 55", "20 55 55"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        proto.SendQueue.clear();
        sendTimer.SetEnabled(false);
        // 40 05 31 goes out at once and stays in flight, so the cases below only change entries
        // waiting behind it.
        proto.ZonvelSend(OnCommand(5, 1));
        for (const std::string& q : c.queued) proto.ZonvelSend(q);
        proto.ZonvelSend(c.added);
        EXPECT_EQ(QueueHex(proto), c.expected);
    }
}

TEST_F(Protocol, HealthyModuleWaitsBehindAFewEntriesHoweverManyCommandsASilentModuleGot) {
    reg.AddZonvelNetUnit(3);
    // Valve control's pattern: each command followed by a status request; module 3 never answers.
    for (int i = 0; i < 30; ++i) {
        // Commands alternate on and off over valves 1..8 of module 3, each followed by a status
        // request for 3.
        proto.ZonvelSend(i % 2 ? OffCommand(3, 1 + i % 8) : OnCommand(3, 1 + i % 8));
        proto.ZonvelSend(StatusCommand(3));
    }
    proto.ZonvelSend(OnCommand(2, 1));
    // Without merging 60 entries would stand before it (90 s of line time); now at most the command in
    // flight and its status request, then one command and one status request per valve.
    const std::size_t before = proto.SendQueue.size() - 1;
    EXPECT_LE(before, 2u + 2u * 8u);
    int fires = 0;
    while (link.written.back() != "40 02 31" && fires < 1000) {
        sendTimer.Fire();
        ++fires;
    }
    EXPECT_EQ(link.written.back(), "40 02 31");
    // Each entry ahead uses three time-outs before it is dropped, so the module 2 command goes out
    // after exactly 3 * before fires.
    EXPECT_EQ(fires, 3 * static_cast<int>(before));
}

TEST_F(Protocol, FullSendQueueDropsNewCommandsAndSaysSoOncePerEpisode) {
    // All-off is never merged, so it fills the queue. The 50 beyond the limit are dropped, with a
    // single log line.
    for (std::size_t i = 0; i < kSendQueueLimit + 50; ++i) proto.ZonvelSend(AllOffCommand());
    EXPECT_EQ(proto.SendQueue.size(), kSendQueueLimit);
    EXPECT_EQ(LogCount("commands wait for the line; new ones are dropped"), 1);
    while (!proto.SendQueue.empty()) proto.AdvanceSendQueue();
    for (std::size_t i = 0; i < kSendQueueLimit + 1; ++i) proto.ZonvelSend(AllOffCommand());
    EXPECT_EQ(LogCount("commands wait for the line; new ones are dropped"), 2);
}

}  // namespace zn::test
