// Listener: the socket array's growth, round robin and overload reset, the pending queue, closing.
#include <gtest/gtest.h>

#include <algorithm>

#include "FakeSockets.h"

namespace zn {
namespace {

using test::FakeServer;

int Connect(FakeServer& s, std::int64_t id = 100) {
    s.listener.Socket_ConnectionRequest(id);
    return s.sockets.accepted.back().first;
}

TEST(Listener, StartListeningTakesThePortOnceAndIgnoresEmptyOrSamePort) {
    FakeServer s;
    EXPECT_EQ(s.sockets.localPort, 8016);
    EXPECT_EQ(s.listener.HighestIndex(), 5);
    std::string error;
    EXPECT_TRUE(s.listener.StartListening("\"8016\"", error));
    EXPECT_TRUE(s.listener.StartListening("", error));
    EXPECT_EQ(s.sockets.listenCalls, 1);
    EXPECT_EQ(s.listener.ServerPort, "");

    s.sockets.refusedPort = 8020;
    EXPECT_FALSE(s.listener.StartListening("8020", error));
    EXPECT_EQ(error, "The address is in use");
    EXPECT_FALSE(s.listener.StartListening("70000", error));
    EXPECT_EQ(s.sockets.localPort, 8016);
}

TEST(Listener, GrowthKeepsFiveFreeElementsAndRoundRobinNeverHandsOutZero) {
    FakeServer s;
    // Simultaneous connections: the first needs no growth, each further one loads one more element.
    std::vector<int> indexes, highest;
    for (int n = 0; n < 23; ++n) {
        indexes.push_back(Connect(s));
        highest.push_back(s.listener.HighestIndex());
    }
    for (int n = 0; n < 23; ++n) EXPECT_EQ(indexes[static_cast<std::size_t>(n)], n + 1);
    EXPECT_EQ(highest[0], 5);
    EXPECT_EQ(highest[1], 6);
    EXPECT_EQ(highest[20], 25);
    EXPECT_EQ(highest[22], 25);  // never beyond 25
    EXPECT_EQ(s.listener.OpenSocketCount, 23);

    // Close all but 1 and 3; the round robin goes on after 23, wraps past 25 to 1 and skips sockets in use.
    for (int i = 1; i <= 23; ++i)
        if (i != 1 && i != 3) s.listener.socket_Close(i);
    EXPECT_EQ(s.listener.OpenSocketCount, 2);
    std::vector<int> next;
    for (int n = 0; n < 4; ++n) next.push_back(Connect(s));
    EXPECT_EQ(next, (std::vector<int>{24, 25, 2, 4}));
}

TEST(Listener, TheTwentyFifthConnectionResetsAllOthers) {
    FakeServer s;
    for (int n = 0; n < 24; ++n) Connect(s);
    EXPECT_EQ(s.listener.OpenSocketCount, 24);
    s.sockets.closed.clear();
    const int index = Connect(s);
    std::vector<int> closed = s.sockets.closed;
    std::sort(closed.begin(), closed.end());
    ASSERT_EQ(closed.size(), 24u);
    for (int i = 1; i <= 24; ++i) EXPECT_EQ(closed[static_cast<std::size_t>(i - 1)], i);
    for (int i = 2; i <= 24; ++i) EXPECT_EQ(s.sockets.State(i), SocketControls::kClosed) << i;
    EXPECT_EQ(s.listener.OpenSocketCount, 1);
    EXPECT_EQ(s.listener.HighestIndex(), 5);
    EXPECT_EQ(index, 1);  // after 24 the round robin goes on: 25 mod 6 = 1
    EXPECT_EQ(s.sockets.State(index), SocketControls::kConnected);
    EXPECT_EQ(s.sockets.localPort, 8016);  // still listening
}

TEST(Listener, DataArrivalQueuesEntriesAndArmsTheTimerOnce) {
    FakeServer s;
    const int i = Connect(s);
    s.listener.Socket_DataArrival(i, "GET / HTTP/1.1\r\n");
    EXPECT_TRUE(s.serverTimer.Running());
    EXPECT_EQ(s.serverTimer.Interval(), 50);
    const int restarts = s.serverTimer.restarts;
    s.listener.Socket_DataArrival(i, std::string("\r\n\0x", 4));
    EXPECT_EQ(s.serverTimer.restarts, restarts);  // a running timer is not restarted
    ASSERT_EQ(s.listener.PendingRequests.size(), 2u);
    EXPECT_EQ(s.listener.PendingRequests[0], "1~GET / HTTP/1.1\r\n");
    EXPECT_EQ(s.listener.PendingRequests[1], std::string("1~\r\n\0x", 6));
}

TEST(Listener, CloseRemovesOnlyTheFirstEntryOfItsOwnSocketAndCountsOnce) {
    FakeServer s;
    for (int n = 0; n < 11; ++n) Connect(s);
    s.listener.Socket_DataArrival(11, "a");
    s.listener.Socket_DataArrival(1, "b");
    s.listener.Socket_DataArrival(1, "c");
    s.listener.socket_Close(1);
    EXPECT_EQ(s.listener.PendingRequests, (std::deque<std::string>{"11~a", "1~c"}));
    EXPECT_EQ(s.listener.OpenSocketCount, 10);
    // A second close does not count again, but still drops the next entry of that socket.
    s.listener.socket_Close(1);
    EXPECT_EQ(s.listener.PendingRequests, (std::deque<std::string>{"11~a"}));
    EXPECT_EQ(s.listener.OpenSocketCount, 10);
    EXPECT_EQ(s.sockets.closed, (std::vector<int>{1}));
}

TEST(Listener, SendCompleteClosesUnlessABinaryTransferHoldsTheSocket) {
    FakeServer s;
    const int a = Connect(s);
    const int b = Connect(s);
    s.listener.Tag[static_cast<std::size_t>(a)] = "1";
    s.listener.Tag[static_cast<std::size_t>(b)] = "0";
    s.binaryTimers[static_cast<std::size_t>(a)].SetInterval(5000);
    s.binaryTimers[static_cast<std::size_t>(a)].SetEnabled(true);
    s.listener.Socket_SendComplete(a);
    s.listener.Socket_SendComplete(b);
    EXPECT_EQ(s.sockets.State(a), SocketControls::kConnected);
    EXPECT_FALSE(s.binaryTimers[static_cast<std::size_t>(a)].Enabled());
    EXPECT_TRUE(s.listener.BinarySendReady[static_cast<std::size_t>(a)]);
    EXPECT_EQ(s.sockets.State(b), SocketControls::kClosed);
    EXPECT_EQ(s.listener.OpenSocketCount, 1);
}

TEST(Listener, UnloadClosesEverything) {
    FakeServer s;
    Connect(s);
    Connect(s);
    s.listener.Socket_DataArrival(1, "x");
    s.listener.Unload();
    for (int i = 1; i <= 2; ++i) EXPECT_EQ(s.sockets.State(i), SocketControls::kClosed);
    EXPECT_TRUE(s.listener.PendingRequests.empty());
    EXPECT_FALSE(s.serverTimer.Enabled());
}

}  // namespace
}  // namespace zn
