// Settings: the gateway's own settings (section ZONVELNET of tvxXapZonvelNet.ini), their keys,
// defaults and conversions, read through the INI cache at start-up and again after a change.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zn {

class IniCache;
class Log;

inline constexpr const char* kZonvelIni = "tvxXapZonvelNet.ini";
inline constexpr const char* kXapIni = "tvxXap.ini";
inline constexpr const char* kSettingsSection = "ZONVELNET";

// The block BSC info and event messages carry a valve's state in (the key "BscStateBlock"): the
// numbered one the gateway has always written, which peers set up for it may rely on, or the
// unnumbered one that the BSC schema and other xAP libraries write and read.
inline constexpr const char* kBscStateBlockNumbered = "output.state.1";
inline constexpr const char* kBscStateBlockUnnumbered = "output.state";

// The sixteen lower-case key names, in order.
const std::vector<std::string>& SettingKeys();
// The sixteen defaults the setup dialog shows, in the same order.
const std::vector<std::string>& SettingDefaults();

// Double quotes removed, lower-cased: "true" is true, otherwise any non-zero number ("yes" is 0).
bool SettingToBoolean(std::string_view text);

class Settings {
  public:
    Settings(IniCache& ini, Log& log) : ini_(ini), log_(log) {}
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // Reads one setting; keys are matched ignoring case, unknown keys do nothing.
    void SetIniValue(std::string_view key);
    // SetIniValue for every entry of SettingKeys, in order, then for the keys added since (which the
    // setup dialog, pairing its boxes with SettingKeys, does not show).
    void InitIniKeys();

    // Called whenever "PeriodicScriptInterval" is read: the periodic script timer is re-armed.
    std::function<void()> OnPeriodicIntervalRead;

    std::string ZonvelPort;
    std::string SerialIP;
    std::string ServerPort = "8016";
    bool DebugLog = false;
    std::string Background = "Black";
    std::string StyleSheet = "StyleNoBody.css";
    std::string UID = "FF000200";
    bool ShowSetup = false;
    bool ShowInputLinks = false;
    bool ShowEPROM = false;
    bool ShowOnlyUsed = false;
    std::int16_t ShowStatus = 0;
    bool ShowReceiveMessages = false;
    bool ShowReceiveDetail = false;
    std::string PeriodicScriptInterval;
    std::string ZonvelProgrammingPort;
    std::string BscStateBlock = kBscStateBlockNumbered;  // one of the two block names above

  private:
    std::string Get(const char* key, const char* def);
    IniCache& ini_;
    Log& log_;
};

}  // namespace zn
