/*
 * Sets HTTPS up and runs its handshakes. It reads the HTTPS settings, loads the TLS module only
 * when it comes from the same build, and picks a certificate and key: the configured pair, else a
 * pair made earlier in Config, else a new self-signed one. HttpsListener wraps each accepted
 * descriptor in a QSslSocket and bounds how many handshakes run and for how long. It ends each
 * handshake once, through Failed or Done, guarded by the socket's "handshakeOver" property, and
 * Done hands finished sockets to OnEncrypted. FailureLog limits the log lines that client-caused
 * failures produce.
 */
#include "web/HttpsListener.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QSslSocket>
#include <QTimer>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "base/Text.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "process/Log.h"
#include "process/Module.h"

namespace zn {

HttpsSettings ReadHttpsSettings(IniCache& ini) {
    HttpsSettings s;
    const auto read = [&](const char* key) {
        // Each value is trimmed and loses every double quote, so a stored "8443" reads as 8443; a
        // missing key reads as "".
        return Trim(RemoveChar(ini.GetIniSetting(kSettingsSection, key, "", kZonvelIni), '"'));
    };
    s.port = read("HttpsPort");
    s.certificate = read("HttpsCertificate");
    s.key = read("HttpsKey");
    s.redirect = SettingToBoolean(read("HttpOnlyRedirect"));
    return s;
}

std::string Sha256Fingerprint(const QSslCertificate& certificate) {
    // The digest comes out as colon-separated upper-case hex pairs, as in "AB:01:...".
    return certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper().toStdString();
}

std::string PathBelowApp(const std::string& appPath, const std::string& setting) {
    // Empty and absolute settings are returned as they are; with appPath "/opt/x", "certs/a.pem"
    // becomes "/opt/x/certs/a.pem".
    if (setting.empty() || setting.front() == '/') return setting;
    return appPath + "/" + setting;
}

const TlsModule* LoadTlsModule(std::string& error) {
    using Entry = const TlsModule* (*)();
    const std::string file = ModulePath(kTlsModuleFile);
    const auto entry = reinterpret_cast<Entry>(LoadModuleEntry(file, kTlsModuleEntry, error));
    // When no entry is found, nullptr is returned with error as LoadModuleEntry left it.
    const TlsModule* module = entry ? entry() : nullptr;
    // The version string must match ZN_VERSION exactly, so a module from another build is refused
    // before any of its functions is called.
    if (module && std::strcmp(module->version, ZN_VERSION) != 0) {
        error = file + " belongs to another build (version " + module->version + ")";
        return nullptr;
    }
    return module;
}

std::optional<TlsIdentity> ObtainTlsIdentity(const TlsModule& tls, const HttpsSettings& settings,
                                             const std::string& appPath, const TlsNames& names, Log& log) {
    std::string error;
    // A configured certificate has no fallback: if it cannot be loaded, HTTPS stays off instead of
    // using the made pair.
    if (!settings.certificate.empty()) {
        const std::string certificate = PathBelowApp(appPath, settings.certificate);
        // With no HttpsKey the certificate's path is passed as the key path too, so both are read
        // from one file.
        const std::string key = settings.key.empty() ? certificate : PathBelowApp(appPath, settings.key);
        std::optional<TlsIdentity> identity = tls.loadTlsIdentity(certificate, key, error);
        if (!identity) log.WriteDebugLog(kLogSource, "HTTPS not started: " + error);
        return identity;
    }
    const std::string certificate = appPath + "/Config/" + kMadeCertificateFile;
    const std::string key = appPath + "/Config/" + kMadeKeyFile;
    std::error_code ec;
    // The error_code overloads do not throw; a directory that cannot be made is left for the later
    // steps to report.
    std::filesystem::create_directories(appPath + "/Config", ec);
    // The earlier pair is reused only when both files exist; otherwise a new pair is made.
    if (std::filesystem::exists(certificate, ec) && std::filesystem::exists(key, ec)) {
        if (std::optional<TlsIdentity> identity = tls.loadTlsIdentity(certificate, key, error))
            return identity;
        log.WriteDebugLog(
            kLogSource, "HTTPS: the certificate made earlier is unusable (" + error + "); a new one is made");
        // Cleared so that the load's message does not run into the message of the making step.
        error.clear();
    }
    if (!tls.makeSelfSignedIdentity(certificate, key, names, error)) {
        log.WriteDebugLog(kLogSource, "HTTPS not started: no certificate could be made: " + error);
        return std::nullopt;
    }
    // The new pair is read back through the same loader as a configured one, so what is logged is
    // what will be served.
    std::optional<TlsIdentity> identity = tls.loadTlsIdentity(certificate, key, error);
    if (!identity) {
        log.WriteDebugLog(kLogSource, "HTTPS not started: " + error);
        return std::nullopt;
    }
    std::string named;
    for (const QString& n : identity->certificate.subjectAlternativeNames().values())
        named += (named.empty() ? "" : ", ") + n.toStdString();
    log.WriteDebugLog(kLogSource, "HTTPS: made a self-signed certificate for " + named + " in " +
                                      certificate + " (key in " + key + ")");
    return identity;
}

FailureLog::FailureLog(Log& log)
    : Now([] {
          return std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
              .count();
      }),
      log_(log) {}

void FailureLog::Note(const std::string& what) {
    const std::int64_t now = Now();
    // The first failure is always written because logged_ is false. Example: a line at 0 ms,
    // failures at 10 s and 30 s are only counted, and one at 61 s is written with "(2 more failed
    // TLS connections...)", which resets the count.
    if (logged_ && now - last_ < kIntervalMs) {
        ++suppressed_;
        return;
    }
    std::string line = "HTTPS: " + what + "; connection closed";
    if (suppressed_ > 0)
        line += " (" + std::to_string(suppressed_) + " more failed TLS connections since the last such line)";
    log_.WriteDebugLog(kLogSource, line);
    logged_ = true;
    last_ = now;
    suppressed_ = 0;
}

HttpsListener::HttpsListener(Log& log, const QHostAddress& address, QObject* parent)
    : QTcpServer(parent), log_(log), address_(address), failures_(log) {}

HttpsListener::~HttpsListener() {
    // Handshakes still running end with their listener, before the handlers they would call go.
    for (QObject* child : children()) {
        if (auto* socket = qobject_cast<QSslSocket*>(child)) {
            QObject::disconnect(socket, nullptr, this, nullptr);
            socket->abort();
        }
    }
}

bool HttpsListener::Start(int port, const TlsIdentity& identity) {
    // Built once; each connection gets it in incomingConnection.
    configuration_ = QSslConfiguration::defaultConfiguration();
    configuration_.setLocalCertificate(identity.certificate);
    configuration_.setPrivateKey(identity.key);
    configuration_.setProtocol(QSsl::TlsV1_2OrLater);
    configuration_.setPeerVerifyMode(QSslSocket::VerifyNone);
    // Clients are not asked for certificates, so no CA list is needed: without one, each connection's
    // TLS context does not load the system's CA certificates again.
    configuration_.setCaCertificates({});
    // ALPN offers only http/1.1, the one protocol the handed-on connections are served with.
    configuration_.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
    if (!listen(address_, static_cast<quint16>(port))) {
        log_.WriteDebugLog(kLogSource, "HTTPS not started: port " + std::to_string(port) + ": " +
                                           errorString().toStdString());
        return false;
    }
    log_.WriteDebugLog(kLogSource, "HTTPS on port " + std::to_string(port) + ", certificate " +
                                       identity.certificate.subjectDisplayName().toStdString() +
                                       ", SHA-256 fingerprint " + Sha256Fingerprint(identity.certificate));
    return true;
}

void HttpsListener::incomingConnection(qintptr descriptor) {
    auto* socket = new QSslSocket(this);  // freed by Failed or taken by the receiver of OnEncrypted
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(static_cast<int>(descriptor));
        failures_.Note("a connection could not be taken: " + socket->errorString().toStdString());
        socket->deleteLater();
        return;
    }
    const std::string peer = socket->peerAddress().toString().toStdString();
    // The limit is checked before counting: with 128 handshakes running, the 129th connection is
    // aborted and only noted through FailureLog.
    if (handshakes_ >= kMaxHandshakes) {
        socket->abort();
        socket->deleteLater();
        failures_.Note(std::to_string(kMaxHandshakes) + " handshakes already in progress, " + peer +
                       " turned away");
        return;
    }
    // Counted from here until Failed or Done lowers the count, once per socket.
    ++handshakes_;
    socket->setSslConfiguration(configuration_);
    // Clients that stall in their handshake lose their connection when this fires.
    auto* deadline = new QTimer(socket);
    deadline->setObjectName("HandshakeTimer");
    deadline->setSingleShot(true);
    // Every lambda uses this as context, so a single disconnect of the socket from this removes
    // them all, except the timer's, whose sender is the timer.
    connect(deadline, &QTimer::timeout, this, [this, socket, peer] {
        Failed(socket,
               "handshake of " + peer + " not done within " + std::to_string(kHandshakeMs / 1000) + " s");
    });
    deadline->start(kHandshakeMs);
    connect(socket, &QSslSocket::encrypted, this, [this, socket] { Done(socket); });
    connect(socket, &QSslSocket::errorOccurred, this, [this, socket, peer](QAbstractSocket::SocketError e) {
        // A client may give up a handshake (a browser closes the spare connections it opened ahead):
        // that costs its connection, but is no failure worth a line.
        const bool gaveUp = e == QAbstractSocket::RemoteHostClosedError;
        Failed(socket,
               gaveUp ? std::string()
                      : "TLS handshake with " + peer + " failed: " + socket->errorString().toStdString());
    });
    // A disconnect before encryption ends the handshake silently as well.
    connect(socket, &QSslSocket::disconnected, this, [this, socket] { Failed(socket, std::string()); });
    socket->startServerEncryption();
}

void HttpsListener::Failed(QSslSocket* socket, const std::string& why) {
    // Each connection is counted once, whatever ends it (a time-out and an error can both come).
    if (socket->property("handshakeOver").toBool()) return;
    socket->setProperty("handshakeOver", true);
    --handshakes_;
    // After this, no later signal of the socket reaches Failed or Done.
    QObject::disconnect(socket, nullptr, this, nullptr);
    if (!why.empty()) failures_.Note(why);
    socket->abort();
    // deleteLater rather than delete, as Failed runs from the socket's own signals.
    socket->deleteLater();
}

void HttpsListener::Done(QSslSocket* socket) {
    if (socket->property("handshakeOver").toBool()) return;
    socket->setProperty("handshakeOver", true);
    --handshakes_;
    QObject::disconnect(socket, nullptr, this, nullptr);
    // The disconnect above covers only signals the socket sends, not the timer's timeout; deleting
    // the timer stops it firing once the socket belongs to the receiver.
    delete socket->findChild<QTimer*>("HandshakeTimer", Qt::FindDirectChildrenOnly);
    // With no receiver, a finished connection is simply closed.
    if (!OnEncrypted) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // Unparented so that neither the destructor's abort loop nor the listener's deletion touches a
    // socket the receiver now owns.
    socket->setParent(nullptr);
    OnEncrypted(socket);
}

TlsNames NamesFor(const QHostAddress& listening) {
    TlsNames names;
    const std::string host = QHostInfo::localHostName().toStdString();
    // The host name, and host.domain, are added only when they are known; "localhost" is always
    // added.
    if (!host.empty()) names.dns.push_back(host);
    const std::string domain = QHostInfo::localDomainName().toStdString();
    if (!host.empty() && !domain.empty()) names.dns.push_back(host + "." + domain);
    names.dns.push_back("localhost");
    // On a wildcard or null address a client may come in on any interface, so every address except
    // link-local ones is named.
    const bool any = listening == QHostAddress::Any || listening == QHostAddress::AnyIPv4 ||
                     listening == QHostAddress::AnyIPv6 || listening.isNull();
    if (any) {
        for (const QHostAddress& a : QNetworkInterface::allAddresses())
            if (!a.isLinkLocal()) names.ips.push_back(a.toString().toStdString());
    } else {
        names.ips.push_back(listening.toString().toStdString());
    }
    names.ips.emplace_back("127.0.0.1");
    names.ips.emplace_back("::1");
    return names;
}

}  // namespace zn
