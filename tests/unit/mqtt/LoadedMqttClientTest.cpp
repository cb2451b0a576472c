#include <gtest/gtest.h>

#include <string>

#include "TempDir.h"
#include "mqtt/LoadedMqttClient.h"
#include "process/Log.h"

namespace zn::test {

// Without its module the client has no connection: an attempt fails with the reason, the others do
// nothing, and no event comes.
TEST(LoadedMqttClient, WithoutItsModuleAnAttemptFailsWithTheReason) {
    TempDir dir;
    Log log;
    LoadedMqttClient client(log, dir.str() + "/xaptvxZonvelNet-mqtt.so");
    int events = 0;
    client.OnConnected = [&] { ++events; };
    client.OnConnectionLost = [&](const std::string&) { ++events; };
    EXPECT_FALSE(client.Publish("t", "p", false));
    EXPECT_FALSE(client.Subscribe("t/#"));
    std::string error;
    MqttConnectOptions options;
    options.host = "127.0.0.1";
    for (int attempt = 0; attempt < 2; ++attempt) {  // the next attempt tries again, and fails alike
        error.clear();
        EXPECT_FALSE(client.Connect(options, error));
        EXPECT_NE(error.find("MQTT cannot load its client module"), std::string::npos) << error;
        EXPECT_NE(error.find("xaptvxZonvelNet-mqtt.so"), std::string::npos) << error;
        EXPECT_FALSE(client.Loaded());
    }
    client.Disconnect();
    client.Abort();
    EXPECT_EQ(events, 0);
}

}  // namespace zn::test
