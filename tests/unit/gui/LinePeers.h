// LinePeers: the far ends of a valve line for widget tests: a pseudo-terminal whose master side
// collects what the gateway writes to the slave device, and a bridge that accepts one TCP connection
// on 127.0.0.1 and collects what arrives. Both wake the event loop when bytes come.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <string>

namespace zn::test {

class PtyPeer {
  public:
    PtyPeer() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        device = ::ptsname(master_);
        notifier_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
            char buf[256];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) received.append(buf, static_cast<std::size_t>(n));
        });
    }
    ~PtyPeer() {
        notifier_.reset();
        if (master_ >= 0) ::close(master_);
    }
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    std::string device;
    std::string received;

  private:
    int master_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

class BridgePeer {
  public:
    BridgePeer() {
        server_.listen(QHostAddress::LocalHost, 0);
        port = server_.serverPort();
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                ++connections;
                connected = true;
                QObject::connect(s, &QTcpSocket::readyRead,
                                 [this, s] { received += s->readAll().toStdString(); });
                QObject::connect(s, &QTcpSocket::disconnected, [this] { connected = false; });
            }
        });
    }
    int port = 0;
    int connections = 0;
    bool connected = false;
    std::string received;

  private:
    QTcpServer server_;
};

}  // namespace zn::test
