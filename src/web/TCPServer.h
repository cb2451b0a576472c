// TCPServer: the web server's Qt side: the listening socket and the 26 connection sockets, the server
// timer, the binary-send timers and the request timers. It feeds their events to the Listener and the
// RequestDispatcher. With HttpsPort set, an HttpsListener beside it hands over TLS connections whose
// handshake is done; from then on they take connection sockets like plain ones.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <array>
#include <memory>
#include <string>

#include "process/WindowTimer.h"
#include "web/Listener.h"
#include "web/RequestDispatcher.h"
#include "web/SocketControls.h"

namespace zn {

class HttpsListener;
struct TlsModule;
class IniCache;
class Log;

class TCPServer final : public QObject, public SocketControls {
    Q_OBJECT
  public:
    // appPath is the application folder (HTML and Data lie below it); the listener binds address only.
    TCPServer(Log& log, IniCache& ini, std::string appPath,
              const QHostAddress& address = QHostAddress::LocalHost, QObject* parent = nullptr);
    ~TCPServer() override;
    TCPServer(const TCPServer&) = delete;
    TCPServer& operator=(const TCPServer&) = delete;

    // Loading the form: the HTML folder, listening on the "ServerPort" setting, the Data folder, and HTTPS
    // on "HttpsPort" when that is set.
    void form_load();
    // Unloading the form: stops listening and closes every connection. The object stays usable, so this
    // is safe from inside a handler (a shutdown may come while a response waits on its socket).
    void Unload();

    Listener& listener() { return listener_; }
    // The HTTPS listener, or null while HTTPS is off.
    HttpsListener* https() { return https_.get(); }
    // The certificate functions HTTPS starts with; null (the default) loads the TLS module when HTTPS
    // starts. Tests that link the functions pass them here.
    void UseTlsModule(const TlsModule* module) { tls_ = module; }
    RequestDispatcher& dispatcher() { return dispatcher_; }

    // SocketControls
    bool Listen(int port, std::string& error) override;
    int LocalPort() const override;
    int State(int index) const override;
    bool Accept(int index, std::int64_t requestId) override;
    void Close(int index) override;
    bool SendData(int index, std::string_view bytes) override;
    std::string RemoteHostIP(int index) const override;
    bool Encrypted(int index) const override;

  private:
    class ListeningSocket final : public QTcpServer {
      public:
        explicit ListeningSocket(TCPServer& owner) : QTcpServer(&owner), owner_(owner) {}

      protected:
        void incomingConnection(qintptr descriptor) override;

      private:
        TCPServer& owner_;
    };

    void OnConnectionRequest(qintptr descriptor);
    // HTTPS on the settings' port, when one is set; plain HTTP is untouched either way.
    void StartHttps();
    // A TLS connection whose handshake is done asks for a connection socket, like a new plain one.
    void OnEncryptedConnection(QTcpSocket* socket);
    void OnReadyRead(int index, QTcpSocket* socket);
    void OnBytesWritten(int index, QTcpSocket* socket);
    void OnPeerGone(int index, QTcpSocket* socket);
    // Lets a closed connection finish sending what it has, then frees it; a client that never reads loses it.
    void Retire(QTcpSocket* socket);

    Log& log_;
    IniCache& ini_;
    std::string appPath_;
    QHostAddress address_;
    ListeningSocket server_;
    std::array<QPointer<QTcpSocket>, kSockets> sockets_;
    std::array<bool, kSockets> peerGone_{};
    bool accepted_ = false;
    bool dispatchPosted_ = false;     // a call of the dispatcher is on its way through the event loop
    QTcpSocket* handover_ = nullptr;  // the TLS connection being accepted, during OnEncryptedConnection
    std::unique_ptr<HttpsListener> https_;
    const TlsModule* tls_ = nullptr;
    bool strictTransport_ = false;                // HTTPS answers carry Strict-Transport-Security
    std::array<bool, kSockets> headerWritten_{};  // the connection's answer has started
    WindowTimer serverTimer_;
    std::array<std::unique_ptr<WindowTimer>, kSockets> binarySendTimers_;
    std::array<std::unique_ptr<WindowTimer>, kSockets> requestTimers_;
    Listener listener_;
    RequestDispatcher dispatcher_;
};

}  // namespace zn
