// The programs page over a real programs file: the form fields of a program and of the watering settings both
// ways, posted forms and what they leave in the book (and in the file), the buttons that reach the runner,
// the escaping of outside text, the status page's lines, and the status page's security in front of it all.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <cstdio>
#include <set>

#include "pages/ProgramsPage.h"
#include "programs/ProgramBook.h"
#include "valves/ValveRegistry.h"
#include "web/Html.h"
#include "web/PageFixture.h"

namespace zn {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

std::int64_t At(int y, int mo, int d, int h, int mi) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi)).toMSecsSinceEpoch();
}

std::string Encode(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '_' || c == '-' || c == '.') {
            out += c;
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", u);
            out += buf;
        }
    }
    return out;
}

Program Sample() {
    Program p;
    p.id = "p7";
    p.name = "Front beds";
    p.steps = {{"02", 600}, {"03", 95}};
    p.starts = {{ProgramStart::Kind::At, 390, 0}, {ProgramStart::Kind::Sunset, 0, -30}};
    p.days.kind = ProgramDays::Kind::Weekdays;
    p.days.weekdays = {1, 3, 5};
    p.months = {4, 5, 6, 7, 8, 9};
    p.waterLevel = 80;
    return p;
}

// The fields of a complete, valid new program with one step on valve 02.
Fields NewProgram(const std::string& name = "Lawn") {
    return {{"action", "save"}, {"id", ""},       {"name", name},     {"enabled", "1"}, {"valve1", "02"},
            {"min1", "10"},     {"start1", "at"}, {"time1", "06:30"}, {"days", "odd"},  {"level", "100"},
            {"m1", "1"},        {"m2", "1"},      {"m3", "1"},        {"m4", "1"},      {"m5", "1"},
            {"m6", "1"},        {"m7", "1"},      {"m8", "1"},        {"m9", "1"},      {"m10", "1"},
            {"m11", "1"},       {"m12", "1"}};
}

Fields With(Fields fields, const Fields& changes) {
    for (const auto& [name, value] : changes) {
        bool found = false;
        for (auto& field : fields)
            if (field.first == name) {
                field.second = value;
                found = true;
            }
        if (!found) fields.emplace_back(name, value);
    }
    return fields;
}

struct ProgramsFixture : test::PageFixture {
    ProgramsFixture()
        : registry(ini, server.log),
          book((dir.path() / "Programs.json").string(), server.log),
          page(frame, book, registry, server.log) {
        registry.SetIniSectionValue("NET:1:2", "1~02~0~True~False~Lawn~False~~~Front lawn");
        registry.SetIniSectionValue("NET:1:3", "1~03~0~True~False~Roses~False~~~Rose bed");
        registry.SetIniSectionValue("NET:1:4", "1~04~0~False~False~~False~~~Spare");
        page.Now = [this] { return now; };
        ProgramControls& c = page.Controls;
        c.RunNow = [this](const std::string& id) { return Call("run " + id); };
        c.Stop = [this](const std::string& id) { return Call("stop " + id); };
        c.SkipNext = [this](const std::string& id) { return Call("skip " + id); };
        c.StopAll = [this] { Call("stop all"); };
        c.Changed = [this] { Call("changed"); };
        c.Running = [this](const std::string& id) { return running.count(id) > 0; };
        c.Queued = [](const std::string&) { return false; };
        c.Active = [this] { return active; };
        c.NextStart = [this](const std::string&) { return next; };
        c.SkipReason = [this](const std::string&) { return skip; };
        c.LimitMinutes = [](const ZonvelDevice& valve) { return valve.DC() == "02" ? 15L : 0L; };
    }
    bool Call(const std::string& what) {
        calls.push_back(what);
        return true;
    }
    ProgramsAnswer Post(const Fields& fields) {
        std::string body;
        for (const auto& [name, value] : fields)
            body += (body.empty() ? "" : "&") + name + "=" + Encode(value);
        return page.Build(Make("POST /programs HTTP/1.1", "Host: 127.0.0.1:8016\r\n", body));
    }
    ProgramsAnswer Get(const std::string& target) {
        return page.Build(Make("GET " + target + " HTTP/1.1", "Host: 127.0.0.1:8016\r\n"));
    }
    // What the programs file holds, read by a book of its own.
    std::vector<Program> Stored() {
        ProgramBook fresh(book.File(), server.log);
        EXPECT_TRUE(fresh.Load());
        return fresh.Programs();
    }
    WateringSettings StoredWatering() {
        ProgramBook fresh(book.File(), server.log);
        EXPECT_TRUE(fresh.Load());
        return fresh.Watering();
    }
    Program Added(Program p) {
        EXPECT_TRUE(book.Add(p));
        return p;
    }

    std::int64_t now = At(2026, 5, 2, 12, 0);
    ValveRegistry registry;
    ProgramBook book;
    ProgramsPage page;
    std::vector<std::string> calls;
    std::set<std::string> running;
    std::vector<RunningStep> active;
    std::optional<std::int64_t> next;
    std::optional<std::string> skip;
};

TEST(ProgramFieldsTest, AProgramComesBackFromItsOwnForm) {
    std::vector<Program> programs(5, Sample());
    programs[1].enabled = false;
    programs[1].days = {ProgramDays::Kind::Odd, {1, 2, 3, 4, 5, 6, 7}, 1, QDate()};
    programs[1].months = {};
    programs[2].days = {ProgramDays::Kind::Every, {1, 2, 3, 4, 5, 6, 7}, 3, QDate(2026, 4, 30)};
    programs[2].starts = {{ProgramStart::Kind::Sunrise, 0, 45},
                          {ProgramStart::Kind::At, 0, 0},
                          {ProgramStart::Kind::At, 1439, 0},
                          {ProgramStart::Kind::Sunset, 0, 0}};
    programs[3].days = {ProgramDays::Kind::Even, {1, 2, 3, 4, 5, 6, 7}, 1, QDate()};
    programs[3].steps = {{"02", 1}, {"03", 3723}, {"02", 59}};
    programs[4].waterLevel = 0;
    programs[4].starts = {};
    const std::vector<ValveFacts> valves = {{"02", 0}, {"03", 0}};
    for (const Program& p : programs) {
        std::vector<std::string> errors;
        const auto back = ProgramFromFields(ProgramFields(p), valves, errors);
        ASSERT_TRUE(back) << p.name << ": " << (errors.empty() ? "" : errors[0]);
        EXPECT_EQ(*back, p) << ProgramFields(p)["days"];
    }
}

TEST(ProgramFieldsTest, RunTimesInMinutesOrClockForm) {
    const struct {
        const char* text;
        std::optional<int> seconds;
    } cases[] = {
        {"10", 600},
        {" 10 ", 600},
        {"1.5", 90},
        {"10:30", 630},
        {"0:05", 5},
        {"1:02:03", 3723},
        {"", std::nullopt},
        {"ten", std::nullopt},
        {"-5", std::nullopt},
        {"10:5", std::nullopt},
        {"10:60", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"1e9", std::nullopt},
        {":30", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseRunTime(c.text), c.seconds) << c.text;
    EXPECT_EQ(RunTimeText(630), "10:30");
    EXPECT_EQ(RunTimeText(3723), "1:02:03");
    EXPECT_EQ(RunTimeText(5), "0:05");
}

TEST(ProgramFieldsTest, FormBodiesDecodeEachFieldOnItsOwn) {
    const struct {
        const char* body;
        FormFields fields;
    } cases[] = {
        {"name=Beds+%26+roses+%3D+100%25&min1=10%3A30", {{"name", "Beds & roses = 100%"}, {"min1", "10:30"}}},
        {"a=1&&b=&c", {{"a", "1"}, {"b", ""}, {"c", ""}}},
        {"x=%zz%4&y=%C3%89t%C3%A9", {{"x", "%zz%4"}, {"y", "\xC3\x89t\xC3\xA9"}}},
        {"=lost&k=v\r\n", {{"k", "v"}}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseFormBody(c.body), c.fields) << c.body;
}

TEST_F(ProgramsFixture, PostedFormsAndWhatTheyLeaveInTheBook) {
    const struct {
        const char* what;
        Fields fields;
        const char* error;  // nullptr: saved
    } cases[] = {
        {"a valid program", NewProgram(), nullptr},
        {"a valve not in use", With(NewProgram(), {{"valve1", "04"}}), "valve 04 is not a valve in use"},
        {"a valve that does not exist", With(NewProgram(), {{"valve1", "7F"}}),
         "valve 7F is not a valve in use"},
        {"over the run-time limit", With(NewProgram(), {{"min1", "15:01"}}),
         "over valve 02's run-time limit of 15 minutes"},
        {"at the run-time limit", With(NewProgram(), {{"min1", "15"}}), nullptr},
        {"a limit-free valve runs long", With(NewProgram(), {{"valve1", "03"}, {"min1", "240"}}), nullptr},
        {"five starts",
         With(NewProgram(), {{"start2", "sunrise"},
                             {"start3", "sunset"},
                             {"start4", "at"},
                             {"time4", "20:00"},
                             {"start5", "at"},
                             {"time5", "21:00"}}),
         "more than 4 starts"},
        {"nine steps", With(NewProgram(), {{"valve9", "03"}, {"min9", "1"}}), "at most 8 steps"},
        {"no name", With(NewProgram(), {{"name", "  "}}), "needs a name"},
        {"no step", With(NewProgram(), {{"valve1", ""}, {"min1", ""}}), "at least one step"},
        {"a bad run time", With(NewProgram(), {{"min1", "ten"}}), "the run time \"ten\""},
        {"a bad start time", With(NewProgram(), {{"time1", "25:00"}}), "a time of day"},
        {"no weekday", With(NewProgram(), {{"days", "weekdays"}}), "at least one weekday"},
        {"every 0 days", With(NewProgram(), {{"days", "every"}, {"every", "0"}, {"from", "2026-05-01"}}),
         "N from 1 to 365"},
        {"no month",
         With(NewProgram(), {{"m1", ""},
                             {"m2", ""},
                             {"m3", ""},
                             {"m4", ""},
                             {"m5", ""},
                             {"m6", ""},
                             {"m7", ""},
                             {"m8", ""},
                             {"m9", ""},
                             {"m10", ""},
                             {"m11", ""},
                             {"m12", ""}}),
         "at least one month"},
        {"a water level of 500 %", With(NewProgram(), {{"level", "500"}}), "a percentage from 0 to 300"},
    };
    std::size_t saved = 0;
    for (const auto& c : cases) {
        calls.clear();
        const ProgramsAnswer a = Post(c.fields);
        EXPECT_EQ(a.status, "200 OK") << c.what;
        if (c.error) {
            EXPECT_NE(a.body.find("Not saved:"), std::string::npos) << c.what;
            EXPECT_NE(a.body.find(HtmlEscape(c.error)), std::string::npos) << c.what << "\n"
                                                                           << a.body.substr(0, 4000);
            EXPECT_TRUE(calls.empty()) << c.what;
            // The form comes back with what was posted.
            EXPECT_NE(a.body.find("<section id='edit'>"), std::string::npos) << c.what;
        } else {
            ++saved;
            EXPECT_NE(a.body.find("created."), std::string::npos) << c.what;
            EXPECT_EQ(calls, std::vector<std::string>{"changed"}) << c.what;
        }
        EXPECT_EQ(Stored().size(), saved) << c.what;
    }
    const std::vector<Program> stored = Stored();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].name, "Lawn");
    EXPECT_EQ(stored[0].steps, (std::vector<ProgramStep>{{"02", 600}}));
    EXPECT_EQ(stored[0].starts, (std::vector<ProgramStart>{{ProgramStart::Kind::At, 390, 0}}));
    EXPECT_EQ(stored[0].days.kind, ProgramDays::Kind::Odd);
    EXPECT_TRUE(stored[0].months.empty());
    EXPECT_EQ(stored[1].steps, (std::vector<ProgramStep>{{"02", 900}}));
    EXPECT_EQ(stored[2].steps, (std::vector<ProgramStep>{{"03", 14400}}));
}

TEST_F(ProgramsFixture, EditingReplacesTheProgramAndAFailedEditKeepsIt) {
    const Program p = Added(Sample());
    const ProgramsAnswer form = Get("/programs?edit=" + p.id);
    EXPECT_NE(form.body.find("<input type='hidden' name='id' value='" + p.id + "'>"), std::string::npos);
    EXPECT_NE(form.body.find("value='Front beds'"), std::string::npos);
    EXPECT_NE(form.body.find("<option value='03' selected>"), std::string::npos);

    Fields fields;
    for (const auto& [name, value] : ProgramFields(p)) fields.emplace_back(name, value);
    fields.emplace_back("action", "save");
    Post(With(fields, {{"min2", "99:00"}, {"valve2", "02"}}));  // over 02's limit
    EXPECT_EQ(Stored(), std::vector<Program>{p});

    const ProgramsAnswer a =
        Post(With(fields, {{"name", "Back beds & roses = 100% + more"}, {"wd7", "1"}, {"level", "120"}}));
    EXPECT_NE(a.body.find("saved."), std::string::npos);
    Program expected = p;
    expected.name = "Back beds & roses = 100% + more";
    expected.days.weekdays = {1, 3, 5, 7};
    expected.waterLevel = 120;
    EXPECT_EQ(Stored(), std::vector<Program>{expected});
    EXPECT_EQ(calls, std::vector<std::string>{"changed"});
}

TEST_F(ProgramsFixture, DeletingAsksFirst) {
    const Program keep = Added(Sample());
    const Program gone = Added(Sample());
    const ProgramsAnswer ask = Post({{"action", "delete"}, {"id", gone.id}});
    EXPECT_NE(ask.body.find("<section id='confirm'>"), std::string::npos);
    EXPECT_NE(ask.body.find("name='confirm' value='yes'"), std::string::npos);
    EXPECT_EQ(Stored().size(), 2u);
    EXPECT_TRUE(calls.empty());

    Post({{"action", "delete"}, {"id", gone.id}, {"confirm", "yes"}});
    EXPECT_EQ(Stored(), std::vector<Program>{keep});
    EXPECT_EQ(calls, std::vector<std::string>{"changed"});
}

TEST_F(ProgramsFixture, ButtonsReachTheRunnerForKnownProgramsOnly) {
    const Program p = Added(Sample());
    const struct {
        const char* action;
        const char* id;
        std::vector<std::string> calls;
        const char* shown;
    } cases[] = {
        {"run", "p1", {"run p1"}, "runs now."},
        {"stop", "p1", {"stop p1"}, "stopped."},
        {"skip", "p1", {"skip p1"}, "will be skipped."},
        {"stopall", "", {"stop all"}, "Everything stopped"},
        {"run", "p99", {}, "There is no program p99"},
        {"stop", "", {}, "There is no program"},
        {"fly", "p1", {}, "Unknown action"},
    };
    ASSERT_EQ(p.id, "p1");
    for (const auto& c : cases) {
        calls.clear();
        const ProgramsAnswer a = Post({{"action", c.action}, {"id", c.id}});
        EXPECT_EQ(calls, c.calls) << c.action << " " << c.id;
        EXPECT_NE(a.body.find(c.shown), std::string::npos) << c.action << " " << c.id;
    }
    EXPECT_EQ(Stored(), std::vector<Program>{p});
}

TEST_F(ProgramsFixture, WateringSettingsAreReadCheckedAndShownWithTheirEnds) {
    const Fields good = {{"action", "watering"}, {"wlevel", "70"},      {"maxon", "2"},
                         {"rainmode", "hours"},  {"rainhours", "5"},    {"pauseuntil", "2026-05-10T07:15"},
                         {"raintag", "Rain"},    {"rainitem", "today"}, {"rainmm", "2.5"},
                         {"temptag", "Outside"}, {"tempitem", "temp"},  {"frost", "-1.5"},
                         {"maxage", "4"}};
    const ProgramsAnswer a = Post(good);
    EXPECT_NE(a.body.find("Watering settings saved."), std::string::npos);
    WateringSettings s = StoredWatering();
    EXPECT_EQ(s.waterLevel, 70);
    EXPECT_EQ(s.maxValvesOn, 2);
    EXPECT_EQ(s.rainDelayUntil, now + 5 * 3600000);
    EXPECT_EQ(s.pausedUntil, At(2026, 5, 10, 7, 15));
    EXPECT_EQ(s.rainTag, "Rain");
    EXPECT_EQ(s.rainItem, "today");
    EXPECT_EQ(s.rainSkipMm, 2.5);
    EXPECT_EQ(s.frostC, -1.5);
    EXPECT_EQ(s.readingMaxAgeH, 4);
    EXPECT_NE(a.body.find("Rain delay until 2026-05-02 17:00"), std::string::npos);
    EXPECT_NE(a.body.find("paused until 2026-05-10 07:15"), std::string::npos);

    // Saved again as shown, nothing changes; an end given as a date and time is taken as it is.
    std::vector<std::string> errors;
    EXPECT_EQ(WateringFromFields(WateringFields(s, now), s, now, errors), s);
    EXPECT_TRUE(errors.empty());
    Post(With(good, {{"rainmode", "until"}, {"rainuntil", "2026-05-04T06:00"}, {"frost", ""}}));
    s = StoredWatering();
    EXPECT_EQ(s.rainDelayUntil, At(2026, 5, 4, 6, 0));
    EXPECT_FALSE(s.frostC);

    const struct {
        Fields changes;
        const char* error;
    } bad[] = {
        {{{"maxon", "0"}}, "Valves on at once"},
        {{{"wlevel", "x"}}, "Water level"},
        {{{"rainmode", "hours"}, {"rainhours", ""}}, "the hours are a whole number"},
        {{{"rainmode", "until"}, {"rainuntil", "soon"}}, "a date and time to delay until"},
        {{{"pauseuntil", "tomorrow"}}, "Pause:"},
        {{{"rainmm", "-1"}}, "Rain skip"},
        {{{"frost", "cold"}}, "Frost skip"},
        {{{"maxage", "0"}}, "Reading max age"},
    };
    calls.clear();
    for (const auto& c : bad) {
        const ProgramsAnswer refused = Post(With(good, c.changes));
        EXPECT_NE(refused.body.find(c.error), std::string::npos) << c.error;
        EXPECT_EQ(StoredWatering(), s) << c.error;
    }
    EXPECT_TRUE(calls.empty());
    Post(With(good, {{"rainmode", "none"}, {"pauseuntil", ""}}));
    EXPECT_FALSE(StoredWatering().rainDelayUntil);
    EXPECT_FALSE(StoredWatering().pausedUntil);
}

TEST_F(ProgramsFixture, OutsideTextIsEscapedEverywhere) {
    const std::string hostile = "<script>alert('x')</script> & \"q\"";
    registry.SetIniSectionValue("NET:1:3", "1~03~0~True~False~Roses~False~~~<b>Rose</b> bed");
    Program p = Sample();
    p.name = hostile;
    p = Added(p);
    running.insert(p.id);
    active = {{p.id, "03", 1, now + 65000}};
    WateringSettings w;
    w.rainTag = "<i>rain</i>";
    ASSERT_TRUE(book.SetWatering(w));
    const std::string escaped = HtmlEscape(hostile);
    for (const std::string& text :
         {Get("/programs").body, Get("/programs?edit=" + p.id).body, page.StatusSection(),
          Post(With(NewProgram(hostile), {{"valve1", "<img src=x>"}})).body,
          Post({{"action", "fly'><script>"}}).body}) {
        const std::string lower = LCase(text);
        EXPECT_EQ(lower.find("<script>"), std::string::npos) << text;
        EXPECT_EQ(lower.find("<b>rose"), std::string::npos);
        EXPECT_EQ(lower.find("<i>rain"), std::string::npos);
        EXPECT_EQ(lower.find("<img"), std::string::npos);
    }
    EXPECT_NE(Get("/programs").body.find(escaped), std::string::npos);
    EXPECT_NE(Get("/programs").body.find("&lt;i&gt;rain&lt;/i&gt;"), std::string::npos);
    EXPECT_NE(page.StatusSection().find("&lt;b&gt;Rose&lt;/b&gt; bed"), std::string::npos);
}

TEST_F(ProgramsFixture, StatusLinesOnlyWithAProgram) {
    EXPECT_EQ(page.StatusSection(), "");
    Program a = Sample();
    a.name = "Morning";
    a = Added(a);
    Program b = Sample();
    b.name = "Évening";  // UTF-8 on a page of unknown character set: a character reference
    b = Added(b);
    running.insert(a.id);
    active = {{a.id, "03", 1, now + 125000}};
    skip = "rain delay until 2026-05-03 12:00";
    next = At(2026, 5, 4, 6, 30);
    const std::string lines = page.StatusSection();
    EXPECT_NE(lines.find("Running: Morning"), std::string::npos) << lines;
    EXPECT_NE(lines.find("03 Rose bed"), std::string::npos) << lines;
    EXPECT_NE(lines.find("2:05 left"), std::string::npos) << lines;
    EXPECT_NE(lines.find("&#201;vening"), std::string::npos) << lines;
    EXPECT_NE(
        lines.find("next start skipped: rain delay until 2026-05-03 12:00; next start 2026-05-04 06:30"),
        std::string::npos)
        << lines;
    EXPECT_NE(lines.find("href='/programs'"), std::string::npos);
    for (const char c : lines) EXPECT_LT(static_cast<unsigned char>(c), 128u);
}

TEST_F(ProgramsFixture, ThePageListsEachProgramWithWhatItDoesNow) {
    Program a = Added(Sample());
    Program b = Sample();
    b.name = "Second";
    b.enabled = false;
    b.days = {ProgramDays::Kind::Every, {1, 2, 3, 4, 5, 6, 7}, 3, QDate(2026, 4, 30)};
    b = Added(b);
    running.insert(a.id);
    active = {{a.id, "02", 0, now + 61000}};
    const std::string text = Get("/programs").body;
    EXPECT_NE(text.find("<article class='program' data-id='" + a.id + "'>"), std::string::npos);
    EXPECT_NE(text.find("02 Front lawn</span> 10:00, <span class='valve'>03 Rose bed</span> 1:35"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("06:30, sunset \u221230 min"), std::string::npos);
    EXPECT_NE(text.find("<dd>Mon Wed Fri</dd>"), std::string::npos);
    EXPECT_NE(text.find("<dd>Apr May Jun Jul Aug Sep</dd>"), std::string::npos);
    EXPECT_NE(text.find("running: step 1 of 2, valve <span class='valve'>02 Front lawn</span> 1:01 left"),
              std::string::npos);
    EXPECT_NE(text.find("every 3 days from 2026-04-30"), std::string::npos);
    EXPECT_NE(text.find(">disabled<"), std::string::npos);
    EXPECT_NE(text.find("value='stopall'"), std::string::npos);
    EXPECT_EQ(Get("/programs/x").status, "404 Not Found");
    EXPECT_EQ(Get("/PROGRAMS").status, "200 OK");
}

TEST_F(ProgramsFixture, BasicSecurityRefusesAndCrossSitePostsDoNothing) {
    Set("usesecurity", "BASIC");
    ASSERT_EQ(frame.Users().SetUser("anna", "pw", 10), "");
    auto send = [this](const std::string& head, const Fields& fields) {
        std::string body;
        for (const auto& [name, value] : fields)
            body += (body.empty() ? "" : "&") + name + "=" + Encode(value);
        Connect();
        page.Answer(Make("POST /programs HTTP/1.1", "Host: 127.0.0.1:8016\r\n" + head, body), *response);
        return Sent();
    };
    const std::string login =
        "Authorization: Basic " + QByteArray("anna:pw").toBase64().toStdString() + "\r\n";
    EXPECT_EQ(send("", NewProgram()).rfind("HTTP/1.1 401 Unauthorized", 0), 0u);
    EXPECT_EQ(
        send(login + "Origin: http://evil.example\r\n", NewProgram()).rfind("HTTP/1.1 403 Forbidden", 0), 0u);
    EXPECT_EQ(
        send(login + "Origin: http://evil.example\r\n", {{"action", "stopall"}}).rfind("HTTP/1.1 403", 0),
        0u);
    EXPECT_TRUE(Stored().empty());
    EXPECT_TRUE(calls.empty());
    const std::string ok = send(login + "Origin: http://127.0.0.1:8016\r\n", NewProgram());
    EXPECT_EQ(ok.rfind("HTTP/1.1 200 OK", 0), 0u) << ok;
    EXPECT_NE(ok.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_EQ(Stored().size(), 1u);
}

}  // namespace
}  // namespace zn
