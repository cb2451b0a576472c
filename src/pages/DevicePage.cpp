/*
 * Builds the valve network's parts of the status page and the small poll page that a running
 * module search loads. Each Add or Column method appends HTML to a page string the caller owns,
 * formatting cells through the page framework. Each method catches any std::exception and logs it
 * through Log::Trapped, so whatever was appended before the throw stays in the page. The Zonvel
 * Net table takes its layout from the search state in ModuleOperations and its module list from
 * the keys of the registry's ValveIndex. AddZonvelTimers wraps TimerColumn1 and TimerColumn2 in
 * nested tables, so those two emit rows only.
 */
#include "pages/DevicePage.h"

#include <exception>
#include <set>

#include "base/Text.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "pages/ModuleOperations.h"
#include "process/Log.h"
#include "valves/ValveRegistry.h"
#include "web/Html.h"
#include "web/PageFramework.h"

namespace zn {

namespace {

// The find and abort buttons submit under the same name, FindZonvelModules, and differ only in
// their label. AddZonvelNet shows exactly one of them, depending on the search state.
constexpr const char* kAllOffButton =
    "<input type='button' onClick='CheckPort(document.control.ZonvelPort,this)' name ='ZonvelAllOff' "
    "value='Send All-Off Command'>";
constexpr const char* kFindButton =
    "<input type='button' onClick='CheckPort(document.control.ZonvelPort,this)' name='FindZonvelModules' "
    "value='Find Zonvel Modules'>";
constexpr const char* kAbortButton =
    "<input type='button' onClick='CheckPort(document.control.ZonvelPort,this)' name='FindZonvelModules' "
    "value='Abort Module Search'>";
constexpr const char* kModulesText = "Zonvel-Net Modules Currently Available for Service: ";

}  // namespace

// Reads from kZonvelIni's settings section through the frame, and passes def on as the default.
std::string DevicePage::Setting(const char* key, const char* def) {
    return frame_.Setting(kZonvelIni, kSettingsSection, key, def);
}

void DevicePage::AddZonvelNet(std::string& page) {
    try {
        page += "<br><Table width='600' border='5' frame='box'><tr>";
        // The two-column idle layout returns as soon as an abort is requested, even while
        // DiscoveryRunning still reports true, so the abort button cannot be pressed twice.
        if (!modules_.DiscoveryRunning() || modules_.AbortRequested()) {
            frame_.FormatCell(page, "Zonvel Net", "TABLEHEADER", "2", "Center");
            page += "</tr><tr>";
            frame_.FormatCell(page, kAllOffButton, "TABLEROWEVEN", "1", "Center");
            frame_.FormatCell(page, kFindButton, "TABLEROWEVEN", "1", "Center");
        } else {
            // While searching, the header spans three cells: all-off, an IFRAME holding the poll
            // page (which resubmits itself every second) and the abort button.
            frame_.FormatCell(page, "Zonvel Net", "TABLEHEADER", "3", "Center");
            page += "</tr><tr>";
            frame_.FormatCell(page, kAllOffButton, "TABLEROWEVEN", "1", "Center");
            frame_.FormatCell(page,
                              std::string("<IFRAME frameborder=0 scrolling='no' name='poll' width='40' "
                                          "height='30'  src='") +
                                  kPollAddress + "'></IFRAME>",
                              "TABLEROWEVEN", "1", "Center");
            frame_.FormatCell(page, kAbortButton, "TABLEROWEVEN", "1", "Center");
        }
        std::string list = kModulesText;
        std::set<std::string> listed;
        // Keys are split on ":". Only keys whose first part is "NET" count, and the set lets each
        // module number through once. For example, "NET:12:3" and "NET:12:4" both yield "12", but
        // it is listed once.
        for (const auto& [key, valve] : registry_.ValveIndex) {
            const std::vector<std::string> parts = Split(key, ":");
            if (parts.size() < 2 || parts[0] != "NET" || !listed.insert(parts[1]).second) continue;
            AppendHtmlEscaped(list, parts[1]);
            list += ", ";
        }
        // The row appears only when a module was found. substr drops the ", " the loop leaves
        // after the last entry, so "...: 12, 31, " becomes "...: 12, 31".
        if (!listed.empty()) {
            page += "</tr><tr>";
            frame_.FormatCell(page, list.substr(0, list.size() - 2), "TABLEROWEVEN", "2", "Left");
        }
        page += "</tr></table>";
    } catch (const std::exception& e) {
        log_.Trapped("AddZonvelNet", e.what());
    }
}

void DevicePage::AddZonvelTimers(std::string& page) {
    try {
        page += "<br><br><Table width='600' border='5' frame='box'><tr>";
        frame_.FormatCell(page, "Zonvel EPROM and Timers", "TABLEHEADER", "2", "Center");
        page += "</tr><tr><td><Table width = '295'><tr>";
        TimerColumn1(page);
        page += "</table></td><td><Table width='295'>";
        TimerColumn2(page);
        page += "</table></td></tr></table>";
    } catch (const std::exception& e) {
        log_.Trapped("AddZonvelTimers", e.what());
    }
}

void DevicePage::TimerColumn1(std::string& page) {
    try {
        // Each entry holds the cell's text, its style class and its column span. Setting values
        // are HtmlEscaped because they land inside value attributes.
        const std::string cells[][3] = {
            {"<input type='submit' name ='ReadTimers' value='Read EPROM'>&nbsp;&nbsp;<input type='submit' "
             "name='WriteTimers' value='Write EPROM'>",
             "TABLEROWEVEN", "2"},
            {"&nbsp;", "TABLEROWODD", "1"},
            {"Programming Port", "TABLEHEADER", "1"},
            {"Programming Port&nbsp;<input type='text' size='3' name='ZonvelProgrammingPort' value='" +
                 HtmlEscape(Setting("ZonvelProgrammingPort")) + "'>",
             "TABLEROWODD", "1"},
            {"Module Address", "TABLEHEADER", "1"},
            {"Address&nbsp;<input type='text' size='2' name='ZonvelEPROMHouseCode' value='" +
                 HtmlEscape(Setting("ZonvelEPROMHouseCode")) + "'>",
             "TABLEROWODD", "1"},
            {"Zonvel-Net Timer Disable", "TABLEHEADER", "1"},
            {std::string("<input type='checkbox' value='1' name ='TimerEnable'") +
                 (Setting("TimerEnable", "0") == "1" ? " checked" : "") + ">Enable Zonvel-Net Timers",
             "TABLEROWODD", "1"},
        };
        page += "<tr>";
        bool first = true;
        // Every cell gets a row of its own. first suppresses the separator before the first cell,
        // so the <tr> above opens the first row and the </tr> below closes the last.
        for (const auto& [text, style, span] : cells) {
            if (!first) page += "</tr><tr>";
            first = false;
            frame_.FormatCell(page, text, style, span, "Center");
        }
        page += "</tr>";
    } catch (const std::exception& e) {
        log_.Trapped("TimerColumn1", e.what());
    }
}

void DevicePage::TimerColumn2(std::string& page) {
    try {
        // The boxes get the tablecellunknown class only when TimerEnable is empty and
        // ZonvelModuleType evaluates to 0.
        const bool unknownType = Setting("TimerEnable").empty() && Val(Setting("ZonvelModuleType", "0")) == 0;
        const char* boxClass = unknownType ? "tablecellunknown" : "tablecellphone";
        frame_.FormatCell(page, "Zonvel Timers", "TABLEHEADER", "2", "Center");
        // Eight rows: k runs 0..7 and is labelled Valve 1..8. The value is read from setting
        // ZonvelTimeout<k>, while the form field is named ZonvelTimeout_<k>.
        for (int k = 0; k <= 7; ++k) {
            // The row classes alternate, starting with TABLEROWODD for Valve 1.
            const char* row = k % 2 == 1 ? "TABLEROWEVEN" : "TABLEROWODD";
            const std::string key = "ZonvelTimeout" + std::to_string(k);
            page += "<tr>";
            frame_.FormatCell(page, "Valve " + std::to_string(k + 1), row, "1", "Center");
            frame_.FormatCell(page,
                              std::string("<input class='") + boxClass +
                                  "' type='text' size = '3' name='ZonvelTimeout_" + std::to_string(k) +
                                  "' value='" + HtmlEscape(Setting(key.c_str())) + "'>&nbsp;Minutes",
                              row, "1", "Center");
            page += "</tr>";
        }
    } catch (const std::exception& e) {
        log_.Trapped("TimerColumn2", e.what());
    }
}

// One second after loading, the page GET-submits its own form to kPollAddress with page=poll, so
// the IFRAME keeps reloading for as long as the search shows it. The address is escaped as text.
// After a trapped exception the result is the empty string.
std::string DevicePage::PollUpdate(const std::string& address) {
    try {
        return std::string(
                   "<HTML><HEAD><SCRIPT LANGUAGE='JavaScript'>function TriggerWDT(){  "
                   "document.WDTForm.submit();}function checkWDT(){setTimeout('TriggerWDT()',1000);}"
                   "</script></HEAD><BODY onLoad='checkWDT()'><form NAME='WDTForm' METHOD='get' ACTION='") +
               kPollAddress +
               "'><input type='hidden' name='page' value='poll'></form><small><font color='red'>" +
               HtmlEscape(address) + "</font></small></BODY></HTML>";
    } catch (const std::exception& e) {
        log_.Trapped("PollUpdate", e.what());
        return "";
    }
}

}  // namespace zn
