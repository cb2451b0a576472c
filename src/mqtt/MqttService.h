// MqttService: the gateway's MQTT bridge put together: the broker client (libmosquitto's, loaded at the
// first attempt), the retry timer and the bridge, fed by the valve registry's announcements. The Gateway
// makes one after the valve network.
#pragma once

#include <memory>

#include "base/Signal.h"
#include "mqtt/LoadedMqttClient.h"
#include "mqtt/MqttBridge.h"
#include "process/WindowTimer.h"

namespace zn {

class Log;
class ValveRegistry;
class ZonvelDevice;

class MqttService {
  public:
    MqttService(ValveRegistry& registry, Log& log);
    ~MqttService();
    MqttService(const MqttService&) = delete;
    MqttService& operator=(const MqttService&) = delete;

  private:
    Log& log_;

  public:
    WindowTimer RetryTimer{log_, "MqttRetryTimer", nullptr, 0, false};
    WindowTimer RainDelayTimer{log_, "MqttRainDelayTimer", nullptr, 0, false};
    LoadedMqttClient Client{log_};
    MqttBridge Bridge;

  private:
    Signal<>::Connection valvesChanged_;
    Signal<const std::shared_ptr<ZonvelDevice>&>::Connection statusChanged_;
};

}  // namespace zn
