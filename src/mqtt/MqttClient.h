// MqttClient: what the MQTT bridge needs of a broker connection, so its logic tests without a broker.
// Nothing blocks: Connect starts an attempt and its outcome arrives as an event. Events are never raised
// from inside the calls below, only from the event loop, so a handler may call back freely.
#pragma once

#include <functional>
#include <string>

namespace zn {

struct MqttConnectOptions {
    std::string host;
    int port = 1883;
    std::string clientId;
    std::string user;  // empty: no login
    std::string password;
    bool tls = false;
    std::string caFile;     // empty with TLS: the system's certificate authorities
    int keepAlive = 60;     // seconds
    std::string willTopic;  // published by the broker (retained, QoS 1) when the connection dies
    std::string willPayload;
};

class MqttClient {
  public:
    virtual ~MqttClient() = default;

    // Starts an attempt; false, with the reason in error, when it cannot even start (no event follows).
    virtual bool Connect(const MqttConnectOptions& options, std::string& error) = 0;
    // Sends what is pending and a DISCONNECT (the broker then drops the will), then closes. No events follow.
    virtual void Disconnect() = 0;
    // Closes at once without DISCONNECT, as a crash would (the broker publishes the will). No events follow.
    virtual void Abort() = 0;
    // QoS 1. False when there is no connection or the broker connection refuses it.
    virtual bool Publish(const std::string& topic, const std::string& payload, bool retain) = 0;
    virtual bool Subscribe(const std::string& pattern) = 0;

    // The broker accepted the connection.
    std::function<void()> OnConnected;
    // The attempt failed or the connection ended; the reason is a complete sentence for the log.
    std::function<void(const std::string& reason)> OnConnectionLost;
    // A message of a subscription; retained is true for a stored message delivered on subscribing.
    std::function<void(const std::string& topic, const std::string& payload, bool retained)> OnMessage;
};

}  // namespace zn
