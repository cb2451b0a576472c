// The page header of the framework: head, body tag, link rows and menus, logo bar, scrolling line.
#include <QDateTime>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include "base/Text.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "process/Log.h"
#include "process/Paths.h"
#include "web/Html.h"
#include "web/PageFramework.h"
#include "web/Request.h"

namespace zn {

namespace {

constexpr const char* kAppName = "xaptvxZonvelNet";
constexpr const char* kSettingsIni = "settings.ini";
constexpr const char* kLogo = "/xaptvxZonvelNet/images/logo.gif";
constexpr const char* kForumLink = "https://forums.homeseer.com/";
constexpr const char* kAlertPage = "https://weather.com/weather/alerts/localalerts?id=";

// A switch setting counts as on unless, once trimmed, it is empty, "0", or "false" or "no" in any
// case; so " Yes " and "2" are on, and a missing key is off.
bool IsSet(const std::string& value) {
    const std::string v = Trim(value);
    return !v.empty() && v != "0" && !IEquals(v, "false") && !IEquals(v, "no");
}

// A link whose address and text come from settings or the database.
std::string Link(std::string_view href, std::string_view text) {
    // Both the address and the text are HTML-escaped, since they come from settings or the menus
    // database.
    return "<a href=\"" + HtmlEscape(href) + "\">" + HtmlEscape(text) + "</a>";
}

// The code is placed between CRLF line breaks inside a text/javascript script element, unchanged.
std::string Script(std::string_view code) {
    return "<script type=\"text/javascript\">\r\n" + std::string(code) + "\r\n</script>";
}

// Percent-encodes everything but letters and digits (an id in an address).
std::string UrlPart(std::string_view text) {
    // Each byte outside ASCII letters and digits becomes "%" and two upper-case hex digits: the
    // high four bits pick the first digit, the low four the second. For example "-5" gives "%2D5"
    // and "a b" gives "a%20b".
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 15]);
        }
    }
    return out;
}

}  // namespace

// This is the link row used when the links file is missing. Eight fixed links come first. Messages
// is added only when webvenabled is exactly "1", and Voice only when gLaunchHSPhone is exactly
// "True"; both comparisons are case-sensitive. Then come up to four custom pages, then Help and
// Log Out, joined by " | ".
std::string PageFramework::DefaultLinks() {
    auto read = [this](const std::string& key) { return Setting(kSettingsIni, kWebSettingsSection, key); };
    std::vector<std::string> links = {Link("/", "Home"),
                                      Link("/stat", "Status"),
                                      Link("/tope", "Events"),
                                      Link("/elog", "Log"),
                                      Link("/ctrl", "Control Device"),
                                      Link("/devs", "Poll Device"),
                                      Link("/tvgm", "TV/Video Game"),
                                      Link("/setp", "Setup")};
    if (read("webvenabled") == "1") links.push_back(Link("vmail0", "Messages"));
    if (read("gLaunchHSPhone") == "True") links.push_back(Link("/voic", "Voice"));
    for (int n = 1; n <= 4; ++n) {
        const std::string desc = read("gCustomPageDesc" + std::to_string(n));
        const std::string file = read("gCustomPageFile" + std::to_string(n));
        // A custom page needs both its description and its file; a pair with either one empty is
        // skipped without a gap, so custom pages 1 and 3 show side by side.
        if (!desc.empty() && !file.empty()) links.push_back(Link(file, desc));
    }
    links.push_back(Link("/html_help/hlp_contents.htm", "Help"));
    links.push_back(Link("/logo", "Log Out"));
    return "<p>" + Join(links, " | ") + "</p>";
}

// form is already upper-cased by MenuRow. "LINK" gives text links and "IMAGE" gives 30-pixel image
// links. Any other value, including the default "0", gives a table row of buttons.
std::string PageFramework::LinkItems(const std::vector<MenuItem>& items, const std::string& form,
                                     const std::vector<MenuPage>& branch) {
    std::vector<std::string> parts;
    if (form == "LINK") {
        for (const MenuItem& m : items) {
            // An item counts as on the branch when its menuId matches any branch page's menuId.
            // Level is not compared here.
            const bool here = std::any_of(branch.begin(), branch.end(),
                                          [&m](const MenuPage& b) { return b.menuId == m.menuId; });
            parts.push_back(Link(m.url, (here ? "*" : "") + m.item));
        }
        return "<p class=\"linkrow\">" + Join(parts, " | ") + "</p>";
    }
    if (form == "IMAGE") {
        for (const MenuItem& m : items)
            parts.push_back("<a href=\"" + HtmlEscape(m.url) + "\"><img src=\"" + HtmlEscape(m.image) +
                            "\" height=\"30\" alt=\"" + HtmlEscape(m.item) + "\" border=\"0\"></a>");
        return "<p class=\"linkrow\">" + Join(parts, " ") + "</p>";
    }
    std::string row = "<table><tr>";
    for (const MenuItem& m : items)
        row += "<td><input type=\"button\" class=\"linkrowbutton\" value=\"" + HtmlEscape(m.item) +
               "\" onclick=\"window.parent.location.href=" + HtmlEscape(JsString(m.url)) + "\"></td>";
    return row + "</tr></table>";
}

std::string PageFramework::MenuRow(const std::string& page) {
    std::string row;
    try {
        // SettingOrWrite adds logpagehits = "0" to the file when it is missing, so the first
        // request creates the key. Hits are logged only when it reads "1".
        if (SettingOrWrite(kZonvelIni, kWebSettingsSection, "logpagehits", "0") == "1") {
            const std::string who =
                UserName.empty() || UserName == "None" ? ClientAddress() : " the user: " + UserName;
            log_.WriteDebugLog("Web Log", page + " was accessed by " + who);
        }
        std::optional<MenuPage> listed;
        // Without a database, or for a page not listed there, the required level is 10. So a user
        // below 10 is refused under ENHANCED or BASIC security, for example at SecureLevel 5.
        if (HasDatabase()) listed = db_.FindPage(page, "MenuRow");
        const int required = listed ? listed->secureLevel : 10;
        const std::string form = UCase(SettingOrWrite(kIncludesIni, kHeaderSection, "useMenuRow", "0"));
        // The rows are built only when the database is open; otherwise row stays empty apart from
        // the alert links.
        if (db_.IsOpen()) {
            // The top row, then the row below each item of the page's branch, down to the page's own items;
            // in each row the item on the branch is marked.
            const std::vector<MenuPage> branch =
                listed ? db_.Branch(*listed, "MenuRow") : std::vector<MenuPage>();
            // The top row and each lower row are filtered by the user's SecureLevel. For each page
            // of the branch, the row one level below it is added. Empty rows add nothing.
            row = LinkItems(db_.TopRow(SecureLevel, "MenuRow"), form, branch);
            for (const MenuPage& m : branch) {
                const auto below = db_.BranchRow(m.menuId, m.levelId + 1, SecureLevel, "MenuRow");
                if (!below.empty()) row += LinkItems(below, form, branch);
            }
        }
        const std::string mode = SecurityMode();
        // The check runs after the rows are built, and MenuRow still returns its row. Refused()
        // tells the page afterwards that it must not answer.
        if ((mode == "ENHANCED" || mode == "BASIC") && required > SecureLevel) RefuseAccess();

        // AlertIDs is a comma list. Blank entries are skipped and each id is trimmed and
        // percent-encoded. Numbers count only the kept ids, so "A, ,B" gives Weather Alert 1 and
        // Weather Alert 2.
        const std::string alerts = Setting(kWeatherIni, kWeatherSection, "AlertIDs");
        if (!alerts.empty()) {
            std::vector<std::string> links;
            int n = 0;
            for (const std::string& id : Split(alerts, ",")) {
                if (Trim(id).empty()) continue;
                links.push_back("<a href=\"" + HtmlEscape(kAlertPage + UrlPart(Trim(id))) +
                                "\" target=\"_blank\">Weather Alert " + std::to_string(++n) + "</a>");
            }
            if (!links.empty()) row += "<br>" + Join(links, " | ");
        }
    } catch (const std::exception& e) {
        // An exception is logged and whatever part of the row was already built is returned.
        log_.Trapped("MenuRow", e.what());
    }
    return row;
}

std::string PageFramework::SlideInMenu() {
    std::string prefs;
    std::string items;
    try {
        // Without a database or without stored preferences, the built-in defaults below are used.
        const auto values = HasDatabase() ? db_.MenuPreferences(UserName, "SlideInMenu") : std::nullopt;
        auto number = [](const std::string& v) { return NumberText(Val(v)); };
        if (values) {
            const auto& v = *values;
            // Preference positions are read as stored: v[1] feeds XOffset and v[0] feeds YOffset.
            // At least thirteen values (0-12) are read. Numbers pass through Val and NumberText,
            // and texts become JavaScript literals. menuCols is always 2.
            prefs = "XOffset=" + number(v[1]) + ";\r\nYOffset=" + number(v[0]) +
                    ";\r\nstaticYOffset=" + number(v[2]) + ";\r\nslideSpeed=" + number(v[3]) +
                    ";\r\nwaitTime=" + number(v[4]) + ";\r\nmenuIsStatic=" + JsString(v[5]) +
                    ";\r\nmenuWidth=" + number(v[6]) + ";\r\nbarLink=" + JsString(v[7]) +
                    ";\r\nbarText=" + JsString(v[8]) + ";\r\nbarWidth=" + number(v[9]) +
                    ";\r\nlinkOverBGColor=" + JsString(v[10]) + ";\r\nlinkBGColor=" + JsString(v[11]) +
                    ";\r\nlinkTarget=" + JsString(v[12]) + ";\r\nmenuCols=2;\r\n";
        } else {
            prefs =
                "XOffset=0;\r\nYOffset=100;\r\nstaticYOffset=30;\r\nslideSpeed=0;\r\nwaitTime=1500;\r\n"
                "menuIsStatic=\"yes\";\r\nmenuWidth=150;\r\nbarWidth=20;\r\nbarText=\"HomeSeer Forums\";\r\n"
                "barLink=" +
                JsString(kForumLink) +
                ";\r\nlinkOverBGColor=\"#FFFF99\";\r\nlinkBGColor=\"white\";\r\nlinkTarget=\"_top\";\r\n"
                "menuCols=2;\r\n";
        }
        int n = 0;
        // Entries come from the database by client address and are numbered from 0 as ssmItems[n]
        // = [text, url, target]. With a closed database the items placeholder becomes empty.
        if (db_.IsOpen())
            for (const PopItem& p : db_.PopItems(ClientAddress(), "SlideInMenu"))
                items += "ssmItems[" + std::to_string(n++) + "]=[" + JsString(p.text) + ", " +
                         JsString(p.url) + ", " + JsString(p.target) + "]\r\n";
        const std::string file = ReadPageFile("\\html\\includes\\ssmitems.txt");
        // Without the template there is no slide-in menu at all, and the preferences and items
        // built above are dropped.
        if (file == kNoFile) return "";
        return ReplaceAll(ReplaceAll(file, "(******REPLACE_SSMITEMS******)", items),
                          "(******REPLACE_SSMPREFS******)", prefs);
    } catch (const std::exception& e) {
        log_.Trapped("SlideInMenu", e.what());
        return "";
    }
}

std::string PageFramework::WeatherScroll() {
    auto read = [this](const char* key) { return Setting(kWeatherIni, kWeatherSection, key); };
    const std::string city = read("City");
    std::string now = HtmlEscape(city) + ": " + HtmlEscape(read("Condition")) + ", " +
                      HtmlEscape(read("Temp")) + "&deg;F, Wind " + HtmlEscape(read("Wind")) + ", High " +
                      HtmlEscape(Setting(kWeatherIni, "WeatherCom_HighLow", "High")) + "&deg;F, Low " +
                      HtmlEscape(Setting(kWeatherIni, "WeatherCom_HighLow", "Low")) + "&deg;F";
    std::string lines =
        "wcontent[0]=" + JsString("<font class='pagescrolltext'>" + now + "</font>") + ";\r\n";
    lines += "wcontent[1]=" +
             JsString("<font class='pagescrolltext'>Forecast for " + HtmlEscape(read("ExtForecast0")) +
                      "</font>") +
             ";\r\n";
    lines += "wcontent[2]=" +
             JsString("<font class='pagescrolltext'>Forecast for " + HtmlEscape(read("ExtForecast1")) +
                      "</font>") +
             ";\r\n";
    if (!read("AlertIDs").empty())
        lines += "wcontent[3]=" +
                 JsString("<font class='pagescrolltext' color='red'>There are Weather Alerts for " +
                          HtmlEscape(city) + " <a href='" + std::string(kAlertPage) +
                          "' target='_blank'>View Alerts</a></font>") +
                 ";\r\n";
    return lines;
}

std::string PageFramework::PageScroll(std::string_view text) {
    std::string lines;
    // Only the exact text "Default" selects the weather lines.
    if (text == "Default") {
        lines = WeatherScroll();
    } else {
        int n = 0;
        // Otherwise each "|"-separated piece becomes one scroller entry, numbered from 0; "A|B"
        // gives wcontent[0] and wcontent[1].
        for (const std::string& item : Split(text, "|"))
            lines += "wcontent[" + std::to_string(n++) +
                     "]=" + JsString("<font class='pagescrolltext'>" + HtmlEscape(item) + "</font>") +
                     ";\r\n";
    }
    const std::string file = ReadPageFile("\\html\\javascript\\page_scroll.js");
    // Without page_scroll.js the scrolling line is left out, whatever text was given.
    if (file == kNoFile) return "";
    return Script(ReplaceAll(file, "(******REPLACE_PAGESCROLL******)", lines));
}

std::string PageFramework::LinkRow(const std::string& display, const std::string& page) {
    // display is compared upper-cased, so "yes", "Yes" and "YES" all select the links file. Any
    // value other than YES, NO or OLDSTYLE selects the database menus through MenuRow, which can
    // refuse the request.
    const std::string d = UCase(display);
    std::string row;
    if (d == "YES") {
        row = LinksFile();
        // The links file falls back to the built-in default links. A missing OLDSTYLE file falls
        // back to nothing.
        if (row == kNoFile) row = DefaultLinks();
    } else if (d == "NO") {
        return "";
    } else if (d == "OLDSTYLE") {
        row = ReadPageFile(std::string("\\html\\") + kAppName +
                           (IsTouchScreen ? "\\links_touchscreen.htm" : "\\links.htm"));
        if (row == kNoFile) row.clear();
    } else {
        row = MenuRow(page);
    }
    // On touch screens a non-empty row is centred; an empty row stays empty.
    if (IsTouchScreen && !row.empty()) return "<center>" + row + "</center>";
    return row;
}

std::string PageFramework::LogoBar(const std::string& title, const std::string& hideTitle,
                                   const std::string& security) {
    // Each logo-bar cell is switched on by its own key in the header section of includes.ini, read
    // with IsSet.
    auto show = [this](const char* key) { return IsSet(Setting(kIncludesIni, kHeaderSection, key)); };
    std::vector<std::string> cells;
    // The written time and date are the server's at render time. logoShowTime instead adds a span
    // for clock.js to fill in the browser.
    const QDateTime now = QDateTime::currentDateTime();
    if (show("logoShowClock"))
        cells.push_back("<td nowrap><img src=\"/images/clock.gif\" alt=\"\"> The time is " +
                        now.toString(QStringLiteral("h:mm AP")).toStdString() + "</td>");
    if (show("logoShowDate"))
        cells.push_back("<td nowrap>" + now.toString(QStringLiteral("dddd, MMMM d, yyyy")).toStdString() +
                        "</td>");
    if (show("logoShowTime")) {
        const std::string clock = ReadPageFile("\\html\\javascript\\clock.js");
        cells.push_back("<td nowrap><span id=\"clock\"></span>" + (clock == kNoFile ? "" : Script(clock)) +
                        "</td>");
    }
    if (show("logoShowSunrise"))
        cells.push_back("<td nowrap><img src=\"/images/sunrise.gif\" alt=\"\"> Sunrise is at " +
                        HtmlEscape(Sunrise ? Sunrise() : "") + "</td>");
    if (show("logoShowSunset"))
        cells.push_back("<td nowrap><img src=\"/images/sunset.gif\" alt=\"\"> Sunset is at " +
                        HtmlEscape(Sunset ? Sunset() : "") + "</td>");
    if (show("logoShowWeatherManTemp")) {
        const std::string temp = Setting(kWeatherIni, kWeatherSection, "Temp");
        // The temperature picture is named by the percent-encoded reading: "72" gives
        // Temperatures/72.gif and "-5" gives Temperatures/%2D5.gif.
        cells.push_back("<td nowrap><img src=\"/images/Temperatures/" + HtmlEscape(UrlPart(temp)) +
                        ".gif\" alt=\"\"> " + HtmlEscape(temp) + "&deg;F</td>");
    }
    // security arrives upper-cased, so only the exact words ENHANCED and BASIC show the user's
    // name.
    if (show("logoShowUsername") && (security == "ENHANCED" || security == "BASIC"))
        cells.push_back("<td nowrap><b>User:</b> " + HtmlEscape(UserName) + "</td>");
    const std::string target = Setting(kIncludesIni, kHeaderSection, "logoImageLink");
    const std::string picture =
        std::string("<img src=\"") + kLogo + "\" width=\"133\" height=\"25\" alt=\"ZonvelNet\" border=\"0\">";
    // logoImageLink "none", in any case, shows the logo without a link. An empty setting links to
    // /status, and any other value is used as the address.
    if (IEquals(target, "NONE")) {
        cells.push_back("<td align=\"right\">" + picture + "</td>");
    } else {
        cells.push_back("<td align=\"right\"><a href=\"" + HtmlEscape(target.empty() ? "/status" : target) +
                        "\">" + picture + "</a></td>");
    }
    std::string bar = "<table width=\"100%\" summary=\"Logo Bar\" cellspacing=\"0\"><tr class=\"logobar\">";
    for (const std::string& c : cells) bar += c;
    bar += "</tr>";
    // The title row shows only when hideTitle is exactly "0" and the title is not "n/a". It spans
    // every cell; the logo cell is always present, so the span is at least 1.
    if (hideTitle == "0" && title != "n/a")
        bar += "<tr><td class=\"pagetitle\" colspan=\"" + std::to_string(cells.size()) + "\">" + title +
               "</td></tr>";
    return bar + "</table>";
}

std::string PageFramework::CustomHeader(std::string_view parameters) {
    // Pieces are handed over in order, so the third piece is the background colour.
    return CustomHeader(Split(parameters, ",,"));
}

std::string PageFramework::CustomHeader(std::vector<std::string> p) {
    // Missing parameters become empty and any beyond twelve are dropped. An empty parameter means
    // the matching setting or default is used.
    p.resize(12);
    std::string out;
    try {
        auto include = [this](const char* key) { return Setting(kIncludesIni, kHeaderSection, key); };
        // SettingOrWrite stores the default in includes.ini when the key is missing, so later
        // requests read the same value from the file.
        std::string title =
            p[0].empty() ? SettingOrWrite(kIncludesIni, kHeaderSection, "strPageTitle", "n/a") : p[0];
        const std::string& bodyAttributes = p[1];
        const std::string& background = p[2];
        const std::string& picture = p[3];
        std::string sheet = p[4].empty() ? std::string(kAppName) + "/styleNoBody.css" : p[4];
        const std::string links =
            p[5].empty() ? SettingOrWrite(kIncludesIni, kHeaderSection, "strShowLinks", "OldStyle") : p[5];
        const std::string refresh = p[6].empty() ? include("strRefresh") : p[6];
        const std::string extraHead = p[7].empty() ? include("strHeader") : p[7];
        const std::string logo =
            UCase(p[8].empty() ? SettingOrWrite(kIncludesIni, kHeaderSection, "strLogoYN", "Yes") : p[8]);
        // The header's security mode: the argument, else the web setting, else the pages' own setting.
        std::string security = p[9].empty() ? settings.usesecurity : p[9];
        if (security.empty()) security = SettingOrWrite(kIncludesIni, kHeaderSection, "UseSecurity", "None");
        std::string hideTitle = p[10].empty() ? include("HideTitle") : p[10];
        if (hideTitle.empty()) hideTitle = "0";
        const std::string& scroll = p[11];
        // The lower-cased page name is what LinkRow passes on to the menus lookup and the security
        // check.
        const std::string page = request_ ? LCase(request_->page()) : std::string();

        // 1-3: head, title, style sheet, caching and refresh, extra head text.
        if (picture.empty()) out += "<html><head>";
        // Markup is stripped for the window title and any "<" left is escaped. The site name from
        // settings.ini follows after " - ".
        std::string shownTitle = ReplaceAll(StripHTML(title), "<", "&lt;");
        const std::string site = Setting(kSettingsIni, kWebSettingsSection, "gWebPageTitle");
        out += "<title>" + shownTitle + " - " + HtmlEscape(site) + "</title>";
        std::string href = "/" + sheet;
        // Touch screens use the sheet path as given. Other browsers get it under the application
        // folder unless it already starts there, in any case: "custom.css" becomes
        // "/xaptvxZonvelNet/custom.css".
        if (!IsTouchScreen && !IStartsWith(sheet, std::string(kAppName) + "/"))
            href = "/" + std::string(kAppName) + "/" + sheet;
        out += "<link rel=\"stylesheet\" type=\"text/css\" href=\"" + HtmlEscape(href) + "\">";
        out += "<meta http-equiv=\"EXPIRES\" content=\"0\"><meta http-equiv=\"Pragma\" content=\"no-cache\">";
        const std::string autoRefresh = Setting(kSettingsIni, kWebSettingsSection, "auto_refresh");
        // Both comparisons are on text, not numbers. A refresh of "1" uses auto_refresh when that
        // sorts after "0" (e.g. "30"). Other numeric values sorting after "1", such as "10" or
        // "2", are used directly. An empty auto_refresh or a refresh of "05" adds no refresh.
        if (refresh == "1" && autoRefresh > "0") {
            out += "<meta http-equiv=\"refresh\" content=\"" + HtmlEscape(autoRefresh) + "\">";
        } else if (IsNumericText(refresh) && refresh > "1") {
            out += "<meta http-equiv=\"refresh\" content=\"" + HtmlEscape(refresh) + "\">";
        }
        // The values "No_Logo" and "no", in any case, mean no extra head text.
        if (!extraHead.empty() && !IEquals(extraHead, "No_Logo") && !IEquals(extraHead, "no"))
            out += extraHead;

        // 4-5: meta fragment, slide-in menu.
        std::string meta =
            IsTouchScreen ? ReadPageFile("\\html\\meta_touchscreen.htm") : std::string(kNoFile);
        if (meta == kNoFile) meta = ReadPageFile("\\html\\meta.htm");
        if (meta != kNoFile) out += meta;
        // The slide-in menu needs the web setting YES and a non-touch browser. The logo modes
        // NO_LOGO_SLIDE and NO_SLIDE turn it off.
        if (IEquals(settings.useslideinmenu, "YES") && !IsTouchScreen && logo != "NO_LOGO_SLIDE" &&
            logo != "NO_SLIDE")
            out += SlideInMenu();
        out += "</head>\r\n";

        // 6: body tag.
        const bool hasPicture = !picture.empty() && picture != "x";
        const std::string onload = Setting(kSettingsIni, kWebSettingsSection, "BODY_OnLoad");
        // BODY_OnLoad is used only when no body attributes, colour or picture were given. Touch
        // screens get the colour and picture as old body attributes, and other browsers as an
        // inline style.
        if (!bodyAttributes.empty() || !background.empty() || hasPicture) {
            out += "<body " + bodyAttributes;
            if (IsTouchScreen) {
                if (!background.empty()) out += " bgcolor=\"" + HtmlEscape(background) + "\"";
                if (hasPicture) out += " background=\"" + HtmlEscape(picture) + "\"";
            } else if (!background.empty() || hasPicture) {
                out += " style=\"";
                if (!background.empty()) out += " background-color: " + HtmlEscape(background) + ";";
                if (hasPicture) out += " background-image: url(" + HtmlEscape(picture) + ");";
                out += "\"";
            }
            out += ">";
        } else if (!onload.empty()) {
            out += "<body onload=\"" + HtmlEscape(onload) + "\" >";
        } else {
            out += "<body>";
        }

        // 7-8: skip link, head fragment.
        if (LookUp(std::string("\\html\\") + kAppName + "\\images\\blank.gif").found)
            out +=
                "<a href=\"#pagecontent\"><img src=\"/images/cancel.gif\" width=\"1\" height=\"1\" "
                "border=\"0\" "
                "alt=\"Jump to page content.\">Jump to page content.</a>";
        std::string head =
            IsTouchScreen ? ReadPageFile("\\html\\head_touchscreen.htm") : std::string(kNoFile);
        if (head == kNoFile) head = ReadPageFile("\\html\\head.htm");
        if (head != kNoFile) out += head;

        // 9-12: link row above, logo bar or title, scrolling line, link row below.
        const bool linksAbove =
            SettingOrWrite(kIncludesIni, kHeaderSection, "linkslocation", "1") == "1" && IsTouchScreen;
        if (linksAbove) out += LinkRow(links, page);
        if (!IsTouchScreen) {
            // NO_SLIDE still shows the logo bar; only NO_LOGO and NO_LOGO_SLIDE hide it. Touch
            // screens get a centred bold title instead, unless the title is "n/a".
            if (logo != "NO_LOGO" && logo != "NO_LOGO_SLIDE")
                out += LogoBar(title, hideTitle, UCase(security));
        } else if (title != "n/a") {
            out += "<center><b>" + title + "</b></center>";
        }
        // The scroller needs usePageScroll switched on and a scroll argument other than "None". An
        // empty argument means the weather lines.
        if (IsSet(include("usePageScroll")) && !IEquals(scroll, "None"))
            out += PageScroll(scroll.empty() ? "Default" : scroll);
        if (!linksAbove) out += LinkRow(links, page);

        // 13-14: the site's link fragment pointed at this server, then the content anchor.
        const std::string siteLinks = ReadPageFile("\\html\\Links.htm");
        // RequestHost's return value is dropped; the rewrite below reads CurrentHost and
        // ServerPort.
        RequestHost();
        if (siteLinks != kNoFile)
            out += ReplaceAll(siteLinks, "=\"/",
                              "=\"http://" + HtmlEscape(CurrentHost) + ":" + HtmlEscape(ServerPort) + "/");
        // This anchor is the target of the "Jump to page content" link written after the body tag.
        out += "<a name=\"pagecontent\"></a>";
    } catch (const std::exception& e) {
        // An exception is logged and the header built up to that point is returned.
        log_.Trapped("CustomHeader", e.what());
    }
    return out;
}

}  // namespace zn
