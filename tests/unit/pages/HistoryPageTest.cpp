// The run history page over a real SQLite file: the day totals of the chart, the CSV file (its fields,
// ranges and refusals), the escaping of outside text, the timeline and table of runs, and the status page's
// security in front of it.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <regex>

#include "history/RunRecorder.h"
#include "history/RunStore.h"
#include "pages/HistoryPage.h"
#include "valves/ValveRegistry.h"
#include "web/PageFixture.h"

namespace zn {
namespace {

// Milliseconds of a local date and time.
std::int64_t At(int y, int mo, int d, int h, int mi, int s = 0) {
    // A QDateTime built from a date and a time with no zone is local time, so the milliseconds
    // depend on the machine's zone, and so do the texts that ExpectedIso builds.
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s)).toMSecsSinceEpoch();
}

// The ISO 8601 text a local time must have, its offset worked out by Qt.
std::string ExpectedIso(std::int64_t ms) {
    // Builds the offset's sign and hh:mm by hand, so Iso is checked against formatting of its own:
    // an offset of 3600 seconds gives +01:00, and -16200 gives -04:30.
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms);
    const int offset = t.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString() + buf;
}

// Counts the occurrences of what in text; because each search starts one byte past the last match,
// overlapping matches are counted too.
int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// A PageFixture with a run store on History.db in the fixture's directory, the two named valves 02
// and 03, empty flow rates, and a HistoryPage whose clock reads the now member.
struct HistoryFixture : test::PageFixture {
    HistoryFixture()
        : registry(ini, server.log), store(server.log), page(frame, store, rates, registry, server.log) {
        EXPECT_TRUE(store.Open((dir.path() / "History.db").string()));
        // Tests move the page's clock by assigning now, because the lambda reads it on every call.
        page.Now = [this] { return now; };
        // Front lawn and Rose bed are the names the CSV and the page show for valves 02 and 03.
        registry.SetIniSectionValue("NET:1:2", "1~02~0~True~False~Lawn~False~~~Front lawn");
        registry.SetIniSectionValue("NET:1:3", "1~03~0~True~False~Roses~False~~~Rose bed");
    }
    // A closed run of minutes length.
    std::int64_t Run(const std::string& valve, std::int64_t start, int minutes,
                     const std::string& by = "page", const std::string& detail = "anna") {
        // The start takes by and detail from the caller, but the end is always recorded with the
        // same pair, which the ended_by and ended_detail columns show later.
        const std::int64_t id = store.Begin(valve, start, by, detail);
        EXPECT_TRUE(store.End(id, start + std::int64_t{minutes} * 60000, "page", "anna"));
        return id;
    }
    // Builds the page's answer to a GET of target without sending it, so status, content type,
    // headers and body can be compared directly.
    HistoryAnswer Get(const std::string& target) {
        return page.Build(Make("GET " + target + " HTTP/1.1", "Host: 127.0.0.1:8016\r\n"));
    }

    // 15:00 local time on 13 December 2026; open runs are measured up to this moment.
    std::int64_t now = At(2026, 12, 13, 15, 0);
    ValveRegistry registry;
    RunStore store;
    FlowRates rates;
    HistoryPage page;
};

// A field is quoted when it holds a comma, a quote, an LF or a CR, and its quotes are doubled; a
// field starting with =, +, -, @ or a tab gets an apostrophe in front; a field that needs both has
// the apostrophe inside the quotes; an = further in is left alone.
TEST(CsvFieldTest, QuotesAndNeutralisesWhatASpreadsheetWouldRead) {
    const struct {
        const char* text;
        const char* field;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rend", "\"cr\rend\""},
        {"=1+2", "'=1+2"},
        {"+49 171", "'+49 171"},
        {"-5", "'-5"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"a=b", "a=b"},
    };
    for (const auto& c : cases) EXPECT_EQ(CsvField(c.text), c.field) << c.text;
}

TEST(LocalTimesTest, IsoTextsCarryTheLocalOffset) {
    LocalTimes times;
    // Instants in winter and summer, in 2000 and at the epoch, so the offset must come from each
    // instant and not from the current time.
    for (const std::int64_t ms : {At(2026, 12, 13, 6, 30), At(2026, 7, 1, 23, 59, 59), At(2000, 1, 1, 0, 0),
                                  At(2026, 3, 29, 12, 0), std::int64_t{0}})
        EXPECT_EQ(times.Iso(ms), ExpectedIso(ms)) << ms;
    // Short drops the seconds and the offset.
    EXPECT_EQ(times.Short(At(2026, 12, 13, 6, 30)), "2026-12-13 06:30");
}

TEST_F(HistoryFixture, DayTotalsCountEachRunToTheDayItStarted) {
    // Four midnights bound three days, the 11th, 12th and 13th, so each list of totals has three
    // entries, and a run that starts at midnight on the 14th lies outside.
    const std::vector<std::int64_t> days = {At(2026, 12, 11, 0, 0), At(2026, 12, 12, 0, 0),
                                            At(2026, 12, 13, 0, 0), At(2026, 12, 14, 0, 0)};
    std::vector<RunRecord> runs;
    auto run = [&runs](const char* valve, std::int64_t start, std::optional<std::int64_t> end,
                       const char* endedBy = "page") {
        RunRecord r;
        r.valve = valve;
        r.startMs = start;
        r.endMs = end;
        r.endedBy = end ? endedBy : "";
        runs.push_back(r);
    };
    run("02", At(2026, 12, 11, 23, 30), At(2026, 12, 12, 0, 30));  // across midnight: 60 min on the 11th
    run("02", At(2026, 12, 12, 6, 0), At(2026, 12, 12, 6, 15));
    run("03", At(2026, 12, 12, 7, 0), At(2026, 12, 12, 7, 10));
    run("03", At(2026, 12, 12, 8, 0), At(2026, 12, 12, 8, 0), "fail");  // a FAIL report counts nothing
    run("02", At(2026, 12, 13, 14, 20), std::nullopt);                  // running: to now, 40 min
    run("02", At(2026, 12, 10, 23, 0), At(2026, 12, 11, 1, 0));         // before the first day
    run("03", At(2026, 12, 14, 0, 0), At(2026, 12, 14, 0, 5));          // after the last day

    // With no rates, the totals are minutes for each valve that has a counted run; 03 has 10
    // minutes on the 12th, and its FAIL run adds 0.
    const auto minutes = DayTotals(runs, days, now, nullptr);
    ASSERT_EQ(minutes.size(), 2u);
    EXPECT_EQ(minutes.at("02"), (std::vector<double>{60, 15, 40}));
    EXPECT_EQ(minutes.at("03"), (std::vector<double>{0, 10, 0}));

    rates.Set("02", 12.5);  // litres a minute; valve 03 has no rate
    // With rates, only valves that have a rate appear, each minute multiplied by the rate: 60 ×
    // 12.5 = 750, 15 × 12.5 = 187.5 and 40 × 12.5 = 500.
    const auto litres = DayTotals(runs, days, now, &rates);
    ASSERT_EQ(litres.size(), 1u);
    EXPECT_EQ(litres.at("02"), (std::vector<double>{750, 187.5, 500}));
}

// The runs cover a run crossing from the 1st into the 2nd, a detail a spreadsheet would treat as a
// formula, a run on the day after the range, a failure whose detail holds a comma, quotes and a
// newline, and a run still open at now.
TEST_F(HistoryFixture, CsvHasAFieldForEachColumnAndTheRangeInclusive) {
    rates.Set("02", 10);
    Run("02", At(2026, 12, 1, 23, 50), 30, "xap", "tvx.sched.pc1");  // into the 2nd: still the 1st's
    Run("03", At(2026, 12, 3, 6, 0), 5, "page", "=cmd|' /C calc'!A0");
    Run("02", At(2026, 12, 4, 0, 0), 5);  // the day after the range
    store.AddFailure("03", At(2026, 12, 2, 8, 0), "script", "Main, \"quoted\"\nnext");
    const std::int64_t open = store.Begin("02", At(2026, 12, 3, 23, 59), "mqtt", "");
    ASSERT_NE(open, 0);
    // Now is ten minutes after the open run's start, so that run counts 600 seconds in the export.
    now = At(2026, 12, 4, 0, 9);

    // The to date is inclusive: the whole of the 3rd is in the range, and the run starting at
    // midnight on the 4th is not.
    const HistoryAnswer a = Get("/history.csv?from=2026-12-01&to=2026-12-03");
    EXPECT_EQ(a.status, "200 OK");
    EXPECT_EQ(a.contentType, "text/csv; charset=utf-8");
    EXPECT_EQ(a.extraHeaders,
              "Content-Disposition: attachment; filename=\"history-2026-12-01-2026-12-03.csv\"\r\n");
    const std::string s1 = ExpectedIso(At(2026, 12, 1, 23, 50));
    const std::string e1 = ExpectedIso(At(2026, 12, 2, 0, 20));
    const std::string f = ExpectedIso(At(2026, 12, 2, 8, 0));
    const std::string s2 = ExpectedIso(At(2026, 12, 3, 6, 0));
    const std::string e2 = ExpectedIso(At(2026, 12, 3, 6, 5));
    const std::string s3 = ExpectedIso(At(2026, 12, 3, 23, 59));
    // Rows come in start order. A failure has equal start and end, 0 seconds and ended_by fail.
    // Litres are seconds / 60 × rate, so 1800 s at 10 l/min gives 300.0, and they stay empty for
    // 03, which has no rate. The open run has no end and no ended fields.
    EXPECT_EQ(a.body,
              "valve,location,start,end,seconds,litres,started_by,started_detail,ended_by,ended_detail\r\n"
              "02,Front lawn," +
                  s1 + "," + e1 +
                  ",1800,300.0,xap,tvx.sched.pc1,page,anna\r\n"
                  "03,Rose bed," +
                  f + "," + f +
                  ",0,,script,\"Main, \"\"quoted\"\"\nnext\",fail,\r\n"
                  "03,Rose bed," +
                  s2 + "," + e2 +
                  ",300,,page,'=cmd|' /C calc'!A0,page,anna\r\n"
                  "02,Front lawn," +
                  s3 + ",,600,100.0,mqtt,,,\r\n");

    // A lower-case valve is accepted; because no run matches it, only the header line is left.
    const HistoryAnswer one = Get("/history.csv?from=2026-12-01&to=2026-12-01&valve=0a");
    EXPECT_EQ(Count(one.body, "\r\n"), 1) << "valve 0A ran nothing" << one.body;
    // Up to the 5th, all three runs of 02 are listed, including the one on the 4th, and the filter
    // leaves out 03.
    const HistoryAnswer lawn = Get("/history.csv?from=2026-12-01&to=2026-12-05&valve=02");
    EXPECT_EQ(Count(lawn.body, "\r\n02,"), 3) << lawn.body;
    EXPECT_EQ(Count(lawn.body, "\r\n03,"), 0) << lawn.body;
}

// Each refusal is a 400 whose plain text names the bad field, or the order or length of the range.
TEST_F(HistoryFixture, CsvRefusesBadDatesRangesAndValvesWithAReason) {
    // A date of 100000 digits must be refused like any other bad date.
    const std::string huge(100000, '9');
    // 29 February 2026 does not exist, and a date must be exactly yyyy-MM-dd after percent
    // decoding, so %00 and a trailing x are refused; a range may cover at most 3660 days counting
    // both ends, and 2016-12-06 to 2026-12-13 is exactly that; an empty valve means every valve.
    const struct {
        std::string query;
        const char* status;
        const char* reason;  // a piece of the plain-text answer
    } cases[] = {
        {"", "400 Bad Request", "from:"},
        {"?from=2026-12-01", "400 Bad Request", "to:"},
        {"?from=2026-13-01&to=2026-12-01", "400 Bad Request", "from:"},
        {"?from=2026-02-29&to=2026-03-01", "400 Bad Request", "from:"},
        {"?from=26-12-01&to=2026-12-01", "400 Bad Request", "from:"},
        {"?from=2026-12-01&to=2026-12-01x", "400 Bad Request", "to:"},
        {"?from=2026-12-0%00&to=2026-12-01", "400 Bad Request", "from:"},
        {"?from=" + huge + "&to=" + huge, "400 Bad Request", "from:"},
        {"?from=2026-12-02&to=2026-12-01", "400 Bad Request", "before"},
        {"?from=2016-12-05&to=2026-12-13", "400 Bad Request", "3660 days"},  // 3661 days
        {"?from=2016-12-06&to=2026-12-13", "200 OK", "valve,location"},      // 3660 days
        {"?from=2026-12-01&to=2026-12-01&valve=ZZ", "400 Bad Request", "valve"},
        {"?from=2026-12-01&to=2026-12-01&valve=%27%3B+DROP+TABLE+runs", "400 Bad Request", "valve"},
        {"?from=2026-12-01&to=2026-12-01&valve=", "200 OK", "valve,location"},
    };
    // Refusals are plain text with no attachment header, while the two accepted queries return the
    // CSV header line.
    for (const auto& c : cases) {
        const HistoryAnswer a = Get("/history.csv" + c.query);
        EXPECT_EQ(a.status, c.status) << c.query.substr(0, 80);
        EXPECT_NE(a.body.find(c.reason), std::string::npos) << c.query.substr(0, 80) << ": " << a.body;
        if (a.status != "200 OK") {
            EXPECT_EQ(a.contentType, "text/plain; charset=utf-8");
            EXPECT_EQ(a.extraHeaders, "");
        }
    }
    // The store still answers after the valve text that looks like SQL was refused, and no query
    // added a run.
    EXPECT_EQ(store.Count(), 0) << "the table is still there";
}

// The valve's names and the run's start detail carry HTML, and none of it may appear unescaped
// anywhere on the page.
TEST_F(HistoryFixture, OutsideTextIsEscapedEverywhere) {
    // The last field, the name the page shows for the valve, holds a script element; another field
    // holds a quote and an img tag.
    registry.SetIniSectionValue(
        "NET:1:4", "1~04~0~True~False~\"><img src=x onerror=alert(2)>~False~~~<script>alert(1)</script>");
    Run("04", At(2026, 12, 13, 6, 0), 10, "xap", "<b onmouseover=alert(3)>sender</b>");
    const HistoryAnswer a = Get("/history");
    ASSERT_EQ(a.status, "200 OK");
    EXPECT_EQ(a.body.find("<script>alert(1)"), std::string::npos);
    EXPECT_EQ(a.body.find("<img src=x"), std::string::npos);
    EXPECT_EQ(a.body.find("<b onmouseover"), std::string::npos);
    // In the legend, the timeline's lane, the table and the form's valve list.
    EXPECT_GE(Count(a.body, "&lt;script&gt;alert(1)"), 4) << a.body;
    // The quote is escaped too, so the text cannot close an attribute value.
    EXPECT_NE(a.body.find("&quot;&gt;&lt;img src=x onerror=alert(2)&gt;"), std::string::npos);
    EXPECT_NE(a.body.find("&lt;b onmouseover=alert(3)&gt;sender&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(Count(a.body, "<script"), 0) << "the page has no script of its own either";
}

// The loop adds 31 daily runs of 02, and 16 runs of 03, one every second day.
TEST_F(HistoryFixture, ThePageDrawsTheMonthYesterdayAndTodayAndTheLastRuns) {
    // Two runs a day on each of the last 30 days, the earliest of them a day before the chart.
    for (int d = 0; d <= 30; ++d) {
        const QDate day = QDate(2026, 12, 13).addDays(-d);
        Run("02", At(day.year(), day.month(), day.day(), 6, 0), 20);
        if (d % 2 == 0) Run("03", At(day.year(), day.month(), day.day(), 7, 0), 10);
    }
    store.AddFailure("03", At(2026, 12, 12, 9, 0), "xap", "");
    const std::int64_t open = store.Begin("02", At(2026, 12, 13, 14, 30), "page", "anna");
    ASSERT_NE(open, 0);
    const HistoryAnswer a = Get("/history");
    ASSERT_EQ(a.status, "200 OK");
    const std::string& p = a.body;

    // The chart holds the 30 days from 14 November to 13 December, with one segment for each day a
    // valve ran: 30 for 02, and 15 for 03, whose even-day runs up to 28 days back fall inside.
    EXPECT_EQ(Count(p, "<g class='day'"), 30);
    EXPECT_NE(p.find("<g class='day' data-day='2026-11-14'>"), std::string::npos);
    EXPECT_EQ(p.find("data-day='2026-11-13'>"), std::string::npos) << "31 days ago is not drawn";
    EXPECT_EQ(Count(p, "<rect class='seg' data-valve='02'"), 30);
    EXPECT_EQ(Count(p, "<rect class='seg' data-valve='03'"), 15);
    EXPECT_NE(p.find("2026-12-13 02 Front lawn: 50.0 min"), std::string::npos)
        << "today: 20 min and 30 running";

    // The timeline: two days, a lane each for 02 and 03; today's running run ends at the line of now.
    EXPECT_EQ(Count(p, "<svg class='timeline'"), 2);
    EXPECT_EQ(Count(p, "<rect class='lane'"), 4);
    EXPECT_EQ(Count(p, "<path class='fail'"), 1);
    const std::regex running(
        "<rect class='run running' data-valve='02' x='([0-9.]+)' y='[0-9.]+' width='([0-9.]+)'");
    const std::regex nowLine("<line class='now' x1='([0-9.]+)'");
    std::smatch m, n;
    ASSERT_TRUE(std::regex_search(p, m, running));
    ASSERT_TRUE(std::regex_search(p, n, nowLine));
    // The running run's rect ends where the line of now is drawn, within the rounding of the
    // printed coordinates.
    EXPECT_NEAR(std::stod(m[1]) + std::stod(m[2]), std::stod(n[1]), 0.02);

    // The table: 31 + 16 closed runs, the failure and the running run make 49 rows.
    const std::string table = p.substr(p.find("<table class='runs'>"));
    // The failure row is the one without data-start; the running row has one and shows running as
    // its end.
    EXPECT_EQ(Count(table, "<tr data-start="), 48);
    EXPECT_EQ(Count(table, "<tr class='fail'"), 1);
    EXPECT_NE(table.find("<td class='when'>running</td>"), std::string::npos);
    EXPECT_NE(table.find("<tr class='fail'"), std::string::npos);
    EXPECT_NE(table.find("<td>page <small>anna</small></td>"), std::string::npos);
}

TEST_F(HistoryFixture, TheTableHoldsTheLastHundredRunsAndUnknownEnds) {
    // 105 runs of 5 minutes, ten minutes apart from 1 December, plus a run of 03 closed by
    // CloseOpenRuns, make 106 runs.
    for (int i = 0; i < 105; ++i) Run("02", At(2026, 12, 1, 0, 0) + std::int64_t{i} * 600000, 5);
    const std::int64_t id = store.Begin("03", At(2026, 12, 13, 1, 0), "unknown", "");
    ASSERT_NE(id, 0);
    // CloseOpenRuns reports the one run it closed, and the table then shows that run's end as
    // unknown.
    ASSERT_EQ(store.CloseOpenRuns(At(2026, 12, 13, 1, 30)), 1);
    rates.Set("02", 6);
    const std::string p = Get("/history").body;
    const std::string table = p.substr(p.find("<table class='runs'>"));
    // Only the newest 100 runs are listed.
    EXPECT_EQ(Count(table, "<tr data-start="), 100);
    EXPECT_NE(table.find("<td class='when'>unknown</td>"), std::string::npos);
    // Each of the 99 rows for 02 shows 5 × 6 = 30.0 litres, and the single row for 03 has an empty
    // cell.
    EXPECT_EQ(Count(table, "<td class='num'>30.0</td>"), 99) << "5 min at 6 l/min; valve 03 has no rate";
    EXPECT_EQ(Count(table, "<td class='num'></td>"), 1);
    // Of the 106 runs the oldest six are beyond the hundred.
    EXPECT_EQ(table.find("data-start='" + ExpectedIso(At(2026, 12, 1, 0, 50)) + "'"), std::string::npos);
    EXPECT_NE(table.find("data-start='" + ExpectedIso(At(2026, 12, 1, 1, 0)) + "'"), std::string::npos);
}

TEST_F(HistoryFixture, LitresShowOnlyValvesWithARate) {
    rates.Set("03", 4);
    Run("02", At(2026, 12, 13, 6, 0), 20);
    Run("03", At(2026, 12, 13, 7, 0), 10);
    // In litres, only valves with a rate are drawn: 10 minutes at 4 l/min gives 40.0 litres for
    // 03, and 02 is left out.
    const std::string litres = Get("/history?unit=litres").body;
    EXPECT_EQ(Count(litres, "<rect class='seg'"), 1);
    EXPECT_NE(litres.find("2026-12-13 03 Rose bed: 40.0 litres"), std::string::npos);
    const std::string minutes = Get("/history?unit=%3Cscript%3E").body;
    EXPECT_EQ(Count(minutes, "<rect class='seg'"), 2) << "anything but litres is minutes";
}

TEST_F(HistoryFixture, OtherPathsBelowTheHistoryAreNotFound) {
    // Only the exact paths /history and /history.csv are answered; other suffixes and further
    // segments, including a dot-dot one, give 404.
    for (const char* path : {"/history.txt", "/history/../status", "/history.csv.exe", "/history/x"})
        EXPECT_EQ(Get(path).status, "404 Not Found") << path;
    // The path is matched without regard to letter case.
    EXPECT_EQ(Get("/HISTORY?unit=litres").status, "200 OK");
}

TEST_F(HistoryFixture, BasicSecurityRefusesAVisitorWithoutALogin) {
    Run("02", At(2026, 12, 13, 6, 0), 20, "page", "secret-user");
    // With basic security on and one user stored, every history request needs a login.
    Set("usesecurity", "BASIC");
    // SetUser returns an empty string once the user is stored.
    ASSERT_EQ(frame.Users().SetUser("anna", "pw", 10), "");
    for (const char* target : {"/history", "/history.csv?from=2026-12-01&to=2026-12-13"}) {
        // Each request gets a fresh connection, so Sent holds only that answer.
        Connect();
        page.Answer(Make(std::string("GET ") + target + " HTTP/1.1", "Host: 127.0.0.1:8016\r\n"), *response);
        EXPECT_EQ(Sent().rfind("HTTP/1.1 401 Unauthorized", 0), 0u) << target << Sent();
        // The refusal must not reveal a run's detail.
        EXPECT_EQ(Sent().find("secret-user"), std::string::npos) << target;
    }
    Connect();
    // With the user's credentials in a Basic header, the CSV arrives with its content type,
    // download name and data.
    page.Answer(Make("GET /history.csv?from=2026-12-01&to=2026-12-13 HTTP/1.1",
                     "Host: 127.0.0.1:8016\r\nAuthorization: Basic " +
                         QByteArray("anna:pw").toBase64().toStdString() + "\r\n"),
                *response);
    EXPECT_EQ(Sent().rfind("HTTP/1.1 200 OK", 0), 0u) << Sent();
    EXPECT_NE(Sent().find("Content-Type: text/csv; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(Sent().find(
                  "\r\nContent-Disposition: attachment; filename=\"history-2026-12-01-2026-12-13.csv\"\r\n"),
              std::string::npos);
    EXPECT_NE(Sent().find("secret-user"), std::string::npos);
}

}  // namespace
}  // namespace zn
