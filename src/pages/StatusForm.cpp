// The status page's form handling: what a post of the page asks for, carried out before the page is built.
#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

#include "base/Text.h"
#include "base/WholeNumber.h"
#include "bsc/MessagesOfInterest.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "pages/ModuleOperations.h"
#include "pages/StatusPage.h"
#include "process/Log.h"
#include "valves/ValveRegistry.h"
#include "valves/ValveSwitch.h"
#include "web/PageFramework.h"
#include "web/Request.h"

namespace zn {

namespace {

// What separates the fields of the records these texts are saved in.
constexpr const char* kTagSeparators = " ~;=";
constexpr const char* kTextSeparators = "~;";
constexpr const char* kKeySeparators = "~;=";

bool Present(const Request& request, const std::string& name) {
    return request.FormCol().Find(name) != nullptr;
}

}  // namespace

std::string RecordText(std::string_view text, std::string_view separators) {
    std::string out(text);
    for (char& c : out)
        if (separators.find(c) != std::string_view::npos) c = '_';
    return out;
}

void StatusPage::Store(const char* key, const std::string& value) {
    frame_.SaveSetting(kZonvelIni, kSettingsSection, key, value);
    settings_.SetIniValue(key);
}

bool StatusPage::ClientRequest() {
    const Request& form = *request_;
    try {
        if (!form.Form("UpdateButton").empty()) {
            SaveDisplayOptions();
            SaveSetup();
            SaveValveRows();
            // Only a page whose rows were editable posts them back; a page without them keeps the list.
            if (RenderedReceiveMessages && RenderedShowStatus == 2) SaveFilterSettigs();
            registry_.BuildTagDictionary();
            ini_.FlushIniCache();
        } else if (!form.Form("script").empty()) {
            if (Actions.ReloadScripts) Actions.ReloadScripts();
        } else if (!form.Form("query").empty()) {
            if (Actions.BSCQuery) Actions.BSCQuery(">:>");
        } else if (form.Form("clientinput") == "ZonvelAllOff") {
            if (Actions.Valves) Actions.Valves->ZonvelAllOff();
        } else if (form.Form("clientinput") == "FindZonvelModules") {
            // The same button starts a search, or aborts the one that runs.
            if (!modules_.DiscoveryRunning()) {
                modules_.StartZonvelDiscovery();
            } else {
                modules_.AbortZonvelDiscovery();
            }
        } else if (!form.Form("ReadTimers").empty()) {
            modules_.ReadTimers();
        } else if (!form.Form("WriteTimers").empty()) {
            std::array<std::string, 8> timers;
            for (int k = 0; k < 8; ++k)
                timers[static_cast<std::size_t>(k)] = form.Form("ZonvelTimeout_" + std::to_string(k));
            modules_.WriteTimers(form.Form("ZonvelEPROMHouseCode"), !form.Form("TimerEnable").empty(),
                                 timers);
        } else if (form.Form("clientinput") == "yes" || form.Form("clientinput").empty()) {
            SortRequest();
        } else {
            ValveButton();
        }
    } catch (const std::exception& e) {
        log_.Trapped("Status ClientRequest ", e.what());
    }
    return true;
}

void StatusPage::StoreWhole(const char* key, std::optional<long long> value) {
    // A number with no whole value in the type it is kept in is VB's Overflow: trapped as the handler traps
    // its errors, and the handling goes on without storing it.
    if (value) {
        Store(key, std::to_string(*value));
    } else {
        log_.Trapped("Status ClientRequest ", "Overflow");
    }
}

void StatusPage::SaveDisplayOptions() {
    const Request& form = *request_;
    for (const char* key : {"ShowInputLinks", "ShowEPROM", "ShowSetup", "ShowOnlyUsed", "ShowReceiveDetail",
                            "ShowReceiveMessages"})
        Store(key, form.Form(key).empty() ? "False" : "True");
    // A 16-bit Integer, rounded half to even.
    StoreWhole("ShowStatus", WholeNumber<std::int16_t>(Val(form.Form("ShowStatus"))));
}

void StatusPage::SaveSetup() {
    const Request& form = *request_;
    // A field stores only when the post carries it: a post cut short or made from an older page keeps the
    // rest.
    auto asPosted = [&](const char* key, const char* field) {
        if (Present(form, field)) Store(key, form.Form(field));
    };
    if (RenderedSetup) {
        for (const char* key : {"ServerPort", "Background", "StyleSheet", "SerialIP"}) asPosted(key, key);
        // A port number: its whole part (as the serial link reads it) within a Long; empty is 0.
        if (Present(form, "ZonvelPort"))
            StoreWhole("ZonvelPort",
                       WholeNumber<std::int32_t>(Val(form.Form("ZonvelPort")), Rounding::TowardZero));
        asPosted("PeriodicScriptInterval", "PeriodicScriptInterval");  // re-arms the periodic script timer
        asPosted("UID", "UID");
    }
    // The programming settings are fields of the EPROM section.
    if (RenderedEPROM && Present(form, "ZonvelEPROMHouseCode")) {
        asPosted("ZonvelProgrammingPort", "ZonvelProgrammingPort");
        asPosted("ZonvelEPROMHouseCode", "ZonvelEPROMHouseCode");
        Store("TimerEnable", form.Form("TimerEnable"));
        for (int k = 0; k < 8; ++k) {
            const std::string n = std::to_string(k);
            asPosted(("ZonvelTimeout" + n).c_str(), ("ZonvelTimeout_" + n).c_str());
        }
    }
    if (RenderedSetup && Actions.InitZonvelNet) Actions.InitZonvelNet();
}

void StatusPage::SaveValveRows() {
    if (RenderedShowStatus != 2 || RenderedRows.empty()) return;
    const Request& form = *request_;
    for (const ValveRow& row : RenderedRows) {
        const std::string& x = row.uidIndex;
        // Rows the page did not show (Only Used), or a post cut short, leave their valves as they are.
        if (!row.shown || !Present(form, "Location" + x)) continue;
        const ValvePtr* slot = registry_.DeviceCodeIndex.Find(row.dc);
        if (!slot) continue;
        const ValvePtr valve = *slot;
        valve->InUse = !form.Form("Used" + x).empty();
        valve->Tag = RecordText(form.Form("Tag" + x), kTagSeparators);
        valve->EventNotification = !form.Form("Event" + x).empty();
        valve->Location = RecordText(form.Form("Location" + x), kTextSeparators);
        // Written now: a crash before the next shutdown must not lose what the user saved.
        ini_.SaveIniSetting(kUnitsSection, "NET:" + valve->Unit + ":" + valve->Valve, valve->Properties(),
                            kZonvelIni);
        if (!valve->Tag.empty() && !interest_.DeviceDictionary.Exists(valve->Tag)) {
            auto record = std::make_shared<DeviceClass>();
            record->Tag = valve->Tag;
            record->Link = valve;
            interest_.DeviceDictionary.Add(valve->Tag, std::move(record));
        }
    }
}

void StatusPage::SaveFilterSettigs() {
    try {
        const Request& form = *request_;
        std::vector<std::pair<std::string, std::string>> before(interest_.FilterDictionary.begin(),
                                                                interest_.FilterDictionary.end());
        const std::size_t n = before.size();
        ini_.ClearINISection(kReceivedSection, kZonvelIni);
        interest_.FilterDictionary.Clear();
        for (std::size_t i = 0; i <= n; ++i) {
            const std::string number = std::to_string(i);
            std::string key;
            std::string value;
            if (i > 0 && !Present(form, "Source" + number) && !Present(form, "Class" + number)) {
                // A row missing from the post altogether (cut short) stays as it was.
                key = before[i - 1].first;
                value = before[i - 1].second;
            } else {
                key = RecordText(form.Form("Source" + number), kKeySeparators) + "~" +
                      RecordText(form.Form("Class" + number), kKeySeparators);
                value = RecordText(form.Form("FilterTag" + number), kTagSeparators) + ";" +
                        RecordText(form.Form("FilterEvent" + number), kKeySeparators);
            }
            if (key == "~") continue;
            if (!interest_.FilterDictionary.Exists(key)) {
                interest_.FilterDictionary.Add(key, value);
                ini_.SaveIniSetting(kReceivedSection, key, value, kZonvelIni);
            }
            const std::string tag = value.substr(0, value.find(';'));
            if (!tag.empty() && !interest_.DeviceDictionary.Exists(tag)) {
                auto record = std::make_shared<DeviceClass>();
                record->Tag = tag;
                interest_.DeviceDictionary.Add(tag, std::move(record));
            }
        }
    } catch (const std::exception& e) {
        log_.Trapped("SaveFilterSettigs", e.what());
    }
}

void StatusPage::SortRequest() {
    const Request& form = *request_;
    if (!sortLoaded_) {
        // The key and direction the table is sorted by now: pressing its column again reverses it.
        PreviousSortKey = Setting("StatusSortKey", "DCSort");
        SortDirection = Setting("StatusSortDirection");
        sortLoaded_ = true;
    }
    std::string key;
    if (!form.Form("ID").empty()) {
        key = "DCSort";
    } else {
        for (const char* column :
             {"Status", "Name", "ID", "Tag", "Event", "Location", "Control", "Used", "Changed"})
            key += form.Form(column);
        // The column button reads "Ev"; the field it sorts by is "Event".
        if (key.empty() && !form.Form("Ev").empty()) key = "Event";
    }
    if (!key.empty()) {
        if (key == PreviousSortKey) {
            SortDirection = SortDirection.empty() ? "DESC" : "";
        } else {
            PreviousSortKey = key;
            SortDirection = "";
        }
        frame_.SaveSetting(kZonvelIni, kSettingsSection, "StatusSortKey", "\"" + key + "\"");
        frame_.SaveSetting(kZonvelIni, kSettingsSection, "StatusSortDirection", "\"" + SortDirection + "\"");
    }
    ini_.FlushIniCache();
}

void StatusPage::ValveButton() {
    const Request& form = *request_;
    const std::string value = UCase(form.Form("clientvalue"));
    const std::string input = form.Form("clientinput");
    const ZonvelDevice* valve = registry_.ByCode(input.substr(1));
    if (valve && Actions.Valves) Actions.Valves->SetZonvelZone(valve->UIDValue(), value == "ON");
}

}  // namespace zn
