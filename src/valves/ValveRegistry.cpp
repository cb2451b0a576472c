/*
 * Keeps every valve as one shared ZonvelDevice, filed under its "NET:unit:valve" key, its device
 * code and its tag. Loading goes through SetIniSectionValue: InitIniSection splits a whole section
 * into key=record entries, and LoadStoredValve feeds it a single key. AddZonvelNetUnit creates and
 * saves the missing valves of a module. FormatSprinkler is the path by which status replies change
 * a valve. It signals StatusChanged only on a real change. SaveLastChange writes every record
 * back.
 */
#include "valves/ValveRegistry.h"

#include <QDateTime>
#include <algorithm>

#include "base/Text.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "process/Log.h"
#include "valves/Hex.h"

namespace zn {

// ValveKey(3, 5) gives "NET:3:5".
std::string ValveKey(long unit, long valve) {
    return "NET:" + std::to_string(unit) + ":" + std::to_string(valve);
}

std::string ValveRegistry::ToHex(long value) {
    return zn::ToHex(value, log_);
}

ZonvelDevice* ValveRegistry::ByKey(std::string_view key) const {
    const ValvePtr* v = ValveIndex.Find(key);
    return v ? v->get() : nullptr;
}

ZonvelDevice* ValveRegistry::ByCode(std::string_view dc) const {
    const ValvePtr* v = DeviceCodeIndex.Find(dc);
    return v ? v->get() : nullptr;
}

namespace {
// INI text as the registry reads it: double quotes removed, "\[" back to "[".
std::string CleanIniText(std::string_view text) {
    return ReplaceAll(RemoveChar(text, '"'), "\\[", "[");
}
}  // namespace

void ValveRegistry::InitIniSection(std::string_view section, std::string_view file) {
    const std::string text = CleanIniText(ini_.GetINISection(section, file));
    if (text.empty()) return;
    // Section entries are separated by NUL characters. Entries with no '=' or with a blank key are
    // skipped.
    for (const std::string& entry : Split(text, std::string(1, '\0'))) {
        const std::size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = Trim(entry.substr(0, eq));
        if (key.empty()) continue;
        SetIniSectionValue(key, entry.substr(eq + 1));
    }
}

void ValveRegistry::SetIniSectionValue(std::string_view key, std::string_view record) {
    ValvePtr* slot = ValveIndex.Find(key);
    // An existing object is reused, so the other indexes holding it see the update.
    if (!slot) slot = &ValveIndex.Set(key, std::make_shared<ZonvelDevice>());
    const ValvePtr valve = *slot;
    std::vector<std::string> parts = Split(key, ":");
    // A key with fewer than three parts reads its missing unit or valve as empty text.
    parts.resize(std::max<std::size_t>(parts.size(), 3));
    // The record is read first, so the key-derived fields below overwrite it. For "NET:2:3" the
    // device code is the hex text of (2 - 1) * 8 + 3 = 11.
    if (!valve->SetProperties(record)) {
        log_.Trapped("SetIniSectionValue", "Overflow in the status of " + std::string(key));
    }
    // The key decides unit, valve and code; what the record says about them is not used.
    valve->SetDC(ToHex((ClampedWholeVal(parts[1]) - 1) * 8 + ClampedWholeVal(parts[2])));
    valve->Timeout = 60;
    valve->Version = "NET";
    valve->Unit = parts[1];
    valve->Valve = parts[2];
    if (!valve->Tag.empty()) {
        // Remove then Add points the tag at this object, even when another valve held it.
        TagIndex.Remove(valve->Tag);
        TagIndex.Add(valve->Tag, valve);
    }
    // Remove first so the code maps to this object, not to an earlier one with the same code.
    DeviceCodeIndex.Remove(valve->DC());
    DeviceCodeIndex.Add(valve->DC(), valve);
}

void ValveRegistry::AddZonvelNetUnit(long unit) {
    for (long v = 1; v <= 8; ++v) {
        const std::string key = ValveKey(unit, v);
        // Existing valves are left untouched, so their stored settings survive a re-found module.
        if (ValveIndex.Exists(key)) continue;
        auto valve = std::make_shared<ZonvelDevice>();
        // This uses the same numbering as SetIniSectionValue, for example unit 2, valve 3 gives
        // 11.
        valve->SetDC(ToHex((unit - 1) * 8 + v));
        valve->Timeout = 60;
        valve->Version = "NET";
        valve->Unit = std::to_string(unit);
        valve->Valve = std::to_string(v);
        valve->DeviceLastChange = QDateTime::currentDateTime();
        ini_.SaveIniSetting(kUnitsSection, key, valve->Properties(), kZonvelIni);
        AddValve(key, valve);
    }
    // Tags are rebuilt and ValvesChanged fires once for the whole module, followed by a single
    // flush.
    BuildTagDictionary();
    ini_.FlushIniCache();
}

void ValveRegistry::AddValve(std::string_view key, const ValvePtr& valve) {
    ValveIndex.Set(key, valve);
    DeviceCodeIndex.Remove(valve->DC());
    DeviceCodeIndex.Add(valve->DC(), valve);
}

bool ValveRegistry::LoadStoredValve(std::string_view key) {
    const std::string record = CleanIniText(ini_.GetIniSetting(kUnitsSection, key, "", kZonvelIni));
    if (record.empty()) return false;
    SetIniSectionValue(key, record);
    return true;
}

void ValveRegistry::BuildTagDictionary() {
    // The index is rebuilt from scratch in ValveIndex order, so the first valve using a tag keeps
    // it and later ones are only logged.
    TagIndex.Clear();
    for (const auto& [key, valve] : ValveIndex) {
        if (valve->Tag.empty()) continue;
        if (TagIndex.Exists(valve->Tag)) {
            log_.WriteDebugLog(kLogSource,
                               "BuildTagDictionary Tag " + valve->Tag + " is used more than once");
        } else {
            TagIndex.Add(valve->Tag, valve);
        }
    }
    ValvesChanged();
}

std::string ValveRegistry::StatusText(std::string_view word) {
    std::string s("<table><td><img alt='Sprinkler ");
    // The word appears in the alt text, the image name and the cell, so "ON" uses SprinklerON.gif.
    s.append(word).append("' src='/xaptvxZonvelNet/images/Sprinkler").append(word);
    s.append(
        ".gif' height='16' width='16'><img alt=' ' src='/xaptvxZonvelNet/images/sensors/blank3.gif'></td><td "
        "valign='middle' align='left'>");
    s.append(word).append("</font></td></table>");
    return s;
}

void ValveRegistry::FormatSprinkler(std::string_view dc, std::string_view word) {
    const std::string text = StatusText(word);
    // Hold the valve: the announcement may run other handlers that change the indexes.
    const ValvePtr* slot = DeviceCodeIndex.Find(dc);
    if (!slot) {
        log_.Trapped("FormatSprinkler: ", "No valve has the device code " + std::string(dc));
        return;
    }
    // This copy keeps the valve alive while handlers run.
    const ValvePtr valve = *slot;
    bool changed = false;
    if (valve->DeviceString != text) {
        valve->DeviceString = text;
        changed = true;
    }
    // Any word other than on or off gives code 17, which is stored as Status -1.
    const int code = StatusWordToCode(word);
    if (valve->DeviceStatus() != code) {
        valve->SetDeviceStatus(code);
        changed = true;
    }
    // With neither text nor code changed, there is no timestamp, signal or announcement.
    if (!changed) return;
    valve->DeviceLastChange = QDateTime::currentDateTime();
    StatusChanged(valve);
    // Only used valves are announced, and only when an announcer is set.
    if (valve->InUse && SendXapBSC) SendXapBSC(valve->DC());
}

void ValveRegistry::SaveLastChange() {
    if (ValveIndex.Empty()) return;
    for (const auto& [key, valve] : ValveIndex) {
        ini_.SaveIniSetting(kUnitsSection, key, valve->Properties(), kZonvelIni);
    }
}

}  // namespace zn
