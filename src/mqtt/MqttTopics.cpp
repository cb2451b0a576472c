#include "mqtt/MqttTopics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <charconv>
#include <vector>

#include "base/Text.h"
#include "base/WholeNumber.h"
#include "valves/ZonvelDevice.h"

namespace zn {

namespace {

constexpr int kLastOfferedUid = 255;

// A whole plain decimal number within [lo, hi] (no sign, no blanks, no leading zeros).
std::optional<int> Number(std::string_view s, int lo, int hi) {
    if (s.empty() || s.size() > 3 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    int v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi) return std::nullopt;
    return v;
}

// Splits "<a>/<b>/<rest>" after a fixed prefix; returns the levels or an empty vector.
std::vector<std::string> LevelsAfter(std::string_view prefix, std::string_view topic) {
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
    if (!valve.InUse || !IEquals(valve.Version, "NET") || !AddressOf(valve)) return false;
    return valve.UIDValue() >= 1 && valve.UIDValue() <= kLastOfferedUid;
}

std::string AvailabilityTopic(std::string_view base) {
    return std::string(base) + "/status";
}

std::string ValveTopic(std::string_view base, ValveAddress a, std::string_view leaf) {
    std::string t(base);
    t.append("/valve/").append(std::to_string(a.unit)).append("/").append(std::to_string(a.valve));
    t.append("/").append(leaf);
    return t;
}

std::string CommandSubscription(std::string_view base) {
    return std::string(base) + "/valve/+/+/set";
}

std::optional<ValveAddress> ParseCommandTopic(std::string_view base, std::string_view topic) {
    const std::vector<std::string> levels = LevelsAfter(base, topic);
    if (levels.size() != 4 || levels[0] != "valve" || levels[3] != "set") return std::nullopt;
    const auto unit = Number(levels[1], 1, 255);
    const auto valve = Number(levels[2], 1, 8);
    if (!unit || !valve) return std::nullopt;
    return ValveAddress{*unit, *valve};
}

std::optional<bool> ParseSwitchPayload(std::string_view payload) {
    const std::string p = LCase(Trim(payload));
    if (p == "on") return true;
    if (p == "off") return false;
    return std::nullopt;
}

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
    t.append("/switch/").append(node).append("/valve_").append(std::to_string(a.unit)).append("_");
    t.append(std::to_string(a.valve)).append("/config");
    return t;
}

std::string DiscoverySubscription(std::string_view prefix, std::string_view node) {
    return std::string(prefix) + "/switch/" + std::string(node) + "/+/config";
}

std::optional<ValveAddress> ParseDiscoveryTopic(std::string_view prefix, std::string_view node,
                                                std::string_view topic) {
    const std::vector<std::string> levels = LevelsAfter(prefix, topic);
    if (levels.size() != 4 || levels[0] != "switch" || levels[1] != node || levels[3] != "config")
        return std::nullopt;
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
    std::string tag = Trim(ReplaceAll(valve.Tag, "_", " "));
    if (!tag.empty()) return tag;
    const std::string location = Trim(valve.Location);
    if (!location.empty()) return location + " valve " + valve.Valve;
    return "Valve " + valve.Valve;
}

std::string DiscoveryConfig(const ZonvelDevice& valve, std::string_view base, std::string_view node) {
    const ValveAddress a = AddressOf(valve).value_or(ValveAddress{});
    const auto q = [](std::string_view s) {
        return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    };
    const std::string unitText = std::to_string(a.unit);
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
    return StatusCodeToWord(valve.DeviceStatus());
}

}  // namespace zn
