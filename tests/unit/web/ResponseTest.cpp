// Response: the exact bytes of every kind of answer, the chunking of binary files, and what a path may
// name below the HTML folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "FakeSockets.h"
#include "TempDir.h"
#include "web/Response.h"

namespace zn {
namespace {

using test::FakeServer;
using test::TempDir;

// Builds a FakeServer whose HTML folder lies inside a fresh temporary directory, then connects
// sockets 1 and 2. Tests close or reuse socket 1 while socket 2 stays open, which is why the
// open-socket count is expected to end at 1 in several cases.
struct ResponseFixture : ::testing::Test {
    ResponseFixture() {
        s.listener.HtmlFolder = dir.str() + "/HTML";
        std::filesystem::create_directories(s.listener.HtmlFolder);
        s.listener.Socket_ConnectionRequest(1);
        s.listener.Socket_ConnectionRequest(2);
    }
    // Gives the on-disk path of a file below the HTML folder. LastModified must be read from the
    // file as it was written, with its real capitals, even when the request asked for it in lower
    // case.
    std::string Html(const std::string& rel) const { return s.listener.HtmlFolder + "/" + rel; }
    // Expected header of a binary answer. It has "Date:" with no blank, unlike the text answers,
    // and Connection: Close. Content-Length is the whole file size, not the size of the first
    // chunk.
    std::string BinaryHeader(const std::string& rel, std::size_t length, const std::string& type) const {
        return "HTTP/1.1 200 OK\r\nServer: tvx\r\nDate:" + ResponseDate() +
               "\r\nLast-Modified: " + LastModified(Html(rel)) +
               "\r\nAccept-Ranges: bytes\r\nContent-Length: " + std::to_string(length) +
               "\r\nConnection: Close\r\nContent-Type: " + type + "\r\n\r\n";
    }
    // 404 for text files. Content-Length 40 is the length of the fixed body: 6 for <html>, 4 for
    // <h1>, 18 for the message, 5 for </h1> and 7 for </html>.
    std::string NotFoundPage() const {
        return "HTTP/1.1 404 Object Not Found\r\nServer: tvx\r\nDate: " + ResponseDate() +
               "\r\nConnection: Close\r\nContent-Type: text/html\r\nContent-Length: 40\r\n\r\n"
               "<html><h1>404 File Not Found</h1></html>";
    }
    // 404 for binary files: status, Server and Date lines only, with no body and no
    // Content-Length.
    std::string Bare404() const {
        return "HTTP/1.1 404 Not Found\r\nServer: tvx\r\nDate:" + ResponseDate() + "\r\n\r\n";
    }

    // Members are destroyed in reverse order, so r and s go before the temporary directory that
    // holds the HTML folder.
    TempDir dir;
    FakeServer s;
    Response r{s.listener};
};

// Runs once with an empty body and once with 1000 characters; Content-Length must follow
// text.size() in both rounds.
TEST_F(ResponseFixture, TextStringHeaderAndLength) {
    for (const std::string& text : {std::string(), std::string(1000, 'x')}) {
        // Earlier rounds' sends are cleared so that each round checks only its own single send.
        s.sockets.sent[1].clear();
        // Each round needs a connected socket 1, since nothing is written to a closed socket (see
        // the next test).
        ASSERT_TRUE(s.ConnectOn(1));
        r.SendTextString(text, 1);
        ASSERT_EQ(s.sockets.sent[1].size(), 1u);  // header and body in one send
        EXPECT_EQ(s.sockets.sent[1][0],
                  "HTTP/1.1 200 OK\r\nServer: tvx\r\nDate: " + ResponseDate() +
                      "\r\nExpires: Tue, 04 Dec 1993 21:29:02 GMT\r\nAccept-Ranges: bytes\r\n"
                      "Content-Type: text/html\r\nContent-Length: " +
                      std::to_string(text.size()) + "\r\nCache-Control: no-cache\r\n\r\n" + text);
        // After the answer, the socket's Tag reads "0".
        EXPECT_EQ(s.listener.Tag[1], "0");
    }
    EXPECT_EQ(ResponseDate().size(), 9u);  // dd-MMM-yy
}

// With socket 2 closed, a page, an error answer and a text file all send nothing. Each writes its
// own log entry. The text-file entry names the HtmlFolder path joined to the request path as
// given, with its backslashes, and State 0.
TEST_F(ResponseFixture, TextToAClosedSocketIsDroppedAndLogged) {
    s.listener.socket_Close(2);
    r.SendTextString("page", 2);
    r.SendErrorResponse(2);
    dir.Write("HTML/a.css", "x");
    r.SendTextFile("\\a.css", 2);
    EXPECT_TRUE(s.sockets.sent[2].empty());
    EXPECT_TRUE(s.Logged("TCPSever_SendTextString "));
    EXPECT_TRUE(s.Logged("TCPServer_SendError_Response "));
    EXPECT_TRUE(s.Logged("TCPServer Unable to send TextFile " + s.listener.HtmlFolder +
                         "\\a.css to socket 2 because State is 0"));
}

// The lower-case request finds the mixed-case file. Text files go out as HTTP/1.0, and
// Content-Length 21 is the 19 characters of the rule plus CRLF.
TEST_F(ResponseFixture, TextFileIsSentAsHtmlWithVersionOneZero) {
    dir.Write("HTML/xaptvxZonvelNet/StyleNoBody.css", "body { color: red }\r\n");
    r.SendTextFile("\\xaptvxzonvelnet\\stylenobody.css", 1);
    // The socket closes only when the send-complete event is delivered here.
    s.sockets.RunEvents();
    EXPECT_EQ(s.sockets.AllSent(1),
              "HTTP/1.0 200 OK\r\nServer: tvx\r\nDate: " + ResponseDate() +
                  "\r\nAccept-Ranges: bytes\r\nContent-Type: text/html\r\nLast-Modified: " +
                  LastModified(Html("xaptvxZonvelNet/StyleNoBody.css")) +
                  "\r\nContent-Length: 21\r\n\r\nbody { color: red }\r\n");
    EXPECT_EQ(s.sockets.State(1), SocketControls::kClosed);  // closed once the send completed
    EXPECT_EQ(s.listener.OpenSocketCount(), 1);
}

// Six targets, all answered with the same 404 page: a missing file; two ways of climbing out with
// ".."; a folder named like a file; a symlink inside HTML that points outside it; and a relative
// path with no leading backslash.
TEST_F(ResponseFixture, MissingOrForbiddenTextFilesGetTheNotFoundPage) {
    dir.Write("secret.css", "outside");
    dir.Write("HTML/dir.css/x", "a folder is not a file");
    std::filesystem::create_symlink(dir.path() / "secret.css", dir.path() / "HTML" / "link.css");
    for (const char* path : {"\\missing.css", "\\..\\secret.css", "\\images\\..\\..\\secret.css", "\\dir.css",
                             "\\link.css", "..\\secret.css"}) {
        s.sockets.sent[1].clear();
        ASSERT_TRUE(s.ConnectOn(1));
        r.SendTextFile(path, 1);
        EXPECT_EQ(s.sockets.AllSent(1), NotFoundPage()) << path;
    }
}

constexpr std::size_t kChunk = Response::kChunk;

// A file of 2.5 chunks goes out in three sends inside SendBinaryFile, with the header in front of
// the first chunk. Byte n is n*7, so chunks that are swapped or shifted show up. maxOutstanding 1
// means a chunk is sent only after the previous one completed. timerWaits 0 means the
// send-complete events alone drove the transfer.
TEST_F(ResponseFixture, BinaryFileGoesOutInChunksWithOneOutstanding) {
    std::string data;
    for (std::size_t n = 0; n < 2 * kChunk + kChunk / 2; ++n) data.push_back(static_cast<char>(n * 7));
    dir.Write("HTML/images/Big.GIF", data);
    r.SendBinaryFile("\\images\\big.gif", 1);
    const auto& sent = s.sockets.sent[1];
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], BinaryHeader("images/Big.GIF", data.size(), "image/gif") + data.substr(0, kChunk));
    EXPECT_EQ(sent[1], data.substr(kChunk, kChunk));
    EXPECT_EQ(sent[2], data.substr(2 * kChunk));
    EXPECT_EQ(s.sockets.maxOutstanding, 1);
    EXPECT_EQ(s.sockets.timerWaits, 0);
    // After the last chunk, the connection closes at its send-complete event, and the binary timer
    // is left off.
    s.sockets.RunEvents();
    EXPECT_EQ(s.sockets.State(1), SocketControls::kClosed);
    EXPECT_EQ(s.listener.Tag[1], "0");
    EXPECT_FALSE(s.binaryTimers[1].Enabled());
}

// The body sizes of each send; the header goes with the first. A file that fits in one chunk goes out
// in one send, like a page, and the connection ends at its send-complete event.
TEST_F(ResponseFixture, BinaryChunkBoundaries) {
    // For example, a size of 2*kChunk+1 gives bodies of kChunk, kChunk and 1. Size 0 still gives
    // one send, holding the header alone.
    struct Case {
        std::size_t size;
        std::vector<std::size_t> bodies;
    } cases[] = {{0, {0}},
                 {1, {1}},
                 {kChunk, {kChunk}},
                 {2 * kChunk, {kChunk, kChunk}},
                 {2 * kChunk + 1, {kChunk, kChunk, 1}}};
    for (const Case& c : cases) {
        dir.Write("HTML/f.jpg", std::string(c.size, 'j'));
        s.sockets.sent[1].clear();
        ASSERT_TRUE(s.ConnectOn(1));
        r.SendBinaryFile("\\f.jpg", 1);
        const auto& sent = s.sockets.sent[1];
        const std::string header = BinaryHeader("f.jpg", c.size, "image/jpg");
        ASSERT_EQ(sent.size(), c.bodies.size()) << c.size;
        EXPECT_EQ(sent[0].substr(0, header.size()), header) << c.size;
        EXPECT_EQ(sent[0].size() - header.size(), c.bodies[0]) << c.size;
        for (std::size_t k = 1; k < c.bodies.size(); ++k) EXPECT_EQ(sent[k].size(), c.bodies[k]) << c.size;
        // Tag is already "0" before any event is run.
        EXPECT_EQ(s.listener.Tag[1], "0") << c.size;
        s.sockets.RunEvents();
        EXPECT_EQ(s.sockets.State(1), SocketControls::kClosed) << c.size;
    }
}

// When no send-complete events arrive, the fallback timer releases chunks 2 and 3. The transfer
// still finishes and the socket closes.
TEST_F(ResponseFixture, WithoutSendCompleteEventsTheFallbackTimerKeepsTheTransferGoing) {
    s.sockets.completeSends = false;
    dir.Write("HTML/f.png", std::string(2 * kChunk + kChunk / 2, 'p'));
    r.SendBinaryFile("\\f.png", 1);
    EXPECT_EQ(s.sockets.sent[1].size(), 3u);
    EXPECT_GE(s.sockets.timerWaits, 2);  // the 2nd and 3rd chunks each waited for the timer
    EXPECT_EQ(s.sockets.State(1), SocketControls::kClosed);
}

// The hook closes socket 1 right after its first send. The transfer stops there, leaving one send,
// and the Tag is reset.
TEST_F(ResponseFixture, ClientLeavingMidTransferEndsIt) {
    dir.Write("HTML/f.pdf", std::string(5 * kChunk, 'p'));
    s.sockets.onSend = [&](int index, std::size_t sends) {
        if (index == 1 && sends == 1) s.listener.socket_Close(1);  // after the header and first chunk
    };
    r.SendBinaryFile("\\f.pdf", 1);
    EXPECT_EQ(s.sockets.sent[1].size(), 1u);
    EXPECT_EQ(s.listener.OpenSocketCount(), 1);  // only socket 2 remains
    EXPECT_EQ(s.listener.Tag[1], "0");
}

// Two sockets are open, and the hook adds 22 more, making 24. Further connections then trigger the
// overload reset until one is accepted on socket 1. That new client must get none of the remaining
// chunks: socket 1 keeps its single send and stays connected.
TEST_F(ResponseFixture, ANewClientOnTheSameSocketNeverGetsTheRestOfAnotherTransfer) {
    dir.Write("HTML/f.gif", std::string(3 * kChunk, 'g'));
    s.sockets.onSend = [&](int index, std::size_t sends) {
        if (index != 1 || sends != 1) return;
        // An overload reset closes socket 1 and hands it straight to a new client.
        for (int n = 0; n < 22; ++n) s.listener.Socket_ConnectionRequest(10 + n);
        while (s.sockets.accepted.back().first != 1) {
            s.listener.Socket_ConnectionRequest(99);
        }
    };
    r.SendBinaryFile("\\f.gif", 1);
    ASSERT_EQ(s.sockets.State(1), SocketControls::kConnected);
    EXPECT_EQ(s.sockets.sent[1].size(), 1u);  // the header with the first chunk only
    EXPECT_EQ(s.listener.Tag[1], "0");
}

// The generation of socket 1 is taken before ConnectOn gives the socket to a new client. A
// Response bound to that old generation sends nothing of any kind. A Response bound to the current
// one still answers.
TEST_F(ResponseFixture, AnAnswerForAConnectionThatIsGoneSendsNothingToTheNextClientOnItsSocket) {
    dir.Write("HTML/f.gif", "GIF89a");
    const std::uint64_t gone = s.listener.Generation(1);
    ASSERT_TRUE(s.ConnectOn(1));  // socket 1 now carries another client
    Response stale(s.listener);
    stale.Index(1, gone);
    stale.SendBinaryFile("\\f.gif", 1);
    stale.SendBinaryFile("\\missing.gif", 1);
    stale.SendTextString("page", 1);
    stale.SendErrorResponse(1);
    s.sockets.RunEvents();
    EXPECT_TRUE(s.sockets.sent[1].empty());
    EXPECT_EQ(s.sockets.State(1), SocketControls::kConnected);
    EXPECT_EQ(s.listener.Tag[1], "0");
    // The new client's own answer still goes out.
    Response current(s.listener);
    current.Index(1);
    current.SendBinaryFile("\\missing.gif", 1);
    EXPECT_EQ(s.sockets.AllSent(1), Bare404());
}

// The last target is 13 characters with a NUL after "nul.gif". The NUL must not cut the name
// short, because HTML/nul.gif exists, so it must still get the bare 404.
TEST_F(ResponseFixture, MissingBinaryFilesGetABare404) {
    dir.Write("secret.gif", "outside");
    dir.Write("HTML/folder.gif/x", "");
    dir.Write("HTML/nul.gif", "x");
    for (const std::string& path : {std::string("\\missing.gif"), std::string("\\..\\secret.gif"),
                                    std::string("\\folder.gif"), std::string("\\nul.gif\0.txt", 13)}) {
        s.sockets.sent[1].clear();
        ASSERT_TRUE(s.ConnectOn(1));
        // Tag is cleared first, so the test can see that the 404 does not change it.
        s.listener.Tag[1] = "";
        r.SendBinaryFile(path, 1);
        EXPECT_EQ(s.sockets.AllSent(1), Bare404()) << path;
        EXPECT_EQ(s.listener.Tag[1], "");  // left as it was, so the socket closes after the send
    }
}

// With the Response indexed to socket 2, Redirect writes an "Unauthorized Access" body there, and
// its argument is not used.
TEST_F(ResponseFixture, RedirectRefusesOnTheIndexSocket) {
    r.Index(2);
    r.Redirect("ignored");
    EXPECT_NE(s.sockets.AllSent(2).find("\r\n\r\n<HTML>Unauthorized Access<HTML>"), std::string::npos);
}

// HeaderBlock takes the status line, the text placed between "Date:" and the date, and extra
// header pairs, which are written in the order given.
TEST(HeaderBlock, StatusServerDateLinesAndTheEmptyLine) {
    // The binary answers have always sent "Date:" without a blank, the others with one.
    EXPECT_EQ(HeaderBlock("HTTP/1.1 404 Not Found", "", {}),
              "HTTP/1.1 404 Not Found\r\nServer: tvx\r\nDate:" + ResponseDate() + "\r\n\r\n");
    EXPECT_EQ(HeaderBlock("HTTP/1.0 200 OK", " ", {{"A", "b"}, {"Content-Length", "0"}}),
              "HTTP/1.0 200 OK\r\nServer: tvx\r\nDate: " + ResponseDate() +
                  "\r\nA: b\r\nContent-Length: 0\r\n\r\n");
}

// Matching is case-sensitive, so ".GIF" is unknown/binary. The last two cases show that .txt is
// tried before .gif and .jpg before .gif, wherever the pattern falls in the path.
TEST(GetMimeType, FirstPatternAnywhereInThePathWins) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"\\a.txt", "text/plain"},     {"\\a.htm", "text/html"},         {"\\a.html", "text/html"},
        {"\\a.jpg", "image/jpg"},      {"\\a.gif", "image/gif"},         {"\\a.bmp", "image/bmp"},
        {"\\a.php", "text/html"},      {"\\a.png", "unknown/binary"},    {"\\a.pdf", "unknown/binary"},
        {"\\a.GIF", "unknown/binary"}, {"\\x.txt\\a.gif", "text/plain"}, {"\\a.gif.jpg", "image/jpg"},
    };
    for (const Case& c : cases) EXPECT_EQ(GetMimeType(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace zn
