/*
 * Exports the module entry: one static table holding the build version and a factory that makes
 * MosquittoClient instances.
 */
#include "mqtt/MqttModule.h"

#include "mqtt/MosquittoClient.h"

namespace {

std::unique_ptr<zn::MqttClient> MakeClient(zn::Log& log) {
    return std::make_unique<zn::MosquittoClient>(log);
}

}  // namespace

const zn::MqttModule* zn_mqtt_module() {
    static const zn::MqttModule module{ZN_VERSION, MakeClient};
    return &module;
}
