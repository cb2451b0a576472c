#include "mqtt/MqttService.h"

#include "valves/ValveRegistry.h"

namespace zn {

MqttService::MqttService(ValveRegistry& registry, Log& log)
    : log_(log), Bridge(registry, Client, RetryTimer, log), registry_(registry) {
    registry_.StatusChanged = [this](const std::string& dc) { Bridge.ValveStatusChanged(dc); };
    registry_.ValvesChanged = [this] { Bridge.ValvesChanged(); };
}

MqttService::~MqttService() {
    registry_.StatusChanged = nullptr;
    registry_.ValvesChanged = nullptr;
    Bridge.Stop();
}

}  // namespace zn
