// MosquittoClient against a real mosquitto broker started per test on a free loopback port: messages
// both ways, retained flags, the will, host names, TLS with its own certificate authority, and every
// way an attempt can fail ending in one event rather than a hang or a busy loop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <optional>
#include <string>
#include <vector>

#include "FreePort.h"
#include "TempDir.h"
#include "base/Text.h"
#include "mqtt/MosquittoClient.h"
#include "process/Log.h"
#include "process/Wait.h"

namespace zn::test {
namespace {

// Waits up to 30 s; a timeout, a crash and a non-zero exit code all return false.
bool Run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A certificate authority and a server certificate for localhost and 127.0.0.1.
void MakeCertificates(const TempDir& dir, const std::string& name) {
    const QString d = QString::fromStdString(dir.str()) + "/";
    const QString n = QString::fromStdString(name);
    const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    // The CA is self-signed with a new P-256 key stored unencrypted (-nodes), so the broker can
    // load it without a passphrase. A failed ASSERT here returns from MakeCertificates only and
    // marks the test failed.
    ASSERT_TRUE(Run("openssl", QStringList{"req", "-x509"} + ec +
                                   QStringList{"-keyout", d + n + "-ca.key", "-out", d + n + "-ca.crt",
                                               "-days", "2", "-subj", "/CN=" + n + " test ca"}));
    ASSERT_TRUE(Run("openssl", QStringList{"req"} + ec +
                                   QStringList{"-keyout", d + n + "-server.key", "-out",
                                               d + n + "-server.csr", "-subj", "/CN=localhost"}));
    dir.Write(name + "-ext.cnf", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    // Signs the server request with this name's CA; -CAcreateserial writes the serial file next to
    // the CA files in dir.
    ASSERT_TRUE(Run("openssl", {"x509", "-req", "-in", d + n + "-server.csr", "-CA", d + n + "-ca.crt",
                                "-CAkey", d + n + "-ca.key", "-CAcreateserial", "-out", d + n + "-server.crt",
                                "-days", "2", "-extfile", d + n + "-ext.cnf"}));
}

// Runs mosquitto as a child process, configured by a file written into dir. It is stopped by Stop
// or by the destructor.
class Broker {
  public:
    // Plain, or TLS with the certificates made under the name.
    Broker(const TempDir& dir, const std::string& tlsName = {}) : port(FreePort()) {
        // Binds only 127.0.0.1. With persistence off, each broker starts with no retained
        // messages. Log lines go to stderr, which the constructor reads.
        std::string conf = "listener " + std::to_string(port) +
                           " 127.0.0.1\nallow_anonymous true\n"
                           "persistence false\nlog_dest stderr\n";
        if (!tlsName.empty()) {
            const std::string d = dir.str() + "/" + tlsName;
            conf += "cafile " + d + "-ca.crt\ncertfile " + d + "-server.crt\nkeyfile " + d + "-server.key\n";
        }
        if (geteuid() == 0) conf += "user root\n";  // the key files belong to root
        // The port in the file name keeps two brokers in one directory from overwriting each
        // other's configuration.
        const std::string file = "broker-" + std::to_string(port) + ".conf";
        dir.Write(file, conf);
        // Merging stderr into stdout lets the readyRead handler gather the log lines into output_,
        // where the readiness line is searched for.
        process_.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process_, &QProcess::readyRead,
                         [this] { output_ += process_.readAll().toStdString(); });
        process_.start("mosquitto", {"-c", QString::fromStdString(dir.str() + "/" + file)});
        const std::string ready = "listen socket on port " + std::to_string(port);
        // Stops early if mosquitto exits. The EXPECTs below record a failure together with the
        // broker's output but let the test go on.
        WaitWhileDispatching([&] { return output_.find(ready) != std::string::npos || !Running(); }, 5000);
        EXPECT_NE(output_.find(ready), std::string::npos) << output_;
        // The line comes before the socket listens.
        EXPECT_TRUE(WaitWhileDispatching([&] { return Listening() || !Running(); }, 5000)) << output_;
    }
    // A TCP connect with a 100 ms limit; the probe socket closes when the function returns.
    bool Listening() const {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
        return probe.waitForConnected(100);
    }
    ~Broker() { Stop(); }
    // Returns at once when no process runs, so the destructor does nothing after an explicit Stop.
    // Otherwise it calls terminate and waits up to 5 s.
    void Stop() {
        if (!Running()) return;
        process_.terminate();
        process_.waitForFinished(5000);
    }
    bool Running() const { return process_.state() != QProcess::NotRunning; }
    const int port;

  private:
    QProcess process_;
    std::string output_;
};

// A client whose events are recorded.
struct Peer {
    // Each callback only records its event; the tests read connected, lost and messages after
    // waiting.
    Peer() {
        client.OnConnected = [this] { ++connected; };
        client.OnConnectionLost = [this](const std::string& reason) { lost.push_back(reason); };
        client.OnMessage = [this](const std::string& t, const std::string& p, bool r) {
            messages.push_back({t, p, r});
        };
    }
    // Starts an attempt and waits for its outcome; true when connected.
    bool Connect(MqttConnectOptions o) {
        // A broker drops an existing client when another connects with the same id, so each peer
        // gets its own id from the shared counter.
        if (o.clientId.empty()) o.clientId = "peer-" + std::to_string(++counter);
        std::string error;
        // An error that Connect reports at once goes into lost, the same list that later failure
        // events fill, so callers check one place.
        if (!client.Connect(o, error)) {
            lost.push_back(error);
            return false;
        }
        // True only when OnConnected fired within 10 s; after a timeout, lost may still be empty.
        WaitWhileDispatching([this] { return connected > 0 || !lost.empty(); }, 10000);
        return connected > 0;
    }
    // n is the total number of messages, not new ones; callers pass size() + 1 to wait for one
    // more.
    bool WaitForMessages(std::size_t n, int ms = 5000) {
        return WaitWhileDispatching([&] { return messages.size() >= n; }, ms);
    }
    std::string Reason() const { return lost.empty() ? std::string() : lost[0]; }
    struct Message {
        std::string topic, payload;
        bool retained;
    };
    Log log;
    MosquittoClient client{log};
    int connected = 0;
    std::vector<std::string> lost;
    std::vector<Message> messages;
    static inline int counter = 0;
};

MqttConnectOptions To(int port, const std::string& host = "127.0.0.1") {
    MqttConnectOptions o;
    o.host = host;
    o.port = port;
    return o;
}

}  // namespace

TEST(MosquittoClient, MessagesBothWaysWithTheirRetainedFlag) {
    TempDir dir;
    Broker broker(dir);
    Peer a;
    ASSERT_TRUE(a.Connect(To(broker.port))) << a.Reason();
    ASSERT_TRUE(a.client.Subscribe("t/#"));
    // Both topics match t/#, so a receives its own two publishes.
    ASSERT_TRUE(a.client.Publish("t/live", "hello", false));
    ASSERT_TRUE(a.client.Publish("t/kept", "stored", true));
    ASSERT_TRUE(a.WaitForMessages(2));
    EXPECT_EQ(a.messages[0].topic, "t/live");
    EXPECT_EQ(a.messages[0].payload, "hello");
    EXPECT_FALSE(a.messages[0].retained);
    EXPECT_FALSE(a.messages[1].retained);  // live delivery, even of a retained publish

    Peer b;  // a later subscriber gets the stored one, flagged
    ASSERT_TRUE(b.Connect(To(broker.port))) << b.Reason();
    ASSERT_TRUE(b.client.Subscribe("t/#"));
    ASSERT_TRUE(b.WaitForMessages(1));
    EXPECT_EQ(b.messages[0].topic, "t/kept");
    EXPECT_EQ(b.messages[0].payload, "stored");
    EXPECT_TRUE(b.messages[0].retained);

    // After Disconnect, Publish must fail and no loss event may follow; 200 ms of dispatching
    // gives a late event time to arrive.
    a.client.Disconnect();
    EXPECT_FALSE(a.client.Publish("t/live", "after", false));
    WaitWhileDispatching(nullptr, 200);
    EXPECT_TRUE(a.lost.empty());  // no event after Disconnect
}

TEST(MosquittoClient, TheWillGoesOutOnAbortButNotOnDisconnect) {
    TempDir dir;
    Broker broker(dir);
    Peer watcher;
    ASSERT_TRUE(watcher.Connect(To(broker.port))) << watcher.Reason();
    ASSERT_TRUE(watcher.client.Subscribe("gw/+/status"));
    // Each gateway's retained "online" reaches the watcher before it leaves, so the loop ends with
    // two messages and only a will can add a third.
    for (const char* name : {"clean", "crash"}) {
        Peer gw;
        MqttConnectOptions o = To(broker.port);
        o.willTopic = std::string("gw/") + name + "/status";
        o.willPayload = "offline";
        ASSERT_TRUE(gw.Connect(o));
        ASSERT_TRUE(gw.client.Publish(o.willTopic, "online", true));
        ASSERT_TRUE(watcher.WaitForMessages(watcher.messages.size() + 1));
        if (std::string(name) == "clean") {
            gw.client.Disconnect();
        } else {
            gw.client.Abort();
        }
    }
    ASSERT_TRUE(watcher.WaitForMessages(3));
    WaitWhileDispatching(nullptr, 300);  // a will of the clean one would arrive by now
    ASSERT_EQ(watcher.messages.size(), 3u);
    EXPECT_EQ(watcher.messages[2].topic, "gw/crash/status");
    EXPECT_EQ(watcher.messages[2].payload, "offline");
}

TEST(MosquittoClient, HostNamesAreLookedUp) {
    TempDir dir;
    Broker broker(dir);
    Peer byName;
    // Needs a name lookup, because the broker listens only on 127.0.0.1.
    EXPECT_TRUE(byName.Connect(To(broker.port, "localhost"))) << (byName.lost.empty() ? "" : byName.lost[0]);
    Peer unknown;
    // Names under .invalid never resolve, so the attempt must fail with one event naming the host.
    EXPECT_FALSE(unknown.Connect(To(broker.port, "no-such-host.invalid")));
    ASSERT_EQ(unknown.lost.size(), 1u);
    EXPECT_NE(unknown.lost[0].find("cannot find the broker host no-such-host.invalid"), std::string::npos)
        << unknown.lost[0];
}

TEST(MosquittoClient, TlsWithItsOwnCertificateAuthority) {
    TempDir dir;
    MakeCertificates(dir, "good");
    // The "other" CA signs nothing the broker uses; it serves only to check that a mismatched
    // authority is refused.
    MakeCertificates(dir, "other");
    Broker broker(dir, "good");
    MqttConnectOptions o = To(broker.port);
    o.tls = true;
    o.caFile = dir.str() + "/good-ca.crt";
    Peer a;
    ASSERT_TRUE(a.Connect(o)) << (a.lost.empty() ? "" : a.lost[0]);
    ASSERT_TRUE(a.client.Subscribe("s/#"));
    ASSERT_TRUE(a.client.Publish("s/x", "over tls", false));
    ASSERT_TRUE(a.WaitForMessages(1));
    EXPECT_EQ(a.messages[0].payload, "over tls");

    // A broker whose certificate another authority signed is refused.
    o.caFile = dir.str() + "/other-ca.crt";
    Peer b;
    EXPECT_FALSE(b.Connect(o));
    // Only the count is checked: one event, whatever its wording.
    EXPECT_EQ(b.lost.size(), 1u);
    // A CA file that does not exist is reported when the attempt starts.
    o.caFile = dir.str() + "/missing.crt";
    Peer c;
    EXPECT_FALSE(c.Connect(o));
    ASSERT_EQ(c.lost.size(), 1u);
    EXPECT_NE(c.lost[0].find("MQTT TLS cannot use CAFile"), std::string::npos) << c.lost[0];
}

TEST(MosquittoClient, FailedAttemptsEndInOneEvent) {
    TempDir dir;
    MakeCertificates(dir, "good");
    // No broker is started on this port, and the test expects the attempt to be refused.
    const int closedPort = FreePort();
    // With TLS on, the refusal comes at the TCP connect, before any handshake; both modes must end
    // in exactly one event.
    for (const bool tls : {false, true}) {
        MqttConnectOptions o = To(closedPort);
        o.tls = tls;
        o.caFile = dir.str() + "/good-ca.crt";
        Peer p;
        EXPECT_FALSE(p.Connect(o)) << tls;
        ASSERT_EQ(p.lost.size(), 1u) << tls;
        // Lower-casing lets "Refused" and "refused" both match.
        EXPECT_NE(LCase(p.lost[0]).find("refused"), std::string::npos) << p.lost[0];
        // A second wait then shows that no retry or later event follows the first.
        WaitWhileDispatching(nullptr, 200);
        EXPECT_EQ(p.lost.size(), 1u) << tls;
    }
}

TEST(MosquittoClient, ABrokerThatGoesAwayEndsTheConnection) {
    TempDir dir;
    Broker broker(dir);
    Peer a;
    ASSERT_TRUE(a.Connect(To(broker.port))) << a.Reason();
    // The client is not told of the stop; it has 5 s to detect the dropped connection itself.
    broker.Stop();
    ASSERT_TRUE(WaitWhileDispatching([&] { return !a.lost.empty(); }, 5000));
    EXPECT_NE(a.lost[0].find("lost"), std::string::npos) << a.lost[0];
    // After the loss the client reports that it is not connected and refuses to publish.
    EXPECT_FALSE(a.client.IsConnected());
    EXPECT_FALSE(a.client.Publish("t", "x", false));
}

}  // namespace zn::test
