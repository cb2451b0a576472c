// MqttModule: the libmosquitto client as a module that the gateway loads at its first connection
// attempt (see process/Module.h). libmosquitto brings libssl; a gateway without a broker, the default,
// maps neither (before the web server linked libcrypto itself, the pair cost about 1.8 MB of resident
// memory).
#pragma once

#include <memory>

#include "mqtt/MqttClient.h"

namespace zn {

class Log;

struct MqttModule {
    const char* version;  // the program's: a module left from another build is refused
    std::unique_ptr<MqttClient> (*makeClient)(Log& log);
};

inline constexpr const char* kMqttModuleFile = "xaptvxZonvelNet-mqtt.so";
inline constexpr const char* kMqttModuleEntry = "zn_mqtt_module";

}  // namespace zn

// The module's entry: its table of functions.
extern "C" __attribute__((visibility("default"))) const zn::MqttModule* zn_mqtt_module();
