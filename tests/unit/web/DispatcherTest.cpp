// RequestDispatcher: the routing table, whole POST bodies, the order of answers, answers only to the
// connection a request came on, absolute targets and the help page.
#include <gtest/gtest.h>

#include "FakeSockets.h"
#include "TempDir.h"
#include "web/Request.h"
#include "web/RequestDispatcher.h"
#include "web/Response.h"

namespace zn {
namespace {

using test::FakeServer;
using test::TempDir;

// Pins the edges of the routing table: "/statu" still routes to the status page while "/stat" does
// not, "/helpme", "/poll.html" and "/programsx" route nowhere, "/programs/x" keeps the programs
// page, and a picture extension wins over a page name, as in "/status.gif" and "/programs.png".
TEST(RouteFor, RoutingTable) {
    struct Case {
        const char* page;
        Route route;
    } cases[] = {
        {"/images/logo.GIF", Route::BinaryFile},
        {"/a.jpg", Route::BinaryFile},
        {"/a.png", Route::BinaryFile},
        {"/a.wmz", Route::BinaryFile},
        {"/doc.PDF", Route::BinaryFile},
        {"/StyleNoBody.css", Route::TextFile},
        {"/STATUS.ASP", Route::StatusPage},
        {"/status", Route::StatusPage},
        {"/statu", Route::StatusPage},
        {"/stat", Route::None},
        {"/poll", Route::PollPage},
        {"/POLL", Route::PollPage},
        {"/poll.html", Route::None},
        {"/help", Route::HelpPage},
        {"/helpme", Route::None},
        {"/index.html", Route::None},
        {"/", Route::None},
        {"", Route::None},
        {"/a.jpeg", Route::None},
        {"/x.css/", Route::None},
        {"/status.gif", Route::BinaryFile},
        {"/programs", Route::ProgramsPage},
        {"/PROGRAMS", Route::ProgramsPage},
        {"/programs/x", Route::ProgramsPage},
        {"/programsx", Route::None},
        {"/programs.png", Route::BinaryFile},
    };
    // Each page is normalised before routing, so the table is checked on the form the dispatcher
    // routes by; streaming c.page makes a failing row name its path.
    for (const Case& c : cases) EXPECT_EQ(RouteFor(NormalisePath(c.page)), c.route) << c.page;
    // Normalising lowercases the whole path and turns each forward slash into a backslash.
    EXPECT_EQ(NormalisePath("/Help/XAP/a.GIF"), "\\help\\xap\\a.gif");
}

// Members are built in declaration order, so dir and s exist before the dispatcher's constructor
// takes the listener, the log and the folder.
struct DispatcherFixture : ::testing::Test {
    DispatcherFixture() : dispatcher(s.listener, s.log, dir.str()) {
        s.listener.HtmlFolder = dir.str() + "/HTML";
        // Three connections are accepted up front, so the sockets the tests write to already have
        // a client.
        for (int n = 0; n < 3; ++n) s.listener.Socket_ConnectionRequest(n);
        // The status handler records method, page, form fields a and b, query q, remote address
        // and the answering socket's index, so each test reads from calls which requests were
        // handled, in what order and on which socket.
        dispatcher.StatusPage = [this](Request& request, Response& response) {
            calls.push_back(request.Method() + " " + request.page() + " a=" + request.Form("a") +
                            " b=" + request.Form("b") + " q=" + request.QueryString("q") + " from " +
                            request.ServerVariables("REMOTE_ADDR") + " on " +
                            std::to_string(response.Index()));
            return std::string("status");
        };
    }
    // Queues blocks as the sockets deliver them and lets the server timer fire.
    void Run(const std::vector<std::pair<int, std::string>>& blocks) {
        // Blocks reach the listener in the listed order, so a test controls how requests on
        // different sockets interleave.
        for (const auto& [index, data] : blocks) s.listener.Socket_DataArrival(index, data);
        // A whole request must have started the server timer; if none did, the test stops here.
        ASSERT_TRUE(s.serverTimer.Running());
        // Calling the queue directly stands in for the server timer firing.
        dispatcher.ProcessRequestQueue();
        // Running the events completes the queued sends, so the send-complete callbacks have run
        // before the checks.
        s.sockets.RunEvents();
    }
    bool Answered(int index) const { return !s.sockets.sent[static_cast<std::size_t>(index)].empty(); }

    TempDir dir;
    FakeServer s;
    RequestDispatcher dispatcher;
    std::vector<std::string> calls;
};

TEST_F(DispatcherFixture, APostIsAnsweredWithItsWholeBodyAfterRequestsThatWereWholeBeforeIt) {
    Run({{1, "POST /status HTTP/1.1\r\nHost: h\r\nContent-Length: 7\r\n\r\n"},
         {1, "a=1"},
         {2, "GET /status?q=x HTTP/1.1\r\n\r\n"},
         {1, "&b=2"},
         {1, "a=late"}});
    // The GET is whole after the third block, but the POST only after the fourth, as "a=1" plus
    // "&b=2" is 3 + 4 = 7 bytes, so the GET is handled first; "a=late" lies past the length and
    // never reaches the form.
    EXPECT_EQ(calls, (std::vector<std::string>{"GET /status a= b= q=x from 127.0.0.1 on 2",
                                               "POSTx /status a=1 b=2 q= from 127.0.0.1 on 1"}));
    EXPECT_TRUE(Answered(1));
    EXPECT_TRUE(Answered(2));
    // With nothing left queued the server timer is switched off.
    EXPECT_TRUE(s.listener.PendingRequests().empty());
    EXPECT_FALSE(s.serverTimer.Enabled());
}

// Content-Length says 40, but only 29 body bytes arrive.
TEST_F(DispatcherFixture, AFormCutOffShortOfItsLengthIsNeverHandled) {
    // "Save Changes" whose tail never comes: handled, it would mark every valve after the cut unused.
    s.listener.Socket_DataArrival(
        1, "POST /status HTTP/1.1\r\nContent-Length: 40\r\n\r\nUpdateButton=Save&Used1=on&Us");
    // An incomplete request does not start the server timer.
    EXPECT_FALSE(s.serverTimer.Running());
    // Socket 1's request timer firing is the timeout that drops the half request and closes the
    // connection.
    EXPECT_TRUE(s.requestTimers[1].Fire());
    dispatcher.ProcessRequestQueue();
    s.sockets.RunEvents();
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(Answered(1));
    EXPECT_EQ(s.sockets.State(1), SocketControls::kClosed);
    EXPECT_TRUE(s.Logged("TCPServer socket 1: request incomplete after 10 s; connection closed"));
}

TEST_F(DispatcherFixture, ARequestOfAClosedClientIsNeverAnsweredToTheNextClientOnItsSocket) {
    s.listener.Socket_DataArrival(1, "GET /status?q=A HTTP/1.1\r\n\r\n");
    s.listener.Socket_DataArrival(2, "GET /status?q=other HTTP/1.1\r\n\r\n");
    // The first client leaves while its q=A request is still queued.
    s.listener.socket_Close(1);
    // The round robin comes back to socket 1 for a new client, before the dispatcher has run.
    ASSERT_TRUE(s.ConnectOn(1));
    Run({{1, "GET /status?q=B HTTP/1.1\r\n\r\n"}});
    EXPECT_EQ(calls, (std::vector<std::string>{"GET /status a= b= q=other from 127.0.0.1 on 2",
                                               "GET /status a= b= q=B from 127.0.0.1 on 1"}));
    // Exactly one send on socket 1: the answer to the new client's q=B, none for q=A.
    ASSERT_EQ(s.sockets.sent[1].size(), 1u);  // one answer, B's
}

TEST_F(DispatcherFixture, AbsoluteTargetsAreAnsweredAsTheirPath) {
    Run({{1, "GET http://host/../x.gif HTTP/1.1\r\n\r\n"},
         {2, "GET http://127.0.0.1:8016/status?q=abs HTTP/1.1\r\n\r\n"}});
    EXPECT_EQ(s.sockets.AllSent(1),
              "HTTP/1.1 404 Not Found\r\nServer: tvx\r\nDate:" + ResponseDate() + "\r\n\r\n");
    EXPECT_EQ(calls, (std::vector<std::string>{"GET /status a= b= q=abs from 127.0.0.1 on 2"}));
    EXPECT_FALSE(s.Logged("ParsePage"));
}

// Without Content-Length, the body is whatever came in the headers block; "a=9" arriving later is
// not read as form data.
TEST_F(DispatcherFixture, APostWithoutALengthTakesTheBodyOfItsHeadersBlockOnly) {
    Run({{1, "POST /status HTTP/1.1\r\n\r\na=1&b=2"}, {1, "a=9"}});
    EXPECT_EQ(calls, (std::vector<std::string>{"POSTx /status a=1 b=2 q= from 127.0.0.1 on 1"}));
}

// HEAD on an upper-case status path reaches the handler; "/index.html" routes nowhere and gets no
// answer, and "/poll" gets none while PollPage is unset.
TEST_F(DispatcherFixture, AnyMethodGetsTheStatusPageAndUnknownPathsNoAnswer) {
    Run({{1, "HEAD /STATUS.ASP HTTP/1.1\r\n\r\n"},
         {2, "GET /index.html HTTP/1.1\r\n\r\n"},
         {3, "GET /poll HTTP/1.1\r\n\r\n"}});
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_TRUE(Answered(1));
    EXPECT_FALSE(Answered(2));  // left open until the client closes
    EXPECT_EQ(s.sockets.State(2), SocketControls::kConnected);
    EXPECT_FALSE(Answered(3));  // no poll page attached
    // Once PollPage is set, a fresh connection's "/poll" gets the page as its body after the blank
    // line.
    dispatcher.PollPage = [] { return std::string("<HTML>poll</HTML>"); };
    const int next = s.Connect();
    Run({{next, "GET /poll HTTP/1.1\r\n\r\n"}});
    EXPECT_NE(s.sockets.AllSent(next).find("\r\n\r\n<HTML>poll</HTML>"), std::string::npos);
}

// The handler fills the table up to Listener::kMaxOpen and keeps connecting until an accept lands
// on socket 1, so the returned page must not go to that new client and the failed send is logged
// instead.
TEST_F(DispatcherFixture, APageBuiltWhileItsSocketWentToAnotherClientIsNotSentToThatClient) {
    dispatcher.StatusPage = [this](Request&, Response&) {
        // While the page is built, an overload reset hands socket 1 to a new client.
        while (s.listener.OpenSocketCount() < Listener::kMaxOpen) s.listener.Socket_ConnectionRequest(7);
        // Clearing accepted makes the loop look only at accepts made from here on.
        s.sockets.accepted.clear();
        while (s.sockets.accepted.empty() || s.sockets.accepted.back().first != 1)
            s.listener.Socket_ConnectionRequest(8);
        return std::string("late page");
    };
    Run({{1, "GET /status HTTP/1.1\r\n\r\n"}});
    EXPECT_EQ(s.sockets.State(1), SocketControls::kConnected);
    EXPECT_TRUE(s.sockets.sent[1].empty());
    // The logged text is matched exactly as the listener writes it.
    EXPECT_TRUE(s.Logged("TCPSever_SendTextString "));
}

// With no help file the answer names the expected path under the HTML folder, with its mixed case.
TEST_F(DispatcherFixture, HelpPagePointsItsPicturesBelowHelp) {
    Run({{1, "GET /help?x=1 HTTP/1.1\r\n\r\n"}});
    EXPECT_NE(s.sockets.AllSent(1).find("\r\n\r\nSorry, Help from " + dir.str() +
                                        "/HTML/Help/xaptvxZonvelNet/xaptvxZonvelNet.htm is not available"),
              std::string::npos);

    // The file is written with a different case from the path in the message, so the help file is
    // found ignoring case.
    dir.Write("HTML/help/XAPTVXZONVELNET/xaptvxzonvelnet.HTM",
              "<img src='xaptvxZonvelNet_files/a.gif'><img src=\"XAPTVXZONVELNET_FILES/b.gif\">");
    // Both picture sources, in single and double quotes and whatever their case, are rewritten to
    // sit below "help/xaptvxZonvelNet/" with the folder's canonical case.
    EXPECT_EQ(HelpPage(dir.str()),
              "<img src='help/xaptvxZonvelNet/xaptvxZonvelNet_files/a.gif'>"
              "<img src=\"help/xaptvxZonvelNet/xaptvxZonvelNet_files/b.gif\">");
    // The same rewritten page is served through the route.
    Run({{2, "GET /help HTTP/1.1\r\n\r\n"}});
    EXPECT_NE(s.sockets.AllSent(2).find("\r\n\r\n<img src='help/"), std::string::npos);
}

// The help page is built once per state of its file: every change is seen, even one that keeps the size
// and comes within the file system's time step, and a file that goes is reported missing again.
TEST_F(DispatcherFixture, HelpPageFollowsEveryChangeOfItsFile) {
    const std::string file = "HTML/Help/xaptvxZonvelNet/xaptvxZonvelNet.htm";
    // Each call clears socket 1's sends, gives it a fresh client, requests "/help" and returns
    // only the body after the header block.
    const auto help = [&] {
        s.sockets.sent[1].clear();
        EXPECT_TRUE(s.ConnectOn(1));
        Run({{1, "GET /help HTTP/1.1\r\n\r\n"}});
        const std::string all = s.sockets.AllSent(1);
        return all.substr(all.find("\r\n\r\n") + 4);
    };
    // Three writes in quick succession, each one answered with its own text.
    for (const char* text : {"page A", "page B", "page C"}) {  // each written right after the last answer
        dir.Write(file, text);
        EXPECT_EQ(help(), text);
    }
    // Once the file has settled its page is kept; a change still shows, as it changes the file's times.
    const std::time_t later = std::time(nullptr) + 60;
    // HelpClock replaces the current time the dispatcher compares the file's times against, here a
    // minute ahead.
    dispatcher.HelpClock = [&] { return later; };
    EXPECT_EQ(help(), "page C");
    // A second request with the file unchanged gets the same page again.
    EXPECT_EQ(help(), "page C");
    dir.Write(file, "page D");
    EXPECT_EQ(help(), "page D");
    // Removing the file brings back the "not available" message.
    std::filesystem::remove(dir.path() / file);
    EXPECT_EQ(help().substr(0, 16), "Sorry, Help from");
    // Writing the same text back is seen as a new state of the file, not the page held from
    // before.
    dir.Write(file, "page D");
    EXPECT_EQ(help(), "page D");
}

// Pictures and CSS are read from the HTML folder whatever the case of the request path, while a
// percent-encoded ".." escaping the folder gets a 404.
TEST_F(DispatcherFixture, CssAndPicturesComeFromTheHtmlFolderIgnoringCase) {
    dir.Write("HTML/xaptvxZonvelNet/images/SprinklerON.gif", "GIF89a");
    dir.Write("HTML/StyleNoBody.css", "css");
    Run({{1, "GET /xaptvxZonvelNet/images/SprinklerON.gif HTTP/1.1\r\n\r\n"},
         {2, "GET /STYLENOBODY.CSS HTTP/1.1\r\n\r\n"},
         {3, "GET /%2e%2e/HTML/StyleNoBody.css HTTP/1.1\r\n\r\n"}});
    EXPECT_NE(s.sockets.AllSent(1).find("Content-Type: image/gif\r\n\r\nGIF89a"), std::string::npos);
    EXPECT_NE(s.sockets.AllSent(2).find("Content-Length: 3\r\n\r\ncss"), std::string::npos);
    // The first 30 characters run to the end of the status line, so the reason phrase is checked
    // whole.
    EXPECT_EQ(s.sockets.AllSent(3).substr(0, 30), "HTTP/1.1 404 Object Not Found\r");
}

}  // namespace
}  // namespace zn
