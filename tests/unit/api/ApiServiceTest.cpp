// The JSON API over the real registry and run history, with a valve line that obeys at once and tokens
// given by the test.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "ApiFixture.h"
#include "process/DateTexts.h"

namespace zn::test {

// Each row goes through Call and must answer with JSON. A row with a non-empty error piece also
// needs that piece somewhere in the "error" text. The rows show what is accepted: paths match in
// any case, a trailing slash is allowed, and a valve id is found only among the valves in use. A
// POST body must be a complete JSON object holding only "state" with "ON" or "OFF" in upper case;
// anything else gives 400.
TEST_F(Api, TheStatusCodesOfATableOfRequests) {
    struct Case {
        const char* method;
        const char* path;
        const char* body;
        const char* token;
        int status;
        const char* error;  // a piece of the error text, "" for a success
    };
    const Case cases[] = {
        {"GET", "/api/v1/valves", "", "rw-token", 200, ""},
        {"GET", "/api/v1/valves/", "", "ro-token", 200, ""},
        {"GET", "/API/V1/Valves/0a", "", "ro-token", 200, ""},
        {"GET", "/api/v1/valves/07", "", "rw-token", 404, "no valve in use has the id 07"},  // not in use
        {"GET", "/api/v1/valves/zz", "", "rw-token", 404, "no valve in use"},
        {"GET", "/api/v1/valves/0a/x", "", "rw-token", 404, "no such resource"},
        {"GET", "/api/v1/nothing", "", "rw-token", 404, "no such resource"},
        {"GET", "/api/v2/valves", "", "rw-token", 404, "below /api/v1"},
        {"GET", "/api/v1x", "", "rw-token", 404, "below /api/v1"},
        {"GET", "/api/v1/status", "", "", 401, "a valid token is needed"},
        {"GET", "/api/v1/status", "", "wrong", 401, "a valid token is needed"},
        {"DELETE", "/api/v1/valves", "", "rw-token", 405, "use GET"},
        {"POST", "/api/v1/status", "{}", "rw-token", 405, "use GET"},
        {"PUT", "/api/v1/valves/01", "{}", "rw-token", 405, "use GET or POST"},
        {"POST", "/api/v1/valves/01", R"({"state": "ON"})", "ro-token", 403, "dashboard is read-only"},
        {"POST", "/api/v1/valves/01", R"({"state": "on"})", "rw-token", 400, "the body must be"},
        {"POST", "/api/v1/valves/01", R"({"state": "ON", "x": 1})", "rw-token", 400, "the body must be"},
        {"POST", "/api/v1/valves/01", R"(["ON"])", "rw-token", 400, "the body must be"},
        {"POST", "/api/v1/valves/01", R"({"state": "ON")", "rw-token", 400, "the body must be"},
        {"POST", "/api/v1/valves/01", "", "rw-token", 400, "the body must be"},
        {"POST", "/api/v1/valves/07", R"({"state": "ON"})", "rw-token", 404, "no valve in use"},
        {"GET", "/api/v1/history?x", "", "rw-token", 404, "no such resource"},
    };
    for (const Case& c : cases) {
        // Names the row in any failure message, since all rows share the same assertions.
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body + " " + c.token);
        const ApiAnswer a = Call(c.method, c.path, c.body, c.token);
        EXPECT_EQ(a.status, c.status);
        const QJsonDocument doc = Json(a);
        // Failures as well as successes must carry a JSON body, so a null document fails here
        // before the error text is read.
        ASSERT_FALSE(doc.isNull()) << a.body;
        if (*c.error) {
            EXPECT_NE(doc.object().value("error").toString().toStdString().find(c.error), std::string::npos)
                << a.body;
        }
    }
    // The table has no successful POST, so a refused request must never reach the switch.
    EXPECT_TRUE(switched.empty());
    // The body is only blanks, which within the limit would not be a valid body. The 413 therefore
    // shows that the size is judged before the content.
    const ApiAnswer big = Call("POST", "/api/v1/valves/01", std::string(ApiService::kMaxBody + 1, ' '));
    EXPECT_EQ(big.status, 413);
    // The headers come as raw text, one CRLF-ended line each. A 401 carries exactly one Bearer
    // challenge and nothing else.
    EXPECT_EQ(Call("GET", "/api/v1/status", "", "").headers,
              "WWW-Authenticate: Bearer realm=\"xaptvxZonvelNet\"\r\n");
}

// FormatSprinkler sets valve 02 ON in the registry directly, not through the API, so the list must
// report state and change time taken from the registry.
TEST_F(Api, ValvesInUseWithTheirFieldsAndEscapedTexts) {
    reg.FormatSprinkler("02", "ON");
    const ApiAnswer a = Call("GET", "/api/v1/valves");
    ASSERT_EQ(a.status, 200);
    const QJsonArray valves = Json(a).array();
    // Only valves in use are listed, in id order: index 6 already holds "09" on module 2, so ids
    // not in use are skipped.
    ASSERT_EQ(valves.size(), 8);
    const QJsonObject first = valves[0].toObject();
    EXPECT_EQ(first.value("id").toString(), "01");
    EXPECT_EQ(first.value("module").toInt(), 1);
    EXPECT_EQ(first.value("valve").toInt(), 1);
    // Accented UTF-8, quotes, a line feed and angle brackets must come back unchanged after the
    // JSON escaping and parsing.
    EXPECT_EQ(first.value("location").toString(), QString::fromUtf8("Caf\xC3\xA9 \"lawn\"\n<b>"));
    EXPECT_EQ(first.value("tag").toString(), "lawn");
    EXPECT_EQ(first.value("state").toString(), "OFF");
    const QJsonObject second = valves[1].toObject();
    EXPECT_EQ(second.value("state").toString(), "ON");
    const auto changed = ParseIsoTime(second.value("last_change").toString().toStdString());
    ASSERT_TRUE(changed);
    // last_change is ISO text read back into epoch milliseconds. It may differ from the registry's
    // time by up to one second.
    EXPECT_LE(std::llabs(*changed - reg.ByCode("02")->DeviceLastChange.toMSecsSinceEpoch()), 1000);
    EXPECT_EQ(valves[6].toObject().value("id").toString(), "09");
    EXPECT_EQ(valves[6].toObject().value("module").toInt(), 2);
}

TEST_F(Api, SwitchingGoesThroughTheSwitchAndTheOnLimitRefusesWith409) {
    for (const char* id : {"01", "02", "03", "04"}) {
        const ApiAnswer a = Call("POST", std::string("/api/v1/valves/") + id, R"({"state":"ON"})");
        ASSERT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(Json(a).object().value("state").toString(), "ON");
    }
    const ApiAnswer refused = Call("POST", "/api/v1/valves/05", R"({"state":"ON"})");
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(switched.size(), 5U);  // the refused switch still goes the page's way (and is refused there)
    // Blanks around the colon and a trailing CRLF are still a valid body.
    const ApiAnswer off = Call("POST", "/api/v1/valves/01", "{\"state\" : \"OFF\"}\r\n");
    ASSERT_EQ(off.status, 200);
    EXPECT_EQ(Json(off).object().value("state").toString(), "OFF");
    // The switch receives the valve as a number, so "01" arrives as 1, together with false for
    // OFF.
    EXPECT_EQ(switched.back(), std::make_pair(1L, false));
}

TEST_F(Api, HistoryRunsWithTimesLitresAndTheirSources) {
    ASSERT_TRUE(store.Open((dir.path() / "History.db").string()));
    // A flow rate of 12 for valve 01 lets the recorder work out litres. The 150 s run below gives
    // 12 × 150 / 60 = 30.
    ini.SaveIniSetting(kFlowRatesSection, "01", "12", kZonvelIni);
    recorder.ReadSettings();
    // Litres are reported only through a recorder set on the API.
    api.Recorder = &recorder;
    const std::int64_t start = kNow - 3'600'000;
    // Begin returns the run that End closes, with an end time 150 s later, the source "limit" and
    // an empty detail.
    store.End(store.Begin("01", start, "page", "alice"), start + 150'000, "limit", "");
    // This run is never ended, so it counts as running. Its seconds run up to kNow: 60.
    store.Begin("02", kNow - 60'000, "xap", "acme.ctl.host");
    // A failure is stored as a run whose end source is reported as "fail".
    store.AddFailure("03", kNow - 30'000, "api", "phone");

    ApiRequest r;
    r.method = "GET";
    r.path = "/api/v1/history";
    r.authorization = "Bearer ro-token";
    r.from = IsoLocalTime(start);
    const ApiAnswer a = api.Handle(r);
    ASSERT_EQ(a.status, 200) << a.body;
    const QJsonObject body = Json(a).object();
    EXPECT_FALSE(body.value("truncated").toBool());
    const QJsonArray runs = body.value("runs").toArray();
    // Runs come in start order: the oldest, an hour back, first, then the ones a minute and half a
    // minute before kNow.
    ASSERT_EQ(runs.size(), 3);
    const QJsonObject run = runs[0].toObject();
    EXPECT_EQ(run.value("valve").toString(), "01");
    EXPECT_EQ(run.value("start").toString().toStdString(), IsoLocalTime(start));
    EXPECT_EQ(run.value("end").toString().toStdString(), IsoLocalTime(start + 150'000));
    EXPECT_EQ(run.value("seconds").toInt(), 150);
    EXPECT_DOUBLE_EQ(run.value("litres").toDouble(), 30.0);
    EXPECT_EQ(run.value("started_by").toString(), "page");
    EXPECT_EQ(run.value("started_detail").toString(), "alice");
    EXPECT_EQ(run.value("ended_by").toString(), "limit");
    const QJsonObject running = runs[1].toObject();
    // A running run has null end, end source and litres, rather than empty texts or zeros.
    EXPECT_TRUE(running.value("end").isNull());
    EXPECT_TRUE(running.value("ended_by").isNull());
    EXPECT_TRUE(running.value("litres").isNull());
    EXPECT_EQ(running.value("seconds").toInt(), 60);
    EXPECT_EQ(runs[2].toObject().value("ended_by").toString(), "fail");

    // One valve, a limit, and the bad queries.
    r.valve = "01";
    EXPECT_EQ(Json(api.Handle(r)).object().value("runs").toArray().size(), 1);
    r.valve.clear();
    // A limit of 2 below the three matching runs cuts the list and sets "truncated".
    r.limit = "2";
    EXPECT_TRUE(Json(api.Handle(r)).object().value("truncated").toBool());
    struct Bad {
        const char* from;
        const char* to;
        const char* valve;
        const char* limit;
    };
    // Each case must give 400: from not a date, a month that does not exist, to before from, a
    // valve id of three characters, and limits of zero, below zero and too large.
    for (const Bad& b : {Bad{"yesterday", "", "", ""}, Bad{"2026-13-01", "", "", ""},
                         Bad{"2026-12-02", "2026-11-30", "", ""}, Bad{"", "", "0AB", ""},
                         Bad{"", "", "", "0"}, Bad{"", "", "", "-5"}, Bad{"", "", "", "99999999"}}) {
        r.from = b.from;
        r.to = b.to;
        r.valve = b.valve;
        r.limit = b.limit;
        SCOPED_TRACE(std::string(b.from) + "|" + b.to + "|" + b.valve + "|" + b.limit);
        EXPECT_EQ(api.Handle(r).status, 400);
    }
    // A date range: "to" counts whole; a query string's "+" arrives as a blank.
    r = {};
    r.method = "GET";
    r.path = "/api/v1/history";
    r.authorization = "Bearer rw-token";
    // The first ten characters of the ISO time are the date alone.
    const std::string day = IsoLocalTime(kNow).substr(0, 10);
    r.from = day;
    r.to = day;
    // With "to" counted as the whole day, the runs a minute and half a minute before kNow are
    // included. The run an hour earlier falls on that day only if kNow is late enough, hence at
    // least 2 below.
    const int today = Json(api.Handle(r)).object().value("runs").toArray().size();
    std::string spaced = IsoLocalTime(start);
    // Only a positive zone offset holds a '+', since the date part uses '-'. With a negative
    // offset nothing is replaced and the request is sent as it is.
    if (const auto plus = spaced.rfind('+'); plus != std::string::npos) spaced[plus] = ' ';
    r.from = spaced;
    r.to = "";
    EXPECT_EQ(Json(api.Handle(r)).object().value("runs").toArray().size(), 3);
    EXPECT_GE(today, 2);
}

TEST_F(Api, StatusAndCrossOriginAnswers) {
    const QJsonObject status = Json(Call("GET", "/api/v1/status", "", "ro-token")).object();
    EXPECT_EQ(status.value("version").toString(), "9.8.7");
    // The fixture's uptime of 3723 s is 1 h 2 min 3 s, reported in whole seconds.
    EXPECT_EQ(status.value("uptime_s").toInt(), 3723);
    EXPECT_TRUE(status.value("line_open").toBool());
    EXPECT_EQ(status.value("modules").toArray(), QJsonArray({1, 2}));

    ApiRequest preflight;
    preflight.method = "OPTIONS";
    preflight.path = "/api/v1/valves/01";
    preflight.origin = "https://garden.example";
    EXPECT_EQ(api.Handle(preflight).status, 405);  // no origin allowed: no cross-origin use at all
    // CorsOrigin is asked for the single allowed origin at each request. A preflight that matches
    // it gets 204 with the allowed origin and headers, and needs no token.
    api.CorsOrigin = [] { return std::string("https://garden.example"); };
    const ApiAnswer ok = api.Handle(preflight);
    EXPECT_EQ(ok.status, 204);
    EXPECT_NE(ok.headers.find("Access-Control-Allow-Origin: https://garden.example\r\n"), std::string::npos);
    EXPECT_NE(ok.headers.find("Access-Control-Allow-Headers: Authorization, Content-Type\r\n"),
              std::string::npos);
    // Any other origin is refused as if no origin were allowed.
    preflight.origin = "https://evil.example";
    EXPECT_EQ(api.Handle(preflight).status, 405);
    ApiRequest get = preflight;
    get.method = "GET";
    get.authorization = "Bearer ro-token";
    // A GET from a foreign origin is still answered, but without any Access-Control header.
    EXPECT_EQ(api.Handle(get).headers.find("Access-Control"), std::string::npos);
    get.origin = "https://garden.example";
    EXPECT_NE(api.Handle(get).headers.find("Access-Control-Allow-Origin: https://garden.example"),
              std::string::npos);
}

}  // namespace zn::test
