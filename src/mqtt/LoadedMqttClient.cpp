/*
 * Wraps a client made by a separately loaded module. Connect loads the module on first use and
 * then forwards every call to the client; until a load succeeds, the other calls do nothing or
 * return false.
 */
#include "mqtt/LoadedMqttClient.h"

#include <cstring>
#include <utility>

#include "mqtt/MqttModule.h"
#include "process/Module.h"

namespace zn {

LoadedMqttClient::LoadedMqttClient(Log& log, std::string moduleFile)
    : log_(log), moduleFile_(std::move(moduleFile)) {}

LoadedMqttClient::LoadedMqttClient(Log& log) : LoadedMqttClient(log, ModulePath(kMqttModuleFile)) {}

LoadedMqttClient::~LoadedMqttClient() = default;

bool LoadedMqttClient::Load(std::string& error) {
    using Entry = const MqttModule* (*)();
    std::string why;
    // The entry must give a module whose version string equals this build's ZN_VERSION exactly. A
    // missing entry or a mismatch leaves client_ null, so the next Connect tries the whole load
    // again.
    const auto entry = reinterpret_cast<Entry>(LoadModuleEntry(moduleFile_, kMqttModuleEntry, why));
    const MqttModule* module = entry ? entry() : nullptr;
    if (module && std::strcmp(module->version, ZN_VERSION) != 0) {
        why = moduleFile_ + " belongs to another build (version " + module->version + ")";
        module = nullptr;
    }
    if (!module) {
        error = "MQTT cannot load its client module: " + why;
        return false;
    }
    client_ = module->makeClient(log_);
    // The client's events are this one's.
    client_->OnConnected = [this] {
        if (OnConnected) OnConnected();
    };
    client_->OnConnectionLost = [this](const std::string& reason) {
        if (OnConnectionLost) OnConnectionLost(reason);
    };
    client_->OnMessage = [this](const std::string& topic, const std::string& payload, bool retained) {
        if (OnMessage) OnMessage(topic, payload, retained);
    };
    return true;
}

bool LoadedMqttClient::Connect(const MqttConnectOptions& options, std::string& error) {
    if (!client_ && !Load(error)) return false;
    return client_->Connect(options, error);
}

void LoadedMqttClient::Disconnect() {
    if (client_) client_->Disconnect();
}

void LoadedMqttClient::Abort() {
    if (client_) client_->Abort();
}

bool LoadedMqttClient::Publish(const std::string& topic, const std::string& payload, bool retain) {
    return client_ && client_->Publish(topic, payload, retain);
}

bool LoadedMqttClient::Subscribe(const std::string& pattern) {
    return client_ && client_->Subscribe(pattern);
}

}  // namespace zn
