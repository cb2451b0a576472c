/*
 * Builds and parses the MQTT topics and JSON payloads the bridge uses: valve, program and watering
 * topics below the base topic, discovery topics below the discovery prefix, and the config,
 * attributes and state texts. Each parser matches its builder strictly: it accepts only the exact
 * level layout and the plain decimal numbers the builders write, and returns nullopt for anything
 * else. A valve's address comes from its Unit and Valve fields, and only NET valves in use with a
 * UID from 1 to 255 are offered. JSON is written with Qt in compact form.
 */
#include "mqtt/MqttTopics.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <charconv>
#include <cmath>
#include <vector>

#include "base/Text.h"
#include "base/WholeNumber.h"
#include "valves/ZonvelDevice.h"

namespace zn {

namespace {

constexpr int kLastOfferedUid = 255;

// A whole plain decimal number within [lo, hi] (no sign, no blanks, no leading zeros).
std::optional<int> Number(std::string_view s, int lo, int hi) {
    // At most three characters suffices for 255. Refusing leading zeros gives each number a single
    // spelling, so "valve/01/1" is refused instead of standing for valve 1 of module 1.
    if (s.empty() || s.size() > 3 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    int v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // "-5" parses but falls below lo; "1a" fails because end must reach the last character.
    if (ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi) return std::nullopt;
    return v;
}

// Splits "<a>/<b>/<rest>" after a fixed prefix; returns the levels or an empty vector.
std::vector<std::string> LevelsAfter(std::string_view prefix, std::string_view topic) {
    // The topic needs the prefix, a slash and at least one more character. "zonvelnet" alone or
    // "zonvelnetx/valve" gives no levels, while "zonvelnet/valve/3/2/set" gives valve, 3, 2, set.
    if (topic.size() <= prefix.size() + 1 || topic.substr(0, prefix.size()) != prefix ||
        topic[prefix.size()] != '/')
        return {};
    return Split(topic.substr(prefix.size() + 1), "/");
}

QString Text(std::string_view s) {
    return QString::fromUtf8(ToUtf8(s));
}

}  // namespace

std::optional<ValveAddress> AddressOf(const ZonvelDevice& valve) {
    // Read as valve control reads them, so that the address and the UID it switches agree.
    const auto unit = WholeNumber(Val(valve.Unit), 1, 255, Rounding::TowardZero);
    const auto number = WholeNumber(Val(valve.Valve), 1, 8, Rounding::TowardZero);
    if (!unit || !number) return std::nullopt;
    return ValveAddress{*unit, *number};
}

bool Offered(const ZonvelDevice& valve) {
    // Version is compared with IEquals, so "net" qualifies as well; a valve without an address is
    // not offered.
    if (!valve.InUse || !IEquals(valve.Version, "NET") || !AddressOf(valve)) return false;
    // A UID of 0 or above 255 keeps a valve off the broker even when it has an address.
    return valve.UIDValue() >= 1 && valve.UIDValue() <= kLastOfferedUid;
}

std::string AvailabilityTopic(std::string_view base) {
    return std::string(base) + "/status";
}

std::string ValveTopic(std::string_view base, ValveAddress a, std::string_view leaf) {
    std::string t(base);
    // With base "zonvelnet", module 3, valve 2 and leaf "state", this gives
    // "zonvelnet/valve/3/2/state".
    t.append("/valve/").append(std::to_string(a.unit)).append("/").append(std::to_string(a.valve));
    t.append("/").append(leaf);
    return t;
}

std::string CommandSubscription(std::string_view base) {
    // The two + wildcards match any text at those levels; ParseCommandTopic narrows them back to
    // the valid number ranges.
    return std::string(base) + "/valve/+/+/set";
}

std::optional<ValveAddress> ParseCommandTopic(std::string_view base, std::string_view topic) {
    const std::vector<std::string> levels = LevelsAfter(base, topic);
    // Exactly four levels must follow the base, so "valve/3/2/set/x" or "valve/3/set" is refused.
    if (levels.size() != 4 || levels[0] != "valve" || levels[3] != "set") return std::nullopt;
    const auto unit = Number(levels[1], 1, 255);
    const auto valve = Number(levels[2], 1, 8);
    if (!unit || !valve) return std::nullopt;
    return ValveAddress{*unit, *valve};
}

std::optional<bool> ParseSwitchPayload(std::string_view payload) {
    // Case and surrounding blanks are ignored, so " On " and "ON" both switch on; "1" or "true"
    // are refused.
    const std::string p = LCase(Trim(payload));
    if (p == "on") return true;
    if (p == "off") return false;
    return std::nullopt;
}

// Every character other than a letter, digit, _ or - becomes _, so base "home/zonvel" gives node
// "home_zonvel".
std::string NodeId(std::string_view base) {
    std::string id(base);
    for (char& c : id) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '_' || c == '-';
        if (!keep) c = '_';
    }
    return id;
}

std::string DiscoveryTopic(std::string_view prefix, std::string_view node, ValveAddress a) {
    std::string t(prefix);
    // With prefix "homeassistant", node "zonvelnet", module 3 and valve 2, this gives
    // "homeassistant/switch/zonvelnet/valve_3_2/config".
    t.append("/switch/").append(node).append("/valve_").append(std::to_string(a.unit)).append("_");
    t.append(std::to_string(a.valve)).append("/config");
    return t;
}

std::string DiscoverySubscription(std::string_view prefix, std::string_view node) {
    // Program switch configs also match this pattern. ParseDiscoveryTopic refuses them, because
    // "program_p1" does not split into valve, unit and number.
    return std::string(prefix) + "/switch/" + std::string(node) + "/+/config";
}

std::optional<ValveAddress> ParseDiscoveryTopic(std::string_view prefix, std::string_view node,
                                                std::string_view topic) {
    const std::vector<std::string> levels = LevelsAfter(prefix, topic);
    // levels[1] must equal this node, so configs of other nodes under the same prefix are ignored.
    if (levels.size() != 4 || levels[0] != "switch" || levels[1] != node || levels[3] != "config")
        return std::nullopt;
    // "valve_3_2" splits into three parts; a name with a further underscore, such as
    // "valve_3_2_x", is refused.
    const std::vector<std::string> parts = Split(levels[2], "_");
    if (parts.size() != 3 || parts[0] != "valve") return std::nullopt;
    const auto unit = Number(parts[1], 1, 255);
    const auto valve = Number(parts[2], 1, 8);
    if (!unit || !valve) return std::nullopt;
    return ValveAddress{*unit, *valve};
}

std::string HomeAssistantStatusTopic(std::string_view prefix) {
    return std::string(prefix) + "/status";
}

std::string EntityName(const ZonvelDevice& valve) {
    // Underscores in the tag read as spaces. With a blank tag the name falls back to the location
    // plus the Valve text, for example "Garden valve 2", and then to "Valve 2".
    std::string tag = Trim(ReplaceAll(valve.Tag, "_", " "));
    if (!tag.empty()) return tag;
    const std::string location = Trim(valve.Location);
    if (!location.empty()) return location + " valve " + valve.Valve;
    return "Valve " + valve.Valve;
}

std::string DiscoveryConfig(const ZonvelDevice& valve, std::string_view base, std::string_view node) {
    // A valve without an address gets a default ValveAddress here; no error is raised.
    const ValveAddress a = AddressOf(valve).value_or(ValveAddress{});
    const auto q = [](std::string_view s) {
        return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    };
    const std::string unitText = std::to_string(a.unit);
    // All valves of one module share this device, keyed by node and module number, so discovery
    // groups a module's valves together.
    QJsonObject device{
        {"identifiers", QJsonArray{q(std::string(node) + "_module_" + unitText)}},
        {"name", q("Zonvel module " + unitText)},
        {"manufacturer", "Zonvel"},
        {"model", "ZonvelNet valve module"},
    };
    QJsonObject config{
        {"name", Text(EntityName(valve))},
        {"unique_id", q(std::string(node) + "_" + unitText + "_" + std::to_string(a.valve))},
        {"command_topic", q(ValveTopic(base, a, "set"))},
        {"state_topic", q(ValveTopic(base, a, "state"))},
        {"json_attributes_topic", q(ValveTopic(base, a, "attributes"))},
        {"availability_topic", q(AvailabilityTopic(base))},
        {"payload_available", kOnline},
        {"payload_not_available", kOffline},
        {"payload_on", "ON"},
        {"payload_off", "OFF"},
        {"state_on", "ON"},
        {"state_off", "OFF"},
        // FAIL (the module did not answer) shows as unknown: Home Assistant reads "None" that way.
        {"value_template", "{{ value if value in ('ON', 'OFF') else 'None' }}"},
        {"optimistic", false},
        {"qos", 1},
        {"icon", "mdi:sprinkler-variant"},
        {"device", device},
    };
    return QJsonDocument(config).toJson(QJsonDocument::Compact).toStdString();
}

std::string AttributesPayload(const ZonvelDevice& valve) {
    const ValveAddress a = AddressOf(valve).value_or(ValveAddress{});
    // An invalid DeviceLastChange becomes JSON null. A valid one is converted to a fixed offset
    // equal to its own, so the ISO text carries that offset, for example "+02:00".
    QJsonObject attributes{
        {"module", a.unit},
        {"valve", a.valve},
        {"id", QString::fromLatin1(valve.DC().c_str())},
        {"location", Text(valve.Location)},
        {"tag", Text(valve.Tag)},
        {"last_change",
         valve.DeviceLastChange.isValid()
             ? QJsonValue(valve.DeviceLastChange.toOffsetFromUtc(valve.DeviceLastChange.offsetFromUtc())
                              .toString(Qt::ISODate))
             : QJsonValue()},
    };
    return QJsonDocument(attributes).toJson(QJsonDocument::Compact).toStdString();
}

std::string StatePayload(const ZonvelDevice& valve) {
    // Words other than ON and OFF reach the broker unchanged; the discovery config's
    // value_template turns them into unknown.
    return StatusCodeToWord(valve.DeviceStatus());
}

namespace {

// A program id is 1 to 64 letters, digits, _ or -, which keeps it to one topic level with no
// wildcard or slash.
bool IsIdText(std::string_view s) {
    if (s.empty() || s.size() > 64) return false;
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

QString Q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Programs and both watering numbers share this single device, apart from the per-module valve
// devices.
QJsonObject ProgramsDevice(std::string_view node) {
    return QJsonObject{
        {"identifiers", QJsonArray{Q(std::string(node) + "_programs")}},
        {"name", "ZonvelNet programs"},
        {"manufacturer", "Zonvel"},
        {"model", "ZonvelNet watering programs"},
    };
}

std::string Compact(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace

// With base "zonvelnet", id "p1" and leaf "set", this gives "zonvelnet/program/p1/set"; the id is
// not checked here.
std::string ProgramTopic(std::string_view base, std::string_view id, std::string_view leaf) {
    return std::string(base) + "/program/" + std::string(id) + "/" + std::string(leaf);
}

std::string ProgramCommandSubscription(std::string_view base) {
    return std::string(base) + "/program/+/set";
}

std::optional<std::string> ParseProgramCommandTopic(std::string_view base, std::string_view topic) {
    const std::vector<std::string> levels = LevelsAfter(base, topic);
    // The id level must pass IsIdText, so an id from the broker that is too long or contains
    // punctuation is refused.
    if (levels.size() != 3 || levels[0] != "program" || levels[2] != "set" || !IsIdText(levels[1]))
        return std::nullopt;
    return levels[1];
}

std::string WateringTopic(std::string_view base, std::string_view name, std::string_view leaf) {
    return std::string(base) + "/watering/" + std::string(name) + "/" + std::string(leaf);
}

std::string WateringCommandSubscription(std::string_view base) {
    return std::string(base) + "/watering/+/set";
}

std::optional<std::string> ParseWateringCommandTopic(std::string_view base, std::string_view topic) {
    const std::vector<std::string> levels = LevelsAfter(base, topic);
    if (levels.size() != 3 || levels[0] != "watering" || levels[2] != "set") return std::nullopt;
    // Only the two known names are accepted; other names under watering/+/set give nullopt.
    if (levels[1] != kRainDelay && levels[1] != kWaterLevel) return std::nullopt;
    return levels[1];
}

std::string ProgramDiscoveryTopic(std::string_view prefix, std::string_view node, std::string_view id) {
    // Program configs share the switch component and node with valve configs; the program_ prefix
    // tells them apart.
    return std::string(prefix) + "/switch/" + std::string(node) + "/program_" + std::string(id) + "/config";
}

std::string NextStartDiscoveryTopic(std::string_view prefix, std::string_view node, std::string_view id) {
    // The next-start sensor goes under the sensor component, so ParseProgramDiscoveryTopic, which
    // accepts only switch topics, does not match it.
    return std::string(prefix) + "/sensor/" + std::string(node) + "/program_" + std::string(id) +
           "_next_start/config";
}

std::string WateringDiscoveryTopic(std::string_view prefix, std::string_view node, std::string_view name) {
    return std::string(prefix) + "/number/" + std::string(node) + "/" + std::string(name) + "/config";
}

std::optional<std::string> ParseProgramDiscoveryTopic(std::string_view prefix, std::string_view node,
                                                      std::string_view topic) {
    const std::vector<std::string> levels = LevelsAfter(prefix, topic);
    if (levels.size() != 4 || levels[0] != "switch" || levels[1] != node || levels[3] != "config")
        return std::nullopt;
    const std::string_view object = levels[2];
    constexpr std::string_view kPrefix = "program_";
    // "program_" with nothing after it fails IsIdText's empty check; "program_p1" gives "p1".
    if (object.substr(0, kPrefix.size()) != kPrefix || !IsIdText(object.substr(kPrefix.size())))
        return std::nullopt;
    return std::string(object.substr(kPrefix.size()));
}

std::string ProgramDiscoveryConfig(std::string_view id, std::string_view name, std::string_view base,
                                   std::string_view node) {
    // Unlike a valve's config, this has no value_template and no attributes topic.
    return Compact(QJsonObject{
        {"name", Text(name)},
        {"unique_id", Q(std::string(node) + "_program_" + std::string(id))},
        {"command_topic", Q(ProgramTopic(base, id, "set"))},
        {"state_topic", Q(ProgramTopic(base, id, "state"))},
        {"availability_topic", Q(AvailabilityTopic(base))},
        {"payload_available", kOnline},
        {"payload_not_available", kOffline},
        {"payload_on", "ON"},
        {"payload_off", "OFF"},
        {"state_on", "ON"},
        {"state_off", "OFF"},
        {"optimistic", false},
        {"qos", 1},
        {"icon", "mdi:calendar-clock"},
        {"device", ProgramsDevice(node)},
    });
}

std::string NextStartDiscoveryConfig(std::string_view id, std::string_view name, std::string_view base,
                                     std::string_view node) {
    return Compact(QJsonObject{
        {"name", Text(std::string(name) + " next start")},
        {"unique_id", Q(std::string(node) + "_program_" + std::string(id) + "_next_start")},
        {"state_topic", Q(ProgramTopic(base, id, "next_start"))},
        {"device_class", "timestamp"},
        // No start to come shows as unknown: Home Assistant reads "None" that way.
        {"value_template", "{{ value if value != 'unknown' else 'None' }}"},
        {"availability_topic", Q(AvailabilityTopic(base))},
        {"payload_available", kOnline},
        {"payload_not_available", kOffline},
        {"qos", 1},
        {"icon", "mdi:clock-start"},
        {"device", ProgramsDevice(node)},
    });
}

std::string WateringDiscoveryConfig(std::string_view name, std::string_view base, std::string_view node) {
    // Any name other than kRainDelay is treated as the water level, for name, maximum, unit and
    // icon.
    const bool rain = name == kRainDelay;
    return Compact(QJsonObject{
        {"name", rain ? "Rain delay" : "Water level"},
        {"unique_id", Q(std::string(node) + "_" + std::string(name))},
        {"command_topic", Q(WateringTopic(base, name, "set"))},
        {"state_topic", Q(WateringTopic(base, name, "state"))},
        {"availability_topic", Q(AvailabilityTopic(base))},
        {"payload_available", kOnline},
        {"payload_not_available", kOffline},
        {"min", 0},
        {"max", rain ? kMaxRainDelayHours : kMaxWaterLevel},
        {"step", 1},
        {"mode", "box"},
        {"unit_of_measurement", rain ? "h" : "%"},
        {"optimistic", false},
        {"qos", 1},
        {"icon", rain ? "mdi:weather-pouring" : "mdi:water-percent"},
        {"device", ProgramsDevice(node)},
    });
}

std::string NextStartPayload(std::optional<std::int64_t> startMs) {
    // With no start to come, the payload is kNoNextStart in place of a date.
    if (!startMs) return kNoNextStart;
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(*startMs);
    // The local time is given an explicit offset equal to its own, so the ISO text carries the
    // time zone offset.
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate).toStdString();
}

int RainDelayHoursLeft(std::optional<std::int64_t> untilMs, std::int64_t nowMs) {
    // A missing delay, or one already past, gives 0 hours.
    if (!untilMs || *untilMs <= nowMs) return 0;
    constexpr std::int64_t kHourMs = 3600000;
    // The division rounds up, so any part of an hour counts. With 90 minutes left, (5400000 +
    // 3599999) / 3600000 = 2; with one millisecond left, the result is 1.
    return static_cast<int>((*untilMs - nowMs + kHourMs - 1) / kHourMs);
}

std::optional<double> ParseNumberPayload(std::string_view payload, double lo, double hi) {
    const std::string p = Trim(payload);
    // A payload longer than 32 characters after trimming is refused before parsing.
    if (p.empty() || p.size() > 32) return std::nullopt;
    double v = 0;
    // from_chars reads forms such as "2.5" or "1e2" but not a leading +. It also reads "inf" and
    // "nan", which isfinite then refuses, and end must reach the last character.
    const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
    if (ec != std::errc() || end != p.data() + p.size() || !std::isfinite(v) || v < lo || v > hi)
        return std::nullopt;
    return v;
}

}  // namespace zn
