#include "web/TCPServer.h"

#include <unistd.h>

#include <QSslSocket>
#include <QTimer>

#include "base/Text.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "process/Log.h"
#include "process/Paths.h"
#include "process/Trap.h"
#include "web/HttpsListener.h"
#include "web/HttpsRedirect.h"

namespace zn {

namespace {

// A closed connection whose client does not take its last bytes within this time is dropped.
constexpr int kLingerMs = 10000;

std::array<std::unique_ptr<WindowTimer>, SocketControls::kSockets> MakeTimers(Log& log, const char* name,
                                                                              QObject* parent) {
    std::array<std::unique_ptr<WindowTimer>, SocketControls::kSockets> timers;
    for (auto& t : timers) t = std::make_unique<WindowTimer>(log, name, parent, 0, false);
    return timers;
}

std::array<Timer*, SocketControls::kSockets> Pointers(
    const std::array<std::unique_ptr<WindowTimer>, SocketControls::kSockets>& timers) {
    std::array<Timer*, SocketControls::kSockets> p{};
    for (std::size_t i = 0; i < timers.size(); ++i) p[i] = timers[i].get();
    return p;
}

}  // namespace

TCPServer::TCPServer(Log& log, IniCache& ini, std::string appPath, const QHostAddress& address,
                     QObject* parent)
    : QObject(parent),
      log_(log),
      ini_(ini),
      appPath_(std::move(appPath)),
      address_(address),
      server_(*this),
      serverTimer_(log, "ServerTimer", this, 0, false),
      binarySendTimers_(MakeTimers(log, "TCPBinarySendTimer", this)),
      requestTimers_(MakeTimers(log, "RequestTimer", this)),
      listener_(*this, serverTimer_, Pointers(binarySendTimers_), Pointers(requestTimers_), log),
      dispatcher_(listener_, log, appPath_) {
    serverTimer_.OnTimer = [this] { dispatcher_.ProcessRequestQueue(); };
    // A whole request is answered as soon as the handler that queued it has returned: one posted call,
    // however many requests come in the same turn of the event loop.
    listener_.RequestQueued = [this] {
        if (dispatchPosted_) return;
        dispatchPosted_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                dispatchPosted_ = false;
                dispatcher_.ProcessRequestQueue();
            },
            Qt::QueuedConnection);
    };
    for (int i = 0; i < kSockets; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        binarySendTimers_[slot]->OnTimer = [this, i] { listener_.TCPBinarySendTimer_Timer(i); };
        requestTimers_[slot]->OnTimer = [this, i] {
            Trap(log_, "socket_DataArrival ", [&] { listener_.RequestTimer_Timer(i); });
        };
    }
}

TCPServer::~TCPServer() {
    Unload();
    // Sockets still finishing a send go now, before the handlers they would call are destroyed.
    for (QObject* child : children()) {
        if (auto* socket = qobject_cast<QTcpSocket*>(child)) {
            QObject::disconnect(socket, nullptr, this, nullptr);
            socket->abort();
        }
    }
}

void TCPServer::Unload() {
    if (https_) https_->close();
    Trap(log_, "Server Form_Unload ", [&] { listener_.Unload(); });
}

void TCPServer::form_load() {
    Trap(log_, "Server Form_Load ", [&] {
        listener_.HtmlFolder = appPath_ + "/HTML";
        std::string error;
        const std::string port = ini_.GetIniSetting(kSettingsSection, "ServerPort", "8016", kZonvelIni);
        if (!listener_.StartListening(port, error)) {
            log_.Trapped("Server Form_Load ", error);
            return;
        }
        CreateFolders(appPath_ + "/Data/xaptvxZonvelNet/x");
        StartHttps();
    });
}

void TCPServer::StartHttps() {
    const HttpsSettings settings = ReadHttpsSettings(ini_);
    if (settings.port.empty() || https_) return;
    const double value = Val(settings.port);
    if (value < 1 || value > 65535 || value != static_cast<int>(value)) {
        log_.WriteDebugLog(kLogSource, "HTTPS not started: HttpsPort " + settings.port + " is not a port");
        return;
    }
    if (!tls_) {
        std::string error;
        tls_ = LoadTlsModule(error);
        if (!tls_) {
            log_.WriteDebugLog(kLogSource, "HTTPS not started: " + error);
            return;
        }
    }
    const std::optional<TlsIdentity> identity =
        ObtainTlsIdentity(*tls_, settings, appPath_, NamesFor(address_), log_);
    if (!identity) return;
    auto https = std::make_unique<HttpsListener>(log_, address_);
    https->OnEncrypted = [this](QSslSocket* socket) { OnEncryptedConnection(socket); };
    if (!https->Start(static_cast<int>(value), *identity)) return;
    https_ = std::move(https);
    // Plain HTTP is sent over only once HTTPS answers.
    dispatcher_.HttpsRedirectPort = settings.redirect ? https_->Port() : 0;
    if (!address_.isNull() && address_ != QHostAddress::Any && address_ != QHostAddress::AnyIPv4 &&
        address_ != QHostAddress::AnyIPv6) {
        const QString host = address_.protocol() == QAbstractSocket::IPv6Protocol
                                 ? "[" + address_.toString() + "]"
                                 : address_.toString();
        dispatcher_.HttpsHost = host.toStdString();
    }
    strictTransport_ = settings.redirect;
}

bool TCPServer::Listen(int port, std::string& error) {
    if (server_.isListening()) server_.close();
    if (!server_.listen(address_, static_cast<quint16>(port))) {
        error = server_.errorString().toLatin1().toStdString();
        return false;
    }
    return true;
}

int TCPServer::LocalPort() const {
    return server_.isListening() ? server_.serverPort() : 0;
}

int TCPServer::State(int index) const {
    if (index == 0) return server_.isListening() ? 2 : kClosed;
    if (index < 0 || index >= kSockets) return kClosed;
    const auto i = static_cast<std::size_t>(index);
    const QTcpSocket* socket = sockets_[i];
    if (!socket) return kClosed;
    // A connection the client has ended stays in use (closing) until the server closes it.
    if (peerGone_[i] || socket->state() != QAbstractSocket::ConnectedState) return 8;
    return kConnected;
}

void TCPServer::ListeningSocket::incomingConnection(qintptr descriptor) {
    owner_.OnConnectionRequest(descriptor);
}

void TCPServer::OnConnectionRequest(qintptr descriptor) {
    accepted_ = false;
    Trap(log_, "socket_ConnectionRequest ", [&] { listener_.Socket_ConnectionRequest(descriptor); });
    if (!accepted_) ::close(static_cast<int>(descriptor));  // never leak a connection nobody took
}

void TCPServer::OnEncryptedConnection(QTcpSocket* socket) {
    socket->setParent(this);
    handover_ = socket;
    accepted_ = false;
    Trap(log_, "socket_ConnectionRequest ", [&] { listener_.Socket_ConnectionRequest(-1); });
    handover_ = nullptr;
    int index = 0;
    for (int i = 1; i < kSockets; ++i)
        if (sockets_[static_cast<std::size_t>(i)] == socket) index = i;
    if (index == 0) {  // nobody took it
        socket->abort();
        socket->deleteLater();
        return;
    }
    // What the client sent right behind its handshake arrived before anyone listened for it.
    if (socket->bytesAvailable() > 0) OnReadyRead(index, socket);
}

bool TCPServer::Accept(int index, std::int64_t requestId) {
    if (index <= 0 || index >= kSockets) return false;
    const auto i = static_cast<std::size_t>(index);
    accepted_ = true;
    if (sockets_[i]) Retire(sockets_[i].data());
    QTcpSocket* socket = handover_;
    handover_ = nullptr;
    if (!socket) socket = new QTcpSocket(this);  // owned by this object; freed through Retire or with it
    if (socket->socketDescriptor() == -1 && !socket->setSocketDescriptor(static_cast<qintptr>(requestId))) {
        log_.Trapped("socket_ConnectionRequest ", socket->errorString().toLatin1().toStdString());
        ::close(static_cast<int>(requestId));
        socket->deleteLater();
        sockets_[i] = nullptr;
        return false;
    }
    sockets_[i] = socket;
    peerGone_[i] = false;
    headerWritten_[i] = false;
    connect(socket, &QTcpSocket::readyRead, this, [this, index, socket] { OnReadyRead(index, socket); });
    connect(socket, &QTcpSocket::bytesWritten, this,
            [this, index, socket] { OnBytesWritten(index, socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, index, socket] { OnPeerGone(index, socket); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, index, socket] { OnPeerGone(index, socket); });
    return true;
}

void TCPServer::OnReadyRead(int index, QTcpSocket* socket) {
    Trap(log_, "socket_DataArrival ", [&] {
        if (sockets_[static_cast<std::size_t>(index)] != socket) return;
        const QByteArray data = socket->readAll();
        if (data.isEmpty()) return;
        listener_.Socket_DataArrival(index, std::string_view(data.constData(), data.size()));
    });
}

void TCPServer::OnBytesWritten(int index, QTcpSocket* socket) {
    // A send is complete once every byte of it has been handed to the kernel.
    if (sockets_[static_cast<std::size_t>(index)] != socket || socket->bytesToWrite() > 0) return;
    Trap(log_, "Socket_SendComplete ", [&] { listener_.Socket_SendComplete(index); });
}

void TCPServer::OnPeerGone(int index, QTcpSocket* socket) {
    const auto i = static_cast<std::size_t>(index);
    if (sockets_[i] != socket || peerGone_[i]) return;
    // What the client sent before it closed is queued first, as it arrived before the close.
    if (socket->bytesAvailable() > 0) OnReadyRead(index, socket);
    if (sockets_[i] != socket) return;
    peerGone_[i] = true;
    Trap(log_, "socket_Close ", [&] { listener_.socket_Close(index); });
}

void TCPServer::Close(int index) {
    if (index == 0) {
        server_.close();
        return;
    }
    if (index < 0 || index >= kSockets) return;
    const auto i = static_cast<std::size_t>(index);
    QTcpSocket* socket = sockets_[i].data();
    sockets_[i] = nullptr;
    peerGone_[i] = false;
    if (socket) Retire(socket);
}

void TCPServer::Retire(QTcpSocket* socket) {
    QObject::disconnect(socket, nullptr, this, nullptr);
    // Nothing it receives from now on is read by anyone: keep none of it. A client that goes on
    // sending fills its own send buffer instead of our memory until the linger time ends.
    socket->setReadBufferSize(1);
    socket->readAll();
    // With nothing left to send the connection ends here and now; otherwise when the last byte is out.
    if (socket->state() != QAbstractSocket::UnconnectedState) socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kLingerMs, socket, [socket] { socket->abort(); });
}

bool TCPServer::SendData(int index, std::string_view bytes) {
    if (State(index) != kConnected) return false;
    const auto i = static_cast<std::size_t>(index);
    QTcpSocket* socket = sockets_[i];
    // A connection carries one answer: its first bytes hold the status line.
    if (strictTransport_ && !headerWritten_[i] && Encrypted(index)) {
        const std::string withHeader =
            WithHeaderAfterStatusLine(bytes, "Strict-Transport-Security", kStrictTransportSecurity);
        socket->write(withHeader.data(), static_cast<qint64>(withHeader.size()));
    } else {
        socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    headerWritten_[i] = true;
    return true;
}

bool TCPServer::Encrypted(int index) const {
    if (index <= 0 || index >= kSockets) return false;
    const auto* socket = qobject_cast<const QSslSocket*>(sockets_[static_cast<std::size_t>(index)].data());
    return socket && socket->isEncrypted();
}

std::string TCPServer::RemoteHostIP(int index) const {
    if (index <= 0 || index >= kSockets) return {};
    const QTcpSocket* socket = sockets_[static_cast<std::size_t>(index)];
    if (!socket) return {};
    QHostAddress peer = socket->peerAddress();
    bool mapped = false;
    const quint32 v4 = peer.toIPv4Address(&mapped);
    if (mapped) peer = QHostAddress(v4);
    return peer.toString().toLatin1().toStdString();
}

}  // namespace zn
