// The real UDP socket on 127.0.0.1: binds, sends and batched reads.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "process/Log.h"
#include "process/Wait.h"
#include "xap/UdpPort.h"

namespace zn {

namespace {

// Binds port to the first free port on 127.0.0.1 from a start well away from the gateway's range.
int BindFree(NativeUdpPort& port) {
    for (int p = 47000; p < 47400; ++p)
        if (port.Bind("127.0.0.1", p) == 0) return p;
    return -1;
}

// A plain socket that sends to a port on 127.0.0.1.
struct Sender {
    Sender() : fd(::socket(AF_INET, SOCK_DGRAM, 0)) {}
    ~Sender() { ::close(fd); }
    bool Send(int port, const std::string& bytes) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(bytes.size());
    }
    int fd;
};

}  // namespace

TEST(NativeUdpPort, DeliversEveryWaitingDatagramWholeAndInOrder) {
    Log log;
    NativeUdpPort port(log, "Winsock1");
    const int p = BindFree(port);
    ASSERT_GT(p, 0);
    std::vector<std::string> received;
    port.OnDataArrival = [&](std::string&& d) { received.push_back(std::move(d)); };

    // First more than one readiness report takes (kept small, so that a kernel with a small receive
    // buffer drops none), then the sizes at both ends: an empty datagram and the largest one UDP carries.
    std::vector<std::vector<std::string>> rounds(2);
    for (int i = 0; i < 300; ++i) rounds[0].push_back("xap-header\nseq=" + std::to_string(i) + "\n");
    rounds[1] = {"", std::string(65507, 'L'), std::string(1, '\0') + "bytes\x01\xff", "last"};
    Sender sender;
    std::vector<std::string> sent;
    for (const auto& round : rounds) {
        for (const std::string& d : round) {
            ASSERT_TRUE(sender.Send(p, d));
            sent.push_back(d);
        }
        WaitWhileDispatching([&] { return received.size() >= sent.size(); }, 5000);
    }
    ASSERT_EQ(received.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(received[i], sent[i]) << "datagram " << i;
}

TEST(NativeUdpPort, BindRefusesATakenPortAndABadAddress) {
    Log log;
    NativeUdpPort first(log, "Winsock1"), second(log, "Winsock2");
    const int p = BindFree(first);
    ASSERT_GT(p, 0);
    EXPECT_EQ(second.Bind("127.0.0.1", p), 10048);  // no address sharing
    EXPECT_EQ(second.Bind("not an address", p), 10049);
    EXPECT_EQ(second.Bind("127.0.0.1", 70000), 10049);
    first.Close();
    EXPECT_EQ(second.Bind("127.0.0.1", p), 0);  // a closed port is free again
}

TEST(NativeUdpPort, SendsToTheRemoteHostAndPortOnly) {
    Log log;
    NativeUdpPort receiver(log, "Winsock1"), sender(log, "Winsock2");
    const int p = BindFree(receiver);
    ASSERT_GT(p, 0);
    std::vector<std::string> received;
    receiver.OnDataArrival = [&](std::string&& d) { received.push_back(std::move(d)); };
    ASSERT_GT(BindFree(sender), 0);
    EXPECT_FALSE(sender.SendData("no remote host yet"));
    sender.SetRemoteHost("127.0.0.1");
    EXPECT_FALSE(sender.SendData("no remote port yet"));
    sender.SetRemotePort(p);
    EXPECT_TRUE(sender.SendData("hello"));
    WaitWhileDispatching([&] { return !received.empty(); }, 2000);
    EXPECT_EQ(received, std::vector<std::string>{"hello"});
    sender.Close();
    EXPECT_FALSE(sender.SendData("closed"));
}

// A handler that throws does not end the socket's events: the failure is logged as a trapped error under
// the control's event and the next datagram is delivered.
TEST(NativeUdpPort, AFailingArrivalHandlerIsLoggedAndTheNextDatagramArrives) {
    Log log;
    log.SetStderrCopy(false);
    std::vector<std::string> entries;
    log.SetXapSink([&](const std::string& items) { entries.push_back(items.substr(items.find('\0'))); });
    NativeUdpPort port(log, "Winsock1");
    const int p = BindFree(port);
    ASSERT_GT(p, 0);
    std::vector<std::string> received;
    port.OnDataArrival = [&](std::string&& d) {
        received.push_back(d);
        if (d == "first") throw std::runtime_error("no room for the message");
    };
    Sender sender;
    ASSERT_TRUE(sender.Send(p, "first"));
    ASSERT_TRUE(WaitWhileDispatching([&] { return !received.empty(); }, 5000));
    ASSERT_TRUE(sender.Send(p, "second"));
    EXPECT_TRUE(WaitWhileDispatching([&] { return received.size() >= 2; }, 5000));
    EXPECT_EQ(received, (std::vector<std::string>{"first", "second"}));
    const std::string expected = std::string(1, '\0') + "Type\x01xaptvxZonvelNet" + std::string(1, '\0') +
                                 "Data\x01Winsock1_DataArrival  Line 0 no room for the message";
    EXPECT_EQ(entries, std::vector<std::string>{expected});
}

}  // namespace zn
