/*
 * Connects the valve registry's change and status signals to the bridge, passing each valve's
 * device code, and gives the bridge its rain delay timer. Client and RetryTimer are declared
 * before Bridge, so they already exist when it takes references to them.
 */
#include "mqtt/MqttService.h"

#include "valves/ValveRegistry.h"

namespace zn {

MqttService::MqttService(ValveRegistry& registry, Log& log)
    : log_(log),
      Bridge(registry, Client, RetryTimer, log),
      valvesChanged_(registry.ValvesChanged.Connect([this] { Bridge.ValvesChanged(); })),
      statusChanged_(
          registry.StatusChanged.Connect([this](const ValvePtr& v) { Bridge.ValveStatusChanged(v->DC()); })) {
    Bridge.SetRainDelayTimer(RainDelayTimer);
}

MqttService::~MqttService() {
    // Nothing reaches the bridge while it stops.
    valvesChanged_.Disconnect();
    statusChanged_.Disconnect();
    Bridge.Stop();
}

}  // namespace zn
