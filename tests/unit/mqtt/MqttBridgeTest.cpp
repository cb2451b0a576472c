/*
 * Tests the MQTT bridge against the fixture's fake broker. FakeClient records connects, publishes,
 * subscriptions and aborts, and Accept, Drop and Receive play the broker's side. ManualTimer
 * stands for the retry and deadline timer and is fired by hand, and `now` is the clock the bridge
 * reads for back-off and stability. Registry signals reach the bridge through the fixture's
 * connections, and valve commands reach CallbackSwitch, which records them as device code plus "+"
 * or "-". Each test starts the bridge, drives one of these inputs and checks what the client saw.
 */
#include <QDateTime>
#include <QJsonArray>

#include "ManualTimer.h"
#include "MqttFixture.h"

namespace zn::test {

using Strings = std::vector<std::string>;

// Each test gets a fresh fixture, so registry, client and timer start empty.
class Bridge : public MqttFixture {};

TEST_F(Bridge, ConnectingAnnouncesTheGatewayAndEveryValveInUse) {
    // Passing false keeps what the bridge sent while connecting.
    Connect(false);
    // The last will makes the broker publish offline on the status topic if the gateway vanishes
    // without a clean stop.
    EXPECT_EQ(client.options.willTopic, "zonvelnet/status");
    EXPECT_EQ(client.options.willPayload, "offline");
    EXPECT_EQ(client.options.clientId, "gw");
    // The first message is the retained online availability, sent before any valve topic.
    ASSERT_FALSE(client.sent.empty());
    EXPECT_EQ(client.sent.front().topic, "zonvelnet/status");
    EXPECT_EQ(client.sent.front().payload, "online");
    EXPECT_TRUE(client.sent.front().retain);
    // Subscribes to valve commands with wildcards for module and valve, and to Home Assistant's
    // status to catch it coming back. It also subscribes to its own discovery configs so retained
    // ones from earlier runs can be found.
    EXPECT_EQ(client.subscribed, (Strings{"zonvelnet/valve/+/+/set", "homeassistant/status",
                                          "homeassistant/switch/zonvelnet/+/config"}));

    // Exactly the valves in use that can be switched by their index: 1/1, 1/2 and 2/1.
    Strings configs;
    // rfind at position 0 is a prefix test.
    for (const auto& s : client.sent)
        if (s.topic.rfind("homeassistant/", 0) == 0) configs.push_back(s.topic);
    // Valve 1/3 is not in use, and module 33 lies above the switchable range, so neither gets a
    // config.
    EXPECT_EQ(configs, (Strings{"homeassistant/switch/zonvelnet/valve_1_1/config",
                                "homeassistant/switch/zonvelnet/valve_1_2/config",
                                "homeassistant/switch/zonvelnet/valve_2_1/config"}));
    // The payloads follow the fixture's statuses: 1/1 on, 1/2 off and 2/1 failed.
    const struct {
        const char* state;
        const char* payload;
    } states[] = {{"zonvelnet/valve/1/1/state", "ON"},
                  {"zonvelnet/valve/1/2/state", "OFF"},
                  {"zonvelnet/valve/2/1/state", "FAIL"}};
    for (const auto& s : states) {
        const auto got = client.To(s.state);
        ASSERT_EQ(got.size(), 1u) << s.state;
        EXPECT_EQ(got[0].payload, s.payload);
        EXPECT_TRUE(got[0].retain);
    }
    EXPECT_TRUE(client.To("zonvelnet/valve/1/3/state").empty());
    EXPECT_TRUE(client.To("zonvelnet/valve/33/1/state").empty());
    // The attributes carry the tag as it is, with its underscore, while the entity name below
    // shows it with a space.
    EXPECT_EQ(Json(client.To("zonvelnet/valve/1/1/attributes").at(0).payload)["tag"].toString(),
              "Front_Lawn");

    // One device per module, named entities, the gateway's availability.
    const QJsonObject c11 = Json(client.To("homeassistant/switch/zonvelnet/valve_1_1/config").at(0).payload);
    const QJsonObject c12 = Json(client.To("homeassistant/switch/zonvelnet/valve_1_2/config").at(0).payload);
    const QJsonObject c21 = Json(client.To("homeassistant/switch/zonvelnet/valve_2_1/config").at(0).payload);
    // A tag gives the name; without one, location plus "valve" and the number; without either,
    // just "Valve" and the number.
    EXPECT_EQ(c11["name"].toString(), "Front Lawn");
    EXPECT_EQ(c12["name"].toString(), "Garden valve 2");
    EXPECT_EQ(c21["name"].toString(), "Valve 1");
    EXPECT_EQ(c11["unique_id"].toString(), "zonvelnet_1_1");
    EXPECT_EQ(c11["command_topic"].toString(), "zonvelnet/valve/1/1/set");
    EXPECT_EQ(c11["state_topic"].toString(), "zonvelnet/valve/1/1/state");
    EXPECT_EQ(c11["json_attributes_topic"].toString(), "zonvelnet/valve/1/1/attributes");
    EXPECT_EQ(c11["availability_topic"].toString(), "zonvelnet/status");
    // Valves share a device exactly when they share a module.
    EXPECT_EQ(c11["device"].toObject()["identifiers"], c12["device"].toObject()["identifiers"]);
    EXPECT_NE(c11["device"].toObject()["identifiers"], c21["device"].toObject()["identifiers"]);
    EXPECT_EQ(c21["device"].toObject()["name"].toString(), "Zonvel module 2");
}

// An empty discovery prefix turns off Home Assistant discovery, so only the valve command pattern
// is subscribed. The base topic replaces zonvelnet in every topic.
TEST_F(Bridge, RetainAndDiscoveryFollowTheSettings) {
    settings.retain = false;
    settings.discoveryPrefix.clear();
    settings.baseTopic = "garden/valves";
    Connect(false);
    EXPECT_EQ(client.subscribed, Strings{"garden/valves/valve/+/+/set"});
    for (const auto& s : client.sent) {
        EXPECT_EQ(s.topic.rfind("garden/valves/", 0), 0u) << s.topic;  // no discovery
        // Availability stays retained: a late subscriber must learn whether the gateway is there.
        EXPECT_EQ(s.retain, s.topic == "garden/valves/status") << s.topic;
    }
    // With retain off, states are still published, just not retained.
    EXPECT_EQ(client.To("garden/valves/valve/1/2/state").at(0).payload, "OFF");
}

TEST_F(Bridge, StatusChangesOfValvesInUseArePublishedOnce) {
    // Sets the last change a minute back, so the change below moves it and the attributes are sent
    // again.
    registry.ByKey("NET:1:2")->DeviceLastChange = QDateTime::currentDateTime().addSecs(-60);
    Connect();
    // The device code 02 is valve 1/2 in the fixture, and 03 is the unused 1/3.
    registry.FormatSprinkler("02", "ON");
    registry.FormatSprinkler("02", "ON");  // no change
    registry.FormatSprinkler("03", "ON");  // not in use
    ASSERT_EQ(client.To("zonvelnet/valve/1/2/state").size(), 1u);
    EXPECT_EQ(client.To("zonvelnet/valve/1/2/state")[0].payload, "ON");
    EXPECT_EQ(client.To("zonvelnet/valve/1/2/attributes").size(), 1u);  // the last change moved
    EXPECT_TRUE(client.To("zonvelnet/valve/1/3/state").empty());
    registry.FormatSprinkler("02", "FAIL");
    EXPECT_EQ(client.To("zonvelnet/valve/1/2/state").back().payload, "FAIL");

    // Changes while the broker is away are not queued; reconnecting publishes the states as they are.
    client.Drop("gone");
    // This change happens while disconnected and nothing is sent for it.
    registry.FormatSprinkler("02", "OFF");
    client.sent.clear();
    // The drop armed the retry timer, and firing it makes the next connect attempt.
    EXPECT_TRUE(timer.Fire());  // the retry
    client.Accept();
    EXPECT_EQ(client.To("zonvelnet/valve/1/2/state").at(0).payload, "OFF");
    EXPECT_EQ(client.To("zonvelnet/status").at(0).payload, "online");
}

// The in-use flags and tag only reach the bridge when BuildTagDictionary raises ValvesChanged.
TEST_F(Bridge, ValvesLeavingOrJoiningUseAreWithdrawnOrOffered) {
    Connect();
    registry.ByKey("NET:1:2")->InUse = false;
    registry.ByKey("NET:1:3")->InUse = true;
    registry.ByKey("NET:1:1")->Tag = "Roses";
    registry.BuildTagDictionary();
    // The config, state and attributes of the withdrawn valve each get one empty retained message.
    for (const char* t : {"homeassistant/switch/zonvelnet/valve_1_2/config", "zonvelnet/valve/1/2/state",
                          "zonvelnet/valve/1/2/attributes"}) {
        const auto got = client.To(t);
        ASSERT_EQ(got.size(), 1u) << t;
        EXPECT_EQ(got[0].payload, "") << t;  // an empty retained message removes it
        EXPECT_TRUE(got[0].retain) << t;
    }
    EXPECT_EQ(client.To("homeassistant/switch/zonvelnet/valve_1_3/config").size(), 1u);
    EXPECT_EQ(client.To("zonvelnet/valve/1/3/state").at(0).payload, "OFF");
    EXPECT_EQ(
        Json(client.To("homeassistant/switch/zonvelnet/valve_1_1/config").at(0).payload)["name"].toString(),
        "Roses");
    EXPECT_TRUE(client.To("homeassistant/switch/zonvelnet/valve_2_1/config").empty());  // unchanged
    // A rebuild with nothing changed must publish nothing, so the bridge compares against what it
    // sent.
    client.sent.clear();
    registry.BuildTagDictionary();
    EXPECT_TRUE(client.sent.empty());
}

// switched records the device code of the valve as a number, so 1/1, 1/2 and 2/1 show as 1, 2 and
// 9. Payloads are trimmed and ignore case. A control character shows as ? in the log. Retained
// commands, unused valves, modules above 32 and any topic that is not an exact known module/valve
// pair are logged and switch nothing. Leading zeros, an extra level and a literal + all count as
// unknown valves.
TEST_F(Bridge, CommandsSwitchThroughValveControlOrAreLoggedAndIgnored) {
    const struct {
        const char* topic;
        const char* payload;
        bool retained;
        Strings switched;
        const char* logged;
    } cases[] = {
        {"zonvelnet/valve/1/2/set", "ON", false, {"2+"}, nullptr},
        {"zonvelnet/valve/1/2/set", "off", false, {"2-"}, nullptr},
        {"zonvelnet/valve/1/1/set", " On ", false, {"1+"}, nullptr},
        {"zonvelnet/valve/2/1/set", "OFF", false, {"9-"}, nullptr},
        {"zonvelnet/valve/1/2/set", "toggle", false, {}, "payload \"toggle\" is neither ON nor OFF"},
        {"zonvelnet/valve/1/2/set", "", false, {}, "is neither ON nor OFF"},
        {"zonvelnet/valve/1/2/set", "ON\nOFF", false, {}, "payload \"ON?OFF\""},
        {"zonvelnet/valve/1/2/set", "ON", true, {}, "retained command for NET:1:2 ignored"},
        {"zonvelnet/valve/1/3/set", "ON", false, {}, "NET:1:3 ignored: the valve is not in use"},
        {"zonvelnet/valve/33/1/set", "ON", false, {}, "modules above 32 cannot be switched"},
        {"zonvelnet/valve/9/1/set", "ON", false, {}, "unknown valve ignored: zonvelnet/valve/9/1/set"},
        {"zonvelnet/valve/1/9/set", "ON", false, {}, "unknown valve"},
        {"zonvelnet/valve/01/2/set", "ON", false, {}, "unknown valve"},
        {"zonvelnet/valve/1/2/set/x", "ON", false, {}, "unknown valve"},
        {"zonvelnet/valve/+/2/set", "ON", false, {}, "unknown valve"},
    };
    for (const auto& c : cases) {
        // Reconnecting per case gives every command the same starting state.
        Connect();
        switched.clear();
        logLines.clear();
        // A snapshot of the entry count shows whether a refusal produced xAP traffic.
        const long onXap = log.entriesWritten;
        client.Receive(c.topic, c.payload, c.retained);
        EXPECT_EQ(switched, c.switched) << c.topic << " " << c.payload;
        if (c.logged) {
            EXPECT_EQ(LogCount(c.logged), 1) << c.topic << " " << c.payload;
            // Refused outside requests go to the journal only: no xAP traffic in answer.
            EXPECT_EQ(log.entriesWritten, onXap) << c.topic << " " << c.payload;
        } else {
            EXPECT_TRUE(logLines.empty()) << c.topic << " " << c.payload;
        }
    }
}

// The fake switch records the command but leaves the status off. The state is still published
// after a command, even though it did not change.
TEST_F(Bridge, ACommandPublishesTheValvesStateEvenWhenNothingChanged) {
    Connect();
    // The ON limit refuses the valve: it stays off, and the state topic says so.
    client.Receive("zonvelnet/valve/1/2/set", "ON");
    ASSERT_EQ(switched, Strings{"2+"});
    ASSERT_EQ(client.To("zonvelnet/valve/1/2/state").size(), 1u);
    EXPECT_EQ(client.To("zonvelnet/valve/1/2/state")[0].payload, "OFF");
}

// duringSwitch is moved out before it runs, so it fires only inside the first switch.
TEST_F(Bridge, CommandsArrivingDuringACommandRunAfterItInOrder) {
    Connect();
    // The first switch waits for its status reply; two more commands arrive meanwhile.
    duringSwitch = [this] {
        client.Receive("zonvelnet/valve/1/1/set", "OFF");
        client.Receive("zonvelnet/valve/2/1/set", "ON");
        EXPECT_EQ(switched, Strings{"2+"});  // not nested into the running one
    };
    client.Receive("zonvelnet/valve/1/2/set", "ON");
    // The queued commands run after the first one finishes, in the order they arrived.
    EXPECT_EQ(switched, (Strings{"2+", "1-", "9+"}));
}

TEST_F(Bridge, ReconnectsWithBackOffAndLogsWithoutFlooding) {
    // Every connect fails at once with this reason, so every fire is a new attempt.
    client.startError = "MQTT cannot connect to 127.0.0.1:1883: Connection refused";
    bridge.Start(settings);
    std::vector<int> delays;
    // Moving the clock by each delay keeps the back-off's own timing consistent.
    for (int i = 0; i < 12; ++i) {
        delays.push_back(timer.Interval());
        now += timer.Interval();
        ASSERT_TRUE(timer.Fire());
    }
    // The delay doubles from 1 s and is capped at 60 s.
    EXPECT_EQ(delays, (std::vector<int>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000, 60000,
                                        60000, 60000}));
    // 12 retries plus the first attempt.
    EXPECT_EQ(client.connects, 13);
    // Each step of the back-off is logged, the longest delay once; a different reason at once.
    EXPECT_EQ(LogCount("Connection refused; next try in"), 7);
    EXPECT_EQ(LogCount("next try in 60 s"), 1);
    // After kMqttRepeatLogMs the same 60 s message is logged once more.
    now += kMqttRepeatLogMs;
    timer.Fire();
    EXPECT_EQ(LogCount("next try in 60 s"), 2);  // repeated once an hour
    // A changed reason is logged on the next attempt, without waiting for the hour.
    client.startError = "MQTT cannot connect to 127.0.0.1:1883: Network is unreachable";
    timer.Fire();
    EXPECT_EQ(LogCount("Network is unreachable; next try in 60 s"), 1);
}

// A drop before kMqttStableMs has passed counts as unstable. The first drop still waits 1 s
// because the back-off had not grown. An immediate second drop doubles it to 2 s, and a drop after
// a stable spell resets it to 1 s.
TEST_F(Bridge, AConnectionThatHeldStartsTheBackOffAfresh) {
    Connect();
    now += kMqttStableMs - 1;
    client.Drop("MQTT connection to 127.0.0.1:1883 lost: The connection was lost.");
    EXPECT_EQ(timer.Interval(), 1000);
    timer.Fire();
    client.Accept();
    now += 10;
    client.Drop("lost");  // dropped at once again (another client with this id): back off further
    EXPECT_EQ(timer.Interval(), 2000);
    timer.Fire();
    client.Accept();
    now += kMqttStableMs;
    client.Drop("lost");
    EXPECT_EQ(timer.Interval(), 1000);
}

// Without Accept, the timer first serves as the answer deadline. Firing it aborts the attempt,
// logs the wait and arms the first 1 s retry, and the next fire connects again.
TEST_F(Bridge, AnAttemptWithoutAnswerIsGivenUp) {
    bridge.Start(settings);
    EXPECT_EQ(timer.Interval(), kMqttConnectDeadlineMs);
    EXPECT_TRUE(timer.Fire());
    EXPECT_EQ(client.aborts, 1);
    EXPECT_EQ(LogCount("did not answer within 30 s; next try in 1 s"), 1);
    EXPECT_TRUE(timer.Fire());
    EXPECT_EQ(client.connects, 2);
}

// A retained online is a stored birth message and is ignored, and offline sends nothing. A live
// online republishes every config and state without switching any valve.
TEST_F(Bridge, HomeAssistantComingOnlineGetsEverythingAgain) {
    Connect();
    client.Receive("homeassistant/status", "online", true);  // stored from earlier: nothing new to say
    EXPECT_TRUE(client.sent.empty());
    client.Receive("homeassistant/status", "offline");
    EXPECT_TRUE(client.sent.empty());
    client.Receive("homeassistant/status", "online");
    EXPECT_EQ(client.To("homeassistant/switch/zonvelnet/valve_1_1/config").size(), 1u);
    EXPECT_EQ(client.To("zonvelnet/valve/2/1/state").size(), 1u);
    EXPECT_TRUE(switched.empty());
}

// A retained config for a valve the bridge does not offer is answered with empty retained
// messages, state included. Offered valves, live non-retained echoes and configs that are already
// empty are left alone.
TEST_F(Bridge, ConfigsLeftFromEarlierRunsForValvesNotOfferedAreRemoved) {
    Connect();
    client.Receive("homeassistant/switch/zonvelnet/valve_5_5/config", "{\"name\":\"old\"}", true);
    client.Receive("homeassistant/switch/zonvelnet/valve_1_1/config", "{\"name\":\"x\"}", true);  // offered
    client.Receive("homeassistant/switch/zonvelnet/valve_6_6/config", "{\"name\":\"x\"}",
                   false);  // live echo
    client.Receive("homeassistant/switch/zonvelnet/valve_7_7/config", "", true);
    EXPECT_EQ(client.sent.size(), 3u);
    for (const auto& s : client.sent) {
        EXPECT_NE(s.topic.find("5"), std::string::npos) << s.topic;
        EXPECT_EQ(s.payload, "");
        EXPECT_TRUE(s.retain);
    }
    EXPECT_EQ(client.To("zonvelnet/valve/5/5/state").size(), 1u);
    EXPECT_TRUE(switched.empty());
}

// Stop publishes a retained offline, disconnects once and disarms the timer, and a later drop does
// not rearm it.
TEST_F(Bridge, StopSaysOfflineAndEndsEverything) {
    Connect();
    bridge.Stop();
    ASSERT_EQ(client.To("zonvelnet/status").size(), 1u);
    EXPECT_EQ(client.To("zonvelnet/status")[0].payload, "offline");
    EXPECT_TRUE(client.To("zonvelnet/status")[0].retain);
    EXPECT_EQ(client.disconnects, 1);
    EXPECT_FALSE(timer.Enabled());
    client.Drop("late");  // nothing reconnects after a stop
    EXPECT_FALSE(timer.Enabled());

    // Stopped while an attempt is under way: the attempt is dropped.
    FakeClient other;
    // A second bridge over the same registry is stopped before any Accept, so it has an attempt
    // under way.
    ManualTimer otherTimer;
    MqttBridge second(registry, other, otherTimer, log);
    second.Start(settings);
    second.Stop();
    EXPECT_EQ(other.aborts, 1);
    EXPECT_FALSE(otherTimer.Enabled());
}

// With no host, Start neither connects nor arms the timer, and later registry changes send
// nothing.
TEST_F(Bridge, WithoutAHostNothingHappens) {
    settings.host.clear();
    bridge.Start(settings);
    EXPECT_EQ(client.connects, 0);
    EXPECT_FALSE(timer.Enabled());
    registry.FormatSprinkler("02", "ON");
    registry.BuildTagDictionary();
    EXPECT_TRUE(client.sent.empty());
}

}  // namespace zn::test
