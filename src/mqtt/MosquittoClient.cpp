/*
 * Drives a libmosquitto client from the Qt event loop without a thread of its own. Socket
 * notifiers call the library's read and write steps, a timer calls its housekeeping step, and a
 * host lookup runs asynchronously before the connect. The library's callbacks only append events
 * to a queue, and Deliver later hands them out one at a time to OnConnected, OnConnectionLost and
 * OnMessage. Each attempt gets a fresh mosquitto object from Open, and Close tears down that
 * object, the notifiers, the timer and the queue. ended_ marks an attempt whose end is already
 * recorded, so later signs of that end add nothing.
 */
#include "mqtt/MosquittoClient.h"

#include <mosquitto.h>
#include <poll.h>
#include <sys/socket.h>

#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include "mqtt/MqttSettings.h"
#include "mqtt/MqttTopics.h"
#include "process/Trap.h"

namespace zn {

namespace {

// Housekeeping sends keep-alive pings; a quarter of the keep-alive keeps them within the broker's limit
// (one and a half keep-alives) while an idle gateway wakes rarely.
constexpr int kLongestHousekeepingMs = 15000;
// QoS 1 is used for publishes, subscriptions and the will, so the broker delivers each at least
// once.
constexpr int kQos = 1;
const char* const kSystemCertificates = "/etc/ssl/certs";

// Runs once per process however many clients are made, because a function-local static is
// initialised only on the first call.
void InitLibrary() {
    static const bool done = [] {
        mosquitto_lib_init();
        // A broker that goes away mid-write must not end the gateway: TLS writes raise SIGPIPE otherwise.
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)done;
}

// Codes 1 to 5 are the MQTT 3.1.1 CONNACK refusals, reworded to name the setting to change. Any
// other code takes libmosquitto's text.
std::string ConnackText(int code) {
    const std::string password = std::string("check User and the password (Password, PasswordFile or ") +
                                 kMqttPasswordVariable + ") in section MQTT";
    switch (code) {
        case 1:
            return "it does not speak MQTT 3.1.1";
        case 2:
            return "it rejects the client id; set another ClientId in section MQTT";
        case 3:
            return "the broker is unavailable";
        case 4:
            return "bad user name or password; " + password;
        case 5:
            return "not authorised; " + password;
        default:
            return mosquitto_connack_string(code);
    }
}

// savedErrno must be captured right after the failing call, because anything run in between may
// change errno.
std::string ErrorText(int rc, int savedErrno) {
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(savedErrno);
    if (rc == MOSQ_ERR_KEEPALIVE) return "the broker did not answer the keep-alive ping";
    return mosquitto_strerror(rc);
}

}  // namespace

// The notifier may be the one whose activated signal is running when Watch or Close drops it. It
// is therefore disabled at once and freed only when control is back in the event loop.
void MosquittoClient::DeleteLater::operator()(QSocketNotifier* n) const {
    n->setEnabled(false);
    n->deleteLater();  // a child of the client: freed with it if the loop never comes back
}

MosquittoClient::MosquittoClient(Log& log, QObject* parent) : QObject(parent), log_(log) {
    InitLibrary();
    housekeeping_.OnTimer = [this] { Housekeeping(); };
}

MosquittoClient::~MosquittoClient() {
    Abort();
}

std::string MosquittoClient::Endpoint() const {
    return options_.host + ":" + std::to_string(options_.port);
}

bool MosquittoClient::Connect(const MqttConnectOptions& options, std::string& error) {
    // A new attempt first ends any lookup or connection left from the previous one.
    Abort();
    options_ = options;
    QHostAddress numeric;
    // A numeric address needs no lookup, so the connect starts here and a failure comes back in
    // error rather than as an event.
    if (numeric.setAddress(QString::fromStdString(options_.host))) {
        const bool ok = Open(options_.host, error);
        // What libmosquitto recorded while connecting goes out from the event loop, as promised.
        if (ok && !events_.empty())
            QMetaObject::invokeMethod(
                this, [this] { Trap(log_, "MqttClient_Deliver ", [this] { Deliver(); }); },
                Qt::QueuedConnection);
        return ok;
    }
    // getaddrinfo would block the event loop for as long as the name server takes.
    lookupId_ = QHostInfo::lookupHost(
        QString::fromStdString(options_.host), this,
        [this](const QHostInfo& info) { Trap(log_, "MqttLookup_HostFound ", [&] { HostFound(info); }); });
    // true only means the lookup has started. Its outcome arrives later through HostFound, as
    // OnConnected or OnConnectionLost.
    return true;
}

void MosquittoClient::HostFound(const QHostInfo& info) {
    // A result for an older lookup, after Abort or a newer Connect, is ignored. Setting the id to
    // -1 marks that no lookup is pending.
    if (info.lookupId() != lookupId_) return;
    lookupId_ = -1;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        Lost("MQTT cannot find the broker host " + options_.host + ": " + info.errorString().toStdString());
        // This runs from the event loop, so Deliver is called directly and hands the failure to
        // OnConnectionLost.
        Deliver();
        return;
    }
    // IPv4 first: a broker on a home network rarely listens on IPv6 ("localhost" gives ::1 first).
    QHostAddress found = info.addresses().constFirst();
    for (const QHostAddress& a : info.addresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol) {
            found = a;
            break;
        }
    }
    // With TLS the certificate is checked against the name, so libmosquitto gets the name (just resolved).
    const std::string address = options_.tls ? options_.host : found.toString().toStdString();
    std::string error;
    if (!Open(address, error)) Lost(error);
    Deliver();
}

bool MosquittoClient::Open(const std::string& address, std::string& error) {
    // A fresh libmosquitto object per attempt: nothing of a failed one can linger.
    const std::string id = ToUtf8(options_.clientId);
    // Clean session is on, and the user data is this client, which the static callbacks cast back.
    // An empty id lets libmosquitto choose one.
    mosq_ = mosquitto_new(id.empty() ? nullptr : id.c_str(), true, this);
    if (!mosq_) {
        error = "MQTT cannot use the client id " + id + ": " + std::strerror(errno);
        return false;
    }
    ended_ = false;
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);  // small messages go out at once
    mosquitto_connect_callback_set(mosq_, ConnectCallback);
    mosquitto_disconnect_callback_set(mosq_, DisconnectCallback);
    mosquitto_message_callback_set(mosq_, MessageCallback);
    int rc = MOSQ_ERR_SUCCESS;
    // The broker publishes the will, retained at QoS 1, when the connection drops without a
    // DISCONNECT.
    if (!options_.willTopic.empty())
        rc = mosquitto_will_set(mosq_, options_.willTopic.c_str(),
                                static_cast<int>(options_.willPayload.size()), options_.willPayload.data(),
                                kQos, true);
    if (rc == MOSQ_ERR_SUCCESS && !options_.user.empty())
        rc = mosquitto_username_pw_set(mosq_, ToUtf8(options_.user).c_str(),
                                       options_.password.empty() ? nullptr : options_.password.c_str());
    if (rc != MOSQ_ERR_SUCCESS) {
        error = std::string("MQTT cannot use the will or the login: ") + mosquitto_strerror(rc);
        Close();
        return false;
    }
    if (options_.tls) {
        const bool ownCa = !options_.caFile.empty();
        // A CAFile setting replaces the system certificate folder. No client certificate is given.
        rc = mosquitto_tls_set(mosq_, ownCa ? options_.caFile.c_str() : nullptr,
                               ownCa ? nullptr : kSystemCertificates, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            error = "MQTT TLS cannot use " +
                    (ownCa ? "CAFile " + options_.caFile : std::string(kSystemCertificates)) + ": " +
                    mosquitto_strerror(rc);
            Close();
            return false;
        }
    }
    // This only starts the connect; the CONNACK and any later failure arrive through the
    // callbacks.
    rc = mosquitto_connect_async(mosq_, address.c_str(), options_.port, options_.keepAlive);
    const int savedErrno = errno;
    if (rc != MOSQ_ERR_SUCCESS) {
        error = "MQTT cannot connect to " + Endpoint() + ": " + ErrorText(rc, savedErrno);
        Close();
        return false;
    }
    // The interval is a quarter of the keep-alive in milliseconds, kept between 1 and 15 seconds.
    // A keep-alive of 60 gives 15000, 10 gives 2500, and 2 gives 500, which is raised to 1000.
    housekeeping_.SetInterval(std::clamp(options_.keepAlive * 250, 1000, kLongestHousekeepingMs));
    housekeeping_.SetEnabled(true);
    Watch();
    return true;
}

// The callbacks run inside the mosquitto_loop_* calls this class makes, and they only record
// events. self is null once Close has detached the object.
void MosquittoClient::ConnectCallback(mosquitto*, void* self, int code) {
    auto* c = static_cast<MosquittoClient*>(self);
    if (!c) return;
    // A refusal marks the attempt ended, so the disconnect that follows it is not reported a
    // second time.
    if (code != 0) c->ended_ = true;
    c->events_.push_back({Event::Kind::Connack, code, {}, {}, false});
}

void MosquittoClient::DisconnectCallback(mosquitto*, void* self, int rc) {
    const int savedErrno = errno;
    auto* c = static_cast<MosquittoClient*>(self);
    // The text says "lost" or "failed" depending on whether Deliver has already seen a successful
    // CONNACK.
    if (!c || c->ended_) return;
    c->ended_ = true;
    const std::string what = c->connected_ ? "MQTT connection to " + c->Endpoint() + " lost: "
                                           : "MQTT connection to " + c->Endpoint() + " failed: ";
    c->events_.push_back({Event::Kind::Lost, 0, what + ErrorText(rc, savedErrno), {}, false});
}

void MosquittoClient::MessageCallback(mosquitto*, void* self, const mosquitto_message* m) {
    auto* c = static_cast<MosquittoClient*>(self);
    if (!c || !m || !m->topic) return;
    std::string payload;
    // The payload is copied out of libmosquitto's message. A null or empty payload gives an empty
    // string.
    if (m->payload && m->payloadlen > 0) payload.assign(static_cast<const char*>(m->payload), m->payloadlen);
    c->events_.push_back({Event::Kind::Message, 0, m->topic, std::move(payload), m->retain});
}

void MosquittoClient::Readable() {
    if (!mosq_) return;
    AfterIo(mosquitto_loop_read(mosq_, 1));
}

void MosquittoClient::Writable() {
    if (!mosq_) return;
    AfterIo(mosquitto_loop_write(mosq_, 1));
}

void MosquittoClient::Housekeeping() {
    if (!mosq_) return;
    AfterIo(mosquitto_loop_misc(mosq_));
}

// After every library step, checks whether the socket is gone or hung up, then refreshes the
// notifiers and hands out whatever the step recorded.
void MosquittoClient::AfterIo(int rc) {
    const int savedErrno = errno;
    if (mosq_ && !ended_) {
        const int fd = mosquitto_socket(mosq_);
        if (fd < 0) {
            // libmosquitto closed the socket without saying so.
            Lost("MQTT connection to " + Endpoint() + " ended: " + ErrorText(rc, savedErrno));
        } else {
            // A refused or reset connection that libmosquitto keeps reporting as readable would wake
            // the loop without end (seen with TLS on a refused port): a hung-up socket ends it here.
            pollfd p{fd, 0, 0};
            if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR))) {
                int error = 0;
                socklen_t len = sizeof error;
                // SO_ERROR gives the socket's pending error for the text. A 0 falls back to a
                // description based on the connection state.
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
                const char* what =
                    connected_ ? "closed by the broker" : "the connection was refused or closed";
                Lost("MQTT connection to " + Endpoint() + (connected_ ? " lost: " : " failed: ") +
                     (error ? std::strerror(error) : what));
            }
        }
    }
    Watch();
    Deliver();
}

// Only records the end. The object is closed when Deliver reaches this event, and ended_ keeps
// Watch from watching the socket in the meantime.
void MosquittoClient::Lost(const std::string& reason) {
    ended_ = true;
    events_.push_back({Event::Kind::Lost, 0, reason, {}, false});
}

void MosquittoClient::Watch() {
    const int fd = (mosq_ && !ended_) ? mosquitto_socket(mosq_) : -1;
    // Notifiers are rebuilt only when the socket changes. An ended or closed connection gives -1,
    // which removes them; a write notifier therefore exists only while mosq_ does.
    if (fd != fd_) {
        readNotifier_.reset();
        writeNotifier_.reset();
        fd_ = fd;
        if (fd >= 0) {
            readNotifier_.reset(new QSocketNotifier(fd, QSocketNotifier::Read, this));
            connect(readNotifier_.get(), &QSocketNotifier::activated, this,
                    [this] { Trap(log_, "MqttSocket_Read ", [this] { Readable(); }); });
            writeNotifier_.reset(new QSocketNotifier(fd, QSocketNotifier::Write, this));
            connect(writeNotifier_.get(), &QSocketNotifier::activated, this,
                    [this] { Trap(log_, "MqttSocket_Write ", [this] { Writable(); }); });
        }
    }
    // Write readiness only while something waits to go out (or the connect is under way), else the
    // notifier would fire on every loop.
    if (writeNotifier_) writeNotifier_->setEnabled(mosquitto_want_write(mosq_));
}

void MosquittoClient::Deliver() {
    if (delivering_) return;  // the loop further up the stack hands these out, in order
    delivering_ = true;
    // The queue is checked again after each event, so events that a handler causes are delivered
    // in the same pass. Moving the event out first keeps it valid if a handler empties the queue
    // through Close.
    while (!events_.empty()) {
        Event e = std::move(events_.front());
        events_.pop_front();
        // One handler's failure neither stops the events after it nor leaves the client delivering.
        Trap(log_, "MqttClient_Deliver ", [&] {
            switch (e.kind) {
                case Event::Kind::Connack:
                    if (e.code == 0) {
                        connected_ = true;
                        if (OnConnected) OnConnected();
                    } else {
                        const std::string reason =
                            "MQTT broker " + Endpoint() + " refused the connection: " + ConnackText(e.code);
                        // Close runs before the handler, so OnConnectionLost may start a new
                        // Connect at once. Close also drops any events still queued from this
                        // attempt.
                        Close();
                        if (OnConnectionLost) OnConnectionLost(reason);
                    }
                    break;
                case Event::Kind::Lost:
                    Close();
                    if (OnConnectionLost) OnConnectionLost(e.text);
                    break;
                case Event::Kind::Message:
                    if (OnMessage) OnMessage(e.text, e.payload, e.retained);
                    break;
            }
        });
    }
    delivering_ = false;
}

bool MosquittoClient::Publish(const std::string& topic, const std::string& payload, bool retain) {
    // Refused until a successful CONNACK has been delivered, and again once the connection has
    // ended. Watch then turns on write readiness for the queued packet.
    if (!mosq_ || !connected_ || ended_) return false;
    const int rc = mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                     payload.data(), kQos, retain);
    Watch();
    return rc == MOSQ_ERR_SUCCESS;
}

bool MosquittoClient::Subscribe(const std::string& pattern) {
    if (!mosq_ || !connected_ || ended_) return false;
    const int rc = mosquitto_subscribe(mosq_, nullptr, pattern.c_str(), kQos);
    Watch();
    return rc == MOSQ_ERR_SUCCESS;
}

// Blocks the caller for up to ms milliseconds, writing queued packets while libmosquitto wants to
// write. It stops at the deadline, when poll times out or fails, or on a write error.
void MosquittoClient::Flush(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (mosq_ && mosquitto_socket(mosq_) >= 0 && mosquitto_want_write(mosq_)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) break;
        pollfd p{mosquitto_socket(mosq_), POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(left)) != 1) break;
        if (mosquitto_loop_write(mosq_, 1) != MOSQ_ERR_SUCCESS) break;
    }
}

void MosquittoClient::Disconnect() {
    // Only an established connection gets the orderly ending: pending packets get up to one second
    // and the DISCONNECT up to half a second. Abort then closes without delivering any event.
    if (mosq_ && connected_ && !ended_) {
        Flush(1000);
        if (mosquitto_disconnect(mosq_) == MOSQ_ERR_SUCCESS) Flush(500);
    }
    Abort();
}

void MosquittoClient::Abort() {
    if (lookupId_ >= 0) {
        QHostInfo::abortHostLookup(lookupId_);
        lookupId_ = -1;
    }
    Close();
}

// The notifiers go first. The object is then detached from this client before it is destroyed, and
// the connection flags and the queue are reset for a later attempt.
void MosquittoClient::Close() {
    readNotifier_.reset();
    writeNotifier_.reset();
    fd_ = -1;
    housekeeping_.SetEnabled(false);
    if (mosq_) {
        mosquitto_user_data_set(mosq_, nullptr);  // nothing is recorded from here on
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
    }
    connected_ = false;
    ended_ = false;
    events_.clear();
}

}  // namespace zn
