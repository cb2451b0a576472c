// PageFramework: the common frame of the built-in pages: web settings, touch-screen detection, who the
// user is and at what security level, the refusal of a page, the page header and the table cells.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/OrderedMap.h"
#include "web/MenuDatabase.h"
#include "web/WebUsers.h"

namespace zn {

class IniCache;
class Log;
class Request;
class Response;

// The settings of section "Settings" of tvxXapZonvelNet.ini that the framework reads.
struct WebSettings {
    std::string dbpath, dbname, dbusername, dbpassword, dbserverip, rowstyle, usesecurity, linkfileext,
        dbtype, hsip, exthsip, footerlinkrule, useslideinmenu, audreyrowstyle, touchscreenips;
    std::vector<std::string> touchScreenList;
};

inline constexpr const char* kWebSettingsSection = "Settings";
inline constexpr const char* kIncludesIni = "includes.ini";
inline constexpr const char* kHeaderSection = "header.asp";
inline constexpr const char* kWeatherIni = "WeatherData.ini";
inline constexpr const char* kWeatherSection = "WeatherCom_CurrentData";
inline constexpr const char* kNoFile = "No File";

// The title text without markup: "&nbsp;" removed, then every "<...>" piece cut out.
std::string StripHTML(std::string_view text);

class PageFramework {
  public:
    PageFramework(IniCache& ini, Log& log, std::string appPath);

    // The request being answered; set by a page entry before anything else.
    void SetCurrent(Request* request, Response* response);

    void ReadWebSettings();
    bool DetectBrowser();
    void UserSecurity();
    // Logs the attempt and answers with the refusal: 401 with a Basic challenge to a visitor without a
    // login under Basic security, 403 otherwise. The page that called must not answer after it.
    // A login refused unchecked during a lock-out is not logged again (UserSecurity logged the lock-out).
    void RefuseAccess();
    std::string CurrentPageName() const;
    std::string RequestHost();
    // path is below the application folder ("\html\meta.htm"); its text, or "No File".
    std::string ReadPageFile(std::string_view path);
    std::string LinksFile();
    std::string DefaultLinks();
    std::string MenuRow(const std::string& page);
    std::string SlideInMenu();
    std::string PageScroll(std::string_view text);
    std::string WeatherScroll();
    // Up to twelve parameters: title, body attributes, background colour, background picture ("x" none),
    // style sheet, link display, refresh, extra head text, logo mode, security mode, hide title, scroll text.
    std::string CustomHeader(std::vector<std::string> parameters);
    // The same with the parameters in one text, separated by ",,".
    std::string CustomHeader(std::string_view parameters);

    // One table cell: text, style, column span, alignment. Appends to out (the pages' hot path).
    void FormatCell(std::string& out, std::string_view text, std::string_view style, std::string_view span,
                    std::string_view align) const;
    std::string FormatCell(std::string_view text, std::string_view style, std::string_view span,
                           std::string_view align) const;

    // Whether the user may see page under ENHANCED or BASIC security: the page's level in the menus
    // database (10 when it is not listed, or without a database) must not be above SecureLevel.
    bool MayView(const std::string& page);
    // The required level MayView compared with.
    int RequiredLevel(const std::string& page);
    // The current request was refused (RefuseAccess ran since SetCurrent).
    bool Refused() const { return refused_; }

    // "ENHANCED", "BASIC", "NONE" or what else usesecurity says, upper-cased.
    std::string SecurityMode() const;

    // A setting of an INI file, double quotes removed; def when it is missing or empty. Each section is
    // fetched once per request (one look at the file instead of one per key).
    std::string Setting(const char* file, const char* section, std::string_view key,
                        std::string_view def = "");
    // Writes a setting, and the request's copy with it.
    void SaveSetting(const char* file, const char* section, std::string_view key, std::string_view value);
    // The next read fetches the sections again (after a form changed the files).
    void ForgetSettings() { sections_.clear(); }

    WebSettings settings;
    bool IsTouchScreen = false;
    std::string UserName;
    std::int16_t SecureLevel = 0;
    std::string CurrentHost;
    // The port links of "Links.htm" are rewritten to.
    std::string ServerPort = "8016";
    // The host object's sunrise and sunset times for the logo bar.
    std::function<std::string()> Sunrise;
    std::function<std::string()> Sunset;
    // The clock of the login lock-outs and remembered logins.
    std::function<WebUsers::Clock::time_point()> LoginClock = [] { return WebUsers::Clock::now(); };

    WebUsers& Users() { return users_; }
    MenuDatabase& Database() { return db_; }
    Request* CurrentRequest() const { return request_; }

  private:
    std::string ClientAddress() const;
    bool HasDatabase();
    // A setting of an INI file; a missing one is written with def and def is returned.
    std::string SettingOrWrite(const char* file, const char* section, const char* key, const char* def);
    OrderedMap<std::string>& Section(const char* file, const char* section);
    // A file below the application folder, looked up once and then only checked for changes: a found
    // file by its own time and size, a missing one by the time of the folder it would be in.
    struct PageFile {
        bool found = false;
        std::filesystem::path path;
        std::filesystem::file_time_type time;
        std::uintmax_t size = 0;
        std::string text;
    };
    const PageFile& LookUp(std::string_view path);
    std::string LinkRow(const std::string& display, const std::string& page);
    // security is the header's security mode, upper-cased: the user's name shows under ENHANCED or BASIC.
    std::string LogoBar(const std::string& title, const std::string& hideTitle, const std::string& security);
    // One row of menu items; a LINK row marks the item that lies on the current page's branch.
    std::string LinkItems(const std::vector<MenuItem>& items, const std::string& form,
                          const std::vector<MenuPage>& branch);

    IniCache& ini_;
    Log& log_;
    std::string appPath_;
    Request* request_ = nullptr;
    Response* response_ = nullptr;
    bool refused_ = false;
    bool loginLockedOut_ = false;  // the request's login was refused unchecked
    std::unordered_map<std::string, OrderedMap<std::string>> sections_;
    std::unordered_map<std::string, PageFile> files_;
    std::string dbPathSetting_ = "\x01";  // the dbpath that dbFile_ was resolved from
    std::string dbFile_;
    WebUsers users_;
    MenuDatabase db_;
};

}  // namespace zn
