/*
 * Reads the MQTT section into MqttSettings and checks each value as it goes. An empty Host returns
 * the defaults at once. A bad port, an unreadable password source, a password without a user or an
 * unusable topic prefix is logged and clears host, which leaves the bridge off. Values are trimmed
 * and stripped of double quotes, except the INI Password, which keeps its blanks. Relative
 * PasswordFile and CAFile names are resolved against the configuration directory.
 */
#include "mqtt/MqttSettings.h"

#include <fstream>

#include "base/Text.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "process/Log.h"

namespace zn {

namespace {

std::string Setting(IniCache& ini, const char* key, const char* def = "") {
    return Trim(RemoveChar(ini.GetIniSetting(kMqttSection, key, def, kZonvelIni), '"'));
}

// An absolute name is used as written; a relative one such as "mqtt.pass" becomes
// configDir/"mqtt.pass".
std::filesystem::path BelowConfig(const std::filesystem::path& configDir, const std::string& name) {
    const std::filesystem::path p(name);
    return p.is_absolute() ? p : configDir / p;
}

// The first line of a file without its line end; nullopt-like false when it cannot be read.
bool FirstLine(const std::filesystem::path& file, std::string& line) {
    // The file is opened in binary mode, so any \r or \n left at the end is removed by hand below.
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::getline(in, line);
    // getline on an empty file sets failbit but not badbit, so an empty file reads as an empty
    // password instead of a failure.
    if (in.bad()) return false;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return true;
}

}  // namespace

bool IsUsableTopicPrefix(const std::string& prefix) {
    // Rejects an empty level at either end, for example "/a" or "a/", and in the middle, for
    // example "a//b".
    if (prefix.empty() || prefix.front() == '/' || prefix.back() == '/') return false;
    if (prefix.find("//") != std::string::npos) return false;
    for (const char c : prefix) {
        const auto u = static_cast<unsigned char>(c);
        // Only printable ASCII from 0x20 to 0x7E passes, and the wildcards + and # are refused,
        // because subscriptions are built by appending levels to this prefix.
        if (u < 0x20 || u > 0x7E || c == '+' || c == '#') return false;
    }
    return true;
}

MqttSettings ReadMqttSettings(IniCache& ini, Log& log, const MqttEnvironment& env) {
    MqttSettings s;
    s.host = Setting(ini, "Host");
    // With no host, the defaults are returned untouched and nothing is logged.
    if (s.host.empty()) return s;
    // off logs the reason and clears host, so Enabled() reports false; fields read before the
    // failure stay in the returned settings.
    const auto off = [&](const std::string& why) {
        log.WriteDebugLog(kLogSource, "MQTT " + why + "; the MQTT bridge stays off");
        s.host.clear();
        return s;
    };

    s.tls = SettingToBoolean(Setting(ini, "TLS", "False"));
    const std::string port = Setting(ini, "Port");
    if (port.empty()) {
        s.port = s.tls ? kMqttTlsPort : kMqttPort;
    } else {
        // Only one to five digits pass, so stoi cannot throw. "70000" passes this test but fails
        // the range check below; "+80" or "-1" become 0 and are refused.
        const bool digits = port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
        s.port = digits ? std::stoi(port) : 0;
        if (s.port < 1 || s.port > 65535) return off("Port " + port + " is not a port number (1 to 65535)");
    }

    s.clientId = Setting(ini, "ClientId");
    if (s.clientId.empty()) s.clientId = env.defaultClientId;
    s.user = Setting(ini, "User");

    // An empty getenv function means no environment variable is consulted.
    const char* fromEnv = env.getenv ? env.getenv(kMqttPasswordVariable) : nullptr;
    const std::string passwordFile = Setting(ini, "PasswordFile");
    // A variable that is set but empty counts as absent, and the reading falls through to
    // PasswordFile.
    if (fromEnv && *fromEnv) {
        s.password = fromEnv;
    } else if (!passwordFile.empty()) {
        // A PasswordFile that cannot be read turns the bridge off; the reading does not fall back
        // to the INI Password.
        if (!FirstLine(BelowConfig(env.configDir, passwordFile), s.password))
            return off("PasswordFile " + passwordFile + " cannot be read");
    } else {
        // Kept as written: a password may begin or end with blanks.
        s.password = RemoveChar(ini.GetIniSetting(kMqttSection, "Password", "", kZonvelIni), '"');
    }
    if (!s.password.empty() && s.user.empty()) return off("has a password but no User");

    const std::string ca = Setting(ini, "CAFile");
    // CAFile is stored already resolved as a path string, so its user needs no configuration
    // directory.
    if (!ca.empty()) s.caFile = BelowConfig(env.configDir, ca).string();

    std::string base = Setting(ini, "BaseTopic", "zonvelnet");
    while (!base.empty() && base.back() == '/') base.pop_back();
    // Trailing slashes were stripped first, so "zonvelnet/" is accepted as "zonvelnet", while
    // "/zonvelnet" or "a//b" still fail.
    if (!IsUsableTopicPrefix(base))
        return off("BaseTopic \"" + base +
                   "\" cannot be used (printable ASCII without + or #, no empty levels)");
    s.baseTopic = base;

    std::string prefix = Setting(ini, "DiscoveryPrefix", "homeassistant");
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    if (!IsUsableTopicPrefix(prefix))
        return off("DiscoveryPrefix \"" + prefix + "\" cannot be used (printable ASCII without + or #)");
    // The prefix is checked even when Discovery is False; that setting then stores an empty
    // prefix, which is what turns discovery off.
    s.discoveryPrefix = SettingToBoolean(Setting(ini, "Discovery", "True")) ? prefix : std::string();

    s.retain = SettingToBoolean(Setting(ini, "Retain", "True"));
    return s;
}

}  // namespace zn
