// XapHub: an xAP hub for one machine. It owns UDP port 3639, learns local clients from the "port="
// line of heartbeats sent from this machine and relays every datagram to each live client's port.
#pragma once

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace zn {

// What a heartbeat tells the hub: the client port, the interval in seconds and whether it stops.
struct HubHeartbeat {
    bool isHeartbeat = false;
    bool stop = false;
    int port = 0;
    int intervalSeconds = 60;
    std::string source;
};
HubHeartbeat ReadHeartbeat(std::string_view datagram);

class XapHub final : public QObject {
    Q_OBJECT
  public:
    explicit XapHub(QObject* parent = nullptr);
    // Binds address:port (exclusively). Returns an empty text or the reason it failed.
    std::string Bind(const QHostAddress& address, int port);
    // Prints a line per client that comes or goes.
    std::function<void(const std::string&)> Verbose;
    std::size_t ClientCount() const { return clients_.size(); }

  private:
    struct Client {
        qint64 lastSeenMs = 0;
        int intervalSeconds = 60;
        std::string source;
    };
    void ReadPending();
    void Handle(const QHostAddress& from, quint16 fromPort, const std::string& datagram);
    void Expire();
    bool IsLocal(const QHostAddress& a) const;

    QUdpSocket socket_;
    QTimer expiry_;
    QElapsedTimer clock_;
    std::map<int, Client> clients_;
    std::set<quint32> localAddresses_;  // IPv4
    std::string buffer_;
};

}  // namespace zn
