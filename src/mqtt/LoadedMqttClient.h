// LoadedMqttClient: the broker connection of the gateway: the libmosquitto client of the MQTT module,
// loaded at the first connection attempt, so that a gateway without a broker never maps libmosquitto and
// its libssl. Until then it has no connection; a module that cannot be loaded fails the attempt with the
// reason, and the next attempt tries again.
#pragma once

#include <memory>
#include <string>

#include "mqtt/MqttClient.h"

namespace zn {

class Log;

class LoadedMqttClient final : public MqttClient {
  public:
    // moduleFile: where the module lies (tests name another file).
    explicit LoadedMqttClient(Log& log, std::string moduleFile);
    explicit LoadedMqttClient(Log& log);
    ~LoadedMqttClient() override;
    LoadedMqttClient(const LoadedMqttClient&) = delete;
    LoadedMqttClient& operator=(const LoadedMqttClient&) = delete;

    bool Connect(const MqttConnectOptions& options, std::string& error) override;
    void Disconnect() override;
    void Abort() override;
    bool Publish(const std::string& topic, const std::string& payload, bool retain) override;
    bool Subscribe(const std::string& pattern) override;

    bool Loaded() const { return client_ != nullptr; }

  private:
    bool Load(std::string& error);

    Log& log_;
    std::string moduleFile_;
    std::unique_ptr<MqttClient> client_;
};

}  // namespace zn
