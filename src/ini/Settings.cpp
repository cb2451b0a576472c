/*
 * Reads the gateway's settings one key at a time from section ZONVELNET of tvxXapZonvelNet.ini,
 * through the INI cache, into the public fields of Settings. Along the way it turns text into
 * booleans, a 16-bit number, or one of two block names. SettingKeys and SettingDefaults are
 * parallel lists that are built once, on first use. InitIniKeys walks SettingKeys and then reads
 * BscStateBlock, which neither list holds.
 */
#include "ini/Settings.h"

#include "base/Text.h"
#include "base/WholeNumber.h"
#include "ini/IniCache.h"
#include "process/Log.h"

namespace zn {

const std::vector<std::string>& SettingKeys() {
    // Splitting on commas gives sixteen names. "styleSheet" keeps its capital letter but still
    // matches in SetIniValue, because the key is lower-cased there.
    static const std::vector<std::string> keys = Split(
        "zonvelport,serialip,serverport,debuglog,background,styleSheet,uid,showsetup,showinputlinks,"
        "showeprom,"
        "showonlyused,showstatus,showreceivemessages,showreceivedetail,periodicscriptinterval,"
        "zonvelprogrammingport",
        ",");
    return keys;
}

const std::vector<std::string>& SettingDefaults() {
    static const std::vector<std::string> defaults = {
        "",      "",      "",      "false", "black", "StyleNoBody.css", "FF000200", "true",
        "false", "false", "False", "2",     "false", "False",           "",         ""};
    return defaults;
}

// Examples: "\"TRUE\"" loses its quotes and is lower-cased to "true", so it is true; "0" is false.
bool SettingToBoolean(std::string_view text) {
    const std::string t = LCase(RemoveChar(text, '"'));
    if (t == "true") return true;
    return Val(t) != 0.0;
}

// GetIniSetting reloads a file changed on disk before reading, and the default is returned both
// for a missing key and for a key present with an empty value.
std::string Settings::Get(const char* key, const char* def) {
    return ini_.GetIniSetting(kSettingsSection, key, def, kZonvelIni);
}

// Every branch overwrites its field with what it reads, so the field's initial value only lasts
// until the first read. The defaults written here are what a missing or empty key gives.
void Settings::SetIniValue(std::string_view rawKey) {
    const std::string key = LCase(rawKey);
    auto unquoted = [this](const char* k, const char* def) { return RemoveChar(Get(k, def), '"'); };
    auto boolean = [this](const char* k, const char* def) { return SettingToBoolean(Get(k, def)); };
    if (key == "zonvelport") {
        ZonvelPort = unquoted("ZonvelPort", "");
    } else if (key == "serialip") {
        SerialIP = unquoted("SerialIP", "");
    } else if (key == "serverport") {
        ServerPort = unquoted("ServerPort", "8016");
    } else if (key == "debuglog") {
        DebugLog = boolean("DebugLog", "False");
    } else if (key == "background") {
        Background = Get("Background", "Black");
    } else if (key == "stylesheet") {
        StyleSheet = unquoted("StyleSheet", "StyleNoBody.css");
    } else if (key == "uid") {
        UID = unquoted("UID", "FF000200");
    } else if (key == "showsetup") {
        ShowSetup = boolean("ShowSetup", "false");
    } else if (key == "showinputlinks") {
        ShowInputLinks = boolean("ShowInputLinks", "false");
    } else if (key == "showeprom") {
        ShowEPROM = boolean("ShowEPROM", "false");
    } else if (key == "showonlyused") {
        ShowOnlyUsed = boolean("ShowOnlyUsed", "false");
    } else if (key == "showstatus") {
        // A 16-bit integer, rounded half to even; a value out of range is an overflow.
        if (const auto v = WholeNumber<std::int16_t>(Val(Get("ShowStatus", "0")))) {
            ShowStatus = *v;
        } else {
            log_.Trapped("SetIniValue", "Overflow");
        }
    } else if (key == "showreceivemessages") {
        ShowReceiveMessages = boolean("ShowReceiveMessages", "false");
    } else if (key == "showreceivedetail") {
        ShowReceiveDetail = boolean("ShowReceiveDetail", "false");
    } else if (key == "periodicscriptinterval") {
        // The callback runs on every read of this key, including the one InitIniKeys makes,
        // whether or not the value changed.
        PeriodicScriptInterval = Get("PeriodicScriptInterval", "");
        if (OnPeriodicIntervalRead) OnPeriodicIntervalRead();
    } else if (key == "zonvelprogrammingport") {
        ZonvelProgrammingPort = Get("ZonvelProgrammingPort", "");
    } else if (key == "bscstateblock") {
        // Quotes and surrounding blanks are removed before comparing, so "\"Output.State\""
        // selects the unnumbered block.
        const std::string block = Trim(unquoted("BscStateBlock", kBscStateBlockNumbered));
        // Only the unnumbered name, compared ignoring case, moves away from the default. A blank
        // value or the numbered name selects the numbered block without a log line.
        if (IEquals(block, kBscStateBlockUnnumbered)) {
            BscStateBlock = kBscStateBlockUnnumbered;
        } else {
            // Any other block name would be understood by nobody: the default stands.
            if (!block.empty() && !IEquals(block, kBscStateBlockNumbered))
                log_.Trapped("SetIniValue", "BscStateBlock " + block + " is neither " +
                                                kBscStateBlockNumbered + " nor " + kBscStateBlockUnnumbered +
                                                "; " + kBscStateBlockNumbered + " is written");
            BscStateBlock = kBscStateBlockNumbered;
        }
    }
}

// The order of SettingKeys is the order of the reads, so the PeriodicScriptInterval callback runs
// after the fields listed before it are set.
void Settings::InitIniKeys() {
    for (const std::string& k : SettingKeys()) SetIniValue(k);
    SetIniValue("bscstateblock");
}

}  // namespace zn
