// MqttTopics: the topics and payloads of the MQTT bridge. Per valve in use, below the base topic:
// valve/<module>/<valve>/state (ON, OFF or FAIL), .../set (commands ON or OFF) and .../attributes (JSON);
// <base>/status is the gateway's availability; Home Assistant finds each valve through one retained
// config message below the discovery prefix.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "process/Utf8Text.h"

namespace zn {

class ZonvelDevice;

struct ValveAddress {
    int unit = 0;   // module address
    int valve = 0;  // 1..8
    bool operator==(const ValveAddress&) const = default;
};

inline constexpr const char* kOnline = "online";
inline constexpr const char* kOffline = "offline";

// The module and valve of a registry entry; nullopt when its numbers are not a module 1..255 and a
// valve 1..8.
std::optional<ValveAddress> AddressOf(const ZonvelDevice& valve);
// A valve the bridge offers: in use, of the valve network, and switchable by its own UID, which valve
// control turns into a device code that is unique only up to 255 (module 32, valve 7).
bool Offered(const ZonvelDevice& valve);

std::string AvailabilityTopic(std::string_view base);
// <base>/valve/<unit>/<valve>/<leaf> with leaf "state", "set" or "attributes".
std::string ValveTopic(std::string_view base, ValveAddress a, std::string_view leaf);
std::string CommandSubscription(std::string_view base);
// The valve a command topic names: exactly <base>/valve/<unit>/<valve>/set with plain decimal numbers.
std::optional<ValveAddress> ParseCommandTopic(std::string_view base, std::string_view topic);
// ON or OFF, in any case, with blanks around allowed; nullopt for anything else.
std::optional<bool> ParseSwitchPayload(std::string_view payload);

// The gateway's name in Home Assistant ids: the base topic with every character outside A-Z a-z 0-9 _ -
// replaced by "_", so that two gateways on one broker (which need two base topics) never share an id.
std::string NodeId(std::string_view base);
std::string DiscoveryTopic(std::string_view prefix, std::string_view node, ValveAddress a);
std::string DiscoverySubscription(std::string_view prefix, std::string_view node);
std::optional<ValveAddress> ParseDiscoveryTopic(std::string_view prefix, std::string_view node,
                                                std::string_view topic);
// Home Assistant's birth and last-will topic.
std::string HomeAssistantStatusTopic(std::string_view prefix);

// The entity's name: the valve's tag (underscores as blanks), else "<location> valve <n>", else "Valve <n>".
std::string EntityName(const ZonvelDevice& valve);
// The retained discovery config of a switch entity (JSON, UTF-8).
std::string DiscoveryConfig(const ZonvelDevice& valve, std::string_view base, std::string_view node);
// module, valve, id, location, tag, last_change (ISO 8601 with offset) as JSON.
std::string AttributesPayload(const ZonvelDevice& valve);
// "ON", "OFF" or "FAIL" (no answer from the module, or not known yet).
std::string StatePayload(const ZonvelDevice& valve);

// The watering programs, offered only while at least one exists. Per program, below the base topic:
// program/<id>/state (ON while it runs or waits its turn), .../set (ON runs it now, OFF stops it) and
// .../next_start (ISO 8601, "unknown" when none); the settings all programs share are numbers:
// watering/rain_delay/... (hours from now, 0..168) and watering/water_level/... (0..300 %).
inline constexpr const char* kRainDelay = "rain_delay";
inline constexpr const char* kWaterLevel = "water_level";
inline constexpr int kMaxRainDelayHours = 168;
inline constexpr int kMaxWaterLevel = 300;
inline constexpr const char* kNoNextStart = "unknown";

// <base>/program/<id>/<leaf> with leaf "state", "set" or "next_start".
std::string ProgramTopic(std::string_view base, std::string_view id, std::string_view leaf);
std::string ProgramCommandSubscription(std::string_view base);
// The program id a command topic names: exactly <base>/program/<id>/set, the id of A-Z a-z 0-9 _ -.
std::optional<std::string> ParseProgramCommandTopic(std::string_view base, std::string_view topic);
// <base>/watering/<name>/<leaf> with name kRainDelay or kWaterLevel.
std::string WateringTopic(std::string_view base, std::string_view name, std::string_view leaf);
std::string WateringCommandSubscription(std::string_view base);
std::optional<std::string> ParseWateringCommandTopic(std::string_view base, std::string_view topic);

std::string ProgramDiscoveryTopic(std::string_view prefix, std::string_view node, std::string_view id);
std::string NextStartDiscoveryTopic(std::string_view prefix, std::string_view node, std::string_view id);
std::string WateringDiscoveryTopic(std::string_view prefix, std::string_view node, std::string_view name);
// The program a switch config topic below the discovery prefix names (program_<id>).
std::optional<std::string> ParseProgramDiscoveryTopic(std::string_view prefix, std::string_view node,
                                                      std::string_view topic);
// The discovery configs (JSON, UTF-8): the program's switch, its next start as a timestamp sensor, and
// the number of a watering setting; all in one device, the gateway's programs.
std::string ProgramDiscoveryConfig(std::string_view id, std::string_view name, std::string_view base,
                                   std::string_view node);
std::string NextStartDiscoveryConfig(std::string_view id, std::string_view name, std::string_view base,
                                     std::string_view node);
std::string WateringDiscoveryConfig(std::string_view name, std::string_view base, std::string_view node);
// A start (ms since the epoch) as ISO 8601 local time with its offset; kNoNextStart for none.
std::string NextStartPayload(std::optional<std::int64_t> startMs);
// The hours of a rain delay still to come, rounded up; 0 for none or one that has passed.
int RainDelayHoursLeft(std::optional<std::int64_t> untilMs, std::int64_t nowMs);
// A decimal number within [lo, hi] (blanks around allowed); nullopt for anything else.
std::optional<double> ParseNumberPayload(std::string_view payload, double lo, double hi);

}  // namespace zn
