// TCPServer with HTTPS over real TLS on loopback: the same answers as plain HTTP, the redirect and its
// header, handshakes kept out of the connection table, and clients that do not speak TLS.
#include <gtest/gtest.h>

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

#include "FreePort.h"
#include "LogLines.h"
#include "TempDir.h"
#include "ini/IniCache.h"
#include "process/Log.h"
#include "process/Wait.h"
#include "web/HttpsListener.h"
#include "web/Listener.h"
#include "web/Request.h"
#include "web/TCPServer.h"

namespace zn {
namespace {

using test::FreePort;
using test::TempDir;

// Five seconds is far beyond any loopback exchange, so a timeout only ever means a hang.
constexpr int kWaitMs = 5000;  // only catches hangs

// One request on a fresh connection, plain or TLS; what arrived before the server closed it.
std::string Fetch(int port, const std::string& request, const QSslCertificate* trusted) {
    std::unique_ptr<QTcpSocket> socket;
    QByteArray received;
    bool closed = false;
    // With a certificate given, the client trusts only it as a CA and fails the test on every TLS
    // error it reports.
    if (trusted) {
        auto tls = std::make_unique<QSslSocket>();
        QSslConfiguration config = tls->sslConfiguration();
        config.setCaCertificates({*trusted});
        tls->setSslConfiguration(config);
        QObject::connect(tls.get(), &QSslSocket::sslErrors, [](const QList<QSslError>& errors) {
            for (const QSslError& e : errors) ADD_FAILURE() << e.errorString().toStdString();
        });
        tls->connectToHostEncrypted("127.0.0.1", static_cast<quint16>(port), "localhost");
        socket = std::move(tls);
    } else {
        socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    }
    // Bytes are collected as they arrive, and the wait below runs the event loop until the server
    // closes the connection.
    QObject::connect(socket.get(), &QTcpSocket::readyRead, [&] { received += socket->readAll(); });
    QObject::connect(socket.get(), &QTcpSocket::disconnected, [&] { closed = true; });
    socket->write(request.data(), static_cast<qint64>(request.size()));
    EXPECT_TRUE(WaitWhileDispatching([&] { return closed; }, kWaitMs)) << request;
    // A last read picks up anything still buffered when the close arrived.
    received += socket->readAll();
    return received.toStdString();
}

// Two free ports are taken for plain and HTTPS, and the HTML folder gets a CSS file and a
// 2510-byte GIF.
struct HttpsFixture : ::testing::Test {
    HttpsFixture() : lines(log) {
        port = FreePort();
        httpsPort = FreePort();
        dir.Write("HTML/StyleNoBody.css", "body { margin: 0 }\r\n");
        // The length argument keeps the embedded zero byte that a plain C-string constructor would
        // stop at.
        dir.Write("HTML/Pic.gif", std::string("GIF89a\0\1\2\3", 10) + std::string(2500, 'x'));
    }
    // The server is destroyed first, while the log, ini cache and temporary folder it was built on
    // still exist.
    ~HttpsFixture() override { server.reset(); }

    // tls: the certificate functions, linked here; null leaves TCPServer to load its module, which a test
    // program has not beside it.
    void Start(const std::string& more = "", const TlsModule* tls = zn_tls_module()) {
        // The ini file sets both ports; more appends extra settings such as the redirect or a
        // certificate path.
        dir.Write("Config/tvxXapZonvelNet.ini", "[ZONVELNET]\r\nServerPort=" + std::to_string(port) +
                                                    "\r\nHttpsPort=" + std::to_string(httpsPort) + "\r\n" +
                                                    more);
        ini = std::make_unique<IniCache>(dir.path() / "Config", log);
        server = std::make_unique<TCPServer>(log, *ini, dir.str());
        // The TLS module must be set before form_load, which starts listening on both ports.
        server->UseTlsModule(tls);
        server->form_load();
        // The handler records each request's method and whether it came over TLS.
        server->dispatcher().StatusPage = [this](Request& request, Response&) {
            calls.push_back(request.Method() + (request.Secure() ? " secure" : " plain"));
            return std::string("<p>status</p>");
        };
        // value(0) yields a null certificate when the server wrote no PEM file, which the first
        // test asserts against.
        certificate =
            QSslCertificate::fromPath(QString::fromStdString(dir.str() + "/Config/https-certificate.pem"))
                .value(0);
    }
    std::string Plain(const std::string& request) { return Fetch(port, request, nullptr); }
    std::string Tls(const std::string& request) { return Fetch(httpsPort, request, &certificate); }

    TempDir dir;
    Log log;
    test::LogLines lines;
    int port = 0;
    int httpsPort = 0;
    std::unique_ptr<IniCache> ini;
    std::unique_ptr<TCPServer> server;
    QSslCertificate certificate;
    std::vector<std::string> calls;
};

// Each path, from a page and a case-differing picture to a missing help file and a missing CSS
// file, must give byte-identical answers over plain HTTP and TLS; only "/status" reaches the
// handler.
TEST_F(HttpsFixture, EveryPathIsAnsweredWithTheSameBytesOverBothPorts) {
    Start();
    ASSERT_NE(server->https(), nullptr);
    ASSERT_FALSE(certificate.isNull());
    EXPECT_EQ(lines.Count("HTTPS on port " + std::to_string(httpsPort)), 1);
    EXPECT_EQ(lines.Count("SHA-256 fingerprint " + Sha256Fingerprint(certificate)), 1);
    for (const char* path : {"/status", "/StyleNoBody.css", "/pic.gif", "/help", "/missing.css"}) {
        const std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
        const std::string plain = Plain(request);
        EXPECT_EQ(plain.rfind("HTTP/1.", 0), 0u) << path;
        EXPECT_EQ(Tls(request), plain) << path;
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"GET plain", "GET secure"}));
    // A form over HTTPS from a page of its own origin acts; one from the plain origin does not.
    const std::string form =
        "POST /status HTTP/1.1\r\nHost: localhost:" + std::to_string(httpsPort) +
        "\r\nContent-Length: 3\r\nOrigin: https://localhost:" + std::to_string(httpsPort) + "\r\n\r\na=1";
    // The form's Origin matches its Host on the HTTPS port, so the POST is handled and answered
    // with the status page.
    EXPECT_NE(Tls(form).find("<p>status</p>"), std::string::npos);
    // Every connection closes, with no handshake left open and no failure logged.
    EXPECT_TRUE(WaitWhileDispatching([this] { return server->listener().OpenSocketCount() == 0; }, kWaitMs));
    EXPECT_EQ(server->https()->Handshakes(), 0);
    EXPECT_EQ(lines.Count("connection closed"), 0);
}

TEST_F(HttpsFixture, TheRedirectSendsPlainRequestsOverAndHttpsAnswersCarryStrictTransportSecurity) {
    Start("HttpOnlyRedirect=True\r\n");
    const std::string https = std::to_string(httpsPort);
    const std::string moved =
        Plain("GET /status?a=1 HTTP/1.1\r\nHost: garden.local:" + std::to_string(port) + "\r\n\r\n");
    EXPECT_EQ(moved.rfind("HTTP/1.1 301 Moved Permanently\r\n", 0), 0u) << moved;
    EXPECT_NE(moved.find("\r\nLocation: https://garden.local:" + https + "/status?a=1\r\n"),
              std::string::npos);
    EXPECT_EQ(moved.find("Strict-Transport-Security"), std::string::npos);
    const std::string post = Plain("POST /status HTTP/1.1\r\nContent-Length: 3\r\n\r\na=1");
    EXPECT_EQ(post.rfind("HTTP/1.1 308 Permanent Redirect\r\n", 0), 0u) << post;
    EXPECT_NE(post.find("\r\nLocation: https://127.0.0.1:" + https + "/status\r\n"), std::string::npos);
    EXPECT_TRUE(calls.empty());  // nothing of a plain request is handled

    for (const char* path : {"/status", "/pic.gif", "/missing.css"}) {
        const std::string answer = Tls(std::string("GET ") + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
        const std::size_t line = answer.find("\r\n");
        ASSERT_NE(line, std::string::npos) << path;
        // 53 characters cover the line end, the header line and the start of "Server", so the
        // header must come straight after the status line for a page, a picture and a 404 alike.
        EXPECT_EQ(answer.compare(line, 53, "\r\nStrict-Transport-Security: max-age=31536000\r\nServer"), 0)
            << path << ": " << answer.substr(0, 200);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"GET secure"}));
}

TEST_F(HttpsFixture, HandshakesInProgressTakeNoConnectionSocketAndClientsMayGiveThemUp) {
    Start();
    // More stalled handshakes than the connection table has sockets.
    std::vector<std::unique_ptr<QTcpSocket>> stalled;
    // Thirty plain TCP connects to the HTTPS port never start TLS, so each stays in handshake.
    for (int n = 0; n < 30; ++n) {
        stalled.push_back(std::make_unique<QTcpSocket>());
        stalled.back()->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(httpsPort));
    }
    ASSERT_TRUE(WaitWhileDispatching([this] { return server->https()->Handshakes() == 30; }, kWaitMs));
    // Stalled handshakes hold no socket of the connection table, so both ports still serve.
    EXPECT_EQ(server->listener().OpenSocketCount(), 0);
    EXPECT_NE(Plain("GET /status HTTP/1.1\r\n\r\n").find("<p>status</p>"), std::string::npos);
    EXPECT_NE(Tls("GET /status HTTP/1.1\r\n\r\n").find("<p>status</p>"), std::string::npos);
    EXPECT_EQ(server->https()->Handshakes(), 30);
    // Clients that close during their handshake cost their connection; that is no failure.
    for (auto& s : stalled) s->abort();
    ASSERT_TRUE(WaitWhileDispatching([this] { return server->https()->Handshakes() == 0; }, kWaitMs));
    EXPECT_EQ(lines.Count("connection closed"), 0);
    EXPECT_EQ(server->https()->Failures().Suppressed(), 0);
}

TEST_F(HttpsFixture, FailedHandshakesAreLoggedOnceAMinuteWithTheCountOfTheRest) {
    Start();
    // Five plain requests on the TLS port all fail their handshake: one is logged and the other
    // four are counted as suppressed.
    for (int n = 0; n < 5; ++n) Fetch(httpsPort, "GET / HTTP/1.1\r\n\r\n", nullptr);
    EXPECT_EQ(lines.Count("connection closed"), 1);
    EXPECT_EQ(server->https()->Failures().Suppressed(), 4);
    EXPECT_EQ(server->https()->Handshakes(), 0);
}

TEST_F(HttpsFixture, GarbageAndPlainHttpOnTheTlsPortCostTheirConnectionOnly) {
    Start();
    // Ten bytes of garbage and a plain GET on the TLS port give two failed handshakes, but only
    // the first is logged.
    const std::string garbage = Fetch(httpsPort, std::string("\x16\x03\x01\x00\x05hello", 10), nullptr);
    const std::string plain = Fetch(httpsPort, "GET /status HTTP/1.1\r\nHost: localhost\r\n\r\n", nullptr);
    EXPECT_EQ(plain.find("<p>status</p>"), std::string::npos);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(server->https()->Handshakes(), 0);
    EXPECT_EQ(lines.Count("connection closed"), 1);
    // The last log line names the client's address and the failed handshake.
    EXPECT_NE(lines.lines.back().find("TLS handshake with 127.0.0.1 failed"), std::string::npos)
        << lines.lines.back();
    // Both ports still serve afterwards, and no connection is left open.
    EXPECT_NE(Tls("GET /status HTTP/1.1\r\n\r\n").find("<p>status</p>"), std::string::npos);
    EXPECT_NE(Plain("GET /status HTTP/1.1\r\n\r\n").find("<p>status</p>"), std::string::npos);
    EXPECT_EQ(server->listener().OpenSocketCount(), 0);
}

// A null module makes the server look for its shared library, which the test program lacks; HTTPS
// stays off, the log names the library and no certificate is written.
TEST_F(HttpsFixture, WithoutItsModuleHttpsStaysOffAndPlainHttpServes) {
    Start("", nullptr);
    EXPECT_EQ(server->https(), nullptr);
    EXPECT_EQ(lines.Count("HTTPS not started: "), 1);
    EXPECT_EQ(lines.Count("xaptvxZonvelNet-tls.so"), 1);
    EXPECT_EQ(Plain("GET /status HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Config/https-certificate.pem"));
}

TEST_F(HttpsFixture, WithoutHttpsPortNothingOfItExists) {
    // Without HttpsPort, HttpOnlyRedirect has no effect: plain answers 200, nothing is logged and
    // no PEM files are created.
    dir.Write("Config/tvxXapZonvelNet.ini",
              "[ZONVELNET]\r\nServerPort=" + std::to_string(port) + "\r\nHttpOnlyRedirect=True\r\n");
    ini = std::make_unique<IniCache>(dir.path() / "Config", log);
    server = std::make_unique<TCPServer>(log, *ini, dir.str());
    server->form_load();
    server->dispatcher().StatusPage = [](Request&, Response&) { return std::string("<p>status</p>"); };
    EXPECT_EQ(server->https(), nullptr);
    const std::string answer = Plain("GET /status HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_TRUE(lines.lines.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Config/https-certificate.pem"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Config/https-key.pem"));
}

TEST_F(HttpsFixture, AnUnusableSettingLeavesPlainHttpServingWithoutTheRedirect) {
    // A certificate file that is not PEM stops HTTPS with its path logged, and plain HTTP answers
    // 200 instead of redirecting.
    dir.Write("own.pem", "not a certificate");
    Start("HttpsCertificate=own.pem\r\nHttpOnlyRedirect=True\r\n");
    EXPECT_EQ(server->https(), nullptr);
    EXPECT_EQ(lines.Count("HTTPS not started: " + dir.str() + "/own.pem: no PEM certificate"), 1);
    EXPECT_EQ(Plain("GET /status HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

}  // namespace
}  // namespace zn
