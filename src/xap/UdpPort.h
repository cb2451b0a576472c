// UdpPort: the members of the UDP socket control that the xAP transport uses: a remote
// host and port for sends, a bind to a local address and port, datagram arrival as an event.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zn {

class Log;

class UdpPort {
  public:
    virtual ~UdpPort() = default;
    virtual void SetRemoteHost(const std::string& host) = 0;
    virtual void SetRemotePort(int port) = 0;
    // Binds to localIp ("" for any address) and port. Returns 0 or the socket error number (Winsock
    // numbering: 10048 address in use, 10049 address not available, 10013 access denied).
    virtual int Bind(const std::string& localIp, int port) = 0;
    // Sends the bytes as one datagram to the remote host and port; false when the send failed.
    virtual bool SendData(std::string_view bytes) = 0;
    virtual void Close() = 0;
    // Reads the datagrams that have arrived but not been reported yet, now, one OnDataArrival each.
    virtual void ReadPending() = 0;
    // DataArrival: one call per datagram with its bytes, on the event loop's thread.
    std::function<void(std::string&& datagram)> OnDataArrival;
};

// The real socket: a non-blocking IPv4 UDP socket that allows broadcast and binds without sharing its
// address. The event loop reports it readable; each report takes up to a few hundred waiting datagrams
// with one system call per batch (recvmmsg), then lets other events run. A failure that escapes
// OnDataArrival is logged under "<name>_DataArrival " and the socket goes on reading.
class NativeUdpPort final : public QObject, public UdpPort {
    Q_OBJECT
  public:
    // name is the control's name in the log ("Winsock1").
    NativeUdpPort(Log& log, std::string name, QObject* parent = nullptr);
    ~NativeUdpPort() override;
    NativeUdpPort(const NativeUdpPort&) = delete;
    NativeUdpPort& operator=(const NativeUdpPort&) = delete;

    void SetRemoteHost(const std::string& host) override;
    void SetRemotePort(int port) override { remotePort_ = static_cast<std::uint16_t>(port); }
    int Bind(const std::string& localIp, int port) override;
    bool SendData(std::string_view bytes) override;
    void Close() override;
    void ReadPending() override;

  private:
    Log& log_;
    const std::string arrivalText_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::uint32_t remoteAddress_ = 0;  // network byte order
    bool remoteValid_ = false;
    std::string remoteHostText_;
    bool looked_ = false;  // remoteHostText_ has been looked up
    std::uint16_t remotePort_ = 0;
    std::unique_ptr<char[]> buffers_;  // one slot of the largest datagram per batch entry
};

// Winsock's number for a socket error (errno), as the original reported it.
int WinsockErrorNumber(int error);

}  // namespace zn
