// Listener: the socket array's growth, round robin and overload reset, the framing of requests into the
// queue, what closing drops, refused requests, and the open count whatever order events come in.
#include <gtest/gtest.h>

#include <algorithm>

#include "FakeSockets.h"

namespace zn {
namespace {

using test::FakeServer;

// The id is the same on every call unless given; the tests read the returned number as the socket
// element the listener chose, which the growth test shows runs 1, 2, 3 … whatever id is passed.
int Connect(FakeServer& s, std::int64_t id = 100) {
    return s.Connect(id);
}

// Renders the queue as "index~data" strings in queue order, so a whole queue can be compared with
// one vector literal; std::string keeps any NUL byte that a request carries.
std::vector<std::string> Queued(const Listener& l) {
    std::vector<std::string> out;
    for (const PendingRequest& r : l.PendingRequests()) out.push_back(std::to_string(r.index) + "~" + r.data);
    return out;
}

// The fixture is already listening when built, so the single listen call counted here is its own:
// a quoted port equal to the current one and an empty port both return true without listening
// again, and ServerPort stays empty.
TEST(Listener, StartListeningTakesThePortOnceAndIgnoresEmptyOrSamePort) {
    FakeServer s;
    EXPECT_EQ(s.sockets.localPort, 8016);
    EXPECT_EQ(s.listener.HighestIndex(), 5);
    std::string error;
    EXPECT_TRUE(s.listener.StartListening("\"8016\"", error));
    EXPECT_TRUE(s.listener.StartListening("", error));
    EXPECT_EQ(s.sockets.listenCalls, 1);
    EXPECT_EQ(s.listener.ServerPort, "");

    // The fake refuses this port, so StartListening returns false and hands back the socket's
    // error text.
    s.sockets.refusedPort = 8020;
    EXPECT_FALSE(s.listener.StartListening("8020", error));
    EXPECT_EQ(error, "The address is in use");
    // 70000 is above 65535, the largest TCP port, so it fails as well; after both failures the
    // listener still holds port 8016.
    EXPECT_FALSE(s.listener.StartListening("70000", error));
    EXPECT_EQ(s.sockets.localPort, 8016);
}

TEST(Listener, GrowthKeepsFiveFreeElementsAndRoundRobinNeverHandsOutZero) {
    FakeServer s;
    // Simultaneous connections: the first needs no growth, each further one loads one more element.
    std::vector<int> indexes, highest;
    // Twenty-three connections kept open: the indexes run 1 to 23, and after n connections (n of 2
    // or more) the highest index is n + 4 up to the cap, e.g. 2 → 6, 21 → 25, 23 → 25.
    for (int n = 0; n < 23; ++n) {
        indexes.push_back(Connect(s));
        highest.push_back(s.listener.HighestIndex());
    }
    for (int n = 0; n < 23; ++n) EXPECT_EQ(indexes[static_cast<std::size_t>(n)], n + 1);
    EXPECT_EQ(highest[0], 5);
    EXPECT_EQ(highest[1], 6);
    EXPECT_EQ(highest[20], 25);
    EXPECT_EQ(highest[22], 25);  // never beyond 25
    // Each accept counts one open socket; nothing has closed yet.
    EXPECT_EQ(s.listener.OpenSocketCount(), 23);

    // Close all but 1 and 3; the round robin goes on after 23, wraps past 25 to 1 and skips sockets in use.
    for (int i = 1; i <= 23; ++i)
        if (i != 1 && i != 3) s.listener.socket_Close(i);
    EXPECT_EQ(s.listener.OpenSocketCount(), 2);
    std::vector<int> next;
    // The next pick follows the last index handed out (23): 24 and 25 are free, then 1 is in use
    // and element 0 is skipped, 2 is free, 3 is in use, so 4.
    for (int n = 0; n < 4; ++n) next.push_back(Connect(s));
    EXPECT_EQ(next, (std::vector<int>{24, 25, 2, 4}));
}

TEST(Listener, TheTwentyFifthConnectionResetsAllOthers) {
    FakeServer s;
    for (int n = 0; n < 24; ++n) Connect(s);
    EXPECT_EQ(s.listener.OpenSocketCount(), 24);
    // From here only the closes caused by the 25th connection are recorded.
    s.sockets.closed.clear();
    const int index = Connect(s);
    std::vector<int> closed = s.sockets.closed;
    std::sort(closed.begin(), closed.end());
    // All 24 earlier connections are closed, element 1 included, before the new connection takes
    // that element.
    ASSERT_EQ(closed.size(), 24u);
    for (int i = 1; i <= 24; ++i) EXPECT_EQ(closed[static_cast<std::size_t>(i - 1)], i);
    // Element 1 is left out because the new connection reopens it.
    for (int i = 2; i <= 24; ++i) EXPECT_EQ(s.sockets.State(i), SocketControls::kClosed) << i;
    EXPECT_EQ(s.listener.OpenSocketCount(), 1);
    // The reset shrinks the array back to the size it started with.
    EXPECT_EQ(s.listener.HighestIndex(), 5);
    EXPECT_EQ(index, 1);  // after 24 the round robin goes on: 25 mod 6 = 1
    EXPECT_EQ(s.sockets.State(index), SocketControls::kConnected);
    EXPECT_EQ(s.sockets.localPort, 8016);  // still listening
}

TEST(Listener, TheBlocksOfOneRequestAreQueuedOnceWholeTiedToTheirConnection) {
    FakeServer s;
    const int i = Connect(s);
    const int other = Connect(s);
    // A header cut inside its request line, then a body that comes in two pieces.
    s.listener.Socket_DataArrival(i, "POST /sta");
    EXPECT_TRUE(s.requestTimers[static_cast<std::size_t>(i)].Running());
    EXPECT_EQ(s.requestTimers[static_cast<std::size_t>(i)].Interval(), Listener::kRequestTimerMs);
    // The other connection's request is whole at once and is queued first, although its first byte
    // came later: the queue follows completion, not arrival.
    s.listener.Socket_DataArrival(other, "GET /help HTTP/1.1\r\n\r\n");
    // The header is now complete; Content-Length is 8 with only 3 body bytes ("a=1") so far, so
    // nothing from this connection is queued yet.
    s.listener.Socket_DataArrival(i, "tus HTTP/1.1\r\nContent-Length: 8\r\n\r\na=1");
    EXPECT_EQ(Queued(s.listener), (std::vector<std::string>{"2~GET /help HTTP/1.1\r\n\r\n"}));
    // With a request in the queue the server timer runs, at 50 ms.
    EXPECT_TRUE(s.serverTimer.Running());
    EXPECT_EQ(s.serverTimer.Interval(), 50);
    // The restart count is kept to show that later queueing leaves a running timer alone.
    const int restarts = s.serverTimer.restarts;
    // Three more bytes, the NUL counted as data: 3 + 3 = 6 of 8.
    s.listener.Socket_DataArrival(i, std::string("&b\0", 3));
    // Two more make 8; the body ends there and the rest of the block is dropped, as the queued
    // text shows.
    s.listener.Socket_DataArrival(i, "=2 and what follows the body");
    EXPECT_EQ(s.serverTimer.restarts, restarts);  // a running timer is not restarted
    // The request timer is switched off once the request is whole.
    EXPECT_FALSE(s.requestTimers[static_cast<std::size_t>(i)].Enabled());
    s.listener.Socket_DataArrival(i, "GET /second HTTP/1.1\r\n\r\n");  // one request per connection
    EXPECT_EQ(Queued(s.listener),
              (std::vector<std::string>{"2~GET /help HTTP/1.1\r\n\r\n",
                                        "1~POST /status HTTP/1.1\r\nContent-Length: 8\r\n\r\na=1&b" +
                                            std::string(1, '\0') + "=2"}));
    // The queued request carries the generation its connection had when it was queued.
    EXPECT_EQ(s.listener.PendingRequests()[1].generation, s.listener.Generation(i));
    // PendingBytes is the sum of the queued data sizes, NUL included.
    EXPECT_EQ(s.listener.PendingBytes(),
              s.listener.PendingRequests()[0].data.size() + s.listener.PendingRequests()[1].data.size());

    PendingRequest r;
    // TakeRequest hands requests out in queue order and returns false once the queue is empty,
    // leaving the byte count at zero.
    ASSERT_TRUE(s.listener.TakeRequest(r));
    EXPECT_EQ(r.index, other);
    ASSERT_TRUE(s.listener.TakeRequest(r));
    EXPECT_EQ(r.index, i);
    EXPECT_FALSE(s.listener.TakeRequest(r));
    EXPECT_EQ(s.listener.PendingBytes(), 0u);
}

TEST(Listener, ClosingDropsEverythingTheConnectionLeftAndCountsOnce) {
    FakeServer s;
    for (int n = 0; n < 11; ++n) Connect(s);
    // Connections 11 and 1 send whole requests and 2 only half of one before 1 and 2 close.
    s.listener.Socket_DataArrival(11, "GET /a HTTP/1.1\r\n\r\n");
    s.listener.Socket_DataArrival(1, "GET /b HTTP/1.1\r\n\r\n");
    s.listener.Socket_DataArrival(2, "GET /c HTTP/1.1\r\nHo");  // half a request
    // Closing 1 removes its queued request; closing 2 discards its partial header and stops its
    // request timer.
    s.listener.socket_Close(1);
    s.listener.socket_Close(2);
    EXPECT_EQ(Queued(s.listener), (std::vector<std::string>{"11~GET /a HTTP/1.1\r\n\r\n"}));
    EXPECT_EQ(s.listener.PendingBytes(), s.listener.PendingRequests()[0].data.size());
    // 11 − 2 = 9 still open.
    EXPECT_EQ(s.listener.OpenSocketCount(), 9);
    EXPECT_FALSE(s.requestTimers[2].Enabled());
    // A second close changes nothing; data after the close is not taken.
    s.listener.socket_Close(1);
    s.listener.Socket_DataArrival(1, "GET /d HTTP/1.1\r\n\r\n");
    EXPECT_EQ(Queued(s.listener), (std::vector<std::string>{"11~GET /a HTTP/1.1\r\n\r\n"}));
    EXPECT_EQ(s.listener.OpenSocketCount(), 9);
    // Each socket was closed just once, so the repeated close reached no socket.
    EXPECT_EQ(s.sockets.closed, (std::vector<int>{1, 2}));
}

TEST(Listener, TheOverloadResetDropsTheRequestsOfTheConnectionsItCloses) {
    FakeServer s;
    for (int n = 0; n < 24; ++n) Connect(s);
    // Before the reset: a whole request from 3 sits in the queue and a partial one from 4 is being
    // framed.
    s.listener.Socket_DataArrival(3, "GET /help HTTP/1.1\r\n\r\n");
    s.listener.Socket_DataArrival(4, "GET /he");
    // The 25th connection resets the other 24, and their queued and partial requests and request
    // timers go with them.
    const int index = Connect(s);
    EXPECT_TRUE(s.listener.PendingRequests().empty());
    EXPECT_EQ(s.listener.PendingBytes(), 0u);
    EXPECT_EQ(s.listener.OpenSocketCount(), 1);
    for (int i = 1; i < SocketControls::kSockets; ++i)
        EXPECT_FALSE(s.requestTimers[static_cast<std::size_t>(i)].Enabled()) << i;
    // The connection opened by the reset is served normally.
    s.listener.Socket_DataArrival(index, "GET /x HTTP/1.1\r\n\r\n");
    EXPECT_EQ(s.listener.PendingRequests().size(), 1u);
}

TEST(Listener, ARefusedRequestClosesItsConnectionWithOneLogLine) {
    // Each case sends its blocks in order on socket 1, optionally fires that socket's request
    // timer, and expects exactly the one log line given.
    struct Case {
        const char* what;
        std::vector<std::string> blocks;
        bool fireTimer;
        const char* logged;
    } cases[] = {
        {"an endless request line",
         {"GET /", std::string(600000, 'a'), std::string(600000, 'a')},
         false,
         "TCPServer socket 1: request over 1048576 bytes; connection closed"},
        {"a body announced beyond 1 MB",
         {"POST /status HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n"},
         false,
         "TCPServer socket 1: request over 1048576 bytes; connection closed"},
        {"a chunked body",
         {"POST /status HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\na=1&b\r\n"},
         false,
         "TCPServer socket 1: request length unreadable"},
        {"a form cut off short of its Content-Length",
         {"POST /status HTTP/1.1\r\nContent-Length: 40\r\n\r\nUpdateButton=Save&Used1=on&Us"},
         true,
         "TCPServer socket 1: request incomplete after 10 s; connection closed"},
        {"a header that never ends",
         {"GET /status HTTP/1.1\r\nHo"},
         true,
         "TCPServer socket 1: request incomplete after 10 s; connection closed"},
    };
    // Worked sizes: the first case sends 5 + 600000 + 600000 = 1200005 bytes without ending its
    // request line, past 1048576; the second announces 2000000 in its header and is refused before
    // any body comes; the form sends 29 of its 40 body bytes and is closed only when the timer
    // fires.
    for (const Case& c : cases) {
        FakeServer s;
        // The log lines name socket 1, so the first connection must land there; the second gives
        // an open count of 1 to check after the close.
        ASSERT_EQ(Connect(s), 1);
        Connect(s);
        for (const std::string& b : c.blocks) s.listener.Socket_DataArrival(1, b);
        if (c.fireTimer) {
            // Firing reports true while an incomplete request is waiting; after the close it
            // reports false.
            EXPECT_TRUE(s.requestTimers[1].Fire()) << c.what;
        }
        EXPECT_EQ(s.sockets.State(1), SocketControls::kClosed) << c.what;
        EXPECT_EQ(s.listener.OpenSocketCount(), 1) << c.what;
        EXPECT_TRUE(s.listener.PendingRequests().empty()) << c.what;
        // One refusal, one log line.
        EXPECT_EQ(s.logged.size(), 1u) << c.what;
        EXPECT_TRUE(s.Logged(c.logged)) << c.what;
        // What the client sends afterwards is not kept, and the timer has nothing more to do.
        s.listener.Socket_DataArrival(1, "GET /help HTTP/1.1\r\n\r\n");
        EXPECT_FALSE(s.requestTimers[1].Fire()) << c.what;
        EXPECT_TRUE(s.listener.PendingRequests().empty()) << c.what;
        EXPECT_EQ(s.logged.size(), 1u) << c.what;
    }
    // A request that became whole in time is not touched by its timer.
    FakeServer s;
    // The end of the header comes in a second block, before the timer fires.
    const int i = Connect(s);
    s.listener.Socket_DataArrival(i, "GET /help HTTP/1.1\r\n");
    s.listener.Socket_DataArrival(i, "\r\n");
    EXPECT_FALSE(s.requestTimers[static_cast<std::size_t>(i)].Fire());
    EXPECT_EQ(s.listener.PendingRequests().size(), 1u);
    EXPECT_EQ(s.sockets.State(i), SocketControls::kConnected);
}

TEST(Listener, TheQueueHoldsAtMostItsByteCapAndSaysSoOncePerOverflow) {
    FakeServer s;
    // Whole requests of almost 1 MB each, while the dispatcher does not run (a long wait holds it).
    const std::string body(RequestFramer::kMaxRequestBytes - 100, 'x');
    const std::string request =
        "POST /status HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::vector<int> indexes;
    for (int n = 0; n < 10; ++n) {
        indexes.push_back(Connect(s));
        s.listener.Socket_DataArrival(indexes.back(), request);
    }
    // Eight fit under kMaxPendingBytes; the 9th and 10th connections are closed instead of queued,
    // with a single log line for both.
    EXPECT_EQ(s.listener.PendingRequests().size(), 8u);
    EXPECT_LE(s.listener.PendingBytes(), Listener::kMaxPendingBytes);
    EXPECT_EQ(s.LoggedTimes("TCPServer request queue full"), 1);
    for (int n = 0; n < 10; ++n)
        EXPECT_EQ(s.sockets.State(indexes[static_cast<std::size_t>(n)]),
                  n < 8 ? SocketControls::kConnected : SocketControls::kClosed)
            << n;
    EXPECT_EQ(s.listener.OpenSocketCount(), 8);

    // Once the queue has emptied, the next overflow is reported again.
    PendingRequest r;
    // The queue is emptied as the dispatcher would.
    while (s.listener.TakeRequest(r)) {
    }
    // Nine more: eight queue again, and the ninth overflows and brings a second line.
    for (int n = 0; n < 9; ++n) s.listener.Socket_DataArrival(Connect(s), request);
    EXPECT_EQ(s.listener.PendingRequests().size(), 8u);
    EXPECT_EQ(s.LoggedTimes("TCPServer request queue full"), 2);
}

TEST(Listener, OpenSocketCountFollowsEveryOrderOfEvents) {
    // Steps name connections by the order they were made (0 = the first), not by socket.
    enum Op { Connect, Request, Half, PeerClose, Close, SendComplete, Binary, Text, RefuseNext, Timer };
    // conn indexes conns, the socket elements in the order the connections were made.
    struct Step {
        Op op;
        int conn = 0;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        // The open count expected after the last step.
        int open;
    } cases[] = {
        {"send-complete, then the client's close", {{Connect}, {Request}, {SendComplete}, {PeerClose}}, 0},
        {"the client's close, then send-complete", {{Connect}, {Request}, {PeerClose}, {SendComplete}}, 0},
        {"every close event twice",
         {{Connect}, {Connect}, {PeerClose}, {PeerClose}, {SendComplete}, {SendComplete}, {Close}},
         1},
        {"data after the close", {{Connect}, {PeerClose}, {Request}, {Half}}, 0},
        {"a binary transfer holds its connection until its last send-complete",
         {{Connect}, {Binary}, {SendComplete}, {SendComplete}, {Connect}},
         2},
        {"the end of a binary transfer closes it",
         {{Connect}, {Binary}, {SendComplete}, {Text}, {SendComplete}},
         0},
        {"a connection that could not be taken over is not counted", {{RefuseNext}, {Connect}, {Connect}}, 1},
        {"the request timer after the client's close", {{Connect}, {Half}, {PeerClose}, {Timer}}, 0},
        {"the client's close and send-complete after the timer closed it",
         {{Connect}, {Half}, {Timer}, {PeerClose}, {SendComplete}},
         0},
    };
    for (const Case& c : cases) {
        FakeServer s;
        std::vector<int> conns;
        for (const Step& step : c.steps) {
            // Connect and RefuseNext name no existing connection; the other steps look up their
            // socket element in conns.
            const int i = step.op == Connect || step.op == RefuseNext
                              ? 0
                              : conns.at(static_cast<std::size_t>(step.conn));
            const auto slot = static_cast<std::size_t>(i);
            switch (step.op) {
                case Connect:
                    // The request id is the number of connections so far; NextSocketIndex then
                    // holds the element the listener picked, pushed even when the accept was
                    // refused.
                    s.listener.Socket_ConnectionRequest(static_cast<std::int64_t>(conns.size()));
                    conns.push_back(s.listener.NextSocketIndex);
                    // A refusal applies to one accept only.
                    s.sockets.refuseAccept = false;
                    break;
                case Request:
                    s.listener.Socket_DataArrival(i, "GET /help HTTP/1.1\r\n\r\n");
                    break;
                case Half:
                    s.listener.Socket_DataArrival(i, "GET /he");
                    break;
                case PeerClose:  // the client's close: the socket says closing until it is closed
                    if (s.sockets.state[slot] != SocketControls::kClosed) s.sockets.state[slot] = 8;
                    s.listener.socket_Close(i);
                    break;
                case Close:
                    s.listener.socket_Close(i);
                    break;
                case SendComplete:
                    s.listener.Socket_SendComplete(i);
                    break;
                case Binary:
                    // Tag "1" marks a binary transfer on that socket; "0" ends it.
                    s.listener.Tag[slot] = "1";
                    break;
                case Text:
                    s.listener.Tag[slot] = "0";
                    break;
                case RefuseNext:
                    s.sockets.refuseAccept = true;
                    break;
                case Timer:
                    // The request timer is fired whether or not it has anything to do; its result
                    // is not checked here.
                    s.requestTimers[slot].Fire();
                    break;
            }
            // Never fewer than the sockets in use.
            int inUse = 0;
            // Counts elements 1 and up whose socket is not closed; element 0 is left out.
            for (int k = 1; k < SocketControls::kSockets; ++k)
                if (s.sockets.State(k) != SocketControls::kClosed) ++inUse;
            // The count may stay above the sockets in use while close events are pending, but must
            // not fall below.
            EXPECT_GE(s.listener.OpenSocketCount(), inUse) << c.what;
        }
        EXPECT_EQ(s.listener.OpenSocketCount(), c.open) << c.what;
    }
}

TEST(Listener, ASocketThatClosedWithoutAnEventIsUncountedWhenItsElementIsReused) {
    FakeServer s;
    const int lost = Connect(s);
    Connect(s);
    s.sockets.state[static_cast<std::size_t>(lost)] = SocketControls::kClosed;  // no close event came
    // The count still includes the lost connection, since no event told the listener.
    EXPECT_EQ(s.listener.OpenSocketCount(), 2);
    // Connect and close until the round robin comes back to the lost element; twice the array size
    // is enough for a full wrap.
    for (int n = 0; n < 2 * SocketControls::kSockets; ++n) {
        const int i = Connect(s);
        if (i == lost) break;
        s.listener.socket_Close(i);
    }
    // The loop ended because the lost element was reused, not because it ran out.
    ASSERT_EQ(s.sockets.accepted.back().first, lost);
    EXPECT_EQ(s.listener.OpenSocketCount(), 2);  // the lost connection replaced, not added to
}

TEST(Listener, SendCompleteClosesUnlessABinaryTransferHoldsTheSocket) {
    FakeServer s;
    const int a = Connect(s);
    const int b = Connect(s);
    s.listener.Tag[static_cast<std::size_t>(a)] = "1";
    s.listener.Tag[static_cast<std::size_t>(b)] = "0";
    // A running binary timer on a shows that SendComplete switches it off.
    s.binaryTimers[static_cast<std::size_t>(a)].SetInterval(5000);
    s.binaryTimers[static_cast<std::size_t>(a)].SetEnabled(true);
    // a is held by its binary transfer: it stays connected and is marked ready for the next binary
    // send; b's text answer is done, so its socket closes.
    s.listener.Socket_SendComplete(a);
    s.listener.Socket_SendComplete(b);
    EXPECT_EQ(s.sockets.State(a), SocketControls::kConnected);
    EXPECT_FALSE(s.binaryTimers[static_cast<std::size_t>(a)].Enabled());
    EXPECT_TRUE(s.listener.BinarySendReady[static_cast<std::size_t>(a)]);
    EXPECT_EQ(s.sockets.State(b), SocketControls::kClosed);
    EXPECT_EQ(s.listener.OpenSocketCount(), 1);
}

TEST(Listener, UnloadClosesEverything) {
    FakeServer s;
    Connect(s);
    Connect(s);
    s.listener.Socket_DataArrival(1, "GET /help HTTP/1.1\r\n\r\n");
    s.listener.Socket_DataArrival(2, "GET /he");
    // Unload closes both sockets, drops the queued and the partial request, stops the request
    // timers and the server timer, and brings the count to zero.
    s.listener.Unload();
    for (int i = 1; i <= 2; ++i) EXPECT_EQ(s.sockets.State(i), SocketControls::kClosed);
    EXPECT_TRUE(s.listener.PendingRequests().empty());
    EXPECT_EQ(s.listener.PendingBytes(), 0u);
    EXPECT_EQ(s.listener.OpenSocketCount(), 0);
    EXPECT_FALSE(s.requestTimers[2].Enabled());
    EXPECT_FALSE(s.serverTimer.Enabled());
}

}  // namespace
}  // namespace zn
