/*
 * Converts irrigation programs and the watering settings between their structs and JSON text.
 * Writing builds the text by hand with the Append helpers, so the field order is fixed. Reading
 * parses with QJsonDocument and refuses unknown fields. It checks each field against the limits
 * below and stops at the first problem, putting its path and reason into error. ApplyWateringJson
 * changes the settings only when every field it names passes. MinuteText and ParseMinute turn a
 * minute of the day into 'HH:MM' and back.
 */
#include "programs/Program.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>

#include "base/JsonText.h"
#include "process/DateTexts.h"

namespace zn {

namespace {

// Limits enforced on reading: kMaxStepSeconds is one day, kMaxOffsetMin twelve hours and
// kMaxReadingAgeH thirty days.
constexpr int kMaxSteps = 64;
constexpr int kMaxNameChars = 64;
constexpr int kMaxStepSeconds = 86400;
constexpr int kMaxOffsetMin = 720;
constexpr int kMaxWaterLevel = 300;
constexpr int kMaxEvery = 365;
constexpr int kMaxValvesOn = 32;
constexpr double kMaxReadingAgeH = 720;
constexpr int kMaxTagChars = 255;

// The shortest text that reads back as the same number.
void AppendNumber(std::string& out, double value) {
    // 32 bytes hold the shortest form of any double. NaN and infinity, which JSON cannot carry,
    // are written as null.
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec == std::errc() && std::isfinite(value))
        out.append(buffer, end);
    else
        out += "null";
}

// Writes a JSON array: {1, 3, 5} gives '[1,3,5]' and an empty vector gives '[]'.
void AppendInts(std::string& out, const std::vector<int>& values) {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(values[i]);
    }
    out += ']';
}

void AppendTime(std::string& out, const std::optional<std::int64_t>& ms) {
    if (ms)
        AppendJsonString(out, IsoLocalTime(*ms));
    else
        out += "null";
}

std::string Utf8(const QString& text) {
    return text.toStdString();
}

// On any failure error is set and a null document is returned, which callers test with isNull.
// Valid JSON that is not an object, such as an array, also fails.
QJsonDocument Parse(std::string_view json, std::string& error) {
    QJsonParseError parseError{};
    QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(json.data(), static_cast<qsizetype>(json.size())), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = "the body is not JSON: " + Utf8(parseError.errorString()) + " at offset " +
                std::to_string(parseError.offset);
        return {};
    }
    if (!doc.isObject()) {
        error = "the body must be a JSON object";
        return {};
    }
    return doc;
}

// A whole number within [low, high]; nullopt (with the reason) otherwise.
std::optional<int> WholeNumber(const QJsonValue& value, const std::string& field, int low, int high,
                               std::string& error) {
    // The NaN default alone would not stop a string or bool, so isDouble is tested too. The floor
    // test refuses fractions such as 2.5. The range test runs on the double, so 1e12 fails before
    // the cast to int.
    const double d = value.toDouble(std::nan(""));
    if (!value.isDouble() || !std::isfinite(d) || d != std::floor(d) || d < low || d > high) {
        error =
            field + ": must be a whole number from " + std::to_string(low) + " to " + std::to_string(high);
        return std::nullopt;
    }
    return static_cast<int>(d);
}

std::optional<std::string> Text(const QJsonValue& value, const std::string& field, int maxChars,
                                std::string& error) {
    if (!value.isString()) {
        error = field + ": must be a string";
        return std::nullopt;
    }
    const QString text = value.toString();
    // Counts code points through toUcs4, so a character outside the Basic Multilingual Plane
    // counts once, not as two UTF-16 units.
    if (text.toUcs4().size() > maxChars) {
        error = field + ": at most " + std::to_string(maxChars) + " characters";
        return std::nullopt;
    }
    return Utf8(text);
}

// The first key of object that is not among the known ones, as an error.
bool OnlyKnown(const QJsonObject& object, std::initializer_list<const char*> known, const std::string& prefix,
               std::string& error) {
    // Reports the first unknown key met. Keys are compared exactly, case included, so 'Name' is
    // unknown.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string key = Utf8(it.key());
        if (std::none_of(known.begin(), known.end(), [&](const char* k) { return key == k; })) {
            error = prefix + key + ": unknown field";
            return false;
        }
    }
    return true;
}

// A list of whole numbers within [low, high], sorted, each once.
std::optional<std::vector<int>> NumberSet(const QJsonValue& value, const std::string& field, int low,
                                          int high, bool allowEmpty, std::string& error) {
    if (!value.isArray()) {
        error = field + ": must be an array of whole numbers from " + std::to_string(low) + " to " +
                std::to_string(high);
        return std::nullopt;
    }
    const QJsonArray array = value.toArray();
    // allowEmpty lets months take [] while weekdays must name at least one day.
    if (array.isEmpty() && !allowEmpty) {
        error = field + ": must name at least one";
        return std::nullopt;
    }
    // The set drops repeats and sorts, so [5, 1, 5] becomes [1, 5]. The first bad element stops
    // the loop, and its index goes into the message, e.g. 'months[2]'.
    std::set<int> seen;
    for (qsizetype i = 0; i < array.size(); ++i) {
        const auto n = WholeNumber(array[i], field + "[" + std::to_string(i) + "]", low, high, error);
        if (!n) return std::nullopt;
        seen.insert(*n);
    }
    return std::vector<int>(seen.begin(), seen.end());
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::optional<ProgramStep> StepFromJson(const QJsonValue& value, const std::string& field,
                                        const std::vector<ValveFacts>* valves, std::string& error) {
    if (!value.isObject()) {
        error = field + ": must be an object {\"valve\": \"01\", \"seconds\": 300}";
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    if (!OnlyKnown(object, {"valve", "seconds"}, field + ".", error)) return std::nullopt;
    ProgramStep step;
    const QJsonValue valve = object.value(QStringLiteral("valve"));
    // A missing or non-string valve becomes an empty code, which fails the length test with the
    // same message.
    const std::string code = valve.isString() ? Utf8(valve.toString()) : std::string();
    if (code.size() != 2 || !IsHex(code[0]) || !IsHex(code[1])) {
        error = field + ".valve: must be a valve id of two hex digits, e.g. \"0A\"";
        return std::nullopt;
    }
    step.valve = code;
    // The id is uppercased, so '0a' is kept as '0A' before it is compared with the codes in
    // valves.
    std::transform(step.valve.begin(), step.valve.end(), step.valve.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    if (!object.contains(QStringLiteral("seconds"))) {
        error = field + ".seconds: missing";
        return std::nullopt;
    }
    const auto seconds =
        WholeNumber(object.value(QStringLiteral("seconds")), field + ".seconds", 1, kMaxStepSeconds, error);
    if (!seconds) return std::nullopt;
    step.seconds = *seconds;
    // Without valves only the step's form is checked. With them, the id must be one of theirs and
    // the seconds must fit that valve's limit.
    if (valves) {
        const auto facts = std::find_if(valves->begin(), valves->end(),
                                        [&](const ValveFacts& v) { return v.code == step.valve; });
        if (facts == valves->end()) {
            error = field + ".valve: no valve in use has the id " + step.valve;
            return std::nullopt;
        }
        // A limitMinutes of 0 or less means no limit. The product is taken in long long: a limit
        // of 5 allows up to 300 seconds, so 301 fails.
        if (facts->limitMinutes > 0 && static_cast<long long>(step.seconds) > facts->limitMinutes * 60LL) {
            error = field + ".seconds: " + std::to_string(step.seconds) +
                    " passes the run-time limit of valve " + step.valve + " (" +
                    std::to_string(facts->limitMinutes) + " minutes)";
            return std::nullopt;
        }
    }
    return step;
}

std::optional<ProgramStart> StartFromJson(const QJsonValue& value, const std::string& field,
                                          std::string& error) {
    if (!value.isObject()) {
        error =
            field + ": must be an object {\"at\": \"06:30\"} or {\"sun\": \"sunrise\", \"offset_min\": -30}";
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    ProgramStart start;
    // An 'at' key decides the form, and then no other key may appear: 'at' together with 'sun'
    // fails, with 'sun' reported as unknown.
    if (object.contains(QStringLiteral("at"))) {
        if (!OnlyKnown(object, {"at"}, field + ".", error)) return std::nullopt;
        const QJsonValue at = object.value(QStringLiteral("at"));
        const auto minute = at.isString() ? ParseMinute(Utf8(at.toString())) : std::nullopt;
        if (!minute) {
            error = field + ".at: must be a time of day, \"06:30\"";
            return std::nullopt;
        }
        start.kind = ProgramStart::Kind::At;
        start.minute = *minute;
        return start;
    }
    if (!OnlyKnown(object, {"sun", "offset_min"}, field + ".", error)) return std::nullopt;
    // A missing or non-string 'sun' reads as empty and so reaches the error branch, whose message
    // tells a missing key from a wrong value.
    const QString sun = object.value(QStringLiteral("sun")).toString();
    if (sun == QStringLiteral("sunrise")) {
        start.kind = ProgramStart::Kind::Sunrise;
    } else if (sun == QStringLiteral("sunset")) {
        start.kind = ProgramStart::Kind::Sunset;
    } else {
        error = object.contains(QStringLiteral("sun")) ? field + ".sun: must be \"sunrise\" or \"sunset\""
                                                       : field + ": needs \"at\" or \"sun\"";
        return std::nullopt;
    }
    // offset_min is optional; without it offsetMin keeps its default.
    if (object.contains(QStringLiteral("offset_min"))) {
        const auto offset = WholeNumber(object.value(QStringLiteral("offset_min")), field + ".offset_min",
                                        -kMaxOffsetMin, kMaxOffsetMin, error);
        if (!offset) return std::nullopt;
        start.offsetMin = *offset;
    }
    return start;
}

std::optional<ProgramDays> DaysFromJson(const QJsonValue& value, std::string& error) {
    const std::string field = "days";
    if (!value.isObject()) {
        error = field +
                ": must be an object: {\"weekdays\": [1, 3, 5]}, {\"parity\": \"odd\"} or {\"every\": 3, "
                "\"from\": \"2027-01-10\"}";
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    ProgramDays days;
    // The first of weekdays, parity and every that is present picks the form, and any of the
    // others then fails as an unknown field.
    if (object.contains(QStringLiteral("weekdays"))) {
        if (!OnlyKnown(object, {"weekdays"}, "days.", error)) return std::nullopt;
        const auto weekdays =
            NumberSet(object.value(QStringLiteral("weekdays")), "days.weekdays", 1, 7, false, error);
        if (!weekdays) return std::nullopt;
        days.kind = ProgramDays::Kind::Weekdays;
        days.weekdays = *weekdays;
        return days;
    }
    if (object.contains(QStringLiteral("parity"))) {
        if (!OnlyKnown(object, {"parity"}, "days.", error)) return std::nullopt;
        const QString parity = object.value(QStringLiteral("parity")).toString();
        if (parity == QStringLiteral("odd")) {
            days.kind = ProgramDays::Kind::Odd;
        } else if (parity == QStringLiteral("even")) {
            days.kind = ProgramDays::Kind::Even;
        } else {
            error = "days.parity: must be \"odd\" or \"even\"";
            return std::nullopt;
        }
        return days;
    }
    if (object.contains(QStringLiteral("every"))) {
        if (!OnlyKnown(object, {"every", "from"}, "days.", error)) return std::nullopt;
        const auto every =
            WholeNumber(object.value(QStringLiteral("every")), "days.every", 1, kMaxEvery, error);
        if (!every) return std::nullopt;
        const QJsonValue from = object.value(QStringLiteral("from"));
        // The date must be valid and exactly ten characters long, so '2027-02-30' fails on the
        // date and any longer text fails on the length.
        const QDate date = from.isString() ? QDate::fromString(from.toString(), Qt::ISODate) : QDate();
        if (!date.isValid() || from.toString().size() != 10) {
            error = "days.from: must be a date, \"2027-01-10\"";
            return std::nullopt;
        }
        days.kind = ProgramDays::Kind::Every;
        days.every = *every;
        days.from = date;
        return days;
    }
    // With no known keys, a stray key is reported by name. Only an empty object gets the general
    // message.
    if (!OnlyKnown(object, {}, "days.", error)) return std::nullopt;
    error = "days: needs \"weekdays\", \"parity\" or \"every\"";
    return std::nullopt;
}

// Writes the fields without braces, in a fixed order, so ProgramJson and StoredProgramJson can
// each wrap them.
void AppendProgramFields(std::string& out, const Program& program) {
    out += "\"name\":";
    AppendJsonString(out, program.name);
    out += ",\"enabled\":";
    out += program.enabled ? "true" : "false";
    out += ",\"steps\":[";
    for (std::size_t i = 0; i < program.steps.size(); ++i) {
        if (i) out += ',';
        out += "{\"valve\":";
        AppendJsonString(out, program.steps[i].valve);
        out += ",\"seconds\":" + std::to_string(program.steps[i].seconds) + '}';
    }
    out += "],\"starts\":[";
    for (std::size_t i = 0; i < program.starts.size(); ++i) {
        const ProgramStart& s = program.starts[i];
        if (i) out += ',';
        if (s.kind == ProgramStart::Kind::At) {
            out += "{\"at\":";
            AppendJsonString(out, MinuteText(s.minute));
            out += '}';
        } else {
            // Sun starts always write offset_min, 0 included, although reading treats the field as
            // optional.
            out += s.kind == ProgramStart::Kind::Sunrise ? "{\"sun\":\"sunrise\"" : "{\"sun\":\"sunset\"";
            out += ",\"offset_min\":" + std::to_string(s.offsetMin) + '}';
        }
    }
    out += "],\"days\":";
    switch (program.days.kind) {
        case ProgramDays::Kind::Weekdays:
            out += "{\"weekdays\":";
            AppendInts(out, program.days.weekdays);
            out += '}';
            break;
        case ProgramDays::Kind::Odd:
            out += "{\"parity\":\"odd\"}";
            break;
        case ProgramDays::Kind::Even:
            out += "{\"parity\":\"even\"}";
            break;
        case ProgramDays::Kind::Every:
            out += "{\"every\":" + std::to_string(program.days.every) + ",\"from\":";
            // ISO date text, the same ten-character form that DaysFromJson reads back.
            AppendJsonString(out, Utf8(program.days.from.toString(Qt::ISODate)));
            out += '}';
            break;
    }
    out += ",\"months\":";
    AppendInts(out, program.months);
    out += ",\"water_level\":" + std::to_string(program.waterLevel);
}

}  // namespace

std::string ProgramJson(const Program& program) {
    std::string out = "{";
    AppendProgramFields(out, program);
    out += '}';
    return out;
}

// The id goes first. ProgramFromJson accepts this field but never reads it.
std::string StoredProgramJson(const Program& program) {
    std::string out = "{\"id\":";
    AppendJsonString(out, program.id);
    out += ',';
    AppendProgramFields(out, program);
    out += '}';
    return out;
}

std::optional<Program> ProgramFromJson(std::string_view json, const std::vector<ValveFacts>* valves,
                                       std::string& error) {
    const QJsonDocument doc = Parse(json, error);
    if (doc.isNull()) return std::nullopt;
    const QJsonObject object = doc.object();
    // id, running, next_start and skip_reason are accepted and then ignored: no step below reads
    // them.
    if (!OnlyKnown(object,
                   {"id", "name", "enabled", "steps", "starts", "days", "months", "water_level", "running",
                    "next_start", "skip_reason"},
                   "", error))
        return std::nullopt;
    Program program;

    // Only name and steps are required; every other field keeps Program's default when absent.
    if (!object.contains(QStringLiteral("name"))) {
        error = "name: missing";
        return std::nullopt;
    }
    const auto name = Text(object.value(QStringLiteral("name")), "name", kMaxNameChars, error);
    if (!name) return std::nullopt;
    // A name made only of whitespace counts as empty. Any other name is stored as given, spaces
    // kept.
    if (name->find_first_not_of(" \t\r\n") == std::string::npos) {
        error = "name: must not be empty";
        return std::nullopt;
    }
    program.name = *name;

    if (object.contains(QStringLiteral("enabled"))) {
        const QJsonValue enabled = object.value(QStringLiteral("enabled"));
        if (!enabled.isBool()) {
            error = "enabled: must be true or false";
            return std::nullopt;
        }
        program.enabled = enabled.toBool();
    }

    const QJsonValue steps = object.value(QStringLiteral("steps"));
    // A missing steps field is not an array, so it gets the same message as an empty one.
    if (!steps.isArray() || steps.toArray().isEmpty()) {
        error = "steps: must be an array of 1 to " + std::to_string(kMaxSteps) + " steps";
        return std::nullopt;
    }
    const QJsonArray stepArray = steps.toArray();
    if (stepArray.size() > kMaxSteps) {
        error = "steps: at most " + std::to_string(kMaxSteps);
        return std::nullopt;
    }
    // Steps keep their order and may repeat a valve.
    for (qsizetype i = 0; i < stepArray.size(); ++i) {
        auto step = StepFromJson(stepArray[i], "steps[" + std::to_string(i) + "]", valves, error);
        if (!step) return std::nullopt;
        program.steps.push_back(std::move(*step));
    }

    if (object.contains(QStringLiteral("starts"))) {
        const QJsonValue starts = object.value(QStringLiteral("starts"));
        if (!starts.isArray()) {
            error = "starts: must be an array";
            return std::nullopt;
        }
        const QJsonArray startArray = starts.toArray();
        if (startArray.size() > kMaxStarts) {
            error = "starts: at most " + std::to_string(kMaxStarts);
            return std::nullopt;
        }
        for (qsizetype i = 0; i < startArray.size(); ++i) {
            const auto start = StartFromJson(startArray[i], "starts[" + std::to_string(i) + "]", error);
            if (!start) return std::nullopt;
            program.starts.push_back(*start);
        }
    }

    // Without days the program keeps ProgramDays' default.
    if (object.contains(QStringLiteral("days"))) {
        auto days = DaysFromJson(object.value(QStringLiteral("days")), error);
        if (!days) return std::nullopt;
        program.days = std::move(*days);
    }

    if (object.contains(QStringLiteral("months"))) {
        auto months = NumberSet(object.value(QStringLiteral("months")), "months", 1, 12, true, error);
        if (!months) return std::nullopt;
        program.months = std::move(*months);
    }

    if (object.contains(QStringLiteral("water_level"))) {
        const auto level =
            WholeNumber(object.value(QStringLiteral("water_level")), "water_level", 0, kMaxWaterLevel, error);
        if (!level) return std::nullopt;
        program.waterLevel = *level;
    }
    return program;
}

// Times are written as local ISO text or null, and frost_c as null when unset: the same forms
// ApplyWateringJson accepts.
std::string WateringJson(const WateringSettings& settings) {
    std::string out = "{\"water_level\":" + std::to_string(settings.waterLevel);
    out += ",\"rain_delay_until\":";
    AppendTime(out, settings.rainDelayUntil);
    out += ",\"paused_until\":";
    AppendTime(out, settings.pausedUntil);
    out += ",\"max_valves_on\":" + std::to_string(settings.maxValvesOn);
    out += ",\"rain_tag\":";
    AppendJsonString(out, settings.rainTag);
    out += ",\"rain_item\":";
    AppendJsonString(out, settings.rainItem);
    out += ",\"rain_skip_mm\":";
    AppendNumber(out, settings.rainSkipMm);
    out += ",\"temp_tag\":";
    AppendJsonString(out, settings.tempTag);
    out += ",\"temp_item\":";
    AppendJsonString(out, settings.tempItem);
    out += ",\"frost_c\":";
    if (settings.frostC)
        AppendNumber(out, *settings.frostC);
    else
        out += "null";
    out += ",\"reading_max_age_h\":";
    AppendNumber(out, settings.readingMaxAgeH);
    out += '}';
    return out;
}

bool ApplyWateringJson(std::string_view json, WateringSettings& settings, std::string& error) {
    const QJsonDocument doc = Parse(json, error);
    if (doc.isNull()) return false;
    const QJsonObject object = doc.object();
    if (!OnlyKnown(object,
                   {"water_level", "rain_delay_until", "paused_until", "max_valves_on", "rain_tag",
                    "rain_item", "rain_skip_mm", "temp_tag", "temp_item", "frost_c", "reading_max_age_h"},
                   "", error))
        return false;
    // Every field is checked before any is taken: a PUT changes all it names or nothing.
    WateringSettings next = settings;
    // The helpers below write into next, set error under the key's name and return false on a bad
    // value.
    const auto has = [&](const char* key) { return object.contains(QLatin1StringView(key)); };
    const auto get = [&](const char* key) { return object.value(QLatin1StringView(key)); };
    const auto number = [&](const char* key, double& out) {
        const QJsonValue v = get(key);
        // A non-number and a non-finite value are refused alike.
        if (!v.isDouble() || !std::isfinite(v.toDouble())) {
            error = std::string(key) + ": must be a number";
            return false;
        }
        out = v.toDouble();
        return true;
    };
    const auto time = [&](const char* key, std::optional<std::int64_t>& out) {
        const QJsonValue v = get(key);
        // null clears the time. A string must parse as ISO 8601, and any other type fails.
        if (v.isNull()) {
            out.reset();
            return true;
        }
        const auto ms = v.isString() ? ParseIsoTime(Utf8(v.toString())) : std::nullopt;
        if (!ms) {
            error = std::string(key) + ": must be an ISO 8601 time (2027-05-01T06:00:00+02:00) or null";
            return false;
        }
        out = *ms;
        return true;
    };
    const auto text = [&](const char* key, std::string& out) {
        const auto t = Text(get(key), key, kMaxTagChars, error);
        if (!t) return false;
        out = *t;
        return true;
    };

    if (has("water_level")) {
        const auto level = WholeNumber(get("water_level"), "water_level", 0, kMaxWaterLevel, error);
        if (!level) return false;
        next.waterLevel = *level;
    }
    if (has("rain_delay_until") && !time("rain_delay_until", next.rainDelayUntil)) return false;
    if (has("paused_until") && !time("paused_until", next.pausedUntil)) return false;
    if (has("max_valves_on")) {
        // At least one valve must be allowed on, and at most kMaxValvesOn.
        const auto cap = WholeNumber(get("max_valves_on"), "max_valves_on", 1, kMaxValvesOn, error);
        if (!cap) return false;
        next.maxValvesOn = *cap;
    }
    if (has("rain_tag") && !text("rain_tag", next.rainTag)) return false;
    if (has("rain_item") && !text("rain_item", next.rainItem)) return false;
    if (has("rain_skip_mm")) {
        if (!number("rain_skip_mm", next.rainSkipMm)) return false;
        if (next.rainSkipMm < 0) {
            error = "rain_skip_mm: must not be negative (0: no rain skip)";
            return false;
        }
    }
    if (has("temp_tag") && !text("temp_tag", next.tempTag)) return false;
    if (has("temp_item") && !text("temp_item", next.tempItem)) return false;
    if (has("frost_c")) {
        if (get("frost_c").isNull()) {
            next.frostC.reset();
        } else {
            double frost = 0;
            // The message from number is replaced so that it mentions null as well.
            if (!number("frost_c", frost)) {
                error = "frost_c: must be a number or null (no frost skip)";
                return false;
            }
            next.frostC = frost;
        }
    }
    if (has("reading_max_age_h")) {
        if (!number("reading_max_age_h", next.readingMaxAgeH)) return false;
        // The range is above 0 up to 720 hours, so 0 itself is refused.
        if (next.readingMaxAgeH <= 0 || next.readingMaxAgeH > kMaxReadingAgeH) {
            error = "reading_max_age_h: must be above 0 and at most 720";
            return false;
        }
    }
    settings = next;
    return true;
}

std::string MinuteText(int minute) {
    // Folds any int into a day, negatives included: -30 becomes 1410, '23:30', and 1500 becomes
    // 60, '01:00'.
    minute = ((minute % 1440) + 1440) % 1440;
    // Eight bytes hold 'HH:MM' and its terminator.
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", minute / 60, minute % 60);
    return text;
}

std::optional<int> ParseMinute(std::string_view text) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    int hour = 0;
    // Hours take one or two digits, so '6:30' and '06:30' both pass. A third digit stops the loop
    // and then fails the ':' test, as in '123:00'.
    const std::size_t hourStart = i;
    while (i < text.size() && digit(text[i]) && i - hourStart < 2) hour = hour * 10 + (text[i++] - '0');
    if (i == hourStart || i >= text.size() || text[i] != ':') return std::nullopt;
    ++i;
    // Minutes need exactly two digits, so '6:5' fails.
    if (i + 2 > text.size() || !digit(text[i]) || !digit(text[i + 1])) return std::nullopt;
    const int minute = (text[i] - '0') * 10 + (text[i + 1] - '0');
    i += 2;
    if (minute > 59) return std::nullopt;
    std::string_view rest = text.substr(i);
    // With no suffix the clock is 24-hour, so hours run from 0 to 23.
    if (rest.empty()) {
        if (hour > 23) return std::nullopt;
        return hour * 60 + minute;
    }
    // An AM or PM suffix may follow one space or none, in any letter case.
    if (rest.front() == ' ') rest.remove_prefix(1);
    if (rest.size() != 2 || (rest[1] != 'M' && rest[1] != 'm')) return std::nullopt;
    const bool pm = rest[0] == 'P' || rest[0] == 'p';
    if (!pm && rest[0] != 'A' && rest[0] != 'a') return std::nullopt;
    if (hour < 1 || hour > 12) return std::nullopt;
    // 12 AM maps to 0 and 12 PM to 720. For example, '6:30 pm' gives (6 + 12) * 60 + 30 = 1110.
    return (hour % 12 + (pm ? 12 : 0)) * 60 + minute;
}

}  // namespace zn
