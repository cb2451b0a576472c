/*
 * Serves the web pages one request at a time: SetCurrent binds the request and response, and the
 * other methods read the client address, host, page name and browser kind from them. Settings come
 * from ini sections held in a per-request cache; SaveSetting writes to both the file and that
 * cache. UserSecurity sets UserName and SecureLevel from the security mode: by database lookup of
 * the client address, by the Basic Authorization header with login throttling, or fixed. MayView,
 * LinksFile and RefuseAccess then act on that level. Page files are read through a cache checked
 * by modification time and size, and FormatCell and StripHTML produce and reduce markup.
 */
#include "web/PageFramework.h"

#include <QDateTime>
#include <array>
#include <exception>
#include <system_error>

#include "base/DurableFile.h"
#include "base/Text.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "process/DateTexts.h"
#include "process/Log.h"
#include "process/Paths.h"
#include "web/Html.h"
#include "web/Request.h"
#include "web/Response.h"

namespace zn {

namespace {

// The touch-screen form of the five named cell styles.
struct CellStyle {
    const char* name;
    bool bold;
    // This text is written as the font element's size attribute.
    const char* size;
    const char* color;
    const char* background;
};
// TouchStyle looks these up by name, ignoring case. On a touch screen, a style not in this table
// gets neither a class nor colors (see FormatCell).
constexpr std::array<CellStyle, 5> kTouchStyles = {{
    {"TABLECOLUMN", true, "2", "#FFFFFF", "#31639C"},
    {"TABLEHEADER", true, "2", "#FFFFFF", "#63639C"},
    {"TABLEROWODD", false, "2", "#000000", "#C0C0C0"},
    {"TABLEROWEVEN", false, "2", "#000000", "#949494"},
    {"TABLECELLCUSTOM", false, "2", "#FFFFFF", "#000000"},
}};
constexpr const char* kTouchFont = "Verdana, Arial, sans-serif";

const CellStyle* TouchStyle(std::string_view style) {
    for (const CellStyle& s : kTouchStyles)
        if (IEquals(style, s.name)) return &s;
    // A null result means the style is not one of the five, so FormatCell writes it with no touch
    // styling.
    return nullptr;
}

void Attribute(std::string& out, std::string_view name, std::string_view value) {
    // Writes name="value" followed by a space. The value is written as given.
    out.append(name).append("=\"").append(value).append("\" ");
}

// The help key of a header cell: no blanks, quotes or dashes, lower case, at most 15 characters.
std::string HelpKey(std::string_view text) {
    std::string key;
    for (const char c : text) {
        // Blanks, quotes, dashes and backslashes are dropped before the cut. For example,
        // "Device's Name - Long Text" becomes "DevicesNameLongText", is cut to its first 15
        // characters, and yields "devicesnamelong".
        if (c == ' ' || c == '\'' || c == '-' || c == '"' || c == '\\') continue;
        key.push_back(c);
    }
    // Escaping happens after the cut, so the 15-character limit applies to the raw characters, and
    // the escaped key may be longer.
    return HtmlEscape(LCase(key.substr(0, std::min<std::size_t>(key.size(), 15))));
}

// Outside text written to the debug log keeps to one line.
std::string LogText(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return r;
}

}  // namespace

std::string StripHTML(std::string_view text) {
    std::string s(text);
    // "&nbsp;" is removed before "&nbsp", so no ";" is left behind. Matching ignores case, and the
    // entity is removed rather than replaced by a space: "A&nbsp;B&NBSPC" becomes "ABC".
    for (const char* nbsp : {"&nbsp;", "&nbsp"}) {
        std::string out;
        std::size_t start = 0;
        for (std::size_t p = IFind(s, nbsp); p != std::string::npos; p = IFind(s, nbsp, start)) {
            out.append(s, start, p - start);
            start = p + std::string_view(nbsp).size();
        }
        out.append(s, start);
        s = std::move(out);
    }
    // Cut "<...>" pieces from the front; a "<" without a ">" after it ends the work.
    std::string out;
    std::size_t pos = 0;
    // For example, "a<b>c<d" cuts "<b>" and then stops at "<d", which has no ">" after it, giving
    // "ac<d". A ">" with no "<" before it is kept.
    while (true) {
        const std::size_t lt = s.find('<', pos);
        if (lt == std::string::npos) break;
        const std::size_t gt = s.find('>', lt);
        if (gt == std::string::npos) break;
        out.append(s, pos, lt - pos);
        pos = gt + 1;
    }
    out.append(s, pos);
    return out;
}

PageFramework::PageFramework(IniCache& ini, Log& log, std::string appPath)
    : ini_(ini), log_(log), appPath_(std::move(appPath)), users_(ini), db_(log) {}

// This must run before the other methods for each request. Clearing the section cache makes each
// request read the ini files afresh, and clearing refused_ lets RefuseAccess answer once per
// request.
void PageFramework::SetCurrent(Request* request, Response* response) {
    request_ = request;
    response_ = response;
    refused_ = false;
    sections_.clear();
}

std::string PageFramework::ClientAddress() const {
    return request_ ? request_->ServerVariables("REMOTE_ADDR") : std::string();
}

OrderedMap<std::string>& PageFramework::Section(const char* file, const char* section) {
    // The key is lower-cased, so file and section names match regardless of case. The control
    // character between them keeps file "a" with section "bc" apart from file "ab" with section
    // "c".
    const std::string id = LCase(std::string(file) + '\x03' + section);
    if (auto it = sections_.find(id); it != sections_.end()) return it->second;
    OrderedMap<std::string>& values = sections_[id];
    // The section arrives as NUL-separated key=value lines. Lines without "=" are skipped, and
    // double quotes are removed from each value.
    for (const std::string& line : Split(ini_.GetINISection(section, file), std::string(1, '\0'))) {
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) values.Add(line.substr(0, eq), RemoveChar(line.substr(eq + 1), '"'));
    }
    return values;
}

std::string PageFramework::Setting(const char* file, const char* section, std::string_view key,
                                   std::string_view def) {
    const std::string* v = Section(file, section).Find(key);
    // An empty value counts as missing, so a key written with no value still returns def.
    return v && !v->empty() ? *v : std::string(def);
}

void PageFramework::SaveSetting(const char* file, const char* section, std::string_view key,
                                std::string_view value) {
    ini_.SaveIniSetting(section, key, value, file);
    // The cached value has its quotes removed, just as Section does when reading, so a later
    // Setting in the same request returns what a fresh read would.
    Section(file, section).Set(key, RemoveChar(value, '"'));
}

std::string PageFramework::SettingOrWrite(const char* file, const char* section, const char* key,
                                          const char* def) {
    std::string v = Setting(file, section, key);
    if (!v.empty()) return v;
    // A missing or empty key is written with def, so the file holds the default from then on.
    SaveSetting(file, section, key, def);
    return def;
}

void PageFramework::ReadWebSettings() {
    ForgetSettings();
    WebSettings& s = settings;
    auto read = [this](const char* key) { return Setting(kZonvelIni, kWebSettingsSection, key); };
    s.dbpath = read("dbpath");
    s.dbname = read("dbname");
    s.dbusername = read("dbusername");
    s.dbpassword = read("dbpassword");
    s.dbserverip = read("dbserverip");
    s.rowstyle = read("rowstyle");
    s.usesecurity = read("usesecurity");
    s.linkfileext = read("linkfileext");
    s.dbtype = read("dbtype");
    s.hsip = read("hsip");
    s.exthsip = read("exthsip");
    s.footerlinkrule = read("footerlinkrule");
    s.useslideinmenu = read("useslideinmenu");
    s.audreyrowstyle = read("audreyrowstyle");
    s.touchscreenips = read("touchscreenips");
    // The list holds the touch-screen addresses split on commas; DetectBrowser compares each entry
    // with the client address exactly.
    s.touchScreenList = Split(s.touchscreenips, ",");
}

bool PageFramework::DetectBrowser() {
    IsTouchScreen = false;
    const std::string address = ClientAddress();
    bool listed = false;
    if (!settings.touchscreenips.empty())
        for (const std::string& ip : settings.touchScreenList) listed = listed || ip == address;
    const std::string agent = request_ ? request_->ServerVariables("HTTP_USER_AGENT") : std::string();
    // A listed address, or either agent marker (matched ignoring case), counts as a touch screen.
    // The row style is then replaced in settings and stays replaced until ReadWebSettings runs
    // again.
    if (listed || IFind(agent, "Audrey") != std::string::npos || IFind(agent, "QNX") != std::string::npos) {
        IsTouchScreen = true;
        settings.rowstyle = settings.audreyrowstyle;
    }
    return IsTouchScreen;
}

std::string PageFramework::SecurityMode() const {
    // Upper-casing makes "Enhanced", "enhanced" and "ENHANCED" the same mode.
    return UCase(settings.usesecurity);
}

bool PageFramework::HasDatabase() {
    // The path is resolved again only when the dbpath setting has changed. For example,
    // "data\menus.db" becomes "data/menus.db" below the application folder. A path that
    // ResolveBelow rejects leaves the file empty, so Open closes the database and returns false.
    if (settings.dbpath != dbPathSetting_) {
        // Relative paths lie below the application folder; "" and "NA" mean no database.
        dbPathSetting_ = settings.dbpath;
        const std::string path = ReplaceAll(settings.dbpath, "\\", "/");
        dbFile_.clear();
        if (!path.empty() && !IEquals(path, "NA")) {
            if (path[0] == '/') {
                dbFile_ = path;
            } else if (const auto below = ResolveBelow(appPath_, path)) {
                dbFile_ = below->string();
            }
        }
    }
    // This call runs every time; Open returns at once when the same file is already open.
    return db_.Open(dbFile_, "UserSecurity");
}

void PageFramework::UserSecurity() {
    // Every request starts without a user: a level never carries over from the previous client.
    UserName.clear();
    SecureLevel = 0;
    loginLockedOut_ = false;
    const std::string mode = SecurityMode();
    try {
        if (mode == "ENHANCED") {
            // With no database, the user stays nameless at level 0.
            if (!HasDatabase()) return;
            const std::string address = ClientAddress();
            const auto user = db_.FindUser(address, "UserSecurity");
            if (!user) {
                UserName = "None";
                return;
            }
            SecureLevel = static_cast<std::int16_t>(std::clamp(user->secureLevel, 0, 10));
            UserName = user->userId;
            db_.TouchSession(address, "UserSecurity");
        } else if (mode == "BASIC") {
            const std::string header = request_ ? request_->ServerVariables("Authorization") : std::string();
            LoginAnswer answer;
            // With no header, Check is not called: the answer stays default-constructed and no
            // failed login is counted.
            if (!header.empty()) answer = users_.Check(header, ClientAddress(), LoginClock());
            loginLockedOut_ = answer.lockedOut;
            if (answer.lockOutBegan) {
                // One line for the whole lock-out: the refusals during it are not logged one by one.
                const LoginThrottle::Limits& limits = users_.ThrottleLimits();
                const auto seconds = [](LoginThrottle::Clock::duration d) {
                    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count());
                };
                const std::string from = LogText(WebUsers::ThrottleKey(ClientAddress()));
                log_.WriteDebugLog("Unauthorized",
                                   "Basic logins from " + from + " are refused unchecked for " +
                                       seconds(limits.lockOut) + " s after " +
                                       std::to_string(limits.failures) + " failed logins within " +
                                       seconds(limits.window) + " s. ");
            }
            const auto& user = answer.user;
            if (!user) {
                UserName = "GUEST";
                return;
            }
            const std::string name = UCase(user->name);
            SecureLevel = static_cast<std::int16_t>(user->level);
            // A name ending in "SET" after upper-casing is shown as "LOCAL"; for example,
            // "homeset" becomes "HOMESET" and then "LOCAL".
            UserName = name.size() >= 3 && name.compare(name.size() - 3, 3, "SET") == 0 ? "LOCAL" : name;
        } else if (mode == "NONE") {
            // Any mode other than the three named ones leaves the user nameless at level 0.
            SecureLevel = 10;
            UserName = "NO SECURITY";
        }
    } catch (const std::exception& e) {
        // After an exception, UserName and SecureLevel keep whatever was set before the throw.
        log_.Trapped("UserSecurity", e.what());
    }
}

std::string PageFramework::CurrentPageName() const {
    if (!request_) return {};
    // Either kind of slash separates folders, so "/html/a/b.asp" gives "b.asp".
    const std::string path = ReplaceAll(request_->page(), "/", "\\");
    const std::size_t slash = path.rfind('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void PageFramework::RefuseAccess() {
    const std::string page = CurrentPageName();
    // The unauthorized page itself is never refused, so sending a refused visitor there cannot
    // start a loop.
    if (IEquals(page, "unauthorized.asp")) return;
    const std::string mode = SecurityMode();
    const std::string tail = " at " + ClientAddress() + " attempted to access " + LogText(page) + " at " +
                             FormatGeneralDate(QDateTime::currentDateTime()) + ". ";
    const bool guest = mode == "BASIC" && (UserName == "GUEST" || UserName.empty());
    // A line is logged on each call, even after the response has been sent. A guest whose address
    // is locked out is not logged, so a lock-out does not flood the log. In any mode other than
    // ENHANCED or BASIC, nothing is logged.
    if (mode == "ENHANCED" || (mode == "BASIC" && !guest)) {
        log_.WriteDebugLog("Unauthorized", LogText(UserName) + tail);
    } else if (guest && !loginLockedOut_) {
        log_.WriteDebugLog("Unauthorized", "Anonymous Guest" + tail);
    }
    if (refused_) return;
    refused_ = true;
    if (!response_) return;
    // A visitor without a login is asked for one; a user whose level is too low is told no.
    if (guest) {
        response_->SendTextString("<HTML>Unauthorized Access<HTML>", response_->Index(), "401 Unauthorized",
                                  "WWW-Authenticate: Basic realm=\"xaptvxZonvelNet\"\r\n");
    } else {
        response_->SendTextString("<HTML>Unauthorized Access<HTML>", response_->Index(), "403 Forbidden", "");
    }
}

std::string PageFramework::RequestHost() {
    if (!request_) return CurrentHost;
    std::string value = request_->ServerVariables("Host");
    if (value.empty()) {
        // A Referer is an address: its host lies between "//" and the next "/".
        value = request_->ServerVariables("Referer");
        if (const std::size_t s = value.find("//"); s != std::string::npos) value = value.substr(s + 2);
        value = value.substr(0, value.find('/'));
    }
    value = Trim(value);
    if (value.empty()) return CurrentHost;
    // A bracketed IPv6 host keeps its brackets and loses its port: "[::1]:80" becomes "[::1]".
    if (value[0] == '[') {
        const std::size_t close = value.find(']');
        CurrentHost = close == std::string::npos ? value : value.substr(0, close + 1);
    } else {
        CurrentHost = Trim(value.substr(0, value.find(':')));
    }
    // The host is remembered in CurrentHost, which is returned when a later request yields none.
    return CurrentHost;
}

const PageFramework::PageFile& PageFramework::LookUp(std::string_view path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The cache key is the path exactly as given, so "\html\a.htm" and "/html/a.htm" are cached
    // separately.
    const std::string key(path);
    if (const auto it = files_.find(key); it != files_.end()) {
        const PageFile& f = it->second;
        const fs::file_time_type time = fs::last_write_time(f.path, ec);
        // A cached entry holds while the recorded time is unchanged and, for a found file, its
        // size is too. For a file not found, the recorded time is that of the nearest existing
        // folder.
        const bool same = !ec && time == f.time && (!f.found || fs::file_size(f.path, ec) == f.size);
        if (same && !ec) return f;
    }
    PageFile f;
    f.text = kNoFile;
    const auto file = ResolveBelow(appPath_, ReplaceAll(path, "\\", "/"));
    if (file && fs::is_regular_file(*file, ec)) {
        f.found = true;
        f.path = *file;
        f.time = fs::last_write_time(*file, ec);
        f.size = fs::file_size(*file, ec);
        // An empty file, a file over 32767 bytes (such as one of 40000), a failed read, or text
        // that is all blanks still counts as found but gives kNoFile.
        if (!ec && f.size >= 1 && f.size <= 32767) {
            std::string text;
            if (ReadWholeFile(file->string(), text) && !Trim(text).empty()) f.text = std::move(text);
        }
    } else {
        // Watched by the nearest folder that exists: a file added there changes its time.
        fs::path folder = file ? file->parent_path() : fs::path(appPath_);
        // The loop climbs until it reaches a folder that exists; a path equal to its own parent
        // stops it at the root.
        while (!fs::is_directory(folder, ec) && folder.has_parent_path() && folder != folder.parent_path())
            folder = folder.parent_path();
        f.path = folder;
        f.time = fs::last_write_time(folder, ec);
    }
    return files_[key] = std::move(f);
}

std::string PageFramework::ReadPageFile(std::string_view path) {
    return LookUp(path).text;
}

std::string PageFramework::LinksFile() {
    const std::string suffix = IsTouchScreen ? "_touchscreen" : "";
    if (SecurityMode() == "ENHANCED" && !settings.linkfileext.empty()) {
        if (settings.usesecurity != "Enhanced") SecureLevel = 10;
        // The search goes down from the user's level, and the first file found wins. For example,
        // with usesecurity written as "Enhanced", SecureLevel 4 and extension "asp", it tries
        // "\html\links4.asp" down to "links1.asp", then "\html\links.asp". A touch screen inserts
        // "_touchscreen" before the dot.
        for (int level = 10; level >= 1; --level) {
            if (level > SecureLevel) continue;
            std::string text =
                ReadPageFile("\\html\\links" + std::to_string(level) + suffix + "." + settings.linkfileext);
            if (text != kNoFile) return text;
        }
        return ReadPageFile("\\html\\links" + suffix + "." + settings.linkfileext);
    }
    return ReadPageFile("\\html\\links" + suffix + ".htm");
}

void PageFramework::FormatCell(std::string& out, std::string_view text, std::string_view style,
                               std::string_view span, std::string_view align) const {
    // Touch screens get the named styles as font and background; other browsers the style as a class.
    const CellStyle* touch = IsTouchScreen ? TouchStyle(style) : nullptr;
    out.append("<td ");
    // Header cells explain themselves on hover, unless they hold markup (a wrapped text always does).
    if (!touch && IEquals(style, "TABLEHEADER") && (text.empty() || text[0] != '<')) {
        out.append(" onMouseOver=\"myPopup.startHelp('").append(HelpKey(text)).append("')\"");
        out.append(" onMouseOut=\"myPopup.clearHelp()\" ");
    }
    if (touch) {
        Attribute(out, "bgcolor", touch->background);
    } else if (!IsTouchScreen) {
        // On a touch screen, a style that is not in the table gets no class and no colors.
        Attribute(out, "class", style);
    }
    if (!span.empty()) Attribute(out, "colspan", span);
    if (!align.empty()) Attribute(out, "align", align);
    out.append(">");
    if (touch) {
        out.append("<font face=\"").append(kTouchFont).append("\" size=\"").append(touch->size);
        out.append("\" color=\"").append(touch->color).append("\">");
        if (touch->bold) out.append("<b>");
        out.append(text);
        if (touch->bold) out.append("</b>");
        out.append("</font>");
    } else {
        // The text is written as given. On a desktop, FormatCell(out, "Name", "TABLEROWODD", "",
        // "") appends <td class="TABLEROWODD" >Name</td>.
        out.append(text);
    }
    out.append("</td>");
}

std::string PageFramework::FormatCell(std::string_view text, std::string_view style, std::string_view span,
                                      std::string_view align) const {
    std::string out;
    FormatCell(out, text, style, span, align);
    return out;
}

int PageFramework::RequiredLevel(const std::string& page) {
    // With no database, or a page not listed, the page requires level 10, the highest.
    if (!HasDatabase()) return 10;
    const auto listed = db_.FindPage(page, "MenuRow");
    return listed ? listed->secureLevel : 10;
}

bool PageFramework::MayView(const std::string& page) {
    const std::string mode = SecurityMode();
    // In modes other than ENHANCED and BASIC, every page may be viewed. BASIC mode also takes the
    // page's level from the database when one is set.
    if (mode != "ENHANCED" && mode != "BASIC") return true;
    return RequiredLevel(page) <= SecureLevel;
}

}  // namespace zn
