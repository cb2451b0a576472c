// MqttTopics: the topics and payloads of the MQTT bridge. Per valve in use, below the base topic:
// valve/<module>/<valve>/state (ON, OFF or FAIL), .../set (commands ON or OFF) and .../attributes (JSON);
// <base>/status is the gateway's availability; Home Assistant finds each valve through one retained
// config message below the discovery prefix.
#pragma once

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

}  // namespace zn
