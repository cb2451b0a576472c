#include "xap/UdpPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <QHostInfo>
#include <cerrno>

#include "process/Trap.h"

namespace zn {

namespace {
// The largest UDP payload: a slot of this size never cuts a datagram short.
constexpr std::size_t kSlot = 65536;
// Datagrams per system call, and batches per readiness report: a flood is read in bursts of 256,
// between which timers, the serial line and the web server get their turn.
constexpr unsigned kBatch = 32;
constexpr int kBatchesPerEvent = 8;
// Room for a burst while the event loop is busy for a moment.
constexpr int kReceiveBuffer = 4 * 1024 * 1024;
}  // namespace

int WinsockErrorNumber(int error) {
    switch (error) {
        case EADDRINUSE:
            return 10048;  // WSAEADDRINUSE
        case EADDRNOTAVAIL:
            return 10049;  // WSAEADDRNOTAVAIL
        case EACCES:
        case EPERM:
            return 10013;  // WSAEACCES
        case ENOBUFS:
        case ENOMEM:
        case EMFILE:
        case ENFILE:
            return 10055;  // WSAENOBUFS
        case ENETUNREACH:
            return 10051;  // WSAENETUNREACH
        case EOPNOTSUPP:
        case EAFNOSUPPORT:
            return 10045;  // WSAEOPNOTSUPP
        default:
            return 10022;  // WSAEINVAL
    }
}

NativeUdpPort::NativeUdpPort(Log& log, std::string name, QObject* parent)
    : QObject(parent), log_(log), arrivalText_(std::move(name) + "_DataArrival ") {}

NativeUdpPort::~NativeUdpPort() {
    Close();
}

void NativeUdpPort::SetRemoteHost(const std::string& host) {
    // A name is looked up once (blocking), also when the look-up failed: never again on every send.
    if (looked_ && host == remoteHostText_) return;
    looked_ = true;
    remoteHostText_ = host;
    QHostAddress address(QString::fromLatin1(host.data(), static_cast<qsizetype>(host.size())));
    if (address.isNull() && !host.empty()) {
        // A host name: the control resolved it; the first IPv4 address is taken.
        const QHostInfo info = QHostInfo::fromName(QString::fromLatin1(host.c_str()));
        for (const QHostAddress& a : info.addresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                address = a;
                break;
            }
        }
    }
    remoteValid_ = address.protocol() == QAbstractSocket::IPv4Protocol;
    remoteAddress_ = remoteValid_ ? htonl(address.toIPv4Address()) : 0;
}

int NativeUdpPort::Bind(const std::string& localIp, int port) {
    Close();
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (localIp.empty()) {
        local.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (::inet_pton(AF_INET, localIp.c_str(), &local.sin_addr) != 1) {
        return 10049;
    }
    if (port < 0 || port > 65535) return 10049;
    local.sin_port = htons(static_cast<std::uint16_t>(port));

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return WinsockErrorNumber(errno);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // No SO_REUSEADDR: a port that is taken must fail to bind, so the port search moves on.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        const int e = WinsockErrorNumber(errno);
        ::close(fd);
        return e;
    }
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
    fd_ = fd;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this,
                     [this] { Trap(log_, arrivalText_, [this] { ReadPending(); }); });
    return 0;
}

void NativeUdpPort::ReadPending() {
    if (!buffers_) buffers_ = std::make_unique_for_overwrite<char[]>(kBatch * kSlot);  // pages come on use
    mmsghdr messages[kBatch];
    iovec slots[kBatch];
    for (int batch = 0; batch < kBatchesPerEvent && fd_ >= 0; ++batch) {
        for (unsigned i = 0; i < kBatch; ++i) {
            slots[i] = iovec{buffers_.get() + i * kSlot, kSlot};
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_iov = &slots[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int n = ::recvmmsg(fd_, messages, kBatch, MSG_DONTWAIT, nullptr);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nothing waits (or a transient error): the notifier reports the next one
        for (int i = 0; i < n && fd_ >= 0; ++i) {
            std::string datagram(buffers_.get() + static_cast<std::size_t>(i) * kSlot, messages[i].msg_len);
            if (OnDataArrival) OnDataArrival(std::move(datagram));
        }
        if (static_cast<unsigned>(n) < kBatch) return;
    }
}

bool NativeUdpPort::SendData(std::string_view bytes) {
    if (fd_ < 0 || !remoteValid_ || remotePort_ == 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = remoteAddress_;
    to.sin_port = htons(remotePort_);
    const ssize_t n =
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return n == static_cast<ssize_t>(bytes.size());
}

void NativeUdpPort::Close() {
    if (fd_ < 0) return;
    notifier_.reset();
    ::close(fd_);
    fd_ = -1;
}

}  // namespace zn
