/*
 * Drives the xap transport on two FakeUdpPorts and two hand-fired ManualTimers. winsock1 is the
 * socket bound first, during the port search, and winsock2 is bound on the chosen interface
 * address and carries every send. The tests cover the port search, the heartbeat text and its
 * timer, the one-time stop message, and the receive queue, which is filled by Arrive, drained by
 * GetMessage and announced by a callback when the receive timer fires. They also cover message
 * building, address choice, queue overflow and a broadcast name resolved once at Init.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "FakeUdpPort.h"
#include "ManualTimer.h"
#include "TempDir.h"
#include "process/Log.h"
#include "xap/xap.h"

namespace zn {

namespace {

// A transport on fake sockets and hand-fired timers.
struct Rig {
    // Raw pointers to the fakes are kept before ownership moves into xap; they stay valid while
    // form lives. HostAddresses is replaced by a fixed list so address choice does not depend on
    // the machine.
    Rig() {
        log.SetStderrCopy(false);
        auto w1 = std::make_unique<test::FakeUdpPort>();
        auto w2 = std::make_unique<test::FakeUdpPort>();
        auto rt = std::make_unique<ManualTimer>();
        auto ht = std::make_unique<ManualTimer>();
        winsock1 = w1.get();
        winsock2 = w2.get();
        receiveTimer = rt.get();
        hbeatTimer = ht.get();
        form = std::make_unique<xap>(log, std::move(w1), std::move(w2), std::move(rt), std::move(ht));
        form->HostAddresses = [] {
            return std::vector<std::string>{"192.168.1.20", "10.0.0.5", "127.0.0.1"};
        };
        form->SetXapSource("tvx.ZonvelNet.HOST");
        form->SetXapUID("FF000200");
    }
    Log log;
    test::FakeUdpPort* winsock1;
    test::FakeUdpPort* winsock2;
    ManualTimer* receiveTimer;
    ManualTimer* hbeatTimer;
    std::unique_ptr<xap> form;
};

struct CountingCallback : NewMessageCallback {
    void onMessage() override { ++calls; }
    int calls = 0;
};

const std::string kHbeatHead =
    "xap-hbeat\n{\nv=12\nhop=1\nuid=FF000200\nclass=xap-hbeat.alive\nsource=tvx.ZonvelNet.HOST\ninterval=";

}  // namespace

TEST(AddressFitsMask, OctetsMustBeBitSubsetsOfTheMask) {
    // Each address octet may set only bits its mask octet has. For example, 0 and 5 fit 1 and 255,
    // but 2 does not fit 1. A different octet count never fits.
    EXPECT_TRUE(AddressFitsMask("192.168.1.255", "192.168.1.20"));
    EXPECT_TRUE(AddressFitsMask("192.168.1.255", "192.168.0.5"));
    EXPECT_FALSE(AddressFitsMask("192.168.1.255", "192.168.2.5"));
    EXPECT_FALSE(AddressFitsMask("Default", "192.168.1.20"));
    EXPECT_FALSE(AddressFitsMask("192.168.1", "192.168.1.20"));
    EXPECT_FALSE(AddressFitsMask("192.168.1.255", "192.168.1.20.1"));
    EXPECT_TRUE(AddressFitsMask("127.0.0.2", "127.0.0.2"));
    EXPECT_FALSE(AddressFitsMask("127.0.0.2", "127.0.0.1"));
    // Non-numeric text counts as 0.
    EXPECT_TRUE(AddressFitsMask("255.255.255.255", "a.b.c.d"));
    EXPECT_FALSE(AddressFitsMask("x.255.255.255", "1.0.0.0"));
}

TEST(Transport, HeaderPrefixAndHeartbeatTextFollowIdentity) {
    Rig r;
    EXPECT_EQ(r.form->HeaderPrefix(), "xap-header\n{\nv=12\nhop=1\nuid=");
    EXPECT_EQ(r.form->HeartbeatText(), kHbeatHead);
    r.form->SetXapSource("a.b.c");
    EXPECT_NE(r.form->HeartbeatText().find("source=a.b.c\ninterval="), std::string::npos);
}

TEST(Transport, InitSearchesFromPort32768AndBindsTheInterfaceSocketOnTheSamePort) {
    Rig r;
    r.winsock1->takenPorts = {32768, 32769};
    r.form->SetInterfaceAddress("10.255.255.255");
    EXPECT_EQ(r.form->Init(), 32770);
    EXPECT_EQ(r.winsock1->bindTries.size(), 3u);
    EXPECT_EQ(r.winsock1->boundIp, "127.0.0.1");
    EXPECT_EQ(r.winsock2->boundIp, "10.0.0.5");
    EXPECT_EQ(r.winsock2->boundPort, 32770);
    EXPECT_EQ(r.form->XapPort(), 32770);
    EXPECT_EQ(r.form->HeartbeatTail(), "\nport=32770\n}\n");
    EXPECT_EQ(r.form->BroadcastTarget(), "255.255.255.255");
    EXPECT_EQ(r.winsock1->remotePort, 3639);
    EXPECT_EQ(r.winsock2->remotePort, 3639);
}

TEST(Transport, InitWithNoFreePortReturnsMinusOne) {
    Rig r;
    // All 200 ports from 32768 to 32967 are refused. Init gives up with -1, leaving XapPort one
    // past the last port tried and never binding winsock2.
    for (int p = 32768; p < 32968; ++p) r.winsock1->takenPorts.insert(p);
    EXPECT_EQ(r.form->Init(), -1);
    EXPECT_EQ(r.winsock1->bindTries.size(), 200u);
    EXPECT_EQ(r.form->XapPort(), 32968);
    EXPECT_TRUE(r.winsock2->bindTries.empty());
}

TEST(Transport, FailedInterfaceBindReturnsTheNegatedErrorAndKeepsTheTail) {
    Rig r;
    // The port search succeeds at 32768, but the interface bind fails. Init returns the error
    // negated and leaves the heartbeat tail empty.
    r.winsock2->takenPorts = {32768};
    r.winsock2->bindError = 10049;
    EXPECT_EQ(r.form->Init(), -10049);
    EXPECT_EQ(r.form->HeartbeatTail(), "");
    // "Default" never fits: the first address is taken.
    EXPECT_EQ(r.form->InterfaceIP(), "192.168.1.20");
}

TEST(Transport, BroadcastTargetDefaultInAnyCaseOrTheAddressGiven) {
    Rig r;
    // "DEFAULT" matches in any case. An address given instead becomes the host of every send on
    // winsock2.
    r.form->SetBroadcastAddress("DEFAULT");
    r.form->Init();
    EXPECT_EQ(r.form->BroadcastTarget(), "255.255.255.255");
    Rig q;
    q.form->SetBroadcastAddress("192.168.1.255");
    q.form->Init();
    q.form->SendRawXap("raw text");
    ASSERT_EQ(q.winsock2->sent.size(), 1u);
    EXPECT_EQ(q.winsock2->sent[0].host, "192.168.1.255");
    EXPECT_EQ(q.winsock2->sent[0].port, 3639);
    EXPECT_EQ(q.winsock2->sent[0].bytes, "raw text");
}

TEST(Transport, HeartbeatForIntervalsZeroThreeAndSixty) {
    Rig r;
    ASSERT_EQ(r.form->Init(), 32768);
    // Each call sends one heartbeat at once. 60 sets the timer to 60000 and the text to "600". 3
    // is raised to a 5000 timer with the text "50". 0 stops the timer and still sends once, with
    // "00".
    r.form->SendHeartbeat(60);
    EXPECT_EQ(r.hbeatTimer->Interval(), 60000);
    EXPECT_TRUE(r.hbeatTimer->Running());
    r.form->SendHeartbeat(3);
    EXPECT_EQ(r.hbeatTimer->Interval(), 5000);
    EXPECT_TRUE(r.hbeatTimer->Running());
    r.form->SendHeartbeat(0);
    EXPECT_FALSE(r.hbeatTimer->Running());
    ASSERT_EQ(r.winsock2->sent.size(), 3u);
    EXPECT_EQ(r.winsock2->sent[0].bytes, kHbeatHead + "600\nport=32768\n}\n");
    EXPECT_EQ(r.winsock2->sent[1].bytes, kHbeatHead + "50\nport=32768\n}\n");
    EXPECT_EQ(r.winsock2->sent[2].bytes, kHbeatHead + "00\nport=32768\n}\n");
    for (const auto& s : r.winsock2->sent) EXPECT_EQ(s.host, "255.255.255.255");
}

TEST(Transport, HeartbeatTimerSendsEveryTenthTick) {
    Rig r;
    r.form->Init();
    r.form->SendHeartbeat(60);
    r.winsock2->sent.clear();
    // After SendHeartbeat(60), nine fires send nothing and the tenth sends a heartbeat. Ten more
    // fires give exactly one more.
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(r.hbeatTimer->Fire());
    EXPECT_TRUE(r.winsock2->sent.empty());
    r.hbeatTimer->Fire();
    ASSERT_EQ(r.winsock2->sent.size(), 1u);
    EXPECT_NE(r.winsock2->sent[0].bytes.find("interval=600\n"), std::string::npos);
    for (int i = 0; i < 10; ++i) r.hbeatTimer->Fire();
    EXPECT_EQ(r.winsock2->sent.size(), 2u);
}

TEST(Transport, HeartbeatStopGoesOutOnceWithTheLastIntervalAndPort) {
    Rig r;
    r.form->SetBroadcastAddress("127.0.0.1");
    ASSERT_EQ(r.form->Init(), 32768);
    r.form->SendHeartbeat(60);
    r.form->SendHeartbeat(3);
    r.winsock2->sent.clear();
    // The stop message has class xap-hbeat.stop, goes to the broadcast address, and carries the
    // last interval text (50) and port. It stops the heartbeat timer. Further stops, including
    // after Unload, send nothing.
    r.form->SendHeartbeatStop();
    ASSERT_EQ(r.winsock2->sent.size(), 1u);
    EXPECT_EQ(r.winsock2->sent[0].bytes,
              "xap-hbeat\n{\nv=12\nhop=1\nuid=FF000200\nclass=xap-hbeat.stop\nsource=tvx.ZonvelNet.HOST\n"
              "interval=50\nport=32768\n}\n");
    EXPECT_EQ(r.winsock2->sent[0].host, "127.0.0.1");
    EXPECT_EQ(r.winsock2->sent[0].port, 3639);
    EXPECT_FALSE(r.hbeatTimer->Running());  // no heartbeat after it
    r.form->SendHeartbeatStop();
    r.form->Unload();
    r.form->SendHeartbeatStop();
    EXPECT_EQ(r.winsock2->sent.size(), 1u);
}

TEST(Transport, NoHeartbeatStopWithoutABoundAndAnnouncedPort) {
    struct Case {
        const char* what;
        std::set<int> takenLoopback, takenInterface;
        bool init, heartbeat;
    };
    std::set<int> all;
    for (int p = 32768; p < 32968; ++p) all.insert(p);
    // A stop goes out only after a port was bound on both sockets and a heartbeat was announced.
    // In these four cases it sends nothing beyond what was already sent.
    const Case cases[] = {
        {"never initialised", {}, {}, false, true},
        {"no free port", all, {}, true, true},
        {"the interface socket cannot bind", {}, {32768}, true, true},
        {"bound but no heartbeat sent", {}, {}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        r.winsock1->takenPorts = c.takenLoopback;
        r.winsock2->takenPorts = c.takenInterface;
        if (c.init) r.form->Init();
        if (c.heartbeat) r.form->SendHeartbeat(60);
        const std::size_t before = r.winsock2->sent.size();
        r.form->SendHeartbeatStop();
        EXPECT_EQ(r.winsock2->sent.size(), before);
    }
}

TEST(Transport, ReceivePathFiltersHeartbeatsQueuesAndCallsBackOnceAfterTheTimer) {
    Rig r;
    CountingCallback cb;
    r.form->RegisterNewMessageCallback(&cb);
    r.form->Init();
    EXPECT_EQ(r.form->GetMessage(), "");
    // A heartbeat is dropped while filtering is on, and it does not start the receive timer.
    r.winsock1->Arrive("xap-hbeat\n{\n}\n");
    EXPECT_EQ(r.form->QueuedCount(), 0u);
    EXPECT_FALSE(r.receiveTimer->Running());
    // The header check matches in any case. Both queued messages start a 50 ms receive timer, and
    // the callback runs only when it fires, once, stopping the timer. GetMessage returns the
    // messages in arrival order, then "".
    r.winsock1->Arrive("XAP-HEADER\n{\nclass=a\n}\n");
    r.winsock2->Arrive("xap-header\n{\nclass=b\n}\n");
    EXPECT_EQ(r.form->QueuedCount(), 2u);
    EXPECT_EQ(r.receiveTimer->Interval(), 50);
    EXPECT_TRUE(r.receiveTimer->Running());
    EXPECT_EQ(cb.calls, 0);
    EXPECT_TRUE(r.receiveTimer->Fire());
    EXPECT_EQ(cb.calls, 1);
    EXPECT_FALSE(r.receiveTimer->Running());
    EXPECT_EQ(r.form->GetMessage(), "XAP-HEADER\n{\nclass=a\n}\n");
    EXPECT_EQ(r.form->GetMessage(), "xap-header\n{\nclass=b\n}\n");
    EXPECT_EQ(r.form->GetMessage(), "");

    // With filtering off, a heartbeat is queued. A bare "xap-header\n" line is queued too, as the
    // two arrivals give a count of 2.
    r.form->SetFilterHeartbeats(false);
    r.winsock1->Arrive("xap-hbeat\n{\n}\n");
    r.winsock1->Arrive("xap-header\n");
    EXPECT_EQ(r.form->QueuedCount(), 2u);
}

TEST(Transport, SendXapBuildsSourceTargetUidAndItems) {
    Rig r;
    r.form->SetBroadcastAddress("127.0.0.1");
    r.form->Init();
    // Items are name\x01value pairs ended by \0. The 32-byte string ends in "junk", which has no
    // \x01 and does not appear in the sent text. "a.b" is joined to the source after a colon.
    r.form->SendXap("x.y.z", "xAPBSC.event", "output.state",
                    std::string("state\x01ON\0DisplayText\x01Zone 1\0junk", 32), "a.b", "", "");
    ASSERT_EQ(r.winsock2->sent.size(), 1u);
    EXPECT_EQ(r.winsock2->sent[0].host, "127.0.0.1");
    EXPECT_EQ(r.winsock2->sent[0].bytes,
              "xap-header\n{\nv=12\nhop=1\nuid=FF000200\nclass=xAPBSC.event\nsource=tvx.ZonvelNet.HOST:a.b\n"
              "target=x.y.z\n}\noutput.state\n{\nstate=ON\nDisplayText=Zone 1\n}\n");
    // An empty target leaves out the target line, so the target suffix is dropped. A uid given
    // here replaces the configured one.
    r.form->SendXap("", "c", "s", "", "", "FF000207", "ignored");
    EXPECT_EQ(r.winsock2->sent[1].bytes,
              "xap-header\n{\nv=12\nhop=1\nuid=FF000207\nclass=c\nsource=tvx.ZonvelNet.HOST\n}\ns\n{\n}\n");
    r.form->SendXap("x.y.z", "c", "s", "", "", "", "t.u");
    EXPECT_NE(r.winsock2->sent[2].bytes.find("\ntarget=x.y.z:t.u\n"), std::string::npos);
}

// GetIP returns the first address fitting the interface mask, else the first address. With no
// addresses it returns "" and writes a line naming GetIP to the error log.
TEST(Transport, GetIPPicksTheFirstFittingAddressElseTheFirstAndReportsNone) {
    test::TempDir dir;
    Rig r;
    r.form->SetInterfaceAddress("10.255.255.255");
    EXPECT_EQ(r.form->GetIP(), "10.0.0.5");
    r.form->SetInterfaceAddress("Default");
    EXPECT_EQ(r.form->GetIP(), "192.168.1.20");
    r.log.SetErrorLogFile((dir.path() / "err.txt").string());
    r.form->HostAddresses = [] { return std::vector<std::string>{}; };
    EXPECT_EQ(r.form->GetIP(), "");
    EXPECT_NE(dir.Read("err.txt").find("GetIP"), std::string::npos);
}

TEST(Transport, LocalAddressesListLoopbackLast) {
    const auto addresses = LocalIPv4Addresses();
    bool seenLoopback = false;
    for (const auto& a : addresses) {
        EXPECT_NE(a, "127.0.0.1");
        const bool loop = a.rfind("127.", 0) == 0;
        if (seenLoopback) {
            EXPECT_TRUE(loop) << a;
        }
        seenLoopback = seenLoopback || loop;
    }
}

TEST(Transport, UnloadDropsTheQueueStopsTimersAndClosesSockets) {
    Rig r;
    r.form->Init();
    r.form->SendHeartbeat(60);
    // The queued message and the running heartbeat timer must both be gone after Unload, and both
    // sockets closed.
    r.winsock1->Arrive("xap-header\n");
    r.form->Unload();
    EXPECT_EQ(r.form->QueuedCount(), 0u);
    EXPECT_FALSE(r.hbeatTimer->Running());
    EXPECT_FALSE(r.receiveTimer->Running());
    EXPECT_TRUE(r.winsock1->closed);
    EXPECT_TRUE(r.winsock2->closed);
}

TEST(Transport, FullReceiveQueueDropsTheOldestAndSaysSoOncePerEpisode) {
    test::TempDir dir;
    Rig r;
    r.log.SetErrorLogFile((dir.path() / "errors.txt").string());
    // The limit fits ten 100-byte messages at kEntryCost each. Of 25 arrivals, the oldest 15 are
    // dropped and 15 through 24 kept. The overflow is logged once, more arrivals in the same
    // episode add nothing, and after the queue drains an eleventh message starts a new episode
    // with a second line.
    r.form->ReceiveQueueLimit = 10 * (100 + xap::kEntryCost);
    r.form->Init();
    const auto message = [](int n) {
        std::string m = "xap-header\n" + std::to_string(n) + "\n";
        return m + std::string(100 - m.size(), 'x');
    };
    for (int n = 0; n < 25; ++n) r.winsock1->Arrive(message(n));
    EXPECT_EQ(r.form->QueuedCount(), 10u);
    EXPECT_EQ(r.form->GetMessage(), message(15));  // the newest ten are kept, in order
    const auto reports = [&] {
        const std::string log = dir.Read("errors.txt");
        return std::count(log.begin(), log.end(), '\n');
    };
    EXPECT_EQ(reports(), 1);
    EXPECT_NE(dir.Read("errors.txt").find("ProcessReceivedMessage"), std::string::npos);
    for (int n = 25; n < 30; ++n) r.winsock1->Arrive(message(n));
    EXPECT_EQ(reports(), 1);  // the same episode
    while (!r.form->GetMessage().empty()) {
    }
    for (int n = 0; n < 11; ++n) r.winsock1->Arrive(message(n));
    EXPECT_EQ(reports(), 2);
}

TEST(Transport, TakeInArrivedReadsWhatNoEventReportedAndCallsBackAtOnce) {
    Rig r;
    CountingCallback cb;
    r.form->RegisterNewMessageCallback(&cb);
    r.form->Init();
    // With nothing arrived, no callback runs.
    r.form->TakeInArrived();
    EXPECT_EQ(cb.calls, 0);  // nothing arrived: no call
    r.winsock1->Arrive("xap-header\n{\nclass=a\n}\n");
    r.winsock2->unread.push_back("xap-header\n{\nclass=b\n}\n");
    // Reads winsock2's unread datagram and calls back once at once, without waiting for the timer.
    // The receive timer, started by the earlier arrival, is stopped, and both messages stay
    // queued.
    r.form->TakeInArrived();
    EXPECT_EQ(cb.calls, 1);
    EXPECT_FALSE(r.receiveTimer->Running());
    EXPECT_EQ(r.form->QueuedCount(), 2u);  // the counting callback leaves them where the pump would take them
}

TEST(Transport, BroadcastHostNameIsResolvedOnceAtInit) {
    Rig r;
    int lookups = 0;
    // ResolveHost is replaced to count lookups. The name is looked up once at Init, and all seven
    // sends (one heartbeat, five messages, one raw) go to the resolved address while
    // BroadcastTarget keeps the name.
    r.form->ResolveHost = [&](const std::string& host) {
        ++lookups;
        return host == "xap-broadcast.lan" ? std::string("192.168.7.255") : std::string();
    };
    r.form->SetBroadcastAddress("xap-broadcast.lan");
    r.form->Init();
    r.form->SendHeartbeat(60);
    for (int i = 0; i < 5; ++i) r.form->SendXap("", "c", "s", "");
    r.form->SendRawXap("raw");
    EXPECT_EQ(lookups, 1);
    EXPECT_EQ(r.form->BroadcastTarget(), "xap-broadcast.lan");
    ASSERT_EQ(r.winsock2->sent.size(), 7u);
    for (const auto& sent : r.winsock2->sent) EXPECT_EQ(sent.host, "192.168.7.255");
    // ResolveIPv4 returns a dotted address unchanged and "" for an empty name.
    EXPECT_EQ(ResolveIPv4("10.1.2.255"), "10.1.2.255");
    EXPECT_EQ(ResolveIPv4(""), "");
}

}  // namespace zn
