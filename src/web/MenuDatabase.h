// MenuDatabase: the optional users-and-menus database of the web pages (SQLite through Qt SQL): users by
// client address, menu rows by level, the slide-in menu. Every statement binds its outside values.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zn {

class Log;

struct MenuUser {
    std::string userId;
    int secureLevel = 0;
};

struct MenuPage {
    int levelId = 0;
    int parentId = 0;
    int menuId = 0;
    int secureLevel = 10;
};

struct MenuItem {
    std::string item;
    std::string url;
    int parentId = 0;
    int secureLevel = 0;
    std::string image;
    int menuId = 0;
};

// One slide-in menu entry: its text, address and target.
struct PopItem {
    std::string text;
    std::string url;
    std::string target;
};

class MenuDatabase {
  public:
    explicit MenuDatabase(Log& log);
    ~MenuDatabase();
    MenuDatabase(const MenuDatabase&) = delete;
    MenuDatabase& operator=(const MenuDatabase&) = delete;

    // Opens the database file (already resolved); an empty path closes it. A missing file is not
    // created: the database then counts as absent and the failure is logged once under routine.
    bool Open(const std::string& file, const char* routine);
    bool IsOpen() const { return open_; }

    std::optional<MenuUser> FindUser(const std::string& clientAddress, const char* routine);
    // Stamps LastSessTime of the user at that address with the local date and time, at most once a minute
    // per address (each stamp is a committed write; a page loaded every second must not wait on the disk).
    void TouchSession(const std::string& clientAddress, const char* routine);
    // The first menu row whose address ends with page (by SortOrder); nullopt when the page is not listed.
    std::optional<MenuPage> FindPage(const std::string& page, const char* routine);
    // The page's branch: its ancestors from the top level down, then the page itself. A parent that is
    // missing, or met twice, ends the walk up.
    std::vector<MenuPage> Branch(const MenuPage& page, const char* routine);
    // Level-1 rows the level may see.
    std::vector<MenuItem> TopRow(int secureLevel, const char* routine);
    // Rows below parentId at levelId that the level may see.
    std::vector<MenuItem> BranchRow(int parentId, int levelId, int secureLevel, const char* routine);
    // The slide-in menu's preferences of a user: the thirteen values in the order of their columns.
    std::optional<std::vector<std::string>> MenuPreferences(const std::string& userName, const char* routine);
    std::vector<PopItem> PopItems(const std::string& clientAddress, const char* routine);

  private:
    Log& log_;
    std::string connection_;
    std::string file_;
    bool open_ = false;
    bool reported_ = false;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> stamped_;
};

}  // namespace zn
