// HttpsListener: the web server's TLS door. It accepts connections on the HTTPS port, runs their
// handshakes beside the connection table (bounded in number and time, never blocking), and hands each
// connection whose handshake is done to TCPServer, where it is served like a plain one.
#pragma once

#include <QHostAddress>
#include <QSslConfiguration>
#include <QTcpServer>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "web/TlsIdentity.h"
#include "web/TlsModule.h"

class QSslSocket;

namespace zn {

class IniCache;
class Log;

// The HTTPS settings of section ZONVELNET.
struct HttpsSettings {
    std::string port;         // HttpsPort: "" keeps HTTPS off
    std::string certificate;  // HttpsCertificate: "" makes (once) and uses a self-signed pair in Config
    std::string key;          // HttpsKey: "" takes the key from the certificate's file
    bool redirect = false;    // HttpOnlyRedirect: plain HTTP sends every request to HTTPS
};
HttpsSettings ReadHttpsSettings(IniCache& ini);

// The certificate and key the settings name, or the made pair in Config (made now when missing or
// unreadable), through the TLS module's functions. Every step worth knowing goes to the debug log;
// nullopt (logged) when HTTPS cannot start.
std::optional<TlsIdentity> ObtainTlsIdentity(const TlsModule& tls, const HttpsSettings& settings,
                                             const std::string& appPath, const TlsNames& names, Log& log);

// One line per minute at most for failures that any client can cause at will; the others are counted
// and the count goes with the next line.
class FailureLog {
  public:
    static constexpr std::int64_t kIntervalMs = 60000;
    explicit FailureLog(Log& log);
    void Note(const std::string& what);
    std::int64_t Suppressed() const { return suppressed_; }
    // Milliseconds of a monotonic clock; tests set their own.
    std::function<std::int64_t()> Now;

  private:
    Log& log_;
    bool logged_ = false;
    std::int64_t last_ = 0;
    std::int64_t suppressed_ = 0;
};

class HttpsListener final : public QTcpServer {
  public:
    // Handshakes in progress at once; a connection beyond them is closed at once.
    static constexpr int kMaxHandshakes = 128;
    // A handshake not done within this time costs its connection.
    static constexpr int kHandshakeMs = 10000;

    HttpsListener(Log& log, const QHostAddress& address, QObject* parent = nullptr);
    ~HttpsListener() override;

    // Listens on port with identity; false (logged) when the port cannot be taken.
    bool Start(int port, const TlsIdentity& identity);
    int Port() const { return isListening() ? serverPort() : 0; }
    int Handshakes() const { return handshakes_; }
    FailureLog& Failures() { return failures_; }

    // Takes each connection whose handshake is done; the receiver owns it from then on.
    std::function<void(QSslSocket*)> OnEncrypted;

  protected:
    void incomingConnection(qintptr descriptor) override;

  private:
    // Ends a connection whose handshake did not come through; why goes to the failure log unless empty.
    void Failed(QSslSocket* socket, const std::string& why);
    void Done(QSslSocket* socket);

    Log& log_;
    QHostAddress address_;
    QSslConfiguration configuration_;
    FailureLog failures_;
    int handshakes_ = 0;
};

// The names a made certificate carries: the host name, "localhost", the listening address (every
// interface address when it listens on all of them) and the loopback addresses.
TlsNames NamesFor(const QHostAddress& listening);

}  // namespace zn
