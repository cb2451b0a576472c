/*
 * Builds the status page and guards the form posts that reach it. Answer stores the request for
 * the length of one call, and Build checks access and whether the post came from another site
 * before PageBody runs. PageBody first carries out any form action, then FormatScreen writes the
 * display options, setup, EPROM, valve and filter sections. SortedRows copies the registry into
 * ValveRow records sorted by the saved key, and RenderedRows keeps them for the next post. The
 * Rendered* fields record which sections this build showed, so the next post is read against the
 * page that produced it. request_ is null outside Answer.
 */
#include "pages/StatusPage.h"

#include <algorithm>
#include <exception>

#include "base/Text.h"
#include "bsc/MessagesOfInterest.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "pages/ModuleOperations.h"
#include "process/DateTexts.h"
#include "process/Log.h"
#include "valves/ValveRegistry.h"
#include "web/Html.h"
#include "web/PageFramework.h"
#include "web/Request.h"
#include "web/Response.h"

namespace zn {

namespace {

// Returns the attribute with a space on each side, so it can sit straight between other attributes
// and the closing bracket.
const char* Checked(bool on) {
    return on ? " checked " : " ";
}

// The page's script: the button helpers of the form, and a quiet help popup unless the head fragment
// brings its own.
std::string PageScript(const std::string& port) {
    // ClearSubmit and HiddenSubmit copy the pressed button's value and name into the clientvalue
    // and clientinput fields that ClientRequest dispatches on. HiddenSubmit posts through the
    // hidden frame's form, so the visible page is not redrawn. The port text is embedded through
    // JsString, so CheckPort can work without a port field on the page.
    return "<SCRIPT LANGUAGE=\"JavaScript\">\r\n"
           "function ClearSubmit(button) {\r\n"
           "  document.control.clientvalue.value = button.value;\r\n"
           "  document.control.clientinput.value = button.name;\r\n"
           "  document.control.submit();\r\n"
           "}\r\n"
           "function HiddenSubmit(button) {\r\n"
           "  var form = window.frames['hiddenframe'].document.hiddenform;\r\n"
           "  form.clientvalue.value = button.value;\r\n"
           "  form.clientinput.value = button.name;\r\n"
           "  form.submit();\r\n"
           "}\r\n"
           "function CheckPort(text, button) {\r\n"
           // The port field is on the page only with the setup section; the setting stands in for it.
           "  var port = text ? text.value : " +
           JsString(port) +
           ";\r\n"
           "  if (port == '') {\r\n"
           "    alert('Zonvel Comm port must be defined before sending commands');\r\n"
           "  } else {\r\n"
           "    document.control.clientinput.value = button.name;\r\n"
           "    document.control.submit();\r\n"
           "  }\r\n"
           "}\r\n"
           "var myPopup = window.myPopup || { startHelp: function (key) {}, clearHelp: function () {} };\r\n"
           "</script>";
}

// A strict weak order: only (true, false) is less, so equal flags compare equal and a stable sort
// keeps them in their order. For example, (true, false) gives true, while (false, true) and (true,
// true) give false.
bool BooleanLess(bool a, bool b) {
    return a && !b;
}  // True sorts first, as a record set's -1 does

// Folds only ASCII A–Z to lower case and compares other bytes as unsigned, so bytes above 127 sort
// after all ASCII. A shorter text that is a prefix comes first: "ab" against "ABC" gives -1, and
// "abc" against "ABD" gives -1 at c < d.
int CompareText(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] + 32) : a[i];
        const char y = (b[i] >= 'A' && b[i] <= 'Z') ? static_cast<char>(b[i] + 32) : b[i];
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

// The field name is matched without regard to case, and a field that matches no case leaves the
// rows untouched. Descending order reverses the comparison rather than the result, so rows that
// compare equal keep their registry order either way.
void SortValveRows(std::vector<ValveRow>& rows, std::string_view field, std::string_view direction) {
    // The rows are ordered through their positions, so each record moves once.
    using Less = std::function<bool(std::size_t, std::size_t)>;
    // The comparators read rows by reference through a pointer to member. The whole order is
    // computed before any row is moved out.
    auto text = [&rows](std::string ValveRow::*member) -> Less {
        return [&rows, member](std::size_t a, std::size_t b) {
            return CompareText(rows[a].*member, rows[b].*member) < 0;
        };
    };
    auto flag = [&rows](bool ValveRow::*member) -> Less {
        return [&rows, member](std::size_t a, std::size_t b) {
            return BooleanLess(rows[a].*member, rows[b].*member);
        };
    };
    std::vector<qint64> instants;
    Less less;
    const std::string f = LCase(field);
    if (f == "uidindex")
        less = text(&ValveRow::uidIndex);
    else if (f == "used" || f == "control")
        less = flag(&ValveRow::used);
    else if (f == "dc")
        less = text(&ValveRow::dc);
    else if (f == "event")
        less = flag(&ValveRow::event);
    else if (f == "tag")
        less = text(&ValveRow::tag);
    else if (f == "location")
        less = text(&ValveRow::location);
    else if (f == "name")
        less = text(&ValveRow::name);
    else if (f == "dcsort")
        less = text(&ValveRow::dcSort);
    else if (f == "status")
        less = text(&ValveRow::status);
    else if (f == "changed") {
        // Each row's instant once, not a time-zone conversion per comparison.
        for (const ValveRow& r : rows)
            instants.push_back(r.changed.isValid() ? r.changed.toMSecsSinceEpoch() : 0);
        // instants lives until the function returns, so the comparator's reference stays valid
        // through both sorts. An invalid time counts as 0 and sorts first in ascending order.
        less = [&instants](std::size_t a, std::size_t b) { return instants[a] < instants[b]; };
    }
    if (!less) return;
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Only "DESC", in any case, sorts descending; an empty or other direction is ascending.
    if (IEquals(direction, "DESC")) {
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return less(b, a); });
    } else {
        std::stable_sort(order.begin(), order.end(), less);
    }
    std::vector<ValveRow> sorted;
    sorted.reserve(rows.size());
    // Each row is moved exactly once, in sorted order, and the new vector then replaces the old
    // one.
    for (const std::size_t i : order) sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
}

// Every collaborator is held by reference, so each must outlive the page. devices_ is built from
// the same frame, registry, modules and log.
StatusPage::StatusPage(PageFramework& frame, IniCache& ini, Settings& settings, ValveRegistry& registry,
                       MessagesOfInterest& interest, ModuleOperations& modules, Log& log)
    : frame_(frame),
      ini_(ini),
      settings_(settings),
      registry_(registry),
      interest_(interest),
      modules_(modules),
      log_(log),
      devices_(frame, registry, modules, log) {}

// Reads a key from the settings section of the Zonvel ini, falling back to def.
std::string StatusPage::Setting(const char* key, const char* def) {
    return frame_.Setting(kZonvelIni, kSettingsSection, key, def);
}

bool StatusPage::CrossSite(const Request& request) {
    // rfind at position 0 tests for a method that begins with "POST".
    const bool post = request.Method().rfind("POST", 0) == 0;
    if (!post && request.FormCol().Empty()) return false;
    std::string from = request.ServerVariables("Origin");
    if (from.empty()) from = request.ServerVariables("Referer");
    from = Trim(from);
    if (from.empty()) return false;
    // scheme://host[:port][/path]: the host and port; a missing port is the scheme's own.
    const std::size_t scheme = from.find("://");
    // Without "://" there is no host to compare against, so the post is refused.
    if (scheme == std::string::npos) return true;  // "null" and other opaque origins
    // Host and port tell the gateway's two ports apart, so a page from the plain port posting to the
    // HTTPS one (or back) is refused like any other site's.
    const std::string schemeName = LCase(from.substr(0, scheme));
    std::string authority = from.substr(scheme + 3);
    // The authority ends at the first path, query or fragment character.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // An origin carrying user information before '@' is refused outright.
    if (authority.find('@') != std::string::npos) return true;
    const std::string defaultPort = schemeName == "https" ? "443" : "80";
    auto hostPort = [&defaultPort](std::string value) {
        value = LCase(Trim(value));
        // A colon inside brackets belongs to an IPv6 address, not a port. "[::1]" has its colon
        // before ']', so it becomes "[::1]:80", while "[::1]:8016" is kept as it is.
        const std::size_t close = value.rfind(']');
        const std::size_t colon = value.rfind(':');
        if (colon == std::string::npos || (close != std::string::npos && colon < close))
            return value + ":" + defaultPort;
        return value;
    };
    const std::string host = request.ServerVariables("Host");
    // With no Host to compare against, the post is refused.
    if (Trim(host).empty()) return true;
    return hostPort(authority) != hostPort(host);
}

// frame_ is given the same request and response, so its helpers act on this exchange for exactly
// as long as request_ is set.
std::optional<std::string> StatusPage::Answer(Request& request, Response& response) {
    request_ = &request;
    frame_.SetCurrent(&request, &response);
    std::optional<std::string> page = Build(request, response);
    // The request ends here: nothing may reach it afterwards.
    request_ = nullptr;
    frame_.SetCurrent(nullptr, nullptr);
    return page;
}

// Returns nullopt once a refusal or a 403 has already been written to the response; otherwise it
// returns the page text for the caller to send. ServerPort is copied into the frame before its web
// settings and user security are read.
std::optional<std::string> StatusPage::Build(Request& request, Response& response) {
    try {
        frame_.ServerPort = settings_.ServerPort;
        frame_.ReadWebSettings();
        frame_.UserSecurity();
        frame_.DetectBrowser();
        // Nothing of the form acts before the user is known to be allowed, and only from this site.
        if (!frame_.MayView(LCase(request.page()))) {
            frame_.RefuseAccess();
            return std::nullopt;
        }
        if (CrossSite(request)) {
            log_.WriteDebugLog(
                kLogSource,
                "StatusPage: a form posted from another site (" +
                    RemoveChar(request.ServerVariables("Origin") + request.ServerVariables("Referer"), '\n') +
                    ") was refused");
            response.SendTextString("<HTML>Forbidden: the form was posted from another site<HTML>",
                                    response.Index(), "403 Forbidden", "");
            return std::nullopt;
        }
    } catch (const std::exception& e) {
        log_.Trapped("StatusPage: ", e.what());
    }
    std::string body = PageBody();
    // If the frame records a refusal while the body is being built, the body is dropped.
    if (frame_.Refused()) return std::nullopt;
    return body;
}

// Passes the current module address as decimal text.
std::string StatusPage::PollPage() {
    return devices_.PollUpdate(std::to_string(modules_.CurrentAddress()));
}

std::string StatusPage::PageBody() {
    std::string page;
    try {
        // The form action runs before the page is built, so the page shows the post's effects, and
        // it reads the Rendered* values of the previous build before FormatScreen overwrites them.
        // The shown ClientRequest always returns true.
        if (request_ && !request_->Form("clientinput").empty() && !ClientRequest()) return "";
        const QDateTime now = Now();
        // Midnight today and midnight yesterday, which FormatTime compares dates against.
        today_ = QDateTime(now.date(), QTime(0, 0));
        yesterday_ = today_.addDays(-1);
        FormatScreen(page);
    } catch (const std::exception& e) {
        log_.Trapped("StatusPage: ", e.what());
    }
    return page;
}

std::string StatusPage::FormatTime(const QDateTime& when) const {
    // Compared by calendar date: local dates and times read straight, without a time-zone conversion each.
    const QDate date = when.date();
    const QTime time = when.time();
    // An invalid time, or exactly 2000-01-01 00:00, is shown blank.
    if (!when.isValid() || (date == QDate(2000, 1, 1) && time == QTime(0, 0))) return "";
    // Any date from today onward, including a future one, reads "Today".
    if (date >= today_.date()) return "Today " + FormatClockTime(time);
    if (date >= yesterday_.date()) return "Yesterday " + FormatClockTime(time);
    return FormatGeneralDate(when);
}

// uidIndex is the row's position in registry order before sorting, and it names the row's form
// fields. dcSort pads the code's digits to two after its first character: "A5" becomes "A05",
// "A12" stays "A12", and "B" becomes "B00".
std::vector<ValveRow> StatusPage::SortedRows() {
    std::vector<ValveRow> rows;
    rows.reserve(registry_.DeviceCodeIndex.Count());
    std::size_t index = 0;
    for (const auto& [code, valve] : registry_.DeviceCodeIndex) {
        ValveRow r;
        r.uidIndex = std::to_string(index++);
        r.used = valve->InUse;
        r.dc = UCase(valve->DC());
        r.event = valve->EventNotification;
        r.tag = valve->Tag;
        r.location = valve->Location;
        r.name = "Module " + valve->Unit + "_Valve" + valve->Valve;
        r.changed = valve->DeviceLastChange;
        const std::string rest = r.dc.size() > 1 ? r.dc.substr(1) : std::string();
        r.dcSort = r.dc.substr(0, 1) + std::string(rest.size() < 2 ? 2 - rest.size() : 0, '0') + rest;
        // The status text is capped at 255 characters.
        r.status = valve->DeviceString.substr(0, std::min<std::size_t>(valve->DeviceString.size(), 255));
        rows.push_back(std::move(r));
    }
    // Sorted by the saved key and direction; the defaults are DCSort and an empty direction, which
    // is ascending.
    if (!rows.empty())
        SortValveRows(rows, Setting("StatusSortKey", "DCSort"), Setting("StatusSortDirection"));
    return rows;
}

void StatusPage::FormatScreen(std::string& page) {
    try {
        // A size estimate: 4096 bytes plus 1400 per valve.
        page.reserve(4096 + registry_.DeviceCodeIndex.Count() * 1400);
        page += "<html><head>";
        // The configured port goes into the script, so CheckPort has a port when the setup section
        // is not on the page.
        page += PageScript(settings_.ZonvelPort);

        const std::string header =
            "ZonvelNet Status&nbsp;&nbsp;<small><font size='1'></b> V" + Version + "</font></small>";
        page += frame_.CustomHeader(std::vector<std::string>{
            header, "", RemoveChar(settings_.Background, '"'), "x", settings_.StyleSheet});
        page += "\r\n";

        // The control form posts to the page's own address. Its hidden clientinput starts as
        // 'yes', which makes PageBody call ClientRequest, and the name of the submit button
        // pressed then chooses the action.
        page +=
            "<div><center><small><form name='control' method='post'>"
            "<input type='hidden' name='clientinput' value='yes'>"
            "<input type='hidden' name='clientvalue' value='yes'>"
            "<input type='submit' name='UpdateButton' value='Save Changes'>"
            "<input type='submit' name='Refresh' value='Refresh'> <a href='/history'>History</a>";

        // Display options.
        auto box = [](const char* name, bool on, const char* label) {
            // A checked box posts value 1 and an unchecked one posts nothing, which
            // SaveDisplayOptions turns into True or False.
            return std::string("<label><input type='checkbox' name='") + name + "' value='1'" + Checked(on) +
                   ">" + label + "</label>";
        };
        page += "<Table width='600' class='display'><tr>";
        frame_.FormatCell(page, "Browser Content Display Control", "TABLEHEADER", "3", "Center");
        page += "</tr><tr>";
        frame_.FormatCell(page, "&nbsp;", "TABLEROWEVEN", "1", "Center");
        frame_.FormatCell(page, box("ShowEPROM", settings_.ShowEPROM, "EPROM / Timers"), "TABLEROWEVEN", "1",
                          "Left");
        frame_.FormatCell(page,
                          box("ShowReceiveMessages", settings_.ShowReceiveMessages, "Receive xAP Messages"),
                          "TABLEROWEVEN", "1", "Left");
        page += "</tr><tr>";
        frame_.FormatCell(page, box("ShowSetup", settings_.ShowSetup, "Setup"), "TABLEROWEVEN", "1", "Left");
        frame_.FormatCell(page, box("ShowOnlyUsed", settings_.ShowOnlyUsed, "Only Used"), "TABLEROWEVEN", "1",
                          "Left");
        frame_.FormatCell(page, box("ShowReceiveDetail", settings_.ShowReceiveDetail, "Receive xAP Detail"),
                          "TABLEROWEVEN", "1", "Left");
        page += "</tr><tr>";
        std::string radios;
        const char* labels[] = {"Dont Show Status", "Show Status", "Show Status and Config"};
        // Radio values 0 to 2; the one equal to ShowStatus is checked.
        for (int v = 0; v <= 2; ++v)
            radios += "<label><input type='radio' name='ShowStatus' value='" + std::to_string(v) + "'" +
                      Checked(settings_.ShowStatus == v) + ">" + labels[v] + "</label> ";
        frame_.FormatCell(page, radios, "TABLEROWEVEN", "3", "Center");
        page += "</tr></table>";

        // The program lines are added only when that callback is set.
        if (Actions.ProgramLines) page += Actions.ProgramLines();
        if (settings_.ShowSetup) AddSetup(page);
        if (settings_.ShowEPROM) {
            devices_.AddZonvelNet(page);
            devices_.AddZonvelTimers(page);
        }
        AddValveTable(page);
        if (settings_.ShowReceiveMessages) AddFilter(page);
        page += "</form>";
        // The script buttons come after </form> because they carry forms of their own, and HTML
        // does not nest forms.
        AddScriptButton(page);

        // The hidden frame's form posts to /status; HiddenSubmit fills its clientinput and
        // clientvalue before submitting.
        page +=
            "<IFRAME name='hiddenframe' title='hidden' width='0' height='0' frameborder='0' "
            "style='display:none' "
            "srcdoc=\"<form name='hiddenform' method='post' action='/status'>"
            "<input type='hidden' name='clientinput' value='x'>"
            "<input type='hidden' name='clientvalue' value='y'></form>\"></IFRAME>";
        page += "</small></center></div></body></html>";

        // These are set only after the whole page is built. If an exception ends the build early,
        // they keep the previous build's values, which the next post reads to know which fields
        // the page carried.
        RenderedSetup = settings_.ShowSetup;
        RenderedEPROM = settings_.ShowEPROM;
        RenderedReceiveMessages = settings_.ShowReceiveMessages;
        RenderedShowStatus = settings_.ShowStatus;
    } catch (const std::exception& e) {
        log_.Trapped("Status FormatScreen ", e.what());
    }
}

void StatusPage::AddValveTable(std::string& page) {
    // Edits of the rows are saved only from a page built with status and configuration shown.
    const bool editable = settings_.ShowStatus == 2;
    // Closes the value attribute's quote and the tag, adding readonly when the rows cannot be
    // edited.
    const char* lock = editable ? "'>" : "' readonly>";
    const char* off = editable ? ">" : " disabled>";
    page += "<div class='valves'><Table class='valves'><tr>";
    // Each header button posts its column name as its value; SortRequest joins these values to
    // find the sort key.
    for (const char* column : {"Used", "Status", "ID", "Name", "Location", "Tag", "Ev", "Changed", "Control"})
        frame_.FormatCell(page,
                          std::string("<input type='submit' name='") + column + "' value='" + column + "'>",
                          "TABLEHEADER", "1", "Center");
    page += "</tr>";
    // Kept for the next post, whose row fields are matched to these records by uidIndex.
    RenderedRows = SortedRows();
    bool even = true;
    std::string cell;  // one buffer for every cell's text
    // The name attribute is left open so the row index follows directly: uidIndex "3" gives
    // name='Used3.
    auto input = [&cell](const char* type, const char* name, const std::string& x) {
        cell.assign("<input type='").append(type).append("' ").append(name).append(x);
    };
    for (ValveRow& r : RenderedRows) {
        // A skipped row keeps shown false, so a later save leaves that valve alone.
        if (settings_.ShowOnlyUsed && !r.used) continue;
        r.shown = true;
        // The alternating row classes count only the rows that are shown.
        const char* cls = even ? "TABLEROWEVEN" : "TABLEROWODD";
        even = !even;
        page += "<tr>";
        input("checkbox", "name='Used", r.uidIndex);
        cell.append("' value='1'").append(Checked(r.used)).append(off);
        frame_.FormatCell(page, cell, cls, "1", "Left");
        frame_.FormatCell(page, r.status, cls, "1", "Left");
        cell.clear();
        AppendHtmlEscaped(cell, r.dc);
        frame_.FormatCell(page, cell, cls, "1", "Left");
        cell.clear();
        AppendHtmlEscaped(cell, r.name);
        frame_.FormatCell(page, cell, cls, "1", "Left");
        input("text", "size='15' name='Location", r.uidIndex);
        cell.append("' value='");
        AppendHtmlEscaped(cell, r.location);
        cell.append(lock);
        frame_.FormatCell(page, cell, cls, "1", "Left");
        input("text", "size='15' name='Tag", r.uidIndex);
        cell.append("' value='");
        AppendHtmlEscaped(cell, r.tag);
        cell.append(lock);
        frame_.FormatCell(page, cell, "tablecellmisc", "1", "Left");
        input("checkbox", "name='Event", r.uidIndex);
        cell.append("' value='1'").append(Checked(r.event)).append(off);
        frame_.FormatCell(page, cell, cls, "1", "Left");
        frame_.FormatCell(page, FormatTime(r.changed), cls, "1", "Left");
        // Only used rows get the ON and OFF buttons, so unused rows have one cell fewer.
        if (r.used) {
            // ValveButton drops this leading V and looks the valve up by the rest of the name; the
            // button's value, ON or OFF, picks the state.
            std::string name = "V";
            AppendHtmlEscaped(name, r.dc);
            cell.assign("<input type='button' class='off' name='").append(name);
            cell.append("' value='OFF' onClick='ClearSubmit(this)'><input type='button' class='on' name='")
                .append(name);
            cell.append("' value='ON' onClick='ClearSubmit(this)'>");
            frame_.FormatCell(page, cell, cls, "1", "Left");
        }
        page += "</tr>";
    }
    page += "</table></div>";
}

void StatusPage::AddSetup(std::string& page) {
    try {
        // Each value comes from the stored setting with its default and is HTML-escaped. The after
        // text follows the input, as the unit " seconds" does below.
        auto field = [this](const char* label, const char* name, const char* size, const char* def,
                            const char* after = "") {
            return std::string(label) + "&nbsp;<input type='text' name='" + name + "' size='" + size +
                   "' value='" + HtmlEscape(Setting(name, def)) + "'>" + after;
        };
        page += "<Table width='600' class='setup'><tr>";
        frame_.FormatCell(page, "HTTP / Browser", "TABLEHEADER", "3", "Center");
        page += "</tr><tr>";
        frame_.FormatCell(page, field("HTTP Server Port", "ServerPort", "4", "8016"), "TABLEROWODD", "1",
                          "Left");
        frame_.FormatCell(page, field("Browser Background", "Background", "8", "#000000"), "TABLEROWODD", "1",
                          "Left");
        frame_.FormatCell(page, field("Style Sheet", "StyleSheet", "18", "StyleNoBody.css"), "TABLEROWODD",
                          "1", "Left");
        page += "</tr><tr>";
        frame_.FormatCell(page, "Connectivity", "TABLEHEADER", "3", "Center");
        page += "</tr><tr>";
        frame_.FormatCell(page, field("Serial Comm IP Address", "SerialIP", "16", ""), "TABLEROWODD", "1",
                          "Left");
        frame_.FormatCell(page, field("Serial Comm Port", "ZonvelPort", "3", ""), "TABLEROWODD", "1", "Left");
        frame_.FormatCell(page, field("xAP UID", "UID", "8", "FF000200"), "TABLEROWODD", "1", "Left");
        page += "</tr><tr>";
        frame_.FormatCell(page, "Script Control", "TABLEHEADER", "3", "Center");
        page += "</tr><tr>";
        frame_.FormatCell(page,
                          field("Periodic Script Interval", "periodicscriptinterval", "6", "", " seconds"),
                          "TABLEROWODD", "3", "Left");
        page += "</tr></table>";
    } catch (const std::exception& e) {
        log_.Trapped("AddSetup", e.what());
    }
}

void StatusPage::AddFilter(std::string& page) {
    try {
        // Status and configuration mode adds the editable Ev, Source and Class columns.
        const bool config = settings_.ShowStatus == 2;
        page += "<Table width='600' class='filters'><tr>";
        frame_.FormatCell(page, "xAP Messages of Interest", "TABLEHEADER", config ? "5" : "2", "Center");
        page += "</tr><tr>";
        frame_.FormatCell(page, "Status", "TABLEHEADER", "1", "Center");
        frame_.FormatCell(page, "Tag", "TABLEHEADER", "1", "Center");
        if (config) {
            frame_.FormatCell(page, "Ev", "TABLEHEADER", "1", "Center");
            frame_.FormatCell(page, "Source Including Subaddress", "TABLEHEADER", "1", "Center");
            frame_.FormatCell(page, "Class", "TABLEHEADER", "1", "Center");
        }
        page += "</tr>";
        int n = 0;
        // Rows are numbered from 1. Number 0 belongs to the blank row added below, and a save
        // reads rows 0 through the count of filters.
        for (const auto& [key, value] : interest_.FilterDictionary) {
            ++n;
            const char* cls = n % 2 == 1 ? "TABLEROWODD" : "TABLEROWEVEN";
            // A filter key is "source~class"; a key without '~' shows an empty class.
            const std::size_t tilde = key.find('~');
            const std::string source = key.substr(0, tilde);
            const std::string cl = tilde == std::string::npos ? std::string() : key.substr(tilde + 1);
            // A value is "tag;event". The tag finds the device record, whose last change time is
            // shown in the Status cell.
            const std::vector<std::string> parts = Split(value, ";");
            const std::string& tag = parts[0];
            const std::string event = parts.size() > 1 ? parts[1] : std::string();
            const auto* record = interest_.DeviceDictionary.Find(tag);
            const std::string number = std::to_string(n);
            page += "<tr>";
            frame_.FormatCell(page, record ? FormatTime((*record)->LastChange) : "", cls, "1", "Center");
            if (config) {
                frame_.FormatCell(page,
                                  "<input type='text' size='15' name='FilterTag" + number + "' value='" +
                                      HtmlEscape(tag) + "'>",
                                  "tablecellmisc", "1", "");
                frame_.FormatCell(page,
                                  "<input type='checkbox' name='FilterEvent" + number + "' value='1'" +
                                      Checked(!event.empty()) + ">",
                                  cls, "1", "");
                frame_.FormatCell(page,
                                  "<input type='text' size='67' name='Source" + number + "' value='" +
                                      HtmlEscape(source) + "'>",
                                  cls, "1", "Right");
                frame_.FormatCell(
                    page,
                    "<input type='text' size='20' name='Class" + number + "' value='" + HtmlEscape(cl) + "'>",
                    cls, "1", "");
            } else {
                frame_.FormatCell(page, HtmlEscape(tag), "tablecellmisc", "1", "");
            }
            page += "</tr>";
            // With detail on, each message stored for the tag gets its own row under the filter.
            if (settings_.ShowReceiveDetail && record) {
                for (const auto& [messageKey, messageValue] : (*record)->MessageList) {
                    page += "<tr>";
                    frame_.FormatCell(page, HtmlEscape(messageKey), cls, "3", "Right");
                    frame_.FormatCell(page, HtmlEscape(messageValue), cls, "", "Left");
                    page += "</tr>";
                }
            }
        }
        // The blank row adds a new filter. If it is left empty, its key is "~", which a save
        // skips.
        if (config) {
            page += "<tr>";
            frame_.FormatCell(page, "&nbsp;&nbsp;", "TABLEROWODD", "1", "");
            frame_.FormatCell(page, "<input type='text' size='15' name='FilterTag0' value=''>",
                              "tablecellmisc", "1", "");
            frame_.FormatCell(page, "<input type='checkbox' name='FilterEvent0' value='1'>", "TABLEROWODD",
                              "1", "");
            frame_.FormatCell(page, "<input type='text' size='67' name='Source0' value=''>", "TABLEROWODD",
                              "1", "Right");
            frame_.FormatCell(page, "<input type='text' size='20' name='Class0' value=''>", "TABLEROWODD",
                              "1", "");
            page += "</tr>";
        }
        page += "</table>";
    } catch (const std::exception& e) {
        log_.Trapped("AddFilter", e.what());
    }
}

// Each button sits in its own small form that posts clientinput 'yes' along with its own named
// field. ClientRequest tests "script" and "query" before it looks at clientinput. The first form
// posts into the hidden frame, so the page is not redrawn.
void StatusPage::AddScriptButton(std::string& page) {
    try {
        page += "<Table width='600' class='scripts'><tr>";
        frame_.FormatCell(page, "Refresh", "TABLEHEADER", "2", "Center");
        page += "</tr><tr>";
        frame_.FormatCell(page,
                          "<form name='no redraw' method='post' target='hiddenframe'>"
                          "<input type='submit' name='script' value='Read Script xaptvxZonvelNet.txt'>"
                          "<input type='hidden' name='clientinput' value='yes'></form>",
                          "TABLEROWEVEN", "1", "Center");
        frame_.FormatCell(page,
                          "<form name='redraw' method='post'>"
                          "<input type='submit' name='query' value='Query ZonvelNet Modules'>"
                          "<input type='hidden' name='clientinput' value='yes'></form>",
                          "TABLEROWEVEN", "1", "Center");
        page += "</tr></table>";
    } catch (const std::exception& e) {
        log_.Trapped("AddScriptButton", e.what());
    }
}

}  // namespace zn
