// TCPServer over real TCP on loopback: the exact bytes a client receives, connections left open,
// POST bodies in a second block, arrival order, early closes and the overload reset.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

#include "FreePort.h"
#include "TempDir.h"
#include "ini/IniCache.h"
#include "process/Log.h"
#include "process/Wait.h"
#include "web/Request.h"
#include "web/Response.h"
#include "web/TCPServer.h"

namespace zn {
namespace {

using test::FreePort;
using test::TempDir;

// Upper bound for every wait; passing tests return as soon as their condition holds.
constexpr int kWaitMs = 5000;  // only catches hangs

// A real loopback client. All bytes that arrive are joined into one buffer, and a disconnect from
// the server is recorded. The constructor keeps dispatching events until the connection is up, so
// the server accepts it in the same thread.
class Client {
  public:
    explicit Client(int port) {
        // readyRead may fire once per segment; appending joins an answer that arrives in pieces.
        QObject::connect(&socket_, &QTcpSocket::readyRead, [this] { received_ += socket_.readAll(); });
        QObject::connect(&socket_, &QTcpSocket::disconnected, [this] { closed_ = true; });
        socket_.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
        // The result is not checked here; a failed connect shows up later through Connected() or
        // WaitClosed().
        WaitWhileDispatching([this] { return socket_.state() == QAbstractSocket::ConnectedState; }, kWaitMs);
    }
    void Send(std::string_view bytes) {
        socket_.write(bytes.data(), static_cast<qint64>(bytes.size()));
        socket_.flush();
    }
    // Returns false if the server has not closed the connection within kWaitMs.
    bool WaitClosed() {
        return WaitWhileDispatching([this] { return closed_; }, kWaitMs);
    }
    // abort drops the connection at once and discards any unsent data, unlike Disconnect below.
    void Close() { socket_.abort(); }
    // An orderly close: what was written still goes out, then the end of the stream.
    void Disconnect() {
        socket_.disconnectFromHost();
        WaitWhileDispatching([this] { return socket_.state() == QAbstractSocket::UnconnectedState; },
                             kWaitMs);
    }
    std::string Received() const { return received_.toStdString(); }
    // Both checks are needed: the socket state alone may still read connected before the
    // disconnected signal has been handled.
    bool Connected() const { return socket_.state() == QAbstractSocket::ConnectedState && !closed_; }

  private:
    QTcpSocket socket_;
    QByteArray received_;
    bool closed_ = false;
};

// Writes a config with a free port and a stylesheet, then starts the server on the temporary
// folder. StatusPage is replaced so that each call records Method, Form("a") and
// QueryString("who"). For example, a POST body "a=hello" from the segment test is recorded as
// "POSTx hello".
struct ServerFixture : ::testing::Test {
    ServerFixture() {
        log.SetStderrCopy(false);
        // Several tests expect no entries at all, or exactly one, so every log entry is kept.
        log.SetXapSink([this](const std::string& items) { logged.push_back(items); });
        // The port must be known before the config is written, since the server reads it from
        // there.
        port = FreePort();
        dir.Write("Config/tvxXapZonvelNet.ini", "[ZONVELNET]\r\nServerPort=" + std::to_string(port) + "\r\n");
        dir.Write("HTML/StyleNoBody.css", "body { margin: 0 }\r\n");
        ini = std::make_unique<IniCache>(dir.path() / "Config", log);
        server = std::make_unique<TCPServer>(log, *ini, dir.str());
        server->form_load();
        server->dispatcher().StatusPage = [this](Request& request, Response&) {
            calls.push_back(request.Method() + " " + request.Form("a") + request.QueryString("who"));
            return std::string("<p>status</p>");
        };
    }
    // The server is shut down first, while the cache, log and folder it was given still exist.
    ~ServerFixture() override { server.reset(); }

    // One request on a fresh connection; returns what arrived before the server closed it.
    std::string Fetch(std::string_view request) {
        Client c(port);
        c.Send(request);
        EXPECT_TRUE(c.WaitClosed()) << request;
        return c.Received();
    }
    std::string Get(const std::string& path) { return Fetch("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"); }
    std::string Html(const std::string& rel) const { return dir.str() + "/HTML/" + rel; }
    // Waits until exactly this many requests sit in the listener's queue.
    bool Queued(std::size_t entries) {
        return WaitWhileDispatching(
            [this, entries] { return server->listener().PendingRequests().size() == entries; }, kWaitMs);
    }
    // True once the server side has closed every socket.
    bool ServerIdle() {
        return WaitWhileDispatching([this] { return server->listener().OpenSocketCount() == 0; }, kWaitMs);
    }

    TempDir dir;
    Log log;
    int port = 0;
    std::unique_ptr<IniCache> ini;
    std::unique_ptr<TCPServer> server;
    std::vector<std::string> calls;
    std::vector<std::string> logged;
};

// Over real TCP, the text file comes back as HTTP/1.0 with Content-Length 20: 18 characters plus
// CRLF. A missing file gets the 404 page. The server closes both connections.
TEST_F(ServerFixture, TextFileAndNotFoundPage) {
    EXPECT_EQ(Get("/StyleNoBody.css"),
              "HTTP/1.0 200 OK\r\nServer: tvx\r\nDate: " + ResponseDate() +
                  "\r\nAccept-Ranges: bytes\r\nContent-Type: text/html\r\nLast-Modified: " +
                  LastModified(Html("StyleNoBody.css")) +
                  "\r\nContent-Length: 20\r\n\r\nbody { margin: 0 }\r\n");
    EXPECT_EQ(Get("/missing.css"),
              "HTTP/1.1 404 Object Not Found\r\nServer: tvx\r\nDate: " + ResponseDate() +
                  "\r\nConnection: Close\r\nContent-Type: text/html\r\nContent-Length: 40\r\n\r\n"
                  "<html><h1>404 File Not Found</h1></html>");
    EXPECT_TRUE(ServerIdle());
}

// 2500 bytes of n%251 are sent whole. The all-capitals request finds the same file, with
// Last-Modified taken from its real name. The empty file gives a header alone. The missing file
// and the target above the HTML folder both get the bare 404.
TEST_F(ServerFixture, BinaryFilesWholeEmptyMissingAndInCapitals) {
    std::string data;
    for (int n = 0; n < 2500; ++n) data.push_back(static_cast<char>(n % 251));
    dir.Write("HTML/xaptvxZonvelNet/images/SprinklerON.gif", data);
    dir.Write("HTML/empty.jpg", "");
    const auto header = [&](const std::string& rel, std::size_t length, const char* type) {
        return "HTTP/1.1 200 OK\r\nServer: tvx\r\nDate:" + ResponseDate() +
               "\r\nLast-Modified: " + LastModified(Html(rel)) +
               "\r\nAccept-Ranges: bytes\r\nContent-Length: " + std::to_string(length) +
               "\r\nConnection: Close\r\nContent-Type: " + type + "\r\n\r\n";
    };
    EXPECT_EQ(Get("/xaptvxZonvelNet/images/SprinklerON.gif"),
              header("xaptvxZonvelNet/images/SprinklerON.gif", 2500, "image/gif") + data);
    EXPECT_EQ(Get("/XAPTVXZONVELNET/IMAGES/SPRINKLERON.GIF"),
              header("xaptvxZonvelNet/images/SprinklerON.gif", 2500, "image/gif") + data);
    EXPECT_EQ(Get("/empty.jpg"), header("empty.jpg", 0, "image/jpg"));
    EXPECT_EQ(Get("/missing.gif"),
              "HTTP/1.1 404 Not Found\r\nServer: tvx\r\nDate:" + ResponseDate() + "\r\n\r\n");
    EXPECT_EQ(Get("/../Config/tvxXapZonvelNet.ini.gif"),
              "HTTP/1.1 404 Not Found\r\nServer: tvx\r\nDate:" + ResponseDate() + "\r\n\r\n");
    EXPECT_TRUE(ServerIdle());
}

// Without the file, the page names its full path. With it, relative image sources get
// "help/xaptvxZonvelNet/" in front. "/HELP?x=1" shows that the match ignores case and the query.
TEST_F(ServerFixture, HelpPageWithAndWithoutItsFile) {
    const std::string head = "HTTP/1.1 200 OK\r\nServer: tvx\r\nDate: " + ResponseDate() +
                             "\r\nExpires: Tue, 04 Dec 1993 21:29:02 GMT\r\nAccept-Ranges: bytes\r\n"
                             "Content-Type: text/html\r\nContent-Length: ";
    const std::string sorry =
        "Sorry, Help from " + dir.str() + "/HTML/Help/xaptvxZonvelNet/xaptvxZonvelNet.htm is not available";
    EXPECT_EQ(Get("/help"),
              head + std::to_string(sorry.size()) + "\r\nCache-Control: no-cache\r\n\r\n" + sorry);
    dir.Write("HTML/Help/xaptvxZonvelNet/xaptvxZonvelNet.htm", "<img src=\"xaptvxZonvelNet_files/p.gif\">");
    const std::string page = "<img src=\"help/xaptvxZonvelNet/xaptvxZonvelNet_files/p.gif\">";
    EXPECT_EQ(Get("/HELP?x=1"),
              head + std::to_string(page.size()) + "\r\nCache-Control: no-cache\r\n\r\n" + page);
}

// An unknown page gets no answer, and its connection stays open until the client itself closes it.
TEST_F(ServerFixture, UnknownPathStaysUnansweredUntilTheClientCloses) {
    Client c(port);
    c.Send("GET /index.html HTTP/1.1\r\n\r\n");
    // An empty condition just runs events for 300 ms.
    WaitWhileDispatching({}, 300);
    EXPECT_EQ(c.Received(), "");
    EXPECT_TRUE(c.Connected());
    EXPECT_EQ(server->listener().OpenSocketCount(), 1);
    c.Close();
    EXPECT_TRUE(ServerIdle());
}

// Each request arrives in three sends, 120 ms apart, and the status page still sees exactly one
// call. The POST body reaches it as "POSTx", so the parts were joined before parsing.
// Content-Length 13 is the length of "<p>status</p>".
TEST_F(ServerFixture, RequestsCutIntoSegmentsAreAnsweredWhole) {
    struct Case {
        std::vector<std::string> parts;
        std::string call;  // what the status page saw
    } cases[] = {
        {{"GET /sta", "tus?who=cut HTTP/1.1\r\n", "\r\n"}, "GET cut"},
        {{"POST /status HTTP/1.1\r\nContent-Length: 7\r\n\r\n", "a=he", "llo"}, "POSTx hello"},
    };
    for (const Case& c : cases) {
        calls.clear();
        Client client(port);
        for (const std::string& part : c.parts) {
            client.Send(part);
            // Past the dispatcher's timer: a part is never taken for a request of its own.
            WaitWhileDispatching({}, 120);
        }
        EXPECT_TRUE(client.WaitClosed());
        EXPECT_EQ(calls, std::vector<std::string>{c.call});
        EXPECT_NE(
            client.Received().find("Content-Length: 13\r\nCache-Control: no-cache\r\n\r\n<p>status</p>"),
            std::string::npos);
    }
    EXPECT_TRUE(logged.empty());
}

// "GET /" followed by 64 KiB blocks never ends the request. The server cuts it off at 1048576
// bytes, after about 16 blocks, and the loop stops once the client sees the close. 40 blocks bound
// the test at 2.5 MiB. Afterwards, nothing is left buffered, one entry is logged and no page is
// called.
TEST_F(ServerFixture, AnEndlessRequestIsCutOffAtItsLimitAndItsDataDropped) {
    Client client(port);
    client.Send("GET /");
    const std::string block(64 * 1024, 'a');
    for (int n = 0; n < 40 && client.Connected(); ++n) {  // 2.5 MB at most
        client.Send(block);
        WaitWhileDispatching({}, 1);
    }
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_TRUE(ServerIdle());
    EXPECT_EQ(server->listener().PendingBytes(), 0u);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("request over 1048576 bytes; connection closed"), std::string::npos);
    EXPECT_TRUE(calls.empty());
}

// Nine targets, each ended three ways. If any of these left the open-socket count too high, the
// overload reset would come before 24 idle connections and would close some of them.
TEST_F(ServerFixture, OpenSocketCountIsExactAfterARunOfOrdinaryRequestsEndedEveryWay) {
    dir.Write("HTML/images/Pic.gif", std::string(2500, 'g'));
    dir.Write("HTML/empty.jpg", "");
    const char* paths[] = {"/help",
                           "/StyleNoBody.css",
                           "/missing.css",
                           "/images/pic.gif",
                           "/empty.jpg",
                           "/missing.gif",
                           "/../Config/tvxXapZonvelNet.ini.gif",
                           "/%2e%2e/x.css",
                           "/index.html"};
    // The client reads the answer; closes right after asking; resets right after asking.
    for (int style = 0; style < 3; ++style) {
        for (const char* path : paths) {
            Client c(port);
            c.Send(std::string("GET ") + path + " HTTP/1.1\r\n\r\n");
            // /index.html is never answered, so waiting for its close would only time out.
            if (style == 0 && std::string(path) != "/index.html") {
                EXPECT_TRUE(c.WaitClosed()) << path;
            } else if (style == 1) {
                c.Disconnect();
            }
            // For the third style this abort is the only close; after Disconnect it changes
            // nothing.
            c.Close();
        }
    }
    EXPECT_TRUE(ServerIdle());
    // So the server holds 24 idle connections before the next one resets them.
    std::vector<std::unique_ptr<Client>> idle;
    for (int n = 0; n < 24; ++n) idle.push_back(std::make_unique<Client>(port));
    ASSERT_TRUE(WaitWhileDispatching([&] { return server->listener().OpenSocketCount() == 24; }, kWaitMs));
    // A short extra wait, to show that nothing resets the idle connections late.
    WaitWhileDispatching({}, 100);
    for (auto& c : idle) EXPECT_TRUE(c->Connected());
    EXPECT_EQ(server->listener().OpenSocketCount(), 24);
}

// A whole request is answered as soon as it is queued: with the server timer's tick doing nothing, pages,
// files of one chunk and of several still go out whole, and the timer is off again afterwards.
TEST_F(ServerFixture, AWholeRequestIsAnsweredWithoutTheServerTimer) {
    // The tick is replaced by a counter that does nothing. The large file is three chunks plus 17
    // bytes, so it takes several sends.
    int ticks = 0;
    server->listener().ServerTimer().OnTimer = [&] { ++ticks; };
    std::string big;
    for (std::size_t n = 0; n < 3 * Response::kChunk + 17; ++n) big.push_back(static_cast<char>(n % 253));
    dir.Write("HTML/big.png", big);
    dir.Write("HTML/small.png", "PNG");
    EXPECT_NE(Get("/status?who=now").find("<p>status</p>"), std::string::npos);
    EXPECT_NE(Get("/StyleNoBody.css").find("\r\n\r\nbody { margin: 0 }"), std::string::npos);
    for (const std::string& file : {std::string("small.png"), std::string("big.png")}) {
        const std::string answer = Get("/" + file);
        const std::string body = file == "big.png" ? big : "PNG";
        ASSERT_GE(answer.size(), body.size());
        EXPECT_EQ(answer.substr(answer.size() - body.size()), body) << file;
        EXPECT_NE(answer.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    }
    EXPECT_TRUE(ServerIdle());
    EXPECT_EQ(calls, (std::vector<std::string>{"GET now"}));
    // The server timer is off afterwards and never ticked, so the answers were driven without it.
    EXPECT_FALSE(server->listener().ServerTimer().Enabled());
    EXPECT_EQ(ticks, 0);
}

// The second client's request is queued first, and the answers follow arrival order, not the order
// of connecting.
TEST_F(ServerFixture, TwoConnectionsAreAnsweredInArrivalOrder) {
    Client first(port), second(port);
    second.Send("GET /status?who=second HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(Queued(1));
    first.Send("GET /status?who=first HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(first.WaitClosed());
    EXPECT_TRUE(second.WaitClosed());
    EXPECT_EQ(calls, (std::vector<std::string>{"GET second", "GET first"}));
    EXPECT_NE(first.Received().find("<p>status</p>"), std::string::npos);
    EXPECT_NE(second.Received().find("<p>status</p>"), std::string::npos);
}

// With RequestQueued cleared, the queue is served only by the server timer. The client's close
// therefore lands while its request is still pending, and that request must be dropped unanswered.
TEST_F(ServerFixture, AClientClosingBeforeTheDispatcherRunsIsNeverAnswered) {
    // The dispatcher left to the server timer, so that the close surely comes before it runs.
    server->listener().RequestQueued = nullptr;
    {
        Client c(port);
        c.Send("GET /status?who=gone HTTP/1.1\r\n\r\n");
        WaitWhileDispatching([&] { return !server->listener().PendingRequests().empty(); }, kWaitMs);
        c.Close();
    }
    EXPECT_TRUE(ServerIdle());
    EXPECT_TRUE(server->listener().PendingRequests().empty());
    WaitWhileDispatching({}, 100);  // past the server timer
    EXPECT_TRUE(calls.empty());
}

// The 25th connection resets the 24 idle ones and still gets its file. HighestIndex reads 25
// before that and 5 after.
TEST_F(ServerFixture, TheTwentyFifthConnectionResetsTheOthersAndIsServed) {
    std::vector<std::unique_ptr<Client>> idle;
    for (int n = 0; n < 24; ++n) idle.push_back(std::make_unique<Client>(port));
    ASSERT_TRUE(WaitWhileDispatching([&] { return server->listener().OpenSocketCount() == 24; }, kWaitMs));
    EXPECT_EQ(server->listener().HighestIndex(), 25);
    const std::string answer = Get("/StyleNoBody.css");
    EXPECT_NE(answer.find("\r\n\r\nbody { margin: 0 }"), std::string::npos);
    for (auto& c : idle) EXPECT_TRUE(c->WaitClosed());
    EXPECT_TRUE(ServerIdle());
    EXPECT_EQ(server->listener().HighestIndex(), 5);
}

// With a 32 MiB file and a 1024-byte read buffer, the server's sends stall. After 500 ms, the
// enabled timer shows that the dispatcher is mid-transfer. Unload must then stop the timer, close
// every socket and release the port.
TEST_F(ServerFixture, UnloadWhileATransferWaitsOnAClientThatDoesNotRead) {
    dir.Write("HTML/big.pdf", std::string(32 * 1024 * 1024, 'b'));
    QTcpSocket reader;
    reader.setReadBufferSize(1024);  // takes almost nothing off the kernel, so the server's sends stall
    reader.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    ASSERT_TRUE(reader.waitForConnected(kWaitMs));
    reader.write("GET /big.pdf HTTP/1.1\r\n\r\n");
    bool unloaded = false, dispatcherBusy = false;
    QTimer::singleShot(500, [&] {
        dispatcherBusy = server->listener().ServerTimer().Enabled();
        server->Unload();  // arrives while the dispatcher waits for a chunk to be taken
        unloaded = true;
    });
    ASSERT_TRUE(WaitWhileDispatching([&] { return unloaded; }, kWaitMs));
    EXPECT_TRUE(dispatcherBusy);
    EXPECT_TRUE(WaitWhileDispatching([&] { return !server->listener().ServerTimer().Enabled(); }, kWaitMs));
    EXPECT_EQ(server->listener().OpenSocketCount(), 0);
    EXPECT_EQ(server->LocalPort(), 0);
}

// Destroying the server closes both connections: the one with an unanswered request and the idle
// one.
TEST_F(ServerFixture, ShutdownWithOpenConnections) {
    Client a(port), b(port);
    a.Send("GET /index.html HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(WaitWhileDispatching([&] { return server->listener().OpenSocketCount() == 2; }, kWaitMs));
    server.reset();
    EXPECT_TRUE(a.WaitClosed());
    EXPECT_TRUE(b.WaitClosed());
}

}  // namespace
}  // namespace zn
