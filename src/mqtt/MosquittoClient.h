// MosquittoClient: the broker connection on libmosquitto, run by the gateway's own event loop: the
// socket is watched with QSocketNotifier and keep-alive runs on a timer (no thread of libmosquitto's).
// Connecting never blocks: a host name is looked up first without blocking, then libmosquitto's async
// connect starts. libmosquitto's callbacks only record what happened; the events go out once it has
// returned, in order, one at a time, so a handler may publish, wait in a nested loop or disconnect. A
// failure that escapes a handler or the client's own event handling is logged and goes no further.
#pragma once

#include <QObject>
#include <deque>
#include <memory>
#include <string>

#include "mqtt/MqttClient.h"
#include "process/WindowTimer.h"

class QHostInfo;
class QSocketNotifier;
struct mosquitto;
struct mosquitto_message;

namespace zn {

class Log;

class MosquittoClient final : public QObject, public MqttClient {
    Q_OBJECT
  public:
    explicit MosquittoClient(Log& log, QObject* parent = nullptr);
    ~MosquittoClient() override;
    MosquittoClient(const MosquittoClient&) = delete;
    MosquittoClient& operator=(const MosquittoClient&) = delete;

    bool Connect(const MqttConnectOptions& options, std::string& error) override;
    void Disconnect() override;
    void Abort() override;
    bool Publish(const std::string& topic, const std::string& payload, bool retain) override;
    bool Subscribe(const std::string& pattern) override;

    // The broker has accepted the connection and it has not ended since.
    bool IsConnected() const { return connected_; }

  private:
    struct Event {
        enum class Kind { Connack, Lost, Message } kind;
        int code = 0;      // the CONNACK code
        std::string text;  // the reason of a loss, or the topic
        std::string payload;
        bool retained = false;
    };

    static void ConnectCallback(mosquitto* mosq, void* self, int code);
    static void DisconnectCallback(mosquitto* mosq, void* self, int rc);
    static void MessageCallback(mosquitto* mosq, void* self, const mosquitto_message* message);

    void HostFound(const QHostInfo& info);
    bool Open(const std::string& address, std::string& error);
    void Readable();
    void Writable();
    void Housekeeping();
    // After every call into libmosquitto: notices a socket it closed or one that hung up, follows the
    // socket with the notifiers and hands out what was recorded.
    void AfterIo(int rc);
    void Watch();
    void Deliver();
    void Lost(const std::string& reason);
    // Writes what is pending, for at most ms (shutdown only).
    void Flush(int ms);
    void Close();
    std::string Endpoint() const;

    // A notifier may go while its own signal runs (the connection ended in its handler): it is
    // disabled at once and deleted from the event loop.
    struct DeleteLater {
        void operator()(QSocketNotifier* n) const;
    };
    using Notifier = std::unique_ptr<QSocketNotifier, DeleteLater>;

    Log& log_;
    mosquitto* mosq_ = nullptr;
    MqttConnectOptions options_;
    Notifier readNotifier_;
    Notifier writeNotifier_;
    int fd_ = -1;
    WindowTimer housekeeping_{log_, "MqttHousekeepingTimer", nullptr, 0, false};
    int lookupId_ = -1;
    bool connected_ = false;
    bool ended_ = false;  // this connection's end is recorded already
    std::deque<Event> events_;
    bool delivering_ = false;
};

}  // namespace zn
