/*
 * Exercises the helpers that map between valves and MQTT: parsing and building command topics,
 * reading ON and OFF payloads, building Home Assistant discovery topics and node ids, and turning
 * Windows-1252 text into UTF-8. The Valves fixture then checks which registry valves are offered,
 * and what the attributes, entity name, discovery config and state payload hold for one valve. A
 * topic or payload that does not match exactly gives std::nullopt, not a best guess.
 */
#include <QDateTime>
#include <QTimeZone>

#include "MqttFixture.h"
#include "mqtt/MqttTopics.h"

namespace zn::test {

// A valve is named by a module from 1 to 255 and a valve from 1 to 8, written in plain decimal
// with no leading zero, sign or space, under the exact base topic and ending in set with nothing
// after it.
TEST(MqttTopics, CommandTopicsNameExactlyOneValve) {
    const struct {
        const char* topic;
        std::optional<ValveAddress> address;
    } cases[] = {
        {"zonvelnet/valve/1/2/set", ValveAddress{1, 2}},
        {"zonvelnet/valve/255/8/set", ValveAddress{255, 8}},
        {"zonvelnet/valve/0/1/set", std::nullopt},
        {"zonvelnet/valve/256/1/set", std::nullopt},
        {"zonvelnet/valve/1/0/set", std::nullopt},
        {"zonvelnet/valve/1/9/set", std::nullopt},
        {"zonvelnet/valve/01/2/set", std::nullopt},
        {"zonvelnet/valve/-1/2/set", std::nullopt},
        {"zonvelnet/valve/1 /2/set", std::nullopt},
        {"zonvelnet/valve/1/2/state", std::nullopt},
        {"zonvelnet/valve/1/2/set/", std::nullopt},
        {"zonvelnet/valve/1/set", std::nullopt},
        {"zonvelnetx/valve/1/2/set", std::nullopt},
        {"other/valve/1/2/set", std::nullopt},
        {"zonvelnet", std::nullopt},
        {"", std::nullopt},
    };
    // The base topic must be a whole segment, so zonvelnetx does not match zonvelnet.
    for (const auto& c : cases) EXPECT_EQ(ParseCommandTopic("zonvelnet", c.topic), c.address) << c.topic;
    // A base topic with several levels works the same way; ValveTopic and CommandSubscription
    // build the matching forms, the latter with a + wildcard for module and valve.
    EXPECT_EQ(ParseCommandTopic("a/b", "a/b/valve/3/4/set"), (ValveAddress{3, 4}));
    EXPECT_EQ(ValveTopic("a/b", {3, 4}, "set"), "a/b/valve/3/4/set");
    EXPECT_EQ(CommandSubscription("a/b"), "a/b/valve/+/+/set");
}

// Only ON and OFF are accepted, in any letter case and with surrounding spaces trimmed; numbers,
// true, toggle and a quoted JSON string give nullopt.
TEST(MqttTopics, SwitchPayloads) {
    const struct {
        const char* payload;
        std::optional<bool> on;
    } cases[] = {{"ON", true},          {"on", true},           {" oN ", true},
                 {"OFF", false},        {"off", false},         {"", std::nullopt},
                 {"1", std::nullopt},   {"true", std::nullopt}, {"toggle", std::nullopt},
                 {"ONN", std::nullopt}, {"O N", std::nullopt},  {"\"ON\"", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(ParseSwitchPayload(c.payload), c.on) << c.payload;
    // The string constructor with a length keeps the trailing NUL, so the payload is three bytes
    // long and is refused instead of being read as ON.
    EXPECT_EQ(ParseSwitchPayload(std::string("ON\0", 3)), std::nullopt);
}

// NodeId turns the slash, space and dot of a base topic into underscores; a discovery topic is
// prefix/switch/node/valve_module_valve/config.
TEST(MqttTopics, DiscoveryTopicsAndIds) {
    EXPECT_EQ(NodeId("zonvelnet"), "zonvelnet");
    EXPECT_EQ(NodeId("home/garden valves.1"), "home_garden_valves_1");
    EXPECT_EQ(DiscoveryTopic("homeassistant", "zonvelnet", {2, 7}),
              "homeassistant/switch/zonvelnet/valve_2_7/config");
    EXPECT_EQ(
        ParseDiscoveryTopic("homeassistant", "zonvelnet", "homeassistant/switch/zonvelnet/valve_2_7/config"),
        (ValveAddress{2, 7}));
    // A discovery topic is refused for another node, a component other than switch, a valve
    // outside 1 to 8, a missing valve part, an object id not starting with valve, or a missing
    // config suffix.
    for (const char* t :
         {"homeassistant/switch/other/valve_2_7/config", "homeassistant/light/zonvelnet/valve_2_7/config",
          "homeassistant/switch/zonvelnet/valve_2_9/config", "homeassistant/switch/zonvelnet/valve_2/config",
          "homeassistant/switch/zonvelnet/pump_2_7/config", "homeassistant/switch/zonvelnet/valve_2_7"})
        EXPECT_EQ(ParseDiscoveryTopic("homeassistant", "zonvelnet", t), std::nullopt) << t;
}

// Valid UTF-8 is kept as it is; any other text is read byte by byte as Windows-1252.
TEST(MqttTopics, TextBecomesUtf8) {
    EXPECT_EQ(ToUtf8("Lawn"), "Lawn");
    EXPECT_EQ(ToUtf8("Caf\xE9"), "Caf\xC3\xA9");                        // Windows-1252 é
    EXPECT_EQ(ToUtf8("\x80 5"), "\xE2\x82\xAC 5");                      // the euro sign of Windows-1252
    EXPECT_EQ(ToUtf8("Caf\xC3\xA9"), "Caf\xC3\xA9");                    // UTF-8 already: kept
    // Because the whole text fails the UTF-8 check, even a lone lead byte is converted on its own.
    EXPECT_EQ(ToUtf8("\xC3"), "\xC3\x83");                              // a cut sequence is not UTF-8
    EXPECT_EQ(ToUtf8("\xC0\xAF"), "\xC3\x80\xC2\xAF");                  // an overlong form is not UTF-8
    // Reading the text byte by byte turns its last byte into the same euro sign as in the second
    // case.
    EXPECT_EQ(ToUtf8("\xED\xA0\x80"), "\xC3\xAD\xC2\xA0\xE2\x82\xAC");  // nor is a surrogate
}

class Valves : public MqttFixture {};

// The registry comes from MqttFixture; these cases check only which of its valves are offered.
TEST_F(Valves, OnlyValvesInUseWithAnIndexOfTheirOwnAreOffered) {
    const struct {
        const char* key;
        bool offered;
    } cases[] = {
        {"NET:1:1", true}, {"NET:1:2", true}, {"NET:1:3", false}, {"NET:2:1", true}, {"NET:33:1", false}};
    for (const auto& c : cases) EXPECT_EQ(Offered(*registry.ByKey(c.key)), c.offered) << c.key;
    // Valves added with the same value show the limit: the seventh valve of module 32 is offered,
    // while the eighth of module 32 and valve 9 of module 4 are not.
    registry.SetIniSectionValue("NET:32:7", "~~0~True");  // index 255, the last one with a code of its own
    registry.SetIniSectionValue("NET:32:8", "~~0~True");
    registry.SetIniSectionValue("NET:4:9", "~~0~True");
    EXPECT_TRUE(Offered(*registry.ByKey("NET:32:7")));
    EXPECT_FALSE(Offered(*registry.ByKey("NET:32:8")));
    EXPECT_FALSE(Offered(*registry.ByKey("NET:4:9")));
}

TEST_F(Valves, AttributesAndNames) {
    ZonvelDevice& v = *registry.ByKey("NET:1:2");
    v.Location = "Jard\xEDn";
    v.DeviceLastChange = QDateTime(QDate(2026, 7, 4), QTime(18, 5, 9), QTimeZone(7200));
    // The attributes convert the location to UTF-8 and write last_change as ISO 8601 with the
    // time's own offset, +02:00 for an offset of 7200 seconds.
    const QJsonObject a = Json(AttributesPayload(v));
    EXPECT_EQ(a["module"].toInt(), 1);
    EXPECT_EQ(a["valve"].toInt(), 2);
    EXPECT_EQ(a["id"].toString(), "02");
    EXPECT_EQ(a["location"].toString(), QString::fromUtf8("Jard\xC3\xADn"));
    EXPECT_EQ(a["tag"].toString(), "");
    EXPECT_EQ(a["last_change"].toString(), "2026-07-04T18:05:09+02:00");
    // While no Tag is set, the entity name keeps the location's bytes unconverted and adds the
    // valve number.
    EXPECT_EQ(EntityName(v), "Jard\xEDn valve 2");
    v.Tag = "_Back_Bed_";
    // A Tag replaces that name; its inner underscores become spaces and those at either end are
    // dropped.
    EXPECT_EQ(EntityName(v), "Back Bed");
    const QJsonObject config = Json(DiscoveryConfig(v, "zonvelnet", "zonvelnet"));
    EXPECT_EQ(config["name"].toString(), "Back Bed");
    // The module's FAIL shows as unknown in Home Assistant.
    EXPECT_EQ(config["value_template"].toString(), "{{ value if value in ('ON', 'OFF') else 'None' }}");
    EXPECT_EQ(config["payload_on"].toString(), "ON");
    EXPECT_EQ(config["payload_off"].toString(), "OFF");
    // The device starts OFF; an unknown status is published as FAIL, which the value template
    // above maps to None.
    EXPECT_EQ(StatePayload(v), "OFF");
    v.SetDeviceStatus(kStatusUnknown);
    EXPECT_EQ(StatePayload(v), "FAIL");
}

}  // namespace zn::test
