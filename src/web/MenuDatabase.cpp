/*
 * Reads users, menu rows and slide-in menu entries from an SQLite file through Qt SQL, under a
 * connection name of its own. Open must succeed first: while it has not, each query returns
 * nothing, and Branch returns only the page it was given. Each query builds a QSqlQuery on that
 * named connection, runs it through Run with bound values, and turns the columns back into text
 * and numbers with S and I. Errors are logged under the caller's routine name. A missing or
 * unopenable file is logged once per path, however often Open is retried.
 */
#include "web/MenuDatabase.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <atomic>
#include <filesystem>
#include <limits>
#include <system_error>

#include "base/WholeNumber.h"
#include "process/Log.h"

namespace zn {

namespace {

// Each byte becomes the character with the same code, and S turns such characters back into the
// same bytes.
QString Q(const std::string& s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}
std::string S(const QVariant& v) {
    return v.toString().toLatin1().toStdString();
}
// A column as a whole number. SQLite keeps what a row was given (4294967306 or a REAL of 1e30 in an INTEGER
// column), and QVariant::toInt wraps such a value (4294967306 reads as 10, a full user). Held within int
// instead: a level written huge stays the highest, one written far below 0 the lowest.
int I(const QVariant& v) {
    bool ok = false;
    const double d = v.toDouble(&ok);
    // A value that does not read as a number, such as non-numeric text, counts as level 0.
    if (!ok) return 0;
    return ClampedWhole(d, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                        Rounding::HalfAwayFromZero);
}

// LIKE's own wildcards in a page name match only themselves.
std::string LikeLiteral(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // FindPage declares the backslash as LIKE's escape character, so "a_b%.asp" becomes
        // "a\_b\%.asp" and matches only that exact text.
        if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// MenuID last: it tells which items lie on the current page's branch.
constexpr const char* kMenuColumns =
    "M.MenuItem, M.MenuURL, M.ParentID, M.SecureLevel, M.MenuImage, M.MenuID";
// Deeper menus than this are not followed up (a bound for a parent chain that loops).
constexpr std::size_t kMaxMenuDepth = 32;

}  // namespace

MenuDatabase::MenuDatabase(Log& log) : log_(log) {
    // Qt's connection names are global to the process. A counter gives each instance its own name,
    // so two MenuDatabase objects never close each other's connection; the atomic keeps the
    // numbers distinct across threads.
    static std::atomic<int> serial{0};
    connection_ = "zn-menus-" + std::to_string(++serial);
}

MenuDatabase::~MenuDatabase() {
    // An empty path closes and unregisters the connection, and it returns before anything is
    // logged, so the empty routine name is never used.
    Open("", "");
}

bool MenuDatabase::Open(const std::string& file, const char* routine) {
    if (open_ && file == file_) return true;
    // Any earlier connection under this name is closed and unregistered before the new one is
    // added. The handle lives in its own block so that it is gone before removeDatabase runs; Qt
    // expects no handle to a connection to remain when it is removed.
    if (QSqlDatabase::contains(Q(connection_))) {
        {
            QSqlDatabase db = QSqlDatabase::database(Q(connection_), false);
            db.close();
        }
        QSqlDatabase::removeDatabase(Q(connection_));
    }
    open_ = false;
    // The once-only report is re-armed only when the path changes. Retrying the same missing file
    // stays silent, while switching to another path and back logs it again.
    if (file != file_) reported_ = false;
    file_ = file;
    if (file.empty()) return false;
    std::error_code ec;
    // The error_code form never throws; a path that cannot be examined counts as missing.
    if (!std::filesystem::is_regular_file(file, ec)) {
        // SQLite would create an empty database; a missing file means no database.
        if (!reported_) log_.Trapped(routine, "The database " + file + " does not exist");
        reported_ = true;
        return false;
    }
    // If open fails, the connection stays registered, and the next Open call removes it at the
    // top.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), Q(connection_));
    // The file name is converted with the local 8-bit encoding, whereas the query texts and values
    // go through Latin-1.
    db.setDatabaseName(QString::fromLocal8Bit(file.c_str()));
    if (!db.open()) {
        if (!reported_) log_.Trapped(routine, db.lastError().text().toStdString());
        reported_ = true;
        return false;
    }
    open_ = true;
    return true;
}

namespace {

// Prepares and runs a statement with its bound values; false (logged under routine) on any error.
bool Run(QSqlQuery& q, const char* sql, std::initializer_list<QVariant> values, Log& log,
         const char* routine) {
    // The "?" placeholders take the listed values in order. A failed prepare or exec logs the
    // driver's error text, and callers treat that failure the same as finding no rows.
    if (!q.prepare(QString::fromLatin1(sql))) {
        log.Trapped(routine, q.lastError().text().toStdString());
        return false;
    }
    for (const QVariant& v : values) q.addBindValue(v);
    if (!q.exec()) {
        log.Trapped(routine, q.lastError().text().toStdString());
        return false;
    }
    return true;
}

// The columns must arrive in kMenuColumns' order (item, url, parent, level, image, id), because
// that is the order of MenuItem's fields in the aggregate initializer.
std::vector<MenuItem> Items(QSqlQuery& q) {
    std::vector<MenuItem> rows;
    while (q.next())
        rows.push_back(
            {S(q.value(0)), S(q.value(1)), I(q.value(2)), I(q.value(3)), S(q.value(4)), I(q.value(5))});
    return rows;
}

}  // namespace

std::optional<MenuUser> MenuDatabase::FindUser(const std::string& clientAddress, const char* routine) {
    if (!open_) return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(Q(connection_)));
    // Only the first matching row is used. A query error and an unknown address both give nullopt.
    if (!Run(q, "SELECT UserID, SecureLevel, SecID FROM MenuUsers WHERE SecID = ?", {Q(clientAddress)}, log_,
             routine) ||
        !q.next())
        return std::nullopt;
    return MenuUser{S(q.value(0)), I(q.value(1))};
}

void MenuDatabase::TouchSession(const std::string& clientAddress, const char* routine) {
    if (!open_) return;
    const auto now = std::chrono::steady_clock::now();
    if (const auto it = stamped_.find(clientAddress);
        it != stamped_.end() && now - it->second < std::chrono::minutes(1))
        return;
    // The stamp time is recorded before the write, so a write that fails is not retried within the
    // minute. Clearing the whole map at 1000 addresses bounds its size; afterwards, any address
    // may be stamped once more straight away.
    if (stamped_.size() >= 1000) stamped_.clear();
    stamped_[clientAddress] = now;
    QSqlQuery q(QSqlDatabase::database(Q(connection_)));
    Run(q, "UPDATE MenuUsers SET LastSessTime = datetime('now', 'localtime') WHERE SecID = ?",
        {Q(clientAddress)}, log_, routine);
}

std::optional<MenuPage> MenuDatabase::FindPage(const std::string& page, const char* routine) {
    if (!open_) return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(Q(connection_)));
    // A leading "%" turns the match into "ends with". For example, page "status.asp" matches
    // "/html/status.asp" and also "mystatus.asp"; of all matches, the first by SortOrder is taken.
    if (!Run(q,
             "SELECT LevelID, ParentID, MenuID, SecureLevel FROM Menus WHERE MenuURL LIKE ? ESCAPE '\\' "
             "ORDER BY SortOrder",
             {Q("%" + LikeLiteral(page))}, log_, routine) ||
        !q.next())
        return std::nullopt;
    return MenuPage{I(q.value(0)), I(q.value(1)), I(q.value(2)), I(q.value(3))};
}

std::vector<MenuPage> MenuDatabase::Branch(const MenuPage& page, const char* routine) {
    std::vector<MenuPage> branch{page};
    if (!open_) return branch;
    QSqlQuery q(QSqlDatabase::database(Q(connection_)));
    // The walk climbs one parent per step. For example, a page at level 3 with parent 7, where row
    // 7 is level 2 with parent 2 and row 2 is level 1, yields rows 2, 7 and then the page. The
    // walk stops at level 1, at 32 entries, on a parent already in the list, or on a missing
    // parent or an error.
    while (branch.front().levelId > 1 && branch.size() < kMaxMenuDepth) {
        const int parent = branch.front().parentId;
        for (const MenuPage& m : branch)
            if (m.menuId == parent) return branch;
        if (!Run(q, "SELECT LevelID, ParentID, MenuID, SecureLevel FROM Menus WHERE MenuID = ?", {parent},
                 log_, routine) ||
            !q.next())
            break;
        branch.insert(branch.begin(), MenuPage{I(q.value(0)), I(q.value(1)), I(q.value(2)), I(q.value(3))});
    }
    return branch;
}

std::vector<MenuItem> MenuDatabase::TopRow(int secureLevel, const char* routine) {
    if (!open_) return {};
    QSqlQuery q(QSqlDatabase::database(Q(connection_)));
    // These are the same six columns as kMenuColumns without the alias, so Items reads them in the
    // same order.
    if (!Run(q,
             "SELECT MenuItem, MenuURL, ParentID, SecureLevel, MenuImage, MenuID FROM Menus WHERE LevelID = "
             "1 AND "
             "SecureLevel <= ? ORDER BY SortOrder",
             {secureLevel}, log_, routine))
        return {};
    return Items(q);
}

std::vector<MenuItem> MenuDatabase::BranchRow(int parentId, int levelId, int secureLevel,
                                              const char* routine) {
    if (!open_) return {};
    QSqlQuery q(QSqlDatabase::database(Q(connection_)));
    const std::string sql = std::string("SELECT ") + kMenuColumns +
                            " FROM Menus M WHERE M.ParentID = ? AND M.LevelID = ? AND M.SecureLevel <= ? "
                            "ORDER BY M.SortOrder";
    if (!Run(q, sql.c_str(), {parentId, levelId, secureLevel}, log_, routine)) return {};
    return Items(q);
}

std::optional<std::vector<std::string>> MenuDatabase::MenuPreferences(const std::string& userName,
                                                                      const char* routine) {
    if (!open_) return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(Q(connection_)));
    if (!Run(
            q,
            "SELECT yoffset, xoffset, staticyoffset, slidespeed, waittime, menuIsStatic, menuwidth, barlink, "
            "bartext, barwidth, mouseovercolor, mouseoutcolor, targetwindow FROM MenuPOPPref WHERE UserID = "
            "?",
            {Q(userName)}, log_, routine) ||
        !q.next())
        return std::nullopt;
    std::vector<std::string> values;
    // The thirteen columns are read by position, in the SELECT's order.
    for (int i = 0; i < 13; ++i) values.push_back(S(q.value(i)));
    return values;
}

std::vector<PopItem> MenuDatabase::PopItems(const std::string& clientAddress, const char* routine) {
    if (!open_) return {};
    QSqlQuery q(QSqlDatabase::database(Q(connection_)));
    // The subquery picks at most one UserID for the address. The LEFT JOIN keeps entries whose
    // MenuID has no row in Menus; their columns 3 and 4 then come back empty.
    if (!Run(q,
             "SELECT P.MenuID, P.MenuText, P.MenuURL, M.MenuItem, M.MenuURL, P.IsHeader, P.IsActive FROM "
             "MenuPOP P "
             "LEFT JOIN Menus M ON P.MenuID = M.MenuID WHERE P.IsActive = 1 AND P.UserID = "
             "(SELECT UserID FROM MenuUsers WHERE SecID = ? LIMIT 1) ORDER BY P.SortOrder, M.MenuItem",
             {Q(clientAddress)}, log_, routine))
        return {};
    std::vector<PopItem> items;
    while (q.next()) {
        // The entry's own text and address, else those of the menu row it points at.
        std::string text = S(q.value(1));
        if (text.empty()) text = S(q.value(3));
        std::string url = S(q.value(2));
        if (url.empty()) url = S(q.value(4));
        const bool header = I(q.value(5)) != 0;
        // Header entries get no address and no target; every other entry opens in "_top".
        items.push_back({text, header ? std::string() : url, header ? std::string() : std::string("_top")});
    }
    return items;
}

}  // namespace zn
