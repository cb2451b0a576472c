// UdpPort: the members of the UDP socket control that the xAP transport uses: a remote
// host and port for sends, a bind to a local address and port, datagram arrival as an event.
#pragma once

#include <QObject>
#include <QUdpSocket>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zn {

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

// The real socket: a QUdpSocket that allows broadcast and binds without sharing its address.
class QtUdpPort final : public QObject, public UdpPort {
    Q_OBJECT
public:
    explicit QtUdpPort(QObject* parent = nullptr);
    void SetRemoteHost(const std::string& host) override;
    void SetRemotePort(int port) override { remotePort_ = static_cast<quint16>(port); }
    int Bind(const std::string& localIp, int port) override;
    bool SendData(std::string_view bytes) override;
    void Close() override;
    void ReadPending() override;

private:
    std::unique_ptr<QUdpSocket> socket_;
    QHostAddress remoteHost_;
    std::string remoteHostText_;
    bool looked_ = false;  // remoteHostText_ has been looked up
    quint16 remotePort_ = 0;
    std::string buffer_;
};

// Winsock's number for a Qt socket error, as the original reported it.
int WinsockErrorNumber(QAbstractSocket::SocketError error);

}  // namespace zn
