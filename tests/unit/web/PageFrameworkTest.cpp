// The page framework: touch screens, the three security modes with their refusals, the link files, the
// cells, the header's fallbacks, and what outside text may not do to a page or a query.
#include <gtest/gtest.h>

#include <QByteArray>
#include <limits>

#include "PageFixture.h"
#include "base/Text.h"
#include "web/Html.h"

namespace zn {
namespace {

using test::PageFixture;

std::string Basic(const std::string& credentials) {
    return "Authorization: Basic " + QByteArray::fromStdString(credentials).toBase64().toStdString() + "\r\n";
}

TEST_F(PageFixture, TouchScreensByAddressListOrAgent) {
    struct Case {
        const char* list;
        const char* address;
        const char* agent;
        bool touch;
    } cases[] = {
        {"192.168.1.20,192.168.1.21", "192.168.1.21", "Mozilla/5.0", true},
        {"192.168.1.20,192.168.1.21", "192.168.1.2", "Mozilla/5.0", false},
        {"192.168.1.20,192.168.1.21", "192.168.1.210", "Mozilla/5.0", false},
        {"", "", "Mozilla/5.0", false},
        {"", "10.0.0.5", "Mozilla/4.0 (compatible; audrey)", true},
        {"", "10.0.0.5", "QNX Photon", true},
        {"", "10.0.0.5", "", false},
    };
    // Two row styles, so the one chosen shows whether the request was taken for a touch screen.
    Set("rowstyle", "desk");
    Set("audreyrowstyle", "touch");
    for (const Case& c : cases) {
        Set("touchscreenips", c.list);
        Make("GET /status HTTP/1.1", std::string("User-Agent: ") + c.agent + "\r\n", "", c.address);
        frame.ReadWebSettings();
        EXPECT_EQ(frame.DetectBrowser(), c.touch) << c.address << " " << c.agent;
        // ReadWebSettings runs first; DetectBrowser then puts the audreyrowstyle value into
        // rowstyle for a touch screen.
        EXPECT_EQ(frame.settings.rowstyle, c.touch ? "touch" : "desk") << c.address << " " << c.agent;
    }
}

TEST_F(PageFixture, NoneAndUnknownSecurityModes) {
    struct Case {
        const char* mode;
        const char* user;
        int level;
    } cases[] = {{"NONE", "NO SECURITY", 10}, {"none", "NO SECURITY", 10}, {"", "", 0}, {"other", "", 0}};
    // NONE in any case gives level 10 under the name NO SECURITY; an empty or unknown mode gives
    // no name and level 0. In all four, MayView lets /status through.
    for (const Case& c : cases) {
        Set("usesecurity", c.mode);
        Identify("10.0.0.9");
        EXPECT_EQ(frame.UserName, c.user) << c.mode;
        EXPECT_EQ(frame.SecureLevel, c.level) << c.mode;
        EXPECT_TRUE(frame.MayView("/status")) << c.mode;
    }
}

TEST_F(PageFixture, BasicSecurityChecksTheHeaderAgainstStoredHashes) {
    Set("usesecurity", "BASIC");
    // SetUser returns an empty string on success; the stored levels are 10, 4 and 10.
    ASSERT_EQ(frame.Users().SetUser("anna", "rain-or-shine", 10), "");
    ASSERT_EQ(frame.Users().SetUser("tom", "hose", 4), "");
    ASSERT_EQ(frame.Users().SetUser("sunset", "dusk", 10), "");
    struct Case {
        std::string header;
        const char* user;
        int level;
        bool mayView;
    } cases[] = {
        {"", "GUEST", 0, false},
        {Basic("anna:rain-or-shine"), "ANNA", 10, true},
        {Basic("ANNA:rain-or-shine"), "ANNA", 10, true},
        {Basic("anna:wrong"), "GUEST", 0, false},
        {Basic("tom:hose"), "TOM", 4, false},
        {Basic("sunset:dusk"), "LOCAL", 10, true},
        {Basic("nobody:x"), "GUEST", 0, false},
        {"Authorization: Basic !!!notbase64\r\n", "GUEST", 0, false},
        {"Authorization: Bearer abc\r\n", "GUEST", 0, false},
    };
    // Names are matched without regard to case and shown upper-cased. A wrong password, an unknown
    // name, bad Base64 or another scheme such as Bearer leave the client GUEST at level 0. TOM's
    // level 4 is below what /status needs, and the user stored as sunset is shown as LOCAL at
    // level 10.
    for (const Case& c : cases) {
        Identify("10.0.0.9", c.header);
        EXPECT_EQ(frame.UserName, c.user) << c.header;
        EXPECT_EQ(frame.SecureLevel, c.level) << c.header;
        EXPECT_EQ(frame.MayView("/status"), c.mayView) << c.header;
    }
}

TEST_F(PageFixture, RefusalsAskGuestsToLogInAndTellUsersNo) {
    Set("usesecurity", "BASIC");
    ASSERT_EQ(frame.Users().SetUser("tom", "hose", 4), "");
    Identify("10.0.0.9");
    // A guest, with no credentials, is asked to log in: 401 with a Basic challenge, a short HTML
    // body, and a log line naming the address and the page without its slash.
    frame.RefuseAccess();
    EXPECT_TRUE(frame.Refused());
    EXPECT_EQ(
        Sent().rfind("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"xaptvxZonvelNet\"\r\n", 0),
        0u)
        << Sent();
    EXPECT_NE(Sent().find("<HTML>Unauthorized Access<HTML>"), std::string::npos);
    EXPECT_TRUE(server.Logged("Anonymous Guest at 10.0.0.9 attempted to access status at "));

    // A fresh connection, so Sent shows only the next answer.
    Connect();
    Identify("10.0.0.9", Basic("tom:hose"));
    frame.RefuseAccess();
    // A known user whose level is too low gets 403 instead, and the log names the user.
    EXPECT_EQ(Sent().rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << Sent();
    EXPECT_TRUE(server.Logged("TOM at 10.0.0.9 attempted to access status at "));

    // The refusal page itself is never refused.
    Connect();
    // The refusal page is exempt: nothing is sent and Refused stays false.
    Make("GET /unauthorized.asp HTTP/1.1");
    frame.RefuseAccess();
    EXPECT_FALSE(frame.Refused());
    EXPECT_EQ(Sent(), "");
}

// A flood of wrong passwords from one address: a few are checked and logged, then the address is locked out
// with one log line; its refusals during the lock-out cost no hash and no line. Other addresses log in.
TEST_F(PageFixture, LockedOutLoginsAreRefusedUncheckedWithOneLineAnEpisode) {
    Set("usesecurity", "BASIC");
    ASSERT_EQ(frame.Users().SetUser("anna", "pw", 10), "");
    auto t = WebUsers::Clock::time_point{} + std::chrono::hours(1);
    // The login clock is replaced by t, so the test moves time itself; t starts one hour after the
    // clock's epoch.
    frame.LoginClock = [&t] { return t; };
    // Failures per episode come from the throttle's own limits; the expected line below reads them
    // as 5 within 60 s and a 60 s lock-out.
    const int failures = frame.Users().ThrottleLimits().failures;
    const char* episode =
        "Basic logins from 10.0.0.9 are refused unchecked for 60 s after 5 failed logins within 60 s. ";
    // Each attempt is one request on a new connection; the refusal is sent only when the page may
    // not be viewed, so an empty result means the client was served.
    auto attempt = [&](const std::string& credentials, const std::string& address) {
        Connect();
        Identify(address, Basic(credentials));
        if (!frame.MayView("/status")) frame.RefuseAccess();
        return Sent();
    };
    // Forty wrong passwords: every one is answered 401, but only those before the lock-out are
    // hashed and logged, and the lock-out itself logs one line.
    for (int i = 0; i < 40; ++i) {
        const std::string sent = attempt("anna:guess" + std::to_string(i), "10.0.0.9");
        EXPECT_EQ(sent.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << i << sent;
    }
    EXPECT_EQ(server.LoggedTimes(episode), 1);
    // One guest line per checked failure; the refusals during the lock-out add none.
    EXPECT_EQ(server.LoggedTimes("Anonymous Guest at 10.0.0.9 attempted to access status"), failures);
    const std::size_t hashes = frame.Users().HashesComputed();
    EXPECT_EQ(hashes, static_cast<std::size_t>(failures))
        << "only the failures before the lock-out were hashed";

    // During the lock-out the right password is refused unchecked too.
    EXPECT_EQ(attempt("anna:pw", "10.0.0.9").rfind("HTTP/1.1 401 ", 0), 0u)
        << "the right password is refused too";
    EXPECT_EQ(frame.UserName, "GUEST");
    // Another address is checked normally: one more hash, and the user becomes ANNA.
    EXPECT_EQ(attempt("anna:pw", "10.0.0.8"), "") << "another address is served";
    EXPECT_EQ(frame.UserName, "ANNA");
    EXPECT_EQ(frame.Users().HashesComputed(), hashes + 1);

    // Moving time on by the lock-out's length ends it.
    t += frame.Users().ThrottleLimits().lockOut;
    EXPECT_EQ(attempt("anna:pw", "10.0.0.9"), "") << "served after the lock-out";
    // failures + 3 wrong tries reach the threshold again and start a second episode.
    for (int i = 0; i < failures + 3; ++i) attempt("anna:again" + std::to_string(i), "10.0.0.9");
    EXPECT_EQ(server.LoggedTimes(episode), 2) << "the next episode has its own line";
}

TEST_F(PageFixture, EnhancedSecurityFindsTheUserByAddressWithBoundParameters) {
    MakeDatabase(
        {"INSERT INTO MenuUsers (UserID, SecureLevel, SecID) VALUES ('Admin', 10, '10.0.0.1'), "
         "('Kid', 3, '10.0.0.2')",
         "INSERT INTO Menus (MenuID, LevelID, ParentID, MenuItem, MenuURL, SecureLevel, SortOrder) VALUES "
         "(1, 1, 0, 'Status', '/status', 5, 1), (2, 1, 0, 'Help', '/help', 1, 2)"});
    // ENHANCED finds the user by client address in MenuUsers.SecID.
    Set("usesecurity", "ENHANCED");
    struct Case {
        const char* address;
        const char* user;
        int level;
        bool mayView;
    } cases[] = {
        {"10.0.0.1", "Admin", 10, true},
        {"10.0.0.2", "Kid", 3, false},
        {"10.0.0.3", "None", 0, false},
        // A level never carries over from the previous client.
        {"10.0.0.1", "Admin", 10, true},
        {"10.0.0.3' OR '1'='1", "None", 0, false},
        {"' OR SecID <> '", "None", 0, false},
    };
    // An unknown address becomes None at level 0, and the two addresses with quotes are read as
    // plain text and match no row.
    for (const Case& c : cases) {
        Identify(c.address);
        EXPECT_EQ(frame.UserName, c.user) << c.address;
        EXPECT_EQ(frame.SecureLevel, c.level) << c.address;
        EXPECT_EQ(frame.MayView("/status"), c.mayView) << c.address;
    }
    const std::string db = (dir.path() / "Config" / "menus.db").string();
    // A found user gets LastSessTime written; no Dummy row appears, and the row count staying 2
    // shows no user was added.
    EXPECT_FALSE(Query(db, "SELECT LastSessTime FROM MenuUsers WHERE UserID = 'Admin'").empty());
    EXPECT_TRUE(Query(db, "SELECT LastSessTime FROM MenuUsers WHERE UserID = 'Dummy'").empty());
    // A page name is matched as written: LIKE's wildcards in it match only themselves.
    EXPECT_EQ(frame.RequiredLevel("/help"), 1);
    // Both therefore fall to 10, the level an unlisted page needs.
    EXPECT_EQ(frame.RequiredLevel("%"), 10);
    EXPECT_EQ(frame.RequiredLevel("/stat_s"), 10);
    EXPECT_EQ(frame.RequiredLevel("/unlisted"), 10);
    EXPECT_EQ(Query(db, "SELECT COUNT(*) FROM MenuUsers"), "2");
}

TEST_F(PageFixture, LevelsBeyondAnIntAreHeldAtTheirEndNotWrapped) {
    // SQLite keeps any 64-bit or REAL value in an INTEGER column; read with QVariant::toInt, -4294967286
    // would be level 10 (a full user) and 4294967296 level 0 (a page for everybody).
    MakeDatabase(
        {"INSERT INTO MenuUsers (UserID, SecureLevel, SecID) VALUES ('Low', -4294967286, '10.0.0.1'), "
         "('Below', -1e30, '10.0.0.2'), ('Top', 1e30, '10.0.0.3'), ('Kid', 3, '10.0.0.4')",
         "INSERT INTO Menus (MenuID, LevelID, ParentID, MenuItem, MenuURL, SecureLevel, SortOrder) VALUES "
         "(1, 1, 0, 'Status', '/status', 4294967296, 1), (2, 1, 0, 'Help', '/help', 2.6, 2)"});
    Set("usesecurity", "ENHANCED");
    struct Case {
        const char* address;
        int level;
        bool status;
        bool help;
    } cases[] = {
        {"10.0.0.1", 0, false, false},
        {"10.0.0.2", 0, false, false},
        {"10.0.0.3", 10, false, true},
        {"10.0.0.4", 3, false, true},
    };
    // User levels are held within 0 to 10: both large negatives give 0 and 1e30 gives 10. Page
    // levels are held within int: 4294967296 needs INT_MAX, so no one views /status, and 2.6 is
    // read as 3, which Kid's level 3 meets.
    for (const Case& c : cases) {
        Identify(c.address);
        EXPECT_EQ(frame.SecureLevel, c.level) << c.address;
        EXPECT_EQ(frame.MayView("/status"), c.status) << c.address;
        EXPECT_EQ(frame.MayView("/help"), c.help) << c.address;
    }
    EXPECT_EQ(frame.RequiredLevel("/status"), std::numeric_limits<int>::max());
    EXPECT_EQ(frame.RequiredLevel("/help"), 3);
}

TEST_F(PageFixture, EnhancedWithoutADatabaseKnowsNobody) {
    Set("usesecurity", "ENHANCED");
    // An empty path, NA and a file that does not exist all leave the user unknown and refuse
    // /status.
    for (const char* path : {"", "NA", "Config/missing.db"}) {
        Set("dbpath", path);
        Identify("10.0.0.1");
        // Without a database the name stays empty, not None as for an unknown address.
        EXPECT_EQ(frame.UserName, "") << path;
        EXPECT_FALSE(frame.MayView("/status")) << path;
    }
    // SQLite is not left to create an empty database in place of a missing one.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Config" / "missing.db"));
}

TEST_F(PageFixture, MenuRowFromTheDatabaseWithItsAccessCheck) {
    MakeDatabase(
        {"INSERT INTO MenuUsers (UserID, SecureLevel, SecID) VALUES ('Admin', 10, '10.0.0.1'), "
         "('Kid', 3, '10.0.0.2')",
         "INSERT INTO Menus (MenuID, LevelID, ParentID, MenuItem, MenuURL, SecureLevel, SortOrder) VALUES "
         "(1, 1, 0, 'Status', '/status', 5, 1), (2, 1, 0, 'Help', '/help', 1, 2), "
         "(3, 1, 0, 'Admin <b>only</b>', '/admin', 9, 3), (4, 2, 1, 'Valves', '/status?v', 5, 1)"});
    Set("usesecurity", "ENHANCED");
    // useMenuRow LINK in includes.ini selects the link-row form of MenuRow.
    Set("useMenuRow", "LINK", kHeaderSection, kIncludesIni);
    Identify("10.0.0.1");
    // The current page is marked with *, item text is HTML-escaped while its URL is kept, and the
    // child of Status goes in a second row.
    const std::string row = frame.MenuRow("/status");
    EXPECT_NE(row.find("<p class=\"linkrow\"><a href=\"/status\">*Status</a> | <a href=\"/help\">Help</a> | "
                       "<a href=\"/admin\">Admin &lt;b&gt;only&lt;/b&gt;</a></p><p class=\"linkrow\">"
                       "<a href=\"/status?v\">Valves</a></p>"),
              std::string::npos)
        << row;
    EXPECT_FALSE(frame.Refused());

    // Kid's level 3 leaves out the level 9 item, and MenuRow itself refuses the page: /status
    // needs 5, so a 403 goes out.
    Identify("10.0.0.2");
    const std::string kidRow = frame.MenuRow("/status");
    EXPECT_EQ(kidRow.find("/admin"), std::string::npos) << kidRow;
    EXPECT_TRUE(frame.Refused());
    EXPECT_EQ(Sent().rfind("HTTP/1.1 403 Forbidden", 0), 0u);
}

TEST_F(PageFixture, TheLinkRowMarksTheItemsOfThePagesBranch) {
    MakeDatabase(
        {"INSERT INTO MenuUsers (UserID, SecureLevel, SecID) VALUES ('Admin', 10, '10.0.0.1')",
         "INSERT INTO Menus (MenuID, LevelID, ParentID, MenuItem, MenuURL, SecureLevel, SortOrder) VALUES "
         "(1, 1, 0, 'Status', '/status', 5, 1), (2, 1, 0, 'Help', '/help', 1, 2), "
         "(4, 2, 1, 'Valves', '/valves', 5, 1), (5, 2, 1, 'Timers', '/timers', 5, 2), "
         "(6, 3, 4, 'Zone', '/zone', 5, 1), (7, 3, 4, 'Hours', '/hours', 5, 2), "
         "(8, 2, 2, 'Manual', '/manual', 1, 1), "
         // Two rows that name each other as parent.
         "(9, 3, 10, 'Loop', '/loop', 1, 1), (10, 2, 9, 'Back', '/back', 1, 1)"});
    Set("usesecurity", "ENHANCED");
    Set("useMenuRow", "LINK", kHeaderSection, kIncludesIni);
    const std::string top =
        "<p class=\"linkrow\"><a href=\"/status\">*Status</a> | <a href=\"/help\">Help</a></p>";
    const std::string level2 =
        "<p class=\"linkrow\"><a href=\"/valves\">Valves</a> | <a href=\"/timers\">Timers</a></p>";
    struct Case {
        const char* page;
        std::string row;
    } cases[] = {
        // A top page: the top row, then the row below it.
        {"/status", top + level2},
        // A page of the second level: its top item is marked too.
        {"/timers", top + ReplaceAll(level2, ">Timers<", ">*Timers<")},
        // Three levels deep: every row of the branch, each with its item marked.
        {"/hours", top + ReplaceAll(level2, ">Valves<", ">*Valves<") +
                       "<p class=\"linkrow\"><a href=\"/zone\">Zone</a> | <a href=\"/hours\">*Hours</a></p>"},
        {"/manual",
         "<p class=\"linkrow\"><a href=\"/status\">Status</a> | <a href=\"/help\">*Help</a></p>"
         "<p class=\"linkrow\"><a href=\"/manual\">*Manual</a></p>"},
        // A page the menus do not list marks nothing.
        {"/other", "<p class=\"linkrow\"><a href=\"/status\">Status</a> | <a href=\"/help\">Help</a></p>"},
        // A parent chain that loops ends where it meets itself.
        {"/loop",
         "<p class=\"linkrow\"><a href=\"/status\">Status</a> | <a href=\"/help\">Help</a></p>"
         "<p class=\"linkrow\"><a href=\"/loop\">*Loop</a></p>"},
    };
    // Each page gets the top row, then one row per level down the branch leading to it, with the
    // page and its ancestors marked. /manual's parent is Help, so Help is marked. From /loop the
    // parent chain meets itself, so only its own row follows the top row.
    for (const Case& c : cases) {
        Make(std::string("GET ") + c.page + " HTTP/1.1", "", "", "10.0.0.1");
        frame.ReadWebSettings();
        frame.UserSecurity();
        frame.DetectBrowser();
        EXPECT_EQ(frame.MenuRow(c.page), c.row) << c.page;
    }
}

TEST_F(PageFixture, LinksFileTakesTheHighestLevelFileNotAboveTheUser) {
    // The mode spelled exactly Enhanced, under which the level-numbered link files apply.
    Set("usesecurity", "Enhanced");
    Set("linkfileext", "htm");
    dir.Write("html/links3.htm", "level three");
    dir.Write("html/links7.htm", "level seven");
    dir.Write("html/links.htm", "plain");
    dir.Write("html/links_touchscreen.htm", "plain touch");
    frame.ReadWebSettings();
    struct Case {
        int level;
        bool touch;
        const char* text;
    } cases[] = {{5, false, "level three"},
                 {7, false, "level seven"},
                 {10, false, "level seven"},
                 {2, false, "plain"},
                 {5, true, "plain touch"}};
    // The file with the highest number not above the user's level wins: 5 → links3, 7 and 10 →
    // links7; level 2 has none, so the plain file; a touch screen gets the touch file.
    for (const Case& c : cases) {
        // Level and touch are set directly; LinksFile reads them as they stand.
        frame.SecureLevel = static_cast<std::int16_t>(c.level);
        frame.IsTouchScreen = c.touch;
        EXPECT_EQ(frame.LinksFile(), c.text) << c.level;
    }
    // Written otherwise than "Enhanced", the mode lets every level through; without ENHANCED the plain file.
    Set("usesecurity", "ENHANCED");
    frame.ReadWebSettings();
    frame.SecureLevel = 2;
    frame.IsTouchScreen = false;
    EXPECT_EQ(frame.LinksFile(), "level seven");
    Set("usesecurity", "NONE");
    frame.ReadWebSettings();
    EXPECT_EQ(frame.LinksFile(), "plain");
}

TEST_F(PageFixture, ReadPageFileLimits) {
    dir.Write("html/ok.htm", "<p>ok</p>");
    dir.Write("html/empty.htm", "");
    dir.Write("html/blank.htm", "   ");
    dir.Write("html/big.htm", std::string(32768, 'x'));
    dir.Write("html/edge.htm", std::string(32767, 'x'));
    dir.Write("secret.txt", "outside");
    // Paths use backslashes from the site root and match file names whatever their case.
    EXPECT_EQ(frame.ReadPageFile("\\html\\ok.htm"), "<p>ok</p>");
    EXPECT_EQ(frame.ReadPageFile("\\HTML\\OK.HTM"), "<p>ok</p>");
    // 32767 bytes is the largest size read; 32768 is refused below.
    EXPECT_EQ(frame.ReadPageFile("\\html\\edge.htm").size(), 32767u);
    // Empty or blank files, an oversize file, a path that climbs out of html and a folder all give
    // kNoFile.
    for (const char* missing : {"\\html\\none.htm", "\\html\\empty.htm", "\\html\\blank.htm",
                                "\\html\\big.htm", "\\html\\..\\secret.txt", "\\html"})
        EXPECT_EQ(frame.ReadPageFile(missing), kNoFile) << missing;
}

TEST_F(PageFixture, FormatCellOnDesktopsAndTouchScreens) {
    struct Case {
        bool touch;
        const char* text;
        const char* style;
        const char* span;
        const char* align;
        const char* cell;
    } cases[] = {
        {false, "Valve 1", "TABLEHEADER", "", "",
         "<td  onMouseOver=\"myPopup.startHelp('valve1')\" onMouseOut=\"myPopup.clearHelp()\" "
         "class=\"TABLEHEADER\" "
         ">Valve 1</td>"},
        {false, "Browser Content Display Control", "TABLEHEADER", "3", "Center",
         "<td  onMouseOver=\"myPopup.startHelp('browsercontentd')\" onMouseOut=\"myPopup.clearHelp()\" "
         "class=\"TABLEHEADER\" colspan=\"3\" align=\"Center\" >Browser Content Display Control</td>"},
        {false, "It's a Re-Run", "TABLEHEADER", "", "",
         "<td  onMouseOver=\"myPopup.startHelp('itsarerun')\" onMouseOut=\"myPopup.clearHelp()\" "
         "class=\"TABLEHEADER\" >It's a Re-Run</td>"},
        {false, "<input name='ID'>", "TABLEHEADER", "1", "Center",
         "<td class=\"TABLEHEADER\" colspan=\"1\" align=\"Center\" ><input name='ID'></td>"},
        {false, "x", "TABLEROWEVEN", "1", "Left",
         "<td class=\"TABLEROWEVEN\" colspan=\"1\" align=\"Left\" >x</td>"},
        {true, "Valve 1", "TABLEHEADER", "2", "",
         "<td bgcolor=\"#63639C\" colspan=\"2\" ><font face=\"Verdana, Arial, sans-serif\" size=\"2\" "
         "color=\"#FFFFFF\"><b>Valve 1</b></font></td>"},
        {true, "y", "tablerowodd", "", "Right",
         "<td bgcolor=\"#C0C0C0\" align=\"Right\" ><font face=\"Verdana, Arial, sans-serif\" size=\"2\" "
         "color=\"#000000\">y</font></td>"},
        {true, "kept", "tablecellmisc", "", "", "<td >kept</td>"},
    };
    // On a desktop a TABLEHEADER cell gets a help popup keyed by its text lower-cased with only
    // letters and digits kept, cut to 15 characters: Browser Content Display Control →
    // browsercontentd, It's a Re-Run → itsarerun. Text with a tag, or another style, gets no
    // popup. On a touch screen the style, matched without regard to case, becomes colours and a
    // font; an unknown style gives a bare cell. Empty span and align add no attribute.
    for (const Case& c : cases) {
        frame.IsTouchScreen = c.touch;
        EXPECT_EQ(frame.FormatCell(c.text, c.style, c.span, c.align), c.cell) << c.text;
    }
}

TEST(StripHTML, Cases) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"ZonvelNet Status&nbsp;&nbsp;<small><font size='1'></b> V1.2.3</font></small>",
         "ZonvelNet Status V1.2.3"},
        {"a&NBSP;b&nbspc", "abc"},
        {"<b>bold</b> and <i>it", "bold and it"},
        {"x < y", "x < y"},
        {"<a><b", "<b"},
        {"", ""},
    };
    // Tags and &nbsp; in any case are removed, even without the semicolon; a < with no > after it
    // is kept with what follows it.
    for (const Case& c : cases) EXPECT_EQ(StripHTML(c.in), c.out) << c.in;
}

TEST_F(PageFixture, CustomHeaderFallsBackToIncludesAndWritesTheDefaults) {
    Identify("10.0.0.9");
    // With no parameters: title n/a, the default style sheet under the site path and a logo bar.
    const std::string page = frame.CustomHeader(std::string_view(""));
    EXPECT_EQ(page.rfind("<html><head><title>n/a - </title>", 0), 0u) << page;
    EXPECT_NE(page.find("href=\"/xaptvxZonvelNet/styleNoBody.css\""), std::string::npos) << page;
    EXPECT_NE(page.find("summary=\"Logo Bar\""), std::string::npos);
    EXPECT_EQ(page.find("pagetitle"), std::string::npos) << "title n/a has no title row";
    EXPECT_NE(page.find("<a name=\"pagecontent\"></a>"), std::string::npos);
    // The missing includes.ini keys are written with these defaults.
    for (auto [key, value] : {std::pair{"strPageTitle", "n/a"},
                              {"strShowLinks", "OldStyle"},
                              {"strLogoYN", "Yes"},
                              {"linkslocation", "1"}})
        EXPECT_EQ(ini.GetIniSetting(kHeaderSection, key, "missing", kIncludesIni), value) << key;

    // Given parameters: a background picture parameter leaves the page's own head alone.
    frame.IsTouchScreen = false;
    // The string is split at ",," into the same fields as the vector form: title first, background
    // colour third, style sheet fifth, refresh seventh (5 here). The <title> loses the markup; the
    // title row keeps it.
    const std::string own = frame.CustomHeader("My <b>Page</b>,,,,Navy,,x,,StyleNoBody.css,,NO,,5");
    EXPECT_EQ(own.rfind("<title>My Page - </title><link rel=\"stylesheet\" type=\"text/css\" "
                        "href=\"/xaptvxZonvelNet/StyleNoBody.css\">",
                        0),
              0u)
        << own;
    EXPECT_NE(own.find("<meta http-equiv=\"refresh\" content=\"5\">"), std::string::npos);
    EXPECT_NE(own.find("<body  style=\" background-color: Navy;\">"), std::string::npos) << own;
    EXPECT_NE(own.find("class=\"pagetitle\" colspan=\"1\">My <b>Page</b></td>"), std::string::npos) << own;

    // On a touch screen the style sheet is linked from the root, the colour goes in bgcolor, the
    // logo bar is left out and the title is centred in bold.
    frame.IsTouchScreen = true;
    const std::string touch = frame.CustomHeader("Touch,,,,Navy,,x,,StyleNoBody.css,,NO");
    EXPECT_NE(touch.find("href=\"/StyleNoBody.css\""), std::string::npos) << touch;
    EXPECT_NE(touch.find("<body  bgcolor=\"Navy\">"), std::string::npos) << touch;
    EXPECT_EQ(touch.find("Logo Bar"), std::string::npos);
    EXPECT_NE(touch.find("<center><b>Touch</b></center>"), std::string::npos);

    // ForgetSettings drops the cached settings so the new site name is read.
    Set("gWebPageTitle", "Our Garden", kWebSettingsSection, "settings.ini");
    frame.ForgetSettings();
    EXPECT_EQ(frame.CustomHeader("Status,,,,,,x").rfind("<title>Status - Our Garden</title>", 0), 0u);
}

TEST_F(PageFixture, TheUserNameFollowsTheHeadersSecurityModeWithItsFallbacks) {
    // The mode comes from the header's argument, else usesecurity, else UseSecurity of includes.ini,
    // which is written "None" when the header reaches it and finds it missing.
    constexpr const char* kAbsent = nullptr;
    struct Case {
        const char* argument;
        const char* includes;  // UseSecurity of includes.ini before the header; kAbsent for none
        const char* usesecurity;
        bool shown;
        const char* includesAfter;  // kAbsent: still missing
    } cases[] = {
        {"ENHANCED", kAbsent, "NONE", true, kAbsent},
        {"basic", "None", "", true, "None"},
        {"NONE", kAbsent, "BASIC", false, kAbsent},
        {"other", "Basic", "ENHANCED", false, "Basic"},
        {"", kAbsent, "BASIC", true, kAbsent},
        {"", "Enhanced", "NONE", false, "Enhanced"},
        {"", "Enhanced", "", true, "Enhanced"},
        {"", "basic", "", true, "basic"},
        {"", "None", "", false, "None"},
        {"", kAbsent, "", false, "None"},
    };
    // The header section is cleared each round so no UseSecurity carries over. The user row shows
    // for BASIC or ENHANCED in any case, not for NONE or an unknown mode, and usesecurity NONE
    // outweighs Enhanced in includes.ini.
    for (const Case& c : cases) {
        const std::string label = std::string("argument '") + c.argument + "', includes " +
                                  (c.includes ? c.includes : "absent") + ", usesecurity '" + c.usesecurity +
                                  "'";
        ini.ClearINISection(kHeaderSection, kIncludesIni);
        Set("logoShowUsername", "1", kHeaderSection, kIncludesIni);
        if (c.includes) Set("UseSecurity", c.includes, kHeaderSection, kIncludesIni);
        Set("usesecurity", c.usesecurity);
        Identify("10.0.0.9");
        // The name is set after Identify, so the row shows ANNA whatever the mode found.
        frame.UserName = "ANNA";
        // Twelve fields: the title at 0 and the security mode at 9.
        std::vector<std::string> p(12);
        p[0] = "Valves";
        p[9] = c.argument;
        const std::string page = frame.CustomHeader(p);
        EXPECT_EQ(page.find("<td nowrap><b>User:</b> ANNA</td>") != std::string::npos, c.shown) << label;
        EXPECT_EQ(ini.GetIniSetting(kHeaderSection, "UseSecurity", "(missing)", kIncludesIni),
                  c.includesAfter ? c.includesAfter : "(missing)")
            << label;
    }
}

TEST_F(PageFixture, TheTitleAlwaysEndsWithTheSiteName) {
    struct Case {
        const char* title;
        const char* site;  // gWebPageTitle of settings.ini
        const char* head;
    } cases[] = {
        {"Status", "", "<title>Status - </title>"},
        {"Status", "Our Garden", "<title>Status - Our Garden</title>"},
        {"My <b>Page</b>&nbsp;", "", "<title>My Page - </title>"},
        {"", "Our Garden", "<title>n/a - Our Garden</title>"},
    };
    Identify("10.0.0.9");
    // The site name follows " - " even when empty; markup and &nbsp; leave the title, and an empty
    // title becomes n/a.
    for (const Case& c : cases) {
        Set("gWebPageTitle", c.site, kWebSettingsSection, "settings.ini");
        frame.ForgetSettings();
        const std::string page = frame.CustomHeader(std::string(c.title) + ",,,,,,x,,sheet.css,,NO");
        EXPECT_EQ(
            page.rfind(std::string(c.head) +
                           "<link rel=\"stylesheet\" type=\"text/css\" href=\"/xaptvxZonvelNet/sheet.css\">",
                       0),
            0u)
            << page;
    }
}

TEST_F(PageFixture, RefreshRules) {
    Set("auto_refresh", "30", kWebSettingsSection, "settings.ini");
    struct Case {
        const char* refresh;
        const char* meta;
    } cases[] = {{"1", "30"}, {"2", "2"}, {"10", "10"}, {"05", nullptr}, {"0", nullptr}, {"abc", nullptr}};
    Identify("10.0.0.9");
    // Field 6 is the refresh: 1 takes auto_refresh from settings.ini (30), 2 and 10 are used as
    // given, and 05, 0 or text add no refresh tag.
    for (const Case& c : cases) {
        std::vector<std::string> p(12);
        p[0] = "t";
        p[6] = c.refresh;
        const std::string page = frame.CustomHeader(p);
        const std::size_t at = page.find("http-equiv=\"refresh\"");
        if (c.meta) {
            EXPECT_NE(page.find(std::string("<meta http-equiv=\"refresh\" content=\"") + c.meta + "\">"),
                      std::string::npos)
                << c.refresh;
        } else {
            EXPECT_EQ(at, std::string::npos) << c.refresh;
        }
    }
}

TEST_F(PageFixture, RequestHostFromHostOrReferer) {
    struct Case {
        const char* head;
        const char* host;
    } cases[] = {
        {"Host: garden.local:8016\r\n", "garden.local"},
        {"Host:  plain \r\n", "plain"},
        {"Referer: http://ref.example:8016/status\r\n", "ref.example"},
        {"", "ref.example"},  // neither: the earlier value stays
        {"Host: [::1]:8016\r\n", "[::1]"},
    };
    // The port is cut from Host and spaces trimmed; with no Host the Referer's host is used, with
    // neither the previous request's value stays, and a bracketed IPv6 address keeps its brackets.
    for (const Case& c : cases) {
        Make("GET /status HTTP/1.1", c.head);
        EXPECT_EQ(frame.RequestHost(), c.host) << c.head;
    }
}

TEST_F(PageFixture, OutsideTextIsEscapedInTheHeader) {
    const std::string hostile = "\"><script>alert(1)</script>";
    Set("gWebPageTitle", hostile, kWebSettingsSection, "settings.ini");
    Set("gCustomPageDesc1", hostile, kWebSettingsSection, "settings.ini");
    Set("gCustomPageFile1", "/x\" onclick=\"evil()", kWebSettingsSection, "settings.ini");
    Set("logoShowUsername", "1", kHeaderSection, kIncludesIni);
    Set("strShowLinks", "YES", kHeaderSection, kIncludesIni);
    Set("usesecurity", "BASIC");
    // The Host header, the site title, a custom page link with its description and the user name
    // all carry quotes and tags.
    Identify("10.0.0.9", "Host: evil\"><script>x()</script>\r\n");
    frame.UserName = hostile;
    // Without a link file, the default link row.
    const std::string defaults = frame.CustomHeader(std::string_view("Title"));
    // Without a link file the default row appears, and none of the text leaves its attribute or
    // adds a script.
    EXPECT_NE(defaults.find("<a href=\"/\">Home</a> | <a href=\"/stat\">Status</a>"), std::string::npos);
    EXPECT_EQ(defaults.find("<script>"), std::string::npos) << defaults;
    EXPECT_EQ(defaults.find("onclick=\"evil"), std::string::npos) << defaults;

    // With a link file, its relative link is written out against the request host, escaped, with
    // port 8016.
    dir.Write("html/Links.htm", "<a href=\"/status\">Status</a>");
    const std::string page = frame.CustomHeader(std::string_view("Title"));
    EXPECT_EQ(page.find("<script>"), std::string::npos) << page;
    EXPECT_EQ(page.find("onclick=\"evil"), std::string::npos) << page;
    // The title appears as escaped text.
    EXPECT_NE(page.find("&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"http://evil&quot;&gt;&lt;script&gt;x()&lt;/script&gt;:8016/status\">"),
              std::string::npos)
        << page;
}

TEST_F(PageFixture, ScrollingLineAndSlideInMenuKeepOutsideTextInsideTheirStrings) {
    dir.Write("html/javascript/page_scroll.js", "var wcontent = [];\n(******REPLACE_PAGESCROLL******)");
    dir.Write("html/includes/ssmitems.txt",
              "<script>\n(******REPLACE_SSMPREFS******)(******REPLACE_SSMITEMS******)</script>");
    Identify("10.0.0.1");
    // Each |-separated line becomes one wcontent entry: the text HTML-escaped, then put in a
    // JavaScript string where < and > become \x3C and \x3E and single quotes are escaped.
    const std::string scroll = frame.PageScroll("Rain today|<b>\"wet\"</b>");
    EXPECT_NE(
        scroll.find("wcontent[0]=\"\\x3Cfont class=\\'pagescrolltext\\'\\x3ERain today\\x3C/font\\x3E\";"),
        std::string::npos)
        << scroll;
    EXPECT_NE(
        scroll.find(
            "wcontent[1]=\"\\x3Cfont class=\\'pagescrolltext\\'\\x3E&lt;b&gt;&quot;wet&quot;&lt;/b&gt;"),
        std::string::npos)
        << scroll;

    // "Default" stands for the weather lines; an alert adds the fourth.
    Set("City", "Springfield</script>", kWeatherSection, kWeatherIni);
    Set("Temp", "21", kWeatherSection, kWeatherIni);
    Set("AlertIDs", "7", kWeatherSection, kWeatherIni);
    // ForgetSettings so the weather values set above are read; the city's closing script tag ends
    // up escaped.
    frame.ForgetSettings();
    const std::string weather = frame.PageScroll("Default");
    EXPECT_NE(weather.find("Springfield&lt;/script&gt;: "), std::string::npos) << weather;
    EXPECT_NE(weather.find("wcontent[3]="), std::string::npos);
    // No closing script tag ends a string.
    EXPECT_EQ(weather.find("</script>\""), std::string::npos);

    MakeDatabase(
        {"INSERT INTO MenuUsers (UserID, SecureLevel, SecID) VALUES ('Admin', 10, '10.0.0.1')",
         "INSERT INTO Menus (MenuID, LevelID, ParentID, MenuItem, MenuURL) VALUES (5, 1, 0, 'Rain', '/rain')",
         "INSERT INTO MenuPOP (MenuID, UserID, MenuText, MenuURL, IsActive, SortOrder) VALUES "
         "(5, 'Admin', '', '', 1, 1), (0, 'Admin', 'Out\"</script>', '/x', 1, 2), (0, 'Admin', 'Off', '/y', "
         "0, 3)",
         "INSERT INTO MenuPOPPref (UserID, yoffset, xoffset, menuIsStatic, bartext, menuwidth) VALUES "
         "('Admin', 12, 34, 'no\";alert(1);//', 'Garden', 'x')"});
    Set("usesecurity", "ENHANCED");
    Identify("10.0.0.1");
    // The offsets come from MenuPOPPref, the string preference is JavaScript-escaped, and the
    // width, not a number, becomes 0. The entry with MenuID 5 and empty text takes Rain and /rain
    // from Menus; the MenuID 0 entry uses its own text, escaped.
    const std::string menu = frame.SlideInMenu();
    EXPECT_NE(menu.find("XOffset=34;\r\nYOffset=12;"), std::string::npos) << menu;
    EXPECT_NE(menu.find("menuIsStatic=\"no\\\";alert(1);//\";"), std::string::npos) << menu;
    EXPECT_NE(menu.find("menuWidth=0;"), std::string::npos) << "numbers stay numbers";
    EXPECT_NE(menu.find("ssmItems[0]=[\"Rain\", \"/rain\", \"_top\"]"), std::string::npos) << menu;
    EXPECT_NE(menu.find("ssmItems[1]=[\"Out\\\"\\x3C/script\\x3E\", \"/x\", \"_top\"]"), std::string::npos)
        << menu;
    EXPECT_EQ(menu.find("ssmItems[2]"), std::string::npos) << "inactive entries are left out";

    // Without a row of its own the user gets the standard look.
    Identify("10.0.0.9");
    // The standard offsets are 0 across and 100 down.
    EXPECT_NE(frame.SlideInMenu().find("XOffset=0;\r\nYOffset=100;"), std::string::npos);
}

TEST(Html, EscapingTables) {
    // HtmlEscape turns all five of & < > " ' into entities; JsString adds the quotes,
    // backslash-escapes quotes, backslashes and newlines, and writes < and > as \x3C and \x3E and
    // control bytes as \xNN.
    EXPECT_EQ(HtmlEscape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
    EXPECT_EQ(HtmlEscape("plain"), "plain");
    EXPECT_EQ(JsString("a\"b\\c</script>\n'"), "\"a\\\"b\\\\c\\x3C/script\\x3E\\n\\'\"");
    EXPECT_EQ(JsString(std::string("\x01", 1)), "\"\\x01\"");
}

}  // namespace
}  // namespace zn
