#include "xap/UdpPort.h"

#include <QHostInfo>
#include <QNetworkDatagram>
#include <QVariant>

namespace zn {

int WinsockErrorNumber(QAbstractSocket::SocketError error) {
    switch (error) {
        case QAbstractSocket::AddressInUseError:
            return 10048;  // WSAEADDRINUSE
        case QAbstractSocket::SocketAddressNotAvailableError:
            return 10049;  // WSAEADDRNOTAVAIL
        case QAbstractSocket::SocketAccessError:
            return 10013;  // WSAEACCES
        case QAbstractSocket::SocketResourceError:
            return 10055;  // WSAENOBUFS
        case QAbstractSocket::NetworkError:
            return 10051;  // WSAENETUNREACH
        case QAbstractSocket::UnsupportedSocketOperationError:
            return 10045;  // WSAEOPNOTSUPP
        default:
            return 10022;  // WSAEINVAL
    }
}

QtUdpPort::QtUdpPort(QObject* parent) : QObject(parent) {}

void QtUdpPort::SetRemoteHost(const std::string& host) {
    // A name is looked up once (blocking), also when the look-up failed: never again on every send.
    if (looked_ && host == remoteHostText_) return;
    looked_ = true;
    remoteHostText_ = host;
    remoteHost_ = QHostAddress(QString::fromLatin1(host.data(), static_cast<qsizetype>(host.size())));
    if (remoteHost_.isNull() && !host.empty()) {
        // A host name: the control resolved it; the first IPv4 address is taken.
        const QHostInfo info = QHostInfo::fromName(QString::fromLatin1(host.c_str()));
        for (const QHostAddress& a : info.addresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                remoteHost_ = a;
                break;
            }
        }
    }
}

int QtUdpPort::Bind(const std::string& localIp, int port) {
    Close();
    socket_ = std::make_unique<QUdpSocket>();
    QHostAddress address = localIp.empty() ? QHostAddress(QHostAddress::AnyIPv4)
                                           : QHostAddress(QString::fromLatin1(localIp.c_str()));
    if (address.isNull()) return 10049;
    if (port < 0 || port > 65535) return 10049;
    // DontShareAddress: on Linux the default would set SO_REUSEADDR and let a taken port bind again.
    if (!socket_->bind(address, static_cast<quint16>(port), QAbstractSocket::DontShareAddress)) {
        const int e = WinsockErrorNumber(socket_->error());
        socket_.reset();
        return e;
    }
    // Room for a burst: the event loop may be busy for a moment while datagrams arrive.
    socket_->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(4 * 1024 * 1024));
    QObject::connect(socket_.get(), &QUdpSocket::readyRead, this, [this] { ReadPending(); });
    return 0;
}

void QtUdpPort::ReadPending() {
    // Each arrival event takes what is waiting now; a datagram is at most 64 KiB, so one buffer
    // of that size reads any of them without asking for its size first.
    if (buffer_.size() < 65536) buffer_.resize(65536);
    while (socket_ && socket_->hasPendingDatagrams()) {
        const qint64 n = socket_->readDatagram(buffer_.data(), static_cast<qint64>(buffer_.size()));
        if (n < 0) break;
        std::string datagram(buffer_.data(), static_cast<std::size_t>(n));
        if (OnDataArrival) OnDataArrival(std::move(datagram));
    }
}

bool QtUdpPort::SendData(std::string_view bytes) {
    if (!socket_ || remoteHost_.isNull() || remotePort_ == 0) return false;
    const qint64 n =
        socket_->writeDatagram(bytes.data(), static_cast<qint64>(bytes.size()), remoteHost_, remotePort_);
    return n == static_cast<qint64>(bytes.size());
}

void QtUdpPort::Close() {
    if (!socket_) return;
    socket_->close();
    socket_.reset();
}

}  // namespace zn
