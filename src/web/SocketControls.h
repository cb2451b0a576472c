// SocketControls: the web server's table of 26 TCP sockets as its logic sees them. Element 0 listens;
// elements 1 to 25 carry one connection each. TCPServer provides the real ones, tests a fake.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zn {

class SocketControls {
  public:
    static constexpr int kSockets = 26;  // indexes 0..25
    // The states that matter: closed, and connected; any other value counts as in use.
    static constexpr int kClosed = 0;
    static constexpr int kConnected = 7;

    virtual ~SocketControls() = default;

    // Starts listening on element 0; false (with a description) when the port cannot be taken.
    virtual bool Listen(int port, std::string& error) = 0;
    virtual int LocalPort() const = 0;
    virtual int State(int index) const = 0;
    // Takes the waiting connection requestId into element index; false when it could not be taken.
    virtual bool Accept(int index, std::int64_t requestId) = 0;
    // Closes the element in any state; data already written still goes out.
    virtual void Close(int index) = 0;
    // Queues the bytes for sending; false when the element is not connected.
    virtual bool SendData(int index, std::string_view bytes) = 0;
    // Dotted address of the connected client, "" when there is none.
    virtual std::string RemoteHostIP(int index) const = 0;
    // Whether the connection on index came through the HTTPS listener (TLS); plain by default.
    virtual bool Encrypted(int /*index*/) const { return false; }
};

}  // namespace zn
