// xAP over real sockets, inside a private network namespace (tests/netns-run): the gateway's port
// search and heartbeat, xap-hub relaying tools/xap to the gateway and the debug log back to tools/xap.
#include <gtest/gtest.h>

#include <QProcess>
#include <QUdpSocket>
#include <cstdlib>
#include <memory>

#include "TempDir.h"
#include "gateway/Gateway.h"
#include "process/Wait.h"
#include "xap/XapMessage.h"

namespace zn {

namespace {

// Tool binaries come from the ZN_BIN folder, or from the relative "bin" when ZN_BIN is unset.
std::string Bin(const std::string& name) {
    const char* bin = std::getenv("ZN_BIN");
    return std::string(bin ? bin : "bin") + "/" + name;
}

// An application folder whose tvxXap.ini keeps every send on loopback.
struct AppDir {
    AppDir() {
        dir.Write("Config/tvxXap.ini",
                  "[Interface]\r\nInterfaceAddress=127.0.0.2\r\nBroadcastAddress=127.0.0.1\r\n");
    }
    GatewayOptions Options() const {
        GatewayOptions o;
        o.appDir = dir.str();
        o.quietLog = true;
        return o;
    }
    test::TempDir dir;
};

// A UDP socket on a fixed port that collects datagrams.
struct UdpListener {
    explicit UdpListener(int port, const char* address = "127.0.0.1") {
        // DontShareAddress makes the bind fail when another socket already holds the port; the
        // failure is reported with the port number.
        EXPECT_TRUE(socket.bind(QHostAddress(QString::fromLatin1(address)), static_cast<quint16>(port),
                                QAbstractSocket::DontShareAddress))
            << "port " << port;
        QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [this] {
            while (socket.hasPendingDatagrams()) {
                // Sized from pendingDatagramSize so that each datagram is read whole, in order of
                // arrival.
                std::string d(static_cast<std::size_t>(socket.pendingDatagramSize()), '\0');
                socket.readDatagram(d.data(), static_cast<qint64>(d.size()));
                received.push_back(d);
            }
        });
    }
    // Returns the index of the first received datagram that contains needle, or npos; the tests
    // compare these indexes to check order.
    std::size_t IndexOf(const std::string& needle) const {
        for (std::size_t i = 0; i < received.size(); ++i)
            if (received[i].find(needle) != std::string::npos) return i;
        return std::string::npos;
    }
    QUdpSocket socket;
    std::vector<std::string> received;
};

struct Recorder : XapDispatcher {
    // Collects the texts the message pump dispatches, so the test sees what reached the gateway.
    void Readmessage(const std::string& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

// A tool process whose output is collected while the event loop runs.
struct Tool {
    Tool(const std::string& name, const QStringList& args) {
        // Both handlers are connected before start so no early output is lost; they run only while
        // the event loop is dispatched.
        QObject::connect(&p, &QProcess::readyReadStandardOutput, &p,
                         [this] { out += p.readAllStandardOutput().toStdString(); });
        QObject::connect(&p, &QProcess::readyReadStandardError, &p,
                         [this] { err += p.readAllStandardError().toStdString(); });
        p.start(QString::fromStdString(Bin(name)), args);
        EXPECT_TRUE(p.waitForStarted(5000)) << name;
    }
    ~Tool() {
        // Terminates first and kills after 3 s, so a hung tool cannot outlive the test.
        if (p.state() != QProcess::NotRunning) {
            p.terminate();
            if (!p.waitForFinished(3000)) p.kill();
            p.waitForFinished(1000);
        }
    }
    bool WaitErr(const std::string& needle, int ms = 5000) {
        // WaitWhileDispatching keeps the event loop running, and that is what lets the readyRead
        // handlers fill err and out.
        return WaitWhileDispatching([&] { return err.find(needle) != std::string::npos; }, ms);
    }
    bool WaitOut(const std::string& needle, int ms = 5000) {
        return WaitWhileDispatching([&] { return out.find(needle) != std::string::npos; }, ms);
    }
    bool WaitFinished(int ms = 10000) {
        return WaitWhileDispatching([&] { return p.state() == QProcess::NotRunning; }, ms);
    }
    QProcess p;
    std::string out, err;
};

}  // namespace

TEST(XapIntegration, PortSearchSkipsTakenPortsAndTheHeartbeatReachesPort3639) {
    UdpListener hub(3639);
    QUdpSocket taken1, taken2;
    ASSERT_TRUE(taken1.bind(QHostAddress::LocalHost, 32768, QAbstractSocket::DontShareAddress));
    ASSERT_TRUE(taken2.bind(QHostAddress::LocalHost, 32769, QAbstractSocket::DontShareAddress));
    AppDir app;
    Gateway gateway(app.Options());
    gateway.Start();
    EXPECT_TRUE(gateway.xapGlobal()->XapReady);
    EXPECT_EQ(gateway.xapForm()->XapPort(), 32770);
    EXPECT_EQ(gateway.xapForm()->InterfaceIP(), "127.0.0.2");
    ASSERT_TRUE(
        WaitWhileDispatching([&] { return hub.IndexOf("class=time.query") != std::string::npos; }, 3000));
    ASSERT_FALSE(hub.received.empty());
    const std::string& hb = hub.received[0];
    EXPECT_EQ(
        hb.rfind("xap-hbeat\n{\nv=12\nhop=1\nuid=FF000200\nclass=xap-hbeat.alive\nsource=tvx.ZonvelNet.", 0),
        0u)
        << hb;
    // 600 is the 60 s timer interval times ten ticks, and the port is the one the search found.
    EXPECT_NE(hb.find("\ninterval=600\nport=32770\n}\n"), std::string::npos) << hb;
    EXPECT_NE(hub.IndexOf("Data=Using xAP port  32770\n"), std::string::npos);
    gateway.Shutdown();
}

TEST(XapIntegration, ShutdownEndsWithOneHeartbeatStop) {
    UdpListener hub(3639);
    AppDir app;
    Gateway gateway(app.Options());
    gateway.Start();
    ASSERT_TRUE(
        WaitWhileDispatching([&] { return hub.IndexOf("class=time.query") != std::string::npos; }, 3000));
    // The alive heartbeat is the first datagram the gateway sends.
    const std::string alive = hub.received[0];
    ASSERT_EQ(alive.rfind("xap-hbeat\n", 0), 0u) << alive;
    EXPECT_EQ(hub.IndexOf("xap-hbeat.stop"), std::string::npos);
    gateway.Shutdown();
    ASSERT_TRUE(
        WaitWhileDispatching([&] { return hub.IndexOf("class=xap-hbeat.stop") != std::string::npos; }, 3000));
    // The alive heartbeat with the other class: source, UID, interval and port as announced.
    std::string stop = alive;
    const std::string cls = "class=xap-hbeat.alive\n";
    ASSERT_NE(stop.find(cls), std::string::npos);
    // The expected stop is the alive text with only the class line swapped.
    stop.replace(stop.find(cls), cls.size(), "class=xap-hbeat.stop\n");
    const std::string tail = "\ninterval=600\nport=32768\n}\n";
    // With no ports taken the gateway holds 32768, and the interval matches what was announced.
    EXPECT_EQ(stop.find(tail), stop.size() - tail.size()) << stop;
    // Everything sent before Shutdown returned is in the socket's buffer: the stop came last, once.
    ASSERT_FALSE(hub.socket.hasPendingDatagrams());
    // With nothing left unread, back() is the last datagram sent, and the IndexOf check shows the
    // stop came only once.
    EXPECT_EQ(hub.received.back(), stop);
    EXPECT_EQ(hub.IndexOf("class=xap-hbeat.stop"), hub.received.size() - 1);
}

TEST(XapIntegration, TheHubDropsTheGatewayAtItsShutdown) {
    // The real hub reports clients joining and leaving on stderr when started with --verbose.
    Tool hub("xap-hub", {"--verbose"});
    ASSERT_TRUE(hub.WaitErr("listening on UDP")) << hub.err;
    AppDir app;
    Gateway gateway(app.Options());
    gateway.Start();
    ASSERT_TRUE(hub.WaitErr("client port 32768 joined (tvx.ZonvelNet.")) << hub.err;
    gateway.Shutdown();
    // The hub drops the client as "left" at shutdown, not through an expiry much later.
    EXPECT_TRUE(hub.WaitErr("client port 32768 left (tvx.ZonvelNet.")) << hub.err;
}

TEST(XapIntegration, MessagesHandedInBeforeBindingGoOutInOrderBeforeTheFirstAfterIt) {
    UdpListener hub(3639);
    AppDir app;
    Gateway gateway(app.Options());
    // Sent before Start, while the transport is not ready, so both messages wait in
    // PendingXapMessages.
    gateway.xapGlobal()->SendXap("", "test.held", "held",
                                 "n\x01"
                                 "1");
    gateway.xapGlobal()->SendXap("", "test.held", "held",
                                 "n\x01"
                                 "2");
    EXPECT_EQ(gateway.xapGlobal()->PendingXapMessages.size(), 2u);
    gateway.Start();
    ASSERT_TRUE(
        WaitWhileDispatching([&] { return hub.IndexOf("class=time.query") != std::string::npos; }, 3000));
    const std::size_t held1 = hub.IndexOf("n=1\n"), held2 = hub.IndexOf("n=2\n");
    const std::size_t using_ = hub.IndexOf("Data=Using xAP port");
    // The held messages go out right after the first heartbeat and before the port notice.
    EXPECT_EQ(held1, 1u);  // right after the heartbeat
    EXPECT_EQ(held2, 2u);
    ASSERT_NE(using_, std::string::npos);
    EXPECT_GT(using_, held2);
    // Only Homeseer.Event start-up log entries may appear between the held messages and the port
    // notice.
    for (std::size_t i = held2 + 1; i < using_; ++i)  // only start-up log entries held meanwhile
        EXPECT_NE(hub.received[i].find("class=Homeseer.Event"), std::string::npos);
    // time.query comes directly after the port notice.
    EXPECT_EQ(hub.IndexOf("class=time.query"), using_ + 1);
    EXPECT_TRUE(gateway.xapGlobal()->PendingXapMessages.empty());
}

TEST(XapIntegration, NoFreePortLogsTheInitErrorAndHoldsMessages) {
    std::vector<std::unique_ptr<QUdpSocket>> taken;
    // Binds all 200 ports the search tries, 32768 to 32967, so Init returns -1.
    for (int p = 32768; p < 32968; ++p) {
        taken.push_back(std::make_unique<QUdpSocket>());
        ASSERT_TRUE(taken.back()->bind(QHostAddress::LocalHost, static_cast<quint16>(p),
                                       QAbstractSocket::DontShareAddress));
    }
    AppDir app;
    Gateway gateway(app.Options());
    gateway.Start();
    EXPECT_FALSE(gateway.xapGlobal()->XapReady);
    // Init's -1 is written to the log file in the Data folder.
    EXPECT_NE(
        app.dir.Read("Data/xaptvxZonvelNet.txt").find("xaptvxZonvelNet xAP Init Error -1 occurred 0 \r\n"),
        std::string::npos)
        << app.dir.Read("Data/xaptvxZonvelNet.txt");
    const std::size_t held = gateway.xapGlobal()->PendingXapMessages.size();
    // A debug log entry made while the transport is not ready adds one held message instead of
    // being sent.
    gateway.log().WriteDebugLog("xaptvxZonvelNet", "still held");
    EXPECT_EQ(gateway.xapGlobal()->PendingXapMessages.size(), held + 1);
}

TEST(XapIntegration, ThroughTheHubToolsReachTheGatewayAndItsDebugLogReachesTheListener) {
    Tool hub("xap-hub", {"--verbose"});
    ASSERT_TRUE(hub.WaitErr("listening on UDP")) << hub.err;
    AppDir app;
    Gateway gateway(app.Options());
    Recorder recorder;
    gateway.Start();
    // The recorder replaces the dispatcher after Start, so every later received text is collected.
    gateway.messagePump()->SetDispatcher(&recorder);  // in place of the BSC endpoint
    ASSERT_TRUE(gateway.xapGlobal()->XapReady);
    ASSERT_TRUE(hub.WaitErr("client port 32768 joined (tvx.ZonvelNet.")) << hub.err;

    // The wildcard target tvx.ZonvelNet.* matches the gateway source, as CompareTarget checks
    // below.
    Tool send("xap", {"send", "--target", "tvx.ZonvelNet.*", "--class", "test.cmd", "--section", "Body",
                      "a=1", "Text=x y"});
    ASSERT_TRUE(send.WaitFinished());
    EXPECT_EQ(send.p.exitCode(), 0) << send.err;
    ASSERT_TRUE(WaitWhileDispatching([&] { return !recorder.texts.empty(); }, 5000));
    XapMessage m;
    m.FromXap(recorder.texts[0]);
    EXPECT_EQ(m.MsgClass(), "test.cmd");
    EXPECT_TRUE(m.CompareTarget(gateway.xapForm()->XapSource()));
    // GetItem ignores case in section and item names, so "body" and "text" find Body and Text, and
    // the value keeps its inner space.
    EXPECT_EQ(m.GetItem("body", "text"), "x y");
    EXPECT_EQ(m.GetItem("body", "A"), "1");

    // The listen tool takes 32769, the next free port after the gateway's 32768.
    Tool listen("xap", {"listen", "--class", "Homeseer.Event", "--wait", "20"});
    ASSERT_TRUE(listen.WaitErr("listening on UDP port 32769")) << listen.err;
    ASSERT_TRUE(hub.WaitErr("client port 32769 joined")) << hub.err;
    // The debug log entry goes out as a Homeseer.Event message, with Type naming the log source.
    gateway.log().WriteDebugLog("xaptvxZonvelNet", "hello listener");
    ASSERT_TRUE(listen.WaitOut("Data=hello listener\n}\n\n")) << listen.out;
    EXPECT_EQ(listen.out.rfind("xap-header\n{\nv=12\nhop=1\nuid=FF000200\nclass=Homeseer.Event\n", 0), 0u)
        << listen.out;
    EXPECT_NE(listen.out.find("Type=xaptvxZonvelNet\n"), std::string::npos);
    // The class filter keeps other messages out; the gateway's own messages never come back to it.
    gateway.xapGlobal()->SendXap("", "other.class", "s",
                                 "a\x01"
                                 "b");
    gateway.log().WriteDebugLog("xaptvxZonvelNet", "second entry");
    ASSERT_TRUE(listen.WaitOut("Data=second entry\n"));
    EXPECT_EQ(listen.out.find("other.class"), std::string::npos);
    EXPECT_EQ(recorder.texts.size(), 1u);

    // A stopping client is dropped at once.
    listen.p.terminate();
    ASSERT_TRUE(listen.WaitFinished());
    EXPECT_TRUE(hub.WaitErr("client port 32769 left")) << hub.err;
    gateway.Shutdown();
}

TEST(XapIntegration, BscCommandWithWaitPrintsWhatAnswers) {
    Tool hub("xap-hub", {"--verbose"});
    ASSERT_TRUE(hub.WaitErr("listening on UDP")) << hub.err;
    // A stand-in for the gateway: answers every message with one event.
    QUdpSocket peer;
    ASSERT_TRUE(peer.bind(QHostAddress::LocalHost, 32800, QAbstractSocket::DontShareAddress));
    // Sending a heartbeat from port 32800 makes the peer a hub client on that port.
    const std::string hb =
        "xap-hbeat\n{\nv=12\nhop=1\nuid=FF111100\nclass=xap-hbeat.alive\nsource=t.peer.x\n"
        "interval=60\nport=32800\n}\n";
    peer.writeDatagram(hb.data(), static_cast<qint64>(hb.size()), QHostAddress::LocalHost, 3639);
    ASSERT_TRUE(hub.WaitErr("client port 32800 joined"));
    std::string got;
    QObject::connect(&peer, &QUdpSocket::readyRead, &peer, [&] {
        while (peer.hasPendingDatagrams()) {
            std::string d(static_cast<std::size_t>(peer.pendingDatagramSize()), '\0');
            peer.readDatagram(d.data(), static_cast<qint64>(d.size()));
            // Relayed heartbeats are skipped; only xap-header messages are kept and answered.
            if (d.rfind("xap-header", 0) != 0) continue;
            got = d;
            const std::string answer =
                "xap-header\n{\nv=12\nhop=1\nuid=FF111101\nclass=xAPBSC.event\n"
                "source=t.peer.x:v1\n}\noutput.state\n{\nstate=on\n}\n";
            peer.writeDatagram(answer.data(), static_cast<qint64>(answer.size()), QHostAddress::LocalHost,
                               3639);
        }
    });
    // Sends an xAPBSC.cmd to t.peer.x:> with id "*" and state "on", then waits 1.5 s for answers.
    Tool cmd("xap", {"bsc-cmd", "t.peer.x:>", "*", "on", "--wait", "1.5"});
    ASSERT_TRUE(cmd.WaitFinished());
    EXPECT_EQ(cmd.p.exitCode(), 0);
    XapMessage m;
    m.FromXap(got);
    EXPECT_EQ(m.MsgClass(), "xAPBSC.cmd");
    EXPECT_EQ(m.MsgTarget(), "t.peer.x:>");
    // The command carries its id and state items in the section output.state.1.
    EXPECT_EQ(m.GetItem("output.state.1", "id"), "*");
    EXPECT_EQ(m.GetItem("output.state.1", "state"), "on");
    // The tool prints the event it got back, source subaddress included.
    EXPECT_NE(cmd.out.find("class=xAPBSC.event\nsource=t.peer.x:v1\n"), std::string::npos) << cmd.out;
}

}  // namespace zn

namespace zn {

TEST(XapIntegration, HubDropsAClientAfterTwiceItsIntervalAndNeverRelaysBackToTheSender) {
    Tool hub("xap-hub", {"--verbose"});
    ASSERT_TRUE(hub.WaitErr("listening on UDP")) << hub.err;
    UdpListener a(32801), b(32802);
    // Builds a heartbeat whose source ends in the port number.
    const auto heartbeat = [](int port, int interval) {
        return "xap-hbeat\n{\nv=12\nhop=1\nuid=FF222200\nclass=xap-hbeat.alive\nsource=t.peer.p" +
               std::to_string(port) + "\ninterval=" + std::to_string(interval) +
               "\nport=" + std::to_string(port) + "\n}\n";
    };
    // a announces a 1 s interval and b a 60 s one, so only a should expire.
    const std::string hbA = heartbeat(32801, 1), hbB = heartbeat(32802, 60);
    a.socket.writeDatagram(hbA.data(), static_cast<qint64>(hbA.size()), QHostAddress::LocalHost, 3639);
    b.socket.writeDatagram(hbB.data(), static_cast<qint64>(hbB.size()), QHostAddress::LocalHost, 3639);
    ASSERT_TRUE(hub.WaitErr("client port 32802 joined")) << hub.err;
    // A message from a reaches b (with b's own heartbeat relayed to a before it), never a itself.
    const std::string msg =
        "xap-header\n{\nv=12\nhop=1\nuid=FF222201\nclass=t.c\nsource=t.peer.a\n}\nb\n{\nx=1\n}\n";
    a.socket.writeDatagram(msg.data(), static_cast<qint64>(msg.size()), QHostAddress::LocalHost, 3639);
    ASSERT_TRUE(WaitWhileDispatching([&] { return b.IndexOf("class=t.c") != std::string::npos; }, 3000));
    // The hub never relays a message back to the port it came from.
    EXPECT_EQ(a.IndexOf("class=t.c"), std::string::npos);
    // a received b's heartbeat, relayed by the hub.
    EXPECT_NE(a.IndexOf("port=32802"), std::string::npos);
    // a announced a 1 s interval and says nothing more: it is gone after about 2 s, b stays.
    EXPECT_TRUE(hub.WaitErr("client port 32801 expired", 5000)) << hub.err;
    EXPECT_EQ(hub.err.find("client port 32802 expired"), std::string::npos);
}

}  // namespace zn

namespace zn {

TEST(XapIntegration, HubDropsAClientOnItsHeartbeatStopAndRelaysNothingMoreToIt) {
    Tool hub("xap-hub", {"--verbose"});
    ASSERT_TRUE(hub.WaitErr("listening on UDP")) << hub.err;
    UdpListener a(32803), b(32804), c(32805);
    // The same heartbeat text serves for both the alive and the stop class.
    const auto heartbeat = [](int port, const char* cls) {
        return "xap-hbeat\n{\nv=12\nhop=1\nuid=FF333300\nclass=" + std::string(cls) + "\nsource=t.peer.p" +
               std::to_string(port) + "\ninterval=60\nport=" + std::to_string(port) + "\n}\n";
    };
    for (UdpListener* l : {&a, &b, &c}) {
        const std::string hb = heartbeat(l->socket.localPort(), "xap-hbeat.alive");
        l->socket.writeDatagram(hb.data(), static_cast<qint64>(hb.size()), QHostAddress::LocalHost, 3639);
    }
    ASSERT_TRUE(hub.WaitErr("client port 32805 joined")) << hub.err;
    const std::string stop = heartbeat(32803, "xap-hbeat.stop");
    // a's stop carries its usual source, interval and port.
    a.socket.writeDatagram(stop.data(), static_cast<qint64>(stop.size()), QHostAddress::LocalHost, 3639);
    ASSERT_TRUE(hub.WaitErr("client port 32803 left (t.peer.p32803)")) << hub.err;
    // The hub relays to its clients in port order, and loopback delivers as it sends: once c has the
    // message, a would have it too.
    const std::string msg =
        "xap-header\n{\nv=12\nhop=1\nuid=FF333301\nclass=t.after\nsource=t.peer.b\n}\nb\n{\nx=1\n}\n";
    b.socket.writeDatagram(msg.data(), static_cast<qint64>(msg.size()), QHostAddress::LocalHost, 3639);
    ASSERT_TRUE(WaitWhileDispatching([&] { return c.IndexOf("class=t.after") != std::string::npos; }, 3000));
    // Nothing relayed is still unread on a, so the IndexOf check below covers everything sent to
    // it.
    EXPECT_FALSE(a.socket.hasPendingDatagrams());
    EXPECT_EQ(a.IndexOf("class=t.after"), std::string::npos);
    EXPECT_EQ(hub.err.find("client port 32804 left"), std::string::npos);
}

TEST(XapIntegration, SendsAreAllowedToBroadcast) {
    // 127.255.255.255 is the broadcast address of lo: the kernel refuses it to a socket without
    // SO_BROADCAST, so the heartbeat arriving proves the transport's sockets may broadcast.
    QUdpSocket any;
    // A socket bound on AnyIPv4 at 3639 receives datagrams sent to the loopback broadcast address.
    ASSERT_TRUE(any.bind(QHostAddress::AnyIPv4, 3639, QAbstractSocket::DontShareAddress));
    std::vector<std::string> got;
    QObject::connect(&any, &QUdpSocket::readyRead, &any, [&] {
        while (any.hasPendingDatagrams()) {
            std::string d(static_cast<std::size_t>(any.pendingDatagramSize()), '\0');
            any.readDatagram(d.data(), static_cast<qint64>(d.size()));
            got.push_back(d);
        }
    });
    Log log;
    log.SetStderrCopy(false);
    // Uses the production constructor, so the real native sockets are tested.
    xap form(log);
    form.SetXapSource("t.broadcast.x");
    form.SetXapUID("FF000200");
    form.SetBroadcastAddress("127.255.255.255");
    form.SetInterfaceAddress("127.0.0.2");
    // A positive result means a port was bound; -1 or a negative error number means it was not.
    ASSERT_GT(form.Init(), 0);
    // 60 s announces "600" and sends the first heartbeat at once.
    form.SendHeartbeat(60);
    ASSERT_TRUE(WaitWhileDispatching([&] { return !got.empty(); }, 3000));
    EXPECT_EQ(got[0].rfind("xap-hbeat\n", 0), 0u);
}

}  // namespace zn
