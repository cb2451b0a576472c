// MqttSettings: where the MQTT bridge connects and what it publishes, read from section "MQTT" of
// tvxXapZonvelNet.ini at start-up. An empty Host leaves the bridge off.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace zn {

class IniCache;
class Log;

inline constexpr const char* kMqttSection = "MQTT";
// Takes the broker password from the environment instead of the INI file (e.g. a service's credential).
inline constexpr const char* kMqttPasswordVariable = "ZONVELNET_MQTT_PASSWORD";
inline constexpr int kMqttPort = 1883;
inline constexpr int kMqttTlsPort = 8883;

struct MqttSettings {
    std::string host;  // empty: the bridge is off
    int port = kMqttPort;
    std::string clientId;
    std::string user;
    std::string password;  // never logged
    bool tls = false;
    std::string caFile;  // empty with TLS: the system's certificate authorities
    std::string baseTopic = "zonvelnet";
    std::string discoveryPrefix = "homeassistant";  // empty: no Home Assistant discovery (Discovery=False)
    bool retain = true;
    int keepAlive = 60;  // seconds

    bool Enabled() const { return !host.empty(); }
};

// What the settings read besides the INI file.
struct MqttEnvironment {
    std::filesystem::path configDir;  // relative PasswordFile and CAFile names are below it
    std::string defaultClientId;
    std::function<const char*(const char*)> getenv;  // the process environment; empty: none
};

// Reads section "MQTT". The password comes from the environment variable, else from the first line of
// PasswordFile, else from Password. A setting the bridge cannot run with is logged and leaves it off.
MqttSettings ReadMqttSettings(IniCache& ini, Log& log, const MqttEnvironment& env);

// A topic prefix the bridge can publish below: not empty, no wildcards, no empty level at either end.
bool IsUsableTopicPrefix(const std::string& prefix);

}  // namespace zn
