// The JSON form of programs and of the watering settings: what is read, what is written back, and the
// reason given for each body that is refused.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "process/DateTexts.h"
#include "programs/Program.h"

namespace zn::test {
namespace {

// The second number of each entry is the valve's run-time limit in minutes. The refusal text "601
// passes the run-time limit of valve 02 (10 minutes)" shows this for 02. The 0 on 01 and 0A lets
// those valves take steps of the full 86400 seconds.
const std::vector<ValveFacts> kValves = {{"01", 0}, {"02", 10}, {"0A", 0}};

// Treats both an empty result and any error text as a failure. On failure it returns a default
// Program, so the caller's comparisons still run and report. Passing nullptr for the valves reads
// the way the programs file is read, where valve ids are not checked against kValves.
Program Read(const std::string& json, const std::vector<ValveFacts>* valves = &kValves) {
    std::string error;
    const auto program = ProgramFromJson(json, valves, error);
    EXPECT_TRUE(program) << json << ": " << error;
    EXPECT_TRUE(error.empty()) << error;
    return program.value_or(Program{});
}

// Reading normalises the body. The valve id "0a" becomes "0A". The weekdays [5, 1, 3, 3] are
// sorted and lose the duplicate, giving [1, 3, 5]. The months are sorted. "6:30" becomes minute
// 390 (6 × 60 + 30). The order of the starts is kept as given.
TEST(ProgramJson, AFullProgramIsReadAndWrittenBackAsTheApiSpellsIt) {
    const Program p = Read(R"({"name": "Front lawn", "enabled": false,
        "steps": [{"valve": "0a", "seconds": 300}, {"valve": "02", "seconds": 600}],
        "starts": [{"at": "6:30"}, {"sun": "sunset", "offset_min": -30}, {"sun": "sunrise"}],
        "days": {"weekdays": [5, 1, 3, 3]}, "months": [6, 4, 5], "water_level": 150})");
    EXPECT_EQ(p.name, "Front lawn");
    EXPECT_FALSE(p.enabled);
    EXPECT_EQ(p.steps, (std::vector<ProgramStep>{{"0A", 300}, {"02", 600}}));
    EXPECT_EQ(p.starts, (std::vector<ProgramStart>{{ProgramStart::Kind::At, 390, 0},
                                                   {ProgramStart::Kind::Sunset, 0, -30},
                                                   {ProgramStart::Kind::Sunrise, 0, 0}}));
    EXPECT_EQ(p.days.kind, ProgramDays::Kind::Weekdays);
    EXPECT_EQ(p.days.weekdays, (std::vector<int>{1, 3, 5}));
    EXPECT_EQ(p.months, (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(p.waterLevel, 150);
    // The written form has a fixed key order. Times are padded to "06:30", and a sun start without
    // an offset is written with "offset_min":0.
    EXPECT_EQ(
        ProgramJson(p),
        R"({"name":"Front lawn","enabled":false,"steps":[{"valve":"0A","seconds":300},)"
        R"({"valve":"02","seconds":600}],"starts":[{"at":"06:30"},{"sun":"sunset","offset_min":-30},)"
        R"({"sun":"sunrise","offset_min":0}],"days":{"weekdays":[1,3,5]},"months":[4,5,6],"water_level":150})");
    Program stored = p;
    stored.id = "p7";
    // The stored form is the API form with "id" as its first key; substr(1) drops the API form's
    // opening brace so the two can be joined.
    EXPECT_EQ(StoredProgramJson(stored), "{\"id\":\"p7\"," + ProgramJson(p).substr(1));
}

TEST(ProgramJson, DefaultsAndIgnoredFieldsAndRoundTrips) {
    // The defaults of an omitted field are: enabled, no starts, the default day rule, no months
    // and a water level of 100.
    const Program minimal = Read(R"({"name": "x", "steps": [{"valve": "01", "seconds": 1}]})");
    EXPECT_TRUE(minimal.enabled);
    EXPECT_TRUE(minimal.starts.empty());
    EXPECT_EQ(minimal.days, ProgramDays{});
    EXPECT_TRUE(minimal.months.empty());
    EXPECT_EQ(minimal.waterLevel, 100);

    // The read-only fields of an answer may come back with a PUT; they change nothing.
    const Program echoed = Read(R"({"id": "p9", "running": true, "next_start": null, "skip_reason": "rain",
        "name": "x", "steps": [{"valve": "01", "seconds": 1}]})");
    // An echoed "id" is not taken either: only the file's form carries an id into a program.
    EXPECT_EQ(echoed, minimal);
    EXPECT_TRUE(echoed.id.empty());

    // What is written reads back the same, for each kind of day rule and start, and with any text.
    const char* bodies[] = {
        R"({"name": "Beds \"north\"\n\\ é ü 水", "steps": [{"valve": "0A", "seconds": 86400}], "days": {"parity": "odd"}})",
        R"({"name": "e", "steps": [{"valve": "01", "seconds": 60}], "days": {"parity": "even"}, "months": []})",
        R"({"name": "every", "steps": [{"valve": "01", "seconds": 60}], "days": {"every": 365, "from": "2027-01-10"},
            "starts": [{"at": "11:59 PM"}, {"at": "12:00 AM"}, {"sun": "sunrise", "offset_min": 720},
            {"sun": "sunset", "offset_min": -720}], "water_level": 0})",
        R"({"name": "all", "steps": [{"valve": "02", "seconds": 600}], "days": {"weekdays": [7]}, "months": [12, 1]})",
    };
    // Each body goes through a full cycle: read it, write it, check that the output is valid JSON,
    // and read that output back. The 12-hour starts "11:59 PM" and "12:00 AM" come back in 24-hour
    // text, so the program values are compared, not the texts. The bodies also test the edges:
    // offsets ±720, water level 0, every 365 days, and non-ASCII and escaped characters in the
    // name.
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        const Program first = Read(body);
        const std::string json = ProgramJson(first);
        EXPECT_FALSE(QJsonDocument::fromJson(QByteArray::fromStdString(json)).isNull()) << json;
        EXPECT_EQ(Read(json), first);
        Program stored = first;
        stored.id = "p12";
        // The id differs ("p12" against empty), yet the programs compare equal. This shows the id
        // read from the file's form is not part of the program that Read returns here.
        EXPECT_EQ(Read(StoredProgramJson(stored), nullptr), first);  // the file's form, id aside
    }
}

TEST(ProgramJson, EachRefusedBodyNamesItsField) {
    struct Case {
        const char* body;
        const char* error;  // the start of the error text
    };
    // step is a bare fragment. named leaves its object open, so a case only adds ", field}" to
    // make one bad field.
    const std::string step = R"("steps": [{"valve": "01", "seconds": 60}])";
    const std::string named = R"({"name": "n", )" + step;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "the body is not JSON"},
        {"[1]", "the body must be a JSON object"},
        {R"({"name": "n")", "the body is not JSON"},
        {"{" + step + "}", "name: missing"},
        {R"({"name": "", )" + step + "}", "name: must not be empty"},
        {R"({"name": "   ", )" + step + "}", "name: must not be empty"},
        {R"({"name": 5, )" + step + "}", "name: must be a string"},
        {R"({"name": ")" + std::string(65, 'x') + "\", " + step + "}", "name: at most 64 characters"},
        {named + R"(, "colour": "red"})", "colour: unknown field"},
        {named + R"(, "enabled": "yes"})", "enabled: must be true or false"},
        {R"({"name": "n"})", "steps: must be an array of 1 to 64"},
        {R"({"name": "n", "steps": []})", "steps: must be an array of 1 to 64"},
        {R"({"name": "n", "steps": [1]})", "steps[0]: must be an object"},
        {R"({"name": "n", "steps": [{"valve": "01", "seconds": 60}, {"valve": "0F", "seconds": 60}]})",
         "steps[1].valve: no valve in use has the id 0F"},
        {R"({"name": "n", "steps": [{"valve": "1", "seconds": 60}]})", "steps[0].valve: must be a valve id"},
        {R"({"name": "n", "steps": [{"valve": "0G", "seconds": 60}]})", "steps[0].valve: must be a valve id"},
        {R"({"name": "n", "steps": [{"valve": 1, "seconds": 60}]})", "steps[0].valve: must be a valve id"},
        {R"({"name": "n", "steps": [{"valve": "01"}]})", "steps[0].seconds: missing"},
        {R"({"name": "n", "steps": [{"valve": "01", "seconds": 0}]})",
         "steps[0].seconds: must be a whole number from 1 to 86400"},
        {R"({"name": "n", "steps": [{"valve": "01", "seconds": 86401}]})",
         "steps[0].seconds: must be a whole"},
        {R"({"name": "n", "steps": [{"valve": "01", "seconds": 1.5}]})", "steps[0].seconds: must be a whole"},
        {R"({"name": "n", "steps": [{"valve": "01", "seconds": "60"}]})",
         "steps[0].seconds: must be a whole"},
        {R"({"name": "n", "steps": [{"valve": "02", "seconds": 601}]})",
         "steps[0].seconds: 601 passes the run-time limit of valve 02 (10 minutes)"},
        {R"({"name": "n", "steps": [{"valve": "01", "seconds": 6, "pump": true}]})",
         "steps[0].pump: unknown field"},
        {named + R"(, "starts": {"at": "06:30"}})", "starts: must be an array"},
        {named +
             R"(, "starts": [{"at": "1:00"}, {"at": "2:00"}, {"at": "3:00"}, {"at": "4:00"}, {"at": "5:00"}]})",
         "starts: at most 4"},
        {named + R"(, "starts": [{"at": "24:00"}]})", "starts[0].at: must be a time of day"},
        {named + R"(, "starts": [{"at": "6:30", "sun": "sunset"}]})", "starts[0].sun: unknown field"},
        {named + R"(, "starts": [{"sun": "noon"}]})", "starts[0].sun: must be \"sunrise\" or \"sunset\""},
        {named + R"(, "starts": [{}]})", "starts[0]: needs \"at\" or \"sun\""},
        {named + R"(, "starts": [{"sun": "sunset", "offset_min": 721}]})",
         "starts[0].offset_min: must be a whole number from -720 to 720"},
        {named + R"(, "days": [1, 2]})", "days: must be an object"},
        {named + R"(, "days": {}})", "days: needs \"weekdays\", \"parity\" or \"every\""},
        {named + R"(, "days": {"weekdays": []}})", "days.weekdays: must name at least one"},
        {named + R"(, "days": {"weekdays": [0]}})", "days.weekdays[0]: must be a whole number from 1 to 7"},
        {named + R"(, "days": {"weekdays": [1], "parity": "odd"}})", "days.parity: unknown field"},
        {named + R"(, "days": {"parity": "prime"}})", "days.parity: must be \"odd\" or \"even\""},
        {named + R"(, "days": {"every": 0, "from": "2027-01-10"}})",
         "days.every: must be a whole number from 1 to 365"},
        {named + R"(, "days": {"every": 366, "from": "2027-01-10"}})", "days.every: must be a whole number"},
        {named + R"(, "days": {"every": 3}})", "days.from: must be a date"},
        {named + R"(, "days": {"every": 3, "from": "2027-02-30"}})", "days.from: must be a date"},
        {named + R"(, "months": [4, 13]})", "months[1]: must be a whole number from 1 to 12"},
        {named + R"(, "months": 4})", "months: must be an array"},
        {named + R"(, "water_level": 301})", "water_level: must be a whole number from 0 to 300"},
        {named + R"(, "water_level": -1})", "water_level: must be a whole number from 0 to 300"},
    };
    for (const auto& [body, expected] : cases) {
        SCOPED_TRACE(body);
        std::string error;
        EXPECT_FALSE(ProgramFromJson(body, &kValves, error));
        // rfind(expected, 0) == 0 is a starts-with test: the error may continue past the expected
        // prefix.
        EXPECT_EQ(error.rfind(expected, 0), 0U) << error;
    }
    // Sixty-four steps are fine, sixty-five are not; without valve facts (the file) any valve id goes.
    std::string many = R"({"name": "n", "steps": [)";
    // The loop builds exactly 64 steps, putting a comma before every step but the first.
    for (int i = 0; i < 64; ++i) many += std::string(i ? "," : "") + R"({"valve": "01", "seconds": 1})";
    std::string error;
    EXPECT_TRUE(ProgramFromJson(many + "]}", &kValves, error)) << error;
    EXPECT_FALSE(ProgramFromJson(many + R"(,{"valve": "01", "seconds": 1}]})", &kValves, error));
    // This compares the whole error text, not just its start.
    EXPECT_EQ(error, "steps: at most 64");
    error.clear();
    // Without valve facts, "0f" passes although kValves has no such valve, and 86400 seconds is
    // accepted without any valve limit.
    EXPECT_TRUE(
        ProgramFromJson(R"({"name": "n", "steps": [{"valve": "0f", "seconds": 86400}]})", nullptr, error))
        << error;
}

TEST(ProgramJson, MinutesOfTheDay) {
    // A 12-hour time maps 12 AM to hour 0 and adds 12 for PM. So "6:30 PM" is 18 × 60 + 30 = 1110,
    // and "12:15 PM" is 735. The AM/PM mark may be in either case and needs no space before it.
    // The hour takes one or two digits ("123:00" fails), the minute exactly two ("6:3" fails), and
    // a 12-hour hour must be 1–12 ("13:00 PM" and "0:30 AM" fail). Trailing text is refused.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"06:30", 390},
        {"6:30", 390},
        {"0:00", 0},
        {"23:59", 1439},
        {"6:30 PM", 1110},
        {"6:30pm", 1110},
        {"12:00 AM", 0},
        {"12:15 PM", 735},
        {"11:59 pm", 1439},
        {"24:00", std::nullopt},
        {"6:60", std::nullopt},
        {"6:3", std::nullopt},
        {"630", std::nullopt},
        {"13:00 PM", std::nullopt},
        {"0:30 AM", std::nullopt},
        {"6:30 XM", std::nullopt},
        {"", std::nullopt},
        {"06:30 ", std::nullopt},
        {"123:00", std::nullopt},
    };
    for (const auto& [text, minute] : cases) EXPECT_EQ(ParseMinute(text), minute) << text;
    // Both the hour and the minute are zero-padded to two digits.
    EXPECT_EQ(MinuteText(0), "00:00");
    EXPECT_EQ(MinuteText(390), "06:30");
    EXPECT_EQ(MinuteText(1439), "23:59");
}

TEST(WateringJson, DefaultsAreWrittenAndAPutChangesOnlyTheFieldsItNames) {
    WateringSettings s;
    // Unset times and an unset frost limit are written as null, and unset tags and items as empty
    // strings.
    EXPECT_EQ(WateringJson(s),
              R"({"water_level":100,"rain_delay_until":null,"paused_until":null,"max_valves_on":1,)"
              R"("rain_tag":"","rain_item":"","rain_skip_mm":0,"temp_tag":"","temp_item":"","frost_c":null,)"
              R"("reading_max_age_h":6})");
    std::string error;
    ASSERT_TRUE(ApplyWateringJson(R"({"water_level": 80, "rain_delay_until": "2027-05-01T06:00:00+02:00",
        "max_valves_on": 2, "rain_tag": "weather.rain", "rain_item": "mm", "rain_skip_mm": 2.5,
        "temp_tag": "weather.outside", "temp_item": "temp", "frost_c": -1.5, "reading_max_age_h": 12})",
                                  s, error))
        << error;
    EXPECT_EQ(s.waterLevel, 80);
    // The time is kept as an instant, so 06:00 at +02:00 equals 04:00Z.
    EXPECT_EQ(s.rainDelayUntil, ParseIsoTime("2027-05-01T04:00:00Z"));
    // paused_until is absent from the body and stays unset.
    EXPECT_FALSE(s.pausedUntil);
    EXPECT_EQ(s.maxValvesOn, 2);
    EXPECT_EQ(s.rainTag, "weather.rain");
    EXPECT_EQ(s.rainItem, "mm");
    EXPECT_EQ(s.rainSkipMm, 2.5);
    EXPECT_EQ(s.tempTag, "weather.outside");
    EXPECT_EQ(s.tempItem, "temp");
    EXPECT_EQ(s.frostC, -1.5);
    EXPECT_EQ(s.readingMaxAgeH, 12);

    // The answer reads back to the same settings.
    WateringSettings copy;
    // The written form is itself a valid PUT body, including its nulls, so reading it back into
    // default settings gives an equal copy.
    ASSERT_TRUE(ApplyWateringJson(WateringJson(s), copy, error)) << error;
    EXPECT_EQ(copy, s);

    // A merge: what the body leaves out stays; null clears the optional ones.
    const WateringSettings before = s;
    // A date without a time is accepted as an ISO 8601 value.
    ASSERT_TRUE(ApplyWateringJson(R"({"paused_until": "2027-06-01", "frost_c": null})", s, error)) << error;
    EXPECT_EQ(s.pausedUntil, ParseIsoTime("2027-06-01"));
    EXPECT_FALSE(s.frostC);
    EXPECT_EQ(s.waterLevel, before.waterLevel);
    EXPECT_EQ(s.rainTag, before.rainTag);
    EXPECT_EQ(s.rainDelayUntil, before.rainDelayUntil);
    // An empty object is accepted.
    ASSERT_TRUE(ApplyWateringJson("{}", s, error));
    ASSERT_TRUE(ApplyWateringJson(R"({"rain_delay_until": null})", s, error));
    EXPECT_FALSE(s.rainDelayUntil);
}

TEST(WateringJson, ARefusedPutNamesItsFieldAndChangesNothing) {
    // Only the two times and frost_c take null. A null temp_item or rain_skip_mm is refused. The
    // limit of 720 hours is inclusive, while 0 is refused.
    const std::pair<const char*, const char*> cases[] = {
        {"nonsense", "the body is not JSON"},
        {"[]", "the body must be a JSON object"},
        {R"({"water_level": 50, "wind": 3})", "wind: unknown field"},
        {R"({"water_level": 301})", "water_level: must be a whole number from 0 to 300"},
        {R"({"water_level": "50"})", "water_level: must be a whole number"},
        {R"({"rain_delay_until": "tomorrow"})", "rain_delay_until: must be an ISO 8601 time"},
        {R"({"paused_until": 5})", "paused_until: must be an ISO 8601 time"},
        {R"({"max_valves_on": 0})", "max_valves_on: must be a whole number from 1 to 32"},
        {R"({"max_valves_on": 33})", "max_valves_on: must be a whole number from 1 to 32"},
        {R"({"rain_tag": 1})", "rain_tag: must be a string"},
        {R"({"temp_item": null})", "temp_item: must be a string"},
        {R"({"rain_skip_mm": -0.1})", "rain_skip_mm: must not be negative"},
        {R"({"rain_skip_mm": null})", "rain_skip_mm: must be a number"},
        {R"({"frost_c": "cold"})", "frost_c: must be a number or null"},
        {R"({"reading_max_age_h": 0})", "reading_max_age_h: must be above 0 and at most 720"},
        {R"({"reading_max_age_h": 720.5})", "reading_max_age_h: must be above 0 and at most 720"},
        // The good field before the bad one is not taken either.
        {R"({"water_level": 10, "max_valves_on": 0})", "max_valves_on: must be a whole number"},
    };
    for (const auto& [body, expected] : cases) {
        SCOPED_TRACE(body);
        WateringSettings s;
        // A non-default field makes the equality check also catch a refused PUT that resets the
        // settings to their defaults.
        s.rainTag = "kept";
        const WateringSettings before = s;
        std::string error;
        EXPECT_FALSE(ApplyWateringJson(body, s, error));
        EXPECT_EQ(error.rfind(expected, 0), 0U) << error;
        EXPECT_EQ(s, before);
    }
}

}  // namespace
}  // namespace zn::test
