/*
 * Tests XapGlobal's UID rule, its sending, its holding of messages sent before xAP is ready, and
 * the debug log's route onto xAP, along with MessagePump's draining of received text. GlobalRig
 * builds an xap form over two fake UDP ports and two manual timers. It keeps a raw pointer to the
 * second port so each test can read back the datagrams sent and parse them with XapMessage. Sends
 * made while XapReady is false are held in PendingXapMessages and go out, in order, ahead of the
 * next send made after readiness. Recorder and Thrower stand in for the dispatcher that
 * MessagePump feeds from the form's queue.
 */
#include <gtest/gtest.h>

#include "FakeUdpPort.h"
#include "ManualTimer.h"
#include "process/Log.h"
#include "xap/MessagePump.h"
#include "xap/XapGlobal.h"
#include "xap/XapMessage.h"
#include "xap/xap.h"

namespace zn {

namespace {

struct GlobalRig {
    GlobalRig() {
        log.SetStderrCopy(false);
        // The raw pointer is taken before the port is moved into the form; it stays valid only
        // while form owns the port.
        auto w2 = std::make_unique<test::FakeUdpPort>();
        winsock2 = w2.get();
        form = std::make_unique<xap>(log, std::make_unique<test::FakeUdpPort>(), std::move(w2),
                                     std::make_unique<ManualTimer>(), std::make_unique<ManualTimer>());
        // A fixed host address list keeps the form's behaviour independent of the machine's own
        // interfaces.
        form->HostAddresses = [] { return std::vector<std::string>{"127.0.0.2"}; };
        form->SetXapSource("tvx.ZonvelNet.HOST");
        // This is the base UID that EffectiveUID combines with a per-message sub-UID, as when "0B"
        // is stored as "FF00020B" below.
        form->SetXapUID("FF000200");
        form->SetBroadcastAddress("127.0.0.1");
        global = std::make_unique<XapGlobal>(*form, log);
    }
    // Each recorded datagram is parsed back; a heartbeat parses too, but its header fields read
    // "Unknown".
    std::vector<XapMessage> Sent() const {
        std::vector<XapMessage> out;
        for (const auto& s : winsock2->sent) {
            XapMessage m;
            m.FromXap(s.bytes);
            out.push_back(m);
        }
        return out;
    }
    // Members are built in declaration order and destroyed in reverse, so global and form, which
    // both take log, go before log does.
    Log log;
    test::FakeUdpPort* winsock2;
    std::unique_ptr<xap> form;
    std::unique_ptr<XapGlobal> global;
};

// Records each dispatched text, then runs nested, so a test can act from inside a dispatch.
struct Recorder : XapDispatcher {
    void Readmessage(const std::string& text) override {
        texts.push_back(text);
        if (nested) nested();
    }
    std::vector<std::string> texts;
    std::function<void()> nested;
};

}  // namespace

// An empty sub-UID gives the base. Two characters replace the base's last two ("0A" on "FF000200"
// gives "FF00020A"). An eight-character UID and a three-character one are both returned as given.
TEST(XapGlobal, UidRule) {
    EXPECT_EQ(EffectiveUID("", "FF000200"), "FF000200");
    EXPECT_EQ(EffectiveUID("0A", "FF000200"), "FF00020A");
    EXPECT_EQ(EffectiveUID("0A", "AB12CD00"), "AB12CD0A");
    EXPECT_EQ(EffectiveUID("FF000207", "FF000200"), "FF000207");
    EXPECT_EQ(EffectiveUID("ABC", "FF000200"), "ABC");
}

TEST(XapGlobal, SendsWithTheUidSetting) {
    GlobalRig r;
    r.form->Init();
    r.global->XapReady = true;
    // UidSetting, when set, replaces the form's UID as the base: "0A" then yields "AB12CD0A" and
    // an empty sub-UID yields "AB12CD00".
    r.global->UidSetting = [] { return std::string("AB12CD00"); };
    r.global->SendXap("", "c", "s",
                      "a\x01"
                      "1",
                      "", "0A", "");
    r.global->SendXap("", "c", "s",
                      "a\x01"
                      "1",
                      "", "", "");
    auto sent = r.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].MsgUID(), "AB12CD0A");
    EXPECT_EQ(sent[1].MsgUID(), "AB12CD00");
}

TEST(XapGlobal, HeldMessagesGoOutInOrderRightBeforeTheFirstAfterReady) {
    GlobalRig r;
    r.global->SendXap("", "c", "s",
                      "n\x01"
                      "1",
                      "", "0B", "");
    r.global->SendXap("x.y.z", "c", "s",
                      "n\x01"
                      "2",
                      "sub", "", "tsub");
    r.global->SendXap("", "c", "s",
                      "n\x01"
                      "3");
    EXPECT_TRUE(r.winsock2->sent.empty());
    ASSERT_EQ(r.global->PendingXapMessages.size(), 3u);
    EXPECT_EQ(r.global->PendingXapMessages[0].MsgUID, "FF00020B");  // the effective UID is stored
    EXPECT_EQ(r.global->PendingXapMessages[1].MsgTargetSubAddress, "tsub");

    ASSERT_EQ(r.form->Init(), 32768);
    r.form->SendHeartbeat(60);
    r.global->XapReady = true;
    // Setting XapReady sends nothing by itself. The held messages are flushed inside the next
    // SendXap, so the count becomes 1 heartbeat + 3 held + 1 new = 5.
    EXPECT_EQ(r.winsock2->sent.size(), 1u);  // only the heartbeat: held messages wait for the next send
    r.global->SendXap("", "c", "s",
                      "n\x01"
                      "4");
    auto sent = r.Sent();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0].MsgClass(), "Unknown");  // the heartbeat is not an xap-header message
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(sent[static_cast<std::size_t>(i)].GetItem("s", "n"), std::to_string(i));
    EXPECT_EQ(sent[1].MsgUID(), "FF00020B");
    // The target sub-address is joined to the target with ":", and the fifth argument is joined to
    // the source the same way.
    EXPECT_EQ(sent[2].MsgTarget(), "x.y.z:tsub");
    EXPECT_EQ(sent[2].MsgSource(), "tvx.ZonvelNet.HOST:sub");
    EXPECT_TRUE(r.global->PendingXapMessages.empty());
}

// The sink turns each log entry into a Homeseer.Event send. The entry written before Init is held
// and goes out first once a send follows readiness. Its block holds three items, Time first, and
// block and item names are looked up ignoring case.
TEST(XapGlobal, DebugLogEntriesGoOutAsHomeseerEvents) {
    GlobalRig r;
    r.log.SetXapSink([&](const std::string& items) {
        r.global->SendXap("", "Homeseer.Event", "Event.Log", items, "", "", "");
    });
    r.log.WriteDebugLog("xaptvxZonvelNet", "before binding");
    r.form->Init();
    r.global->XapReady = true;
    r.log.WriteDebugLog("xaptvxZonvelNet", "Using xAP port  32768");
    auto sent = r.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].MsgClass(), "Homeseer.Event");
    EXPECT_EQ(sent[0].GetItem("Event.Log", "Data"), "before binding");
    EXPECT_EQ(sent[1].GetItem("event.log", "type"), "xaptvxZonvelNet");
    EXPECT_EQ(sent[1].GetItem("event.log", "Data"), "Using xAP port  32768");
    EXPECT_EQ(sent[1].msgCollection(0).size(), 3u);
    EXPECT_EQ(sent[1].msgCollection(0)[0].rfind("Time=", 0), 0u);
}

// Two arrivals start the receive timer, and firing it drains the queue. The nested onMessage call
// returns at once because the pump is already running, and "three", queued during a dispatch, is
// picked up by that running loop in order.
TEST(MessagePump, DrainsTheQueueInOrderAndANestedCallReturnsAtOnce) {
    GlobalRig r;
    Recorder rec;
    MessagePump pump(*r.form, r.log);
    pump.SetDispatcher(&rec);
    r.form->RegisterNewMessageCallback(&pump);
    r.form->SetFilterHeartbeats(false);
    r.form->DataArrival("one");
    r.form->DataArrival("two");
    int nestedCalls = 0;
    rec.nested = [&] {
        // A handler that dispatches events may re-enter onMessage; new arrivals join the running loop.
        if (nestedCalls++ == 0) {
            r.form->DataArrival("three");
            pump.onMessage();
        }
    };
    ASSERT_TRUE(r.form->ReceiveTimer().Running());
    static_cast<ManualTimer&>(r.form->ReceiveTimer()).Fire();
    EXPECT_EQ(rec.texts, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_FALSE(pump.Busy());
}

TEST(MessagePump, AFailingDispatchIsLoggedAndTheLoopGoesOn) {
    GlobalRig r;
    std::vector<std::string> logged;
    r.log.SetXapSink([&](const std::string& items) { logged.push_back(items); });
    struct Thrower : XapDispatcher {
        void Readmessage(const std::string& text) override {
            seen.push_back(text);
            if (text == "bad") throw std::runtime_error("boom");
        }
        std::vector<std::string> seen;
    } thrower;
    MessagePump pump(*r.form, r.log);
    pump.SetDispatcher(&thrower);
    r.form->SetFilterHeartbeats(false);
    r.form->DataArrival("bad");
    r.form->DataArrival("good");
    pump.onMessage();
    EXPECT_EQ(thrower.seen, (std::vector<std::string>{"bad", "good"}));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("Main OnMessage Line 0 boom"), std::string::npos);
}

}  // namespace zn

namespace zn {

// Sending kMaxPending + 5 messages drops the five oldest (items 0 to 4), so the front holds item 5
// and the back holds item n - 1.
TEST(XapGlobal, HeldMessagesAreCappedKeepingTheNewest) {
    GlobalRig r;
    const std::size_t n = XapGlobal::kMaxPending + 5;
    for (std::size_t i = 0; i < n; ++i) r.global->SendXap("", "c", "s", "n\x01" + std::to_string(i));
    ASSERT_EQ(r.global->PendingXapMessages.size(), XapGlobal::kMaxPending);
    EXPECT_EQ(r.global->PendingXapMessages.front().MsgData,
              "n\x01"
              "5");
    EXPECT_EQ(r.global->PendingXapMessages.back().MsgData, "n\x01" + std::to_string(n - 1));
}

}  // namespace zn
