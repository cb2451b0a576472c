/*
 * Relays UDP datagrams between programs on this machine. Each arriving datagram goes to
 * ReadPending, then Handle. A heartbeat from a local address naming a port adds, refreshes or
 * (with the stop class) removes the client for that port in clients_. Every datagram, heartbeat or
 * not, is then sent over loopback to each registered client except its sender. A one-second timer
 * runs Expire, which drops clients silent for more than twice their interval. Bind must succeed
 * for anything to arrive.
 */
#include "XapHub.h"

#include <QNetworkInterface>
#include <QVariant>
#include <limits>

#include "base/Text.h"
#include "base/WholeNumber.h"

namespace zn {

namespace {
// The text after the first "=", trimmed of spaces and a trailing "\r"; it is empty when there is
// no "=". "port = 3639\r" gives "3639".
std::string_view LineValue(std::string_view line) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return {};
    std::string_view v = line.substr(eq + 1);
    while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.remove_suffix(1);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    return v;
}
// The text before the first "=", or the whole line when there is none, trimmed of spaces.
std::string_view LineKey(std::string_view line) {
    std::string_view k = line.substr(0, line.find('='));
    while (!k.empty() && k.back() == ' ') k.remove_suffix(1);
    while (!k.empty() && k.front() == ' ') k.remove_prefix(1);
    return k;
}
}  // namespace

// The first line must be "xap-hbeat", ignoring case and trailing blanks, and a line break must
// follow it; otherwise isHeartbeat stays false. Each later line is read as key=value. Unknown keys
// are ignored, and a repeated key keeps its last value.
HubHeartbeat ReadHeartbeat(std::string_view datagram) {
    HubHeartbeat hb;
    const std::size_t firstEnd = datagram.find('\n');
    std::string_view first = datagram.substr(0, firstEnd);
    while (!first.empty() && (first.back() == '\r' || first.back() == ' ')) first.remove_suffix(1);
    if (!IEquals(first, "xap-hbeat") || firstEnd == std::string_view::npos) return hb;
    hb.isHeartbeat = true;
    std::size_t pos = firstEnd + 1;
    while (pos < datagram.size()) {
        std::size_t e = datagram.find('\n', pos);
        if (e == std::string_view::npos) e = datagram.size();
        const std::string_view line = datagram.substr(pos, e - pos);
        const std::string_view key = LineKey(line);
        const std::string_view value = LineValue(line);
        if (IEquals(key, "port")) {
            // A value that is not a whole number from 1 to 65535, such as "70000", gives 0, which
            // Handle treats as no client.
            hb.port = WholeNumber(Val(value), 1, 65535, Rounding::TowardZero).value_or(0);
        } else if (IEquals(key, "interval")) {
            // Whole seconds; a number too large for the count is the longest interval.
            hb.intervalSeconds =
                ClampedWhole(Val(value), 0, std::numeric_limits<int>::max(), Rounding::TowardZero);
        } else if (IEquals(key, "class")) {
            // Any other class value clears stop.
            hb.stop = IEquals(value, "xap-hbeat.stop");
        } else if (IEquals(key, "source")) {
            hb.source.assign(value);
        }
        pos = e + 1;
    }
    // A missing, zero or negative interval counts as 60 seconds.
    if (hb.intervalSeconds < 1) hb.intervalSeconds = 60;
    return hb;
}

XapHub::XapHub(QObject* parent) : QObject(parent) {
    clock_.start();
    // Local IPv4 addresses are read once here; addresses added later are not seen by IsLocal.
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        bool ok = false;
        const quint32 ip = a.toIPv4Address(&ok);
        if (ok) localAddresses_.insert(ip);
    }
    QObject::connect(&socket_, &QUdpSocket::readyRead, this, [this] { ReadPending(); });
    QObject::connect(&expiry_, &QTimer::timeout, this, [this] { Expire(); });
    expiry_.start(1000);
}

// Returns an empty string on success, else the socket's error text. DontShareAddress keeps a
// second program from binding the same port. The 4 MiB receive buffer is asked for only after a
// successful bind.
std::string XapHub::Bind(const QHostAddress& address, int port) {
    if (!socket_.bind(address, static_cast<quint16>(port), QAbstractSocket::DontShareAddress))
        return socket_.errorString().toLatin1().toStdString();
    socket_.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(4 * 1024 * 1024));
    return {};
}

bool XapHub::IsLocal(const QHostAddress& a) const {
    if (a.isLoopback()) return true;
    bool ok = false;
    const quint32 ip = a.toIPv4Address(&ok);
    // Besides loopback, only the IPv4 addresses gathered in the constructor count as local.
    return ok && localAddresses_.count(ip) > 0;
}

void XapHub::ReadPending() {
    while (socket_.hasPendingDatagrams()) {
        const qint64 size = socket_.pendingDatagramSize();
        // buffer_ is reused for every datagram, sized to the pending one. A read error stops the
        // loop, leaving the rest for the next readyRead.
        buffer_.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
        QHostAddress from;
        quint16 fromPort = 0;
        const qint64 n =
            socket_.readDatagram(buffer_.data(), static_cast<qint64>(buffer_.size()), &from, &fromPort);
        if (n < 0) break;
        buffer_.resize(static_cast<std::size_t>(n));
        Handle(from, fromPort, buffer_);
    }
}

void XapHub::Handle(const QHostAddress& from, quint16 fromPort, const std::string& datagram) {
    const HubHeartbeat hb = ReadHeartbeat(datagram);
    // Only heartbeats from this machine change the client list; other datagrams are still relayed
    // below.
    if (hb.isHeartbeat && hb.port != 0 && IsLocal(from)) {
        auto it = clients_.find(hb.port);
        if (hb.stop) {
            if (it != clients_.end()) {
                clients_.erase(it);
                if (Verbose) Verbose("client port " + std::to_string(hb.port) + " left (" + hb.source + ")");
            }
        } else if (it == clients_.end()) {
            // A new client is timed from now, with the interval from its heartbeat.
            clients_[hb.port] = Client{clock_.elapsed(), hb.intervalSeconds, hb.source};
            if (Verbose)
                Verbose("client port " + std::to_string(hb.port) + " joined (" + hb.source +
                        ", heartbeat every " + std::to_string(hb.intervalSeconds) + " s)");
        } else {
            it->second.lastSeenMs = clock_.elapsed();
            it->second.intervalSeconds = hb.intervalSeconds;
        }
    }
    // Relay to every live local client except the port the datagram came from.
    const QHostAddress loopback(QHostAddress::LocalHost);
    for (const auto& [port, client] : clients_) {
        // The sender is skipped only when it is local and its source port is a registered client
        // port.
        if (port == fromPort && IsLocal(from)) continue;
        socket_.writeDatagram(datagram.data(), static_cast<qint64>(datagram.size()), loopback,
                              static_cast<quint16>(port));
    }
}

void XapHub::Expire() {
    const qint64 now = clock_.elapsed();
    for (auto it = clients_.begin(); it != clients_.end();) {
        // An interval of 60 drops a client after more than 120 s without a heartbeat, checked once
        // a second. The 2000LL keeps the product from overflowing int when the interval is at its
        // largest.
        if (now - it->second.lastSeenMs > 2000LL * it->second.intervalSeconds) {
            if (Verbose)
                Verbose("client port " + std::to_string(it->first) + " expired (" + it->second.source + ")");
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace zn
