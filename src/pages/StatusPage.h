// StatusPage: the gateway's main web page: every valve with its state, switch, name, tag and marks, the
// display options, the settings, the messages of interest, the script and module-search buttons; and the
// handling of the page's posted form, which runs before the page is built again.
#pragma once

#include <QDateTime>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pages/DevicePage.h"

namespace zn {

class IniCache;
class Log;
class MessagesOfInterest;
class ModuleOperations;
class PageFramework;
class Request;
class Response;
class Settings;
class ValveRegistry;
class ValveSwitch;

// What the page's buttons call in the other subsystems; each may run a nested event loop (a switch waits for
// its status reply, the others send to the valve line).
struct PageActions {
    ValveSwitch* Valves = nullptr;  // the valve buttons and the All-Off button
    std::function<void()> InitZonvelNet;
    // A BSC query for the target (">:>" asks every valve).
    std::function<void(const std::string& target)> BSCQuery;
    // Reloads the script control and the scripts.
    std::function<void()> ReloadScripts;
    // The watering programs' lines (what runs now, each program's next start); empty when there is no
    // program, and then the page has no trace of them.
    std::function<std::string()> ProgramLines;
};

// One record of the valve table, as the page was built from it.
struct ValveRow {
    std::string uidIndex;  // position in DeviceCodeIndex, from 0, as text
    bool used = false;
    std::string dc;
    bool event = false;
    std::string tag;
    std::string location;
    std::string name;  // "Module 2_Valve3"
    QDateTime changed;
    std::string dcSort;
    std::string status;  // the display string, at most 255 characters
    bool shown = false;  // written into the page (not skipped by "Only Used")
};

class StatusPage {
  public:
    StatusPage(PageFramework& frame, IniCache& ini, Settings& settings, ValveRegistry& registry,
               MessagesOfInterest& interest, ModuleOperations& modules, Log& log);

    // The page entry: the page text, or nullopt when the request was refused (its answer is sent). Runs a
    // nested event loop when the posted form works a button or the answer is sent.
    std::optional<std::string> Answer(Request& request, Response& response);
    // The poll page for the address that module discovery asks now.
    std::string PollPage();

    // The page body: runs the form handling when the post carries "clientinput", then builds the page.
    // May run a nested event loop (the form handling).
    std::string PageBody();
    void FormatScreen(std::string& page);
    void AddSetup(std::string& page);
    void AddFilter(std::string& page);
    void AddScriptButton(std::string& page);
    std::string FormatTime(const QDateTime& when) const;

    // The form handling; returns whether the page is to be built. May run a nested event loop.
    bool ClientRequest();
    void SaveFilterSettigs();

    // A POST (or any request carrying form fields) whose Origin, or else Referer, names another host and
    // port than its Host header. Requests with neither header pass.
    static bool CrossSite(const Request& request);

    PageActions Actions;
    std::string Version = ZN_VERSION;
    std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };

    // What the last build showed, for the post that comes back from it.
    bool RenderedSetup = false;
    bool RenderedEPROM = false;
    bool RenderedReceiveMessages = false;
    std::int16_t RenderedShowStatus = 0;
    std::vector<ValveRow> RenderedRows;
    // The sort of the valve table: the key the last column button set, and the direction.
    std::string PreviousSortKey;
    std::string SortDirection;

    DevicePage& Devices() { return devices_; }

  private:
    std::optional<std::string> Build(Request& request, Response& response);
    // The records of every valve in DeviceCodeIndex order, sorted by the stored sort field and direction.
    std::vector<ValveRow> SortedRows();
    void AddValveTable(std::string& page);
    void SaveDisplayOptions();
    void SaveSetup();
    void SaveValveRows();
    void SortRequest();
    void ValveButton();
    std::string Setting(const char* key, const char* def = "");
    void Store(const char* key, const std::string& value);
    // Stores a posted number converted to a whole number; nullopt (no whole value in its type) is an
    // Overflow.
    void StoreWhole(const char* key, std::optional<long long> value);

    PageFramework& frame_;
    IniCache& ini_;
    Settings& settings_;
    ValveRegistry& registry_;
    MessagesOfInterest& interest_;
    ModuleOperations& modules_;
    Log& log_;
    DevicePage devices_;
    Request* request_ = nullptr;
    QDateTime today_;
    QDateTime yesterday_;
    bool sortLoaded_ = false;
};

// "Used", "Status", ..., the fields the valve table sorts by; an unknown field keeps the table's order.
// direction "DESC" (any case) reverses it. Stable.
void SortValveRows(std::vector<ValveRow>& rows, std::string_view field, std::string_view direction);

// A text saved into a record with every character of separators replaced by "_" (tags lose their blanks
// too; "~", ";" and "=" separate the fields and keys of the records they are stored in).
std::string RecordText(std::string_view text, std::string_view separators);

}  // namespace zn
