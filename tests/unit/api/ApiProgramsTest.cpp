// The program and watering resources of the JSON API over a real program book on a temporary file and a
// real runner (a timer ticked by hand, a fixed clock, the valve line of the fixture).
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>

#include "ApiFixture.h"
#include "ManualTimer.h"
#include "process/DateTexts.h"
#include "programs/ProgramBook.h"
#include "programs/ProgramRunner.h"

namespace zn::test {

class ApiPrograms : public Api {
  protected:
    // runner takes timer by reference, and timer is declared before runner, so it is already built
    // when runner is constructed.
    ApiPrograms()
        : book((dir.path() / "Programs.json").string(), log),
          runner(book, reg, line, timer, (dir.path() / "ProgramState.json").string(), log,
                 [] { return kNow; }) {
        // Default sun times and never a weather reading, so the schedule depends only on the book
        // and kNow.
        runner.Sun = [] { return SunTimes{}; };
        runner.Reading = [](const std::string&, const std::string&) {
            return std::optional<WeatherReading>();
        };
        // LimitMinutes gives valve 02 ten minutes and every other valve 0. The table shows 600 s
        // accepted for 02 and 601 s refused, while valve 01 takes 300 s.
        runner.OnLimitReached = [](const ZonvelDevice&) { return false; };
        runner.LimitMinutes = [](const ZonvelDevice& v) { return v.DC() == "02" ? 10L : 0L; };
        // Registry status changes reach the runner through this connection, which the fixture
        // keeps for as long as it lives.
        statusHook = reg.StatusChanged.Connect([this](const ValvePtr& v) { runner.StatusChanged(v); });
        // The file does not exist yet, so the book starts empty and the first GET answers [].
        book.Load();
        api.Programs = &book;
        api.Runner = &runner;
        runner.Start();
    }
    QJsonObject Object(const ApiAnswer& a) { return Json(a).object(); }

    ProgramBook book;
    ManualTimer timer;
    ProgramRunner runner;
    Signal<const ValvePtr&>::Connection statusHook;
};

// The valve id "0a" is written in lower case, and later answers and the reread book show it as
// "0A".
constexpr const char* kLawn =
    R"({"name": "Lawn", "steps": [{"valve": "01", "seconds": 300}, {"valve": "0a", "seconds": 120}],
        "starts": [{"at": "06:30"}], "days": {"weekdays": [1, 3, 5]}})";

// The cases run in order and share state. p1 is made, changed, run, stopped, skipped and deleted,
// and then a POST gets p2.
TEST_F(ApiPrograms, ATableOfRequestsInTurnAndTheirAnswers) {
    struct Case {
        const char* method;
        const char* path;
        const char* body;
        const char* token;
        int status;
        const char* has;  // a piece of the answer's body
    };
    const Case cases[] = {
        {"GET", "/api/v1/programs", "", "ro-token", 200, "[]"},
        {"POST", "/api/v1/programs", kLawn, "rw-token", 201, R"("id":"p1","name":"Lawn","enabled":true)"},
        {"POST", "/api/v1/programs", kLawn, "ro-token", 403, "dashboard is read-only"},
        {"POST", "/api/v1/programs", R"({"name": "x", "steps": [{"valve": "07", "seconds": 5}]})", "rw-token",
         400, "steps[0].valve: no valve in use has the id 07"},
        {"POST", "/api/v1/programs", R"({"name": "x", "steps": [{"valve": "02", "seconds": 601}]})",
         "rw-token", 400, "steps[0].seconds: 601 passes the run-time limit of valve 02"},
        {"POST", "/api/v1/programs", R"({"name": "x", "steps": [{"valve": "02", "seconds": 600}], "odd": 1})",
         "rw-token", 400, "odd: unknown field"},
        {"POST", "/api/v1/programs", "{", "rw-token", 400, "the body is not JSON"},
        {"GET", "/api/v1/programs/p1", "", "ro-token", 200,
         R"("steps":[{"valve":"01","seconds":300},)"
         R"({"valve":"0A","seconds":120}])"},
        {"GET", "/API/V1/Programs/P1/", "", "ro-token", 200, R"("id":"p1")"},
        {"GET", "/api/v1/programs/p9", "", "rw-token", 404, "no program has the id p9"},
        {"PATCH", "/api/v1/programs/p1", "{}", "rw-token", 405, "use GET, PUT or DELETE"},
        {"PUT", "/api/v1/programs", "{}", "rw-token", 405, "use GET or POST"},
        {"PUT", "/api/v1/programs/p1", R"({"name": "Lawn 2", "steps": [{"valve": "02", "seconds": 60}]})",
         "ro-token", 403, "read-only"},
        {"PUT", "/api/v1/programs/p9", kLawn, "rw-token", 404, "no program has the id p9"},
        {"PUT", "/api/v1/programs/p1", R"({"name": "Lawn", "steps": [], "running": true})", "rw-token", 400,
         "steps: must be an array of 1 to 64 steps"},
        // A PUT may send back what a GET gave, read-only fields and all.
        {"PUT", "/api/v1/programs/p1",
         R"({"id": "p5", "name": "Lawn 2", "steps": [{"valve": "02", "seconds": 60}], "starts": [{"at": "7:15 PM"}],
             "running": false, "next_start": null, "skip_reason": null})",
         "rw-token", 200, R"("id":"p1","name":"Lawn 2")"},
        {"GET", "/api/v1/programs/p1/run", "", "rw-token", 405, "use POST"},
        {"POST", "/api/v1/programs/p1/run", "", "ro-token", 403, "read-only"},
        {"POST", "/api/v1/programs/p9/run", "", "rw-token", 404, "no program has the id p9"},
        {"POST", "/api/v1/programs/p1/jump", "", "rw-token", 404, "no such resource"},
        {"POST", "/api/v1/programs/p1/stop", "", "rw-token", 409, "program p1 neither runs nor is queued"},
        {"POST", "/api/v1/programs/p1/run", "", "rw-token", 200, R"("running":true)"},
        {"POST", "/api/v1/programs/p1/run", "", "rw-token", 409, "program p1 runs or is queued already"},
        {"GET", "/api/v1/programs", "", "ro-token", 200, R"("running":true)"},
        {"POST", "/api/v1/programs/p1/stop", "", "rw-token", 200, R"("running":false)"},
        {"POST", "/api/v1/programs/p1/skip", "", "ro-token", 403, "read-only"},
        {"POST", "/api/v1/programs/p1/skip", "", "rw-token", 200, R"("id":"p1")"},
        {"GET", "/api/v1/stop-all", "", "rw-token", 405, "use POST"},
        {"POST", "/api/v1/stop-all", "", "ro-token", 403, "read-only"},
        {"POST", "/api/v1/stop-all", "", "rw-token", 200, R"({"stopped":true})"},
        {"GET", "/api/v1/watering", "", "ro-token", 200, R"("water_level":100,)"},
        {"POST", "/api/v1/watering", "{}", "rw-token", 405, "use GET or PUT"},
        {"PUT", "/api/v1/watering", R"({"water_level": 50})", "ro-token", 403, "read-only"},
        {"PUT", "/api/v1/watering", R"({"max_valves_on": 0})", "rw-token", 400, "max_valves_on: must be"},
        {"PUT", "/api/v1/watering", R"({"water_level": 50, "frost_c": 1.5})", "rw-token", 200,
         R"("water_level":50,)"},
        {"GET", "/api/v1/watering", "", "rw-token", 200, R"("frost_c":1.5,)"},
        {"DELETE", "/api/v1/programs/p1", "", "ro-token", 403, "read-only"},
        {"DELETE", "/api/v1/programs/p1", "", "rw-token", 200, R"({"deleted":"p1"})"},
        {"DELETE", "/api/v1/programs/p1", "", "rw-token", 404, "no program has the id p1"},
        {"POST", "/api/v1/programs", kLawn, "rw-token", 201, R"("id":"p2")"},  // ids are never reused
        {"GET", "/api/v1/programs", "", "", 401, "a valid token is needed"},
    };
    // Every answer, error or not, must have a JSON body holding the case's piece. A 405 answer
    // must start its headers with Allow, and an error answer must carry an "error" string.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body + " " + c.token);
        const ApiAnswer a = Call(c.method, c.path, c.body, c.token);
        EXPECT_EQ(a.status, c.status) << a.body;
        EXPECT_FALSE(Json(a).isNull()) << a.body;
        EXPECT_NE(a.body.find(c.has), std::string::npos) << a.body;
        if (a.status == 405) {
            EXPECT_EQ(a.headers.rfind("Allow: ", 0), 0U) << a.headers;
        }
        if (a.status >= 400) {
            EXPECT_TRUE(Object(a).value("error").isString()) << a.body;
        }
        // Between requests the event loop runs the runner's tick when it is due (a run waits for it).
        timer.Fire();
    }
    // The run switched the program's first valve on, the stop off; the book holds what the API wrote.
    ASSERT_GE(switched.size(), 2U);
    // The PUT moved p1's only step to valve 02, so the run switched uid 2 on and the stop switched
    // it off.
    EXPECT_EQ(switched[0], std::make_pair(2L, true));
    EXPECT_EQ(switched[1], std::make_pair(2L, false));
    // Reading the file again shows what was written to disk. Only p2 remains, with kLawn's steps,
    // and the watering values come from the successful PUT.
    ProgramBook reread(book.File(), log);
    ASSERT_TRUE(reread.Load());
    ASSERT_EQ(reread.Programs().size(), 1U);
    EXPECT_EQ(reread.Programs()[0].id, "p2");
    EXPECT_EQ(reread.Programs()[0].steps, (std::vector<ProgramStep>{{"01", 300}, {"0A", 120}}));
    EXPECT_EQ(reread.Watering().waterLevel, 50);
    EXPECT_EQ(reread.Watering().frostC, 1.5);
}

TEST_F(ApiPrograms, AProgramAnswerCarriesTheRunnersViewAndALocation) {
    const ApiAnswer made = Call("POST", "/api/v1/programs", kLawn);
    ASSERT_EQ(made.status, 201) << made.body;
    // The Location header is the only header and ends in CRLF.
    EXPECT_EQ(made.headers, "Location: /api/v1/programs/p1\r\n");
    const ApiAnswer idle =
        Call("POST", "/api/v1/programs",
             R"({"name": "By hand", "steps": [{"valve": "09", "seconds": 30}], "enabled": false})");
    ASSERT_EQ(idle.status, 201) << idle.body;

    // The list is in creation order: p1, then p2.
    const QJsonArray list = Json(Call("GET", "/api/v1/programs", "", "ro-token")).array();
    ASSERT_EQ(list.size(), 2);
    const QJsonObject lawn = list[0].toObject();
    EXPECT_EQ(lawn.value("id").toString(), "p1");
    // The default of true makes a missing "running" field fail the check.
    EXPECT_FALSE(lawn.value("running").toBool(true));
    const auto next = ParseIsoTime(lawn.value("next_start").toString().toStdString());
    ASSERT_TRUE(next) << lawn.value("next_start").toString().toStdString();
    // The ISO text, parsed back, must equal the runner's own next start and lie after kNow.
    EXPECT_EQ(next, runner.NextStart("p1"));
    EXPECT_GT(*next, kNow);
    EXPECT_TRUE(lawn.value("skip_reason").isNull());
    // A program without starts (and disabled) has no next start.
    const QJsonObject byHand = list[1].toObject();
    EXPECT_EQ(byHand.value("id").toString(), "p2");
    EXPECT_TRUE(byHand.value("next_start").isNull());

    // A skipped next start shows its reason; the answer's fields are the ones the runner gives.
    const QJsonObject skipped = Object(Call("POST", "/api/v1/programs/p1/skip"));
    const auto reason = runner.SkipReason("p1");
    ASSERT_TRUE(reason);
    EXPECT_EQ(skipped.value("skip_reason").toString().toStdString(), *reason);

    // Deleting a program that runs ends its run first.
    ASSERT_EQ(Call("POST", "/api/v1/programs/p1/run").status, 200);
    // The run is only queued until the runner's tick; firing the timer starts it and turns valve
    // 01 on.
    timer.Fire();
    ASSERT_TRUE(runner.Running("p1"));
    ASSERT_EQ(reg.ByCode("01")->DeviceStatus(), kStatusOn);
    // Deleting a running program stops it and switches its valve off before the program leaves the
    // book.
    ASSERT_EQ(Call("DELETE", "/api/v1/programs/p1").status, 200);
    EXPECT_FALSE(runner.Running("p1") || runner.Queued("p1"));
    EXPECT_EQ(reg.ByCode("01")->DeviceStatus(), kStatusOff);
    EXPECT_EQ(book.Find("p1"), nullptr);
}

TEST_F(ApiPrograms, AFailedWriteOfTheBookIs500AndChangesNothing) {
    ASSERT_EQ(Call("POST", "/api/v1/programs", kLawn).status, 201);
    // The book's folder becomes a plain file: no write can succeed, whoever runs the test.
    dir.Write("blocked", "");
    // This book is never loaded, so it keeps its defaults, including a water level of 100.
    ProgramBook blocked((dir.path() / "blocked" / "Programs.json").string(), log);
    // Only the API is given the blocked book; the runner keeps the original one.
    api.Programs = &blocked;
    const std::pair<const char*, const char*> writes[] = {
        {"POST", kLawn},
        {"PUT", R"({"water_level": 20})"},
    };
    for (const auto& [method, body] : writes) {
        SCOPED_TRACE(method);
        const ApiAnswer a =
            Call(method, std::string(method) == "POST" ? "/api/v1/programs" : "/api/v1/watering", body);
        EXPECT_EQ(a.status, 500) << a.body;
        EXPECT_TRUE(Object(a).value("error").isString()) << a.body;
    }
    // A failed write leaves the in-memory book as it was: no program, and the default water level.
    EXPECT_TRUE(blocked.Programs().empty());
    EXPECT_EQ(blocked.Watering().waterLevel, 100);
    // With the original book back, p1 from the first POST is still found.
    api.Programs = &book;
    EXPECT_EQ(Call("GET", "/api/v1/programs/p1").status, 200);
}

// With no book, every program path answers 404 with a JSON error, stop-all included.
TEST_F(ApiPrograms, WithoutABookTheProgramResourcesAreNotThere) {
    api.Programs = nullptr;
    for (const char* path :
         {"/api/v1/programs", "/api/v1/watering", "/api/v1/stop-all", "/api/v1/programs/p1"}) {
        const ApiAnswer a = Call("GET", path);
        EXPECT_EQ(a.status, 404) << path;
        EXPECT_TRUE(Object(a).value("error").isString()) << a.body;
    }
}

}  // namespace zn::test
