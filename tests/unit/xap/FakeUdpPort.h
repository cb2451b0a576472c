// FakeUdpPort: a socket that records binds and sends, and refuses the ports a test lists.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "xap/UdpPort.h"

namespace zn::test {

class FakeUdpPort final : public UdpPort {
  public:
    struct Sent {
        std::string host;
        int port;
        std::string bytes;
    };
    void SetRemoteHost(const std::string& host) override { remoteHost = host; }
    void SetRemotePort(int port) override { remotePort = port; }
    int Bind(const std::string& localIp, int port) override {
        bindTries.emplace_back(localIp, port);
        if (takenPorts.count(port)) return bindError;
        boundIp = localIp;
        boundPort = port;
        return 0;
    }
    bool SendData(std::string_view bytes) override {
        sent.push_back(Sent{remoteHost, remotePort, std::string(bytes)});
        return true;
    }
    void Close() override { closed = true; }
    // Datagrams the kernel holds that no arrival event has reported yet.
    void ReadPending() override {
        for (std::string& d : unread) Arrive(d);
        unread.clear();
    }
    std::vector<std::string> unread;
    void Arrive(const std::string& datagram) {
        if (OnDataArrival) OnDataArrival(std::string(datagram));
    }

    std::string remoteHost;
    int remotePort = 0;
    std::set<int> takenPorts;
    int bindError = 10048;
    std::vector<std::pair<std::string, int>> bindTries;
    std::string boundIp;
    int boundPort = 0;
    std::vector<Sent> sent;
    bool closed = false;
};

}  // namespace zn::test
