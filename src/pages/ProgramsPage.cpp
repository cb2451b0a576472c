/*
 * Runs the watering-programs page: it decodes URL-encoded posts, turns programs and watering
 * settings into form fields and back with validation, and builds the HTML. Answer checks access
 * and cross-site posts, then Build acts on the posted action through the program book and the
 * Controls callbacks. Page then assembles the notice, errors, delete confirmation, edit form,
 * program list and watering form. The FromFields parsers append readable messages to a shared
 * errors vector and return nothing if they added any. StatusSection renders a summary table with
 * ASCII-only text for the status page, and each Controls callback is checked for presence before
 * it is called.
 */
#include "pages/ProgramsPage.h"

#include <QDateTime>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "base/Text.h"
#include "pages/HistoryPage.h"
#include "pages/StatusPage.h"
#include "process/Log.h"
#include "process/Utf8Text.h"
#include "programs/ProgramBook.h"
#include "valves/ValveRegistry.h"
#include "web/Html.h"
#include "web/PageFramework.h"
#include "web/Request.h"
#include "web/RequestDispatcher.h"
#include "web/Response.h"

namespace zn {

namespace {

// The path given to MayView; Build checks the request separately against a normalised form with a
// backslash.
constexpr const char* kProgramsPath = "/programs";
// Twelve ticked months are stored as an empty list, and both MonthsText and ProgramFields read an
// empty list as every month.
constexpr int kMonthsInYear = 12;
// Upper bound for both a program's water level and the global one.
constexpr int kMaxLevel = 300;  // percent
// Upper bound for the maximum number of valves open at once in the watering settings.
constexpr int kMaxValvesOn = 64;
// Rows beyond the form's own that a post may still carry: they are read to be refused, not dropped.
constexpr int kScanRows = 32;
// Indexed by weekday number minus one, so 1 is Monday and 7 is Sunday, as in DaysText,
// ProgramFields and the form.
const char* const kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A missing field and a blank one both give an empty string, and values are trimmed, so callers
// treat "absent" and "left empty" alike.
std::string FieldOf(const FormFields& fields, const std::string& name) {
    const auto it = fields.find(name);
    return it == fields.end() ? std::string() : Trim(it->second);
}

// A whole number, the text being nothing else.
std::optional<long> WholeOf(const std::string& text) {
    // The 9-character cap keeps strtol within long range: "999999999" is the largest accepted. A
    // lone sign is rejected, and so are "1.5" and " 5", so "+5" gives 5 and "-12" gives -12.
    if (text.empty() || text.size() > 9) return std::nullopt;
    // Skips one leading sign; the digit loop then rejects anything else, including a second sign.
    std::size_t at = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (at == text.size()) return std::nullopt;
    for (std::size_t i = at; i < text.size(); ++i)
        if (!IsDigit(text[i])) return std::nullopt;
    return std::strtol(text.c_str(), nullptr, 10);
}

// strtod must consume the whole text and give a finite value, so "2.5x", "inf" and "nan" are
// rejected, while forms strtod accepts such as "1e2" pass.
std::optional<double> DecimalOf(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Two decimals, then trailing zeros and a bare point are dropped: 2.50 gives "2.5", 3.00 gives
// "3", and -0.001 becomes "-0.00", then "-0", then "0".
std::string DecimalText(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

// Zero-pads to at least two digits: 5 gives "05".
std::string Pad2(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

// "06:30" for a minute of the day; the minute of "6:30" or "06:30".
std::string ClockText(int minute) {
    // Minute 390 gives "06:30".
    return Pad2(minute / 60) + ":" + Pad2(minute % 60);
}

std::optional<int> ParseClock(const std::string& text) {
    const std::size_t colon = text.find(':');
    // The colon must sit after one or two hour digits, with exactly two characters after it, so
    // "6:30" and "06:30" pass but "630" and "6:3" do not.
    if (colon == std::string::npos || colon == 0 || colon > 2 || text.size() != colon + 3)
        return std::nullopt;
    const auto h = WholeOf(text.substr(0, colon));
    const auto m = WholeOf(text.substr(colon + 1));
    // A sign on the hour is refused explicitly because WholeOf accepts one. Hours run 0 to 23, so
    // "24:00" fails, and "06:30" gives 6 * 60 + 30 = 390.
    if (!h || !m || text[0] == '-' || text[0] == '+' || *h > 23 || *m < 0 || *m > 59) return std::nullopt;
    return static_cast<int>(*h * 60 + *m);
}

// A local date and time of a datetime-local field ("2026-05-02T18:00") and back.
std::optional<std::int64_t> ParseLocal(const std::string& text) {
    // Parsed by Qt in local time with the datetime-local format; a text that does not match
    // exactly gives an invalid QDateTime and so nothing.
    const QDateTime t =
        QDateTime::fromString(QString::fromStdString(text), QStringLiteral("yyyy-MM-ddTHH:mm"));
    if (!t.isValid()) return std::nullopt;
    return t.toMSecsSinceEpoch();
}

std::string LocalField(std::int64_t ms) {
    // Same format as ParseLocal, so a stored time put into a datetime-local input parses back to
    // the same minute.
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-ddTHH:mm")).toStdString();
}

std::string EscUtf8(const std::string& utf8) {
    // For text that is already UTF-8: program names, ids, valve codes and messages.
    return HtmlEscape(utf8);
}

// Latin-1 text of the registry (locations) for this UTF-8 page.
std::string EscLatin(const std::string& text) {
    return HtmlEscape(ToUtf8(text));
}

// Text for a page of unknown character set: every character beyond ASCII as a character reference.
std::string AsciiHtml(const std::string& utf8Html) {
    const QString text = QString::fromUtf8(utf8Html.data(), static_cast<qsizetype>(utf8Html.size()));
    std::string out;
    out.reserve(utf8Html.size());
    // Each code point from toUcs4 above ASCII becomes a decimal reference, so "é" (U+00E9) is
    // written "&#233;"; ASCII, including existing markup, passes unchanged.
    for (const char32_t c : text.toUcs4()) {
        if (c < 128)
            out += static_cast<char>(c);
        else
            out += "&#" + std::to_string(static_cast<unsigned long>(c)) + ";";
    }
    return out;
}

std::string StartText(const ProgramStart& start) {
    // A fixed start prints its clock time. Sun starts print the offset only when nonzero, with a
    // real minus sign: sunset at -30 gives "sunset −30 min".
    if (start.kind == ProgramStart::Kind::At) return ClockText(start.minute);
    std::string text = start.kind == ProgramStart::Kind::Sunrise ? "sunrise" : "sunset";
    if (start.offsetMin > 0) text += " +" + std::to_string(start.offsetMin) + " min";
    if (start.offsetMin < 0) text += " \u2212" + std::to_string(-start.offsetMin) + " min";
    return text;
}

std::string DaysText(const ProgramDays& days) {
    switch (days.kind) {
        case ProgramDays::Kind::Odd:
            return "odd days";
        case ProgramDays::Kind::Even:
            return "even days";
        case ProgramDays::Kind::Every:
            // Singular for N of 1, and the count-from date in ISO form when set: "every 3 days
            // from 2026-05-02".
            return "every " + std::to_string(days.every) + (days.every == 1 ? " day" : " days") +
                   (days.from.isValid() ? " from " + days.from.toString(Qt::ISODate).toStdString() : "");
        case ProgramDays::Kind::Weekdays:
            break;
    }
    // Seven or more weekday entries read as every day; other numbers outside 1 to 7 are left out
    // of the list.
    if (days.weekdays.size() >= 7) return "every day";
    std::vector<std::string> names;
    for (const int d : days.weekdays)
        if (d >= 1 && d <= 7) names.push_back(kWeekdays[d - 1]);
    return Join(names, " ");
}

std::string MonthsText(const std::vector<int>& months) {
    // Empty or full lists both read as every month, matching how ProgramFromFields stores a full
    // set.
    if (months.empty() || months.size() >= kMonthsInYear) return "every month";
    std::vector<std::string> names;
    for (const int m : months)
        if (m >= 1 && m <= kMonthsInYear) names.push_back(kMonths[m - 1]);
    return Join(names, " ");
}

// A one-button post form carrying the action and program id that Build dispatches on. Only the id
// is escaped, so callers pass literal labels and classes.
std::string HiddenAction(const char* action, const std::string& id, const char* label, const char* cls = "") {
    return std::string(
               "<form method='post' action='/programs' class='inline'><input type='hidden' "
               "name='action' value='") +
           action + "'><input type='hidden' name='id' value='" + EscUtf8(id) +
           "'><button type='submit' class='" + cls + "'>" + label + "</button></form>";
}

// The class names here (notice, errors, skip, run, off, program, actions, row) are the ones the
// markup below emits.
const char* kProgramsStyle =
    "<style>"
    "body{font-family:system-ui,-apple-system,'Segoe UI',Roboto,Arial,sans-serif;margin:0 auto;"
    "max-width:980px;padding:8px 12px;color:#1d2733;background:#f4f6f8}"
    "h1{font-size:1.4em;margin:.3em 0}h2{font-size:1.1em;margin:.4em 0}h3{font-size:1em;margin:.2em 0}"
    "nav a{margin-right:1em}nav a.on{font-weight:bold;text-decoration:none;color:#1d2733}"
    "section{background:#fff;border-radius:6px;padding:6px 10px 10px;margin-bottom:12px;"
    "box-shadow:0 1px 2px rgba(0,0,0,.12)}"
    ".notice{background:#e4f3e8;border-left:4px solid #2e8b57;padding:6px 10px}"
    ".errors{background:#fbe9e7;border-left:4px solid #c0392b;padding:6px 10px;color:#8e2415}"
    ".errors ul{margin:.2em 0;padding-left:1.2em}"
    ".skip{color:#b35900}.run{color:#1e7d3a;font-weight:bold}.off{color:#7a8490}"
    "article.program{border:1px solid #dde3ea;border-radius:6px;padding:6px 8px;margin:8px 0}"
    "article.program dl{display:grid;grid-template-columns:max-content 1fr;gap:2px 10px;margin:.3em 0;"
    "font-size:.9em}article.program dt{color:#5a6672}article.program dd{margin:0;overflow-wrap:anywhere}"
    ".actions{display:flex;flex-wrap:wrap;gap:6px;align-items:center}form.inline{display:inline;margin:0}"
    "button,a.button{font-size:.95em;padding:5px 10px;border-radius:4px;border:1px solid #9aa6b2;"
    "background:#f7f9fb;color:#1d2733;text-decoration:none;cursor:pointer}"
    "button.danger{border-color:#c0392b;color:#c0392b}button.primary{background:#31639c;color:#fff;"
    "border-color:#31639c}"
    "fieldset{border:1px solid #dde3ea;border-radius:6px;margin:8px 0;padding:6px 8px}"
    "legend{font-weight:bold;font-size:.9em}"
    ".row{display:flex;flex-wrap:wrap;gap:6px 10px;align-items:center;margin:4px 0}"
    ".row label{display:inline-flex;gap:4px;align-items:center}"
    "input,select{font-size:1em;padding:3px;max-width:100%}input[type=number]{width:5.5em}"
    "input.min{width:5em}input.text{width:14em}"
    ".global{font-size:.9em}"
    "@media (max-width:600px){body{padding:4px 6px}section{padding:4px 6px 8px}"
    "select.valve{max-width:13em}input.text{width:100%}}"
    "</style>";

}  // namespace

// Decodes an application/x-www-form-urlencoded body. Pairs split on '&'; trailing CR/LF is cut
// from each; empty pairs and empty names are dropped; a name without '=' gets an empty value; a
// repeated name keeps its last value. Example: "name=My+lawn&min1=10%3A30" gives name "My lawn"
// and min1 "10:30".
FormFields ParseFormBody(std::string_view body) {
    auto decode = [](std::string_view text) {
        std::string out;
        out.reserve(text.size());
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            // '+' is a space in form encoding; a literal plus arrives as %2B.
            if (c == '+') {
                out += ' ';
            } else if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
                out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
                i += 2;
            } else {
                out += c;
            }
        }
        return out;
    };
    FormFields fields;
    std::size_t start = 0;
    // "<=" lets the last pair after the final '&' be read; an empty body yields one empty pair and
    // no fields.
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string_view::npos) end = body.size();
        std::string_view pair = body.substr(start, end - start);
        while (!pair.empty() && (pair.back() == '\r' || pair.back() == '\n')) pair.remove_suffix(1);
        if (!pair.empty()) {
            const std::size_t eq = pair.find('=');
            const std::string name = decode(pair.substr(0, eq));
            if (!name.empty())
                fields[name] = eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1));
        }
        start = end + 1;
    }
    return fields;
}

// Negative values print as zero. Hours appear only when nonzero: 3725 gives "1:02:05", 630 gives
// "10:30", and 59 gives "0:59".
std::string RunTimeText(int seconds) {
    if (seconds < 0) seconds = 0;
    const int h = seconds / 3600;
    const int m = seconds / 60 % 60;
    const int s = seconds % 60;
    if (h > 0) return std::to_string(h) + ":" + Pad2(m) + ":" + Pad2(s);
    return std::to_string(m) + ":" + Pad2(s);
}

// Reads a step's run time in seconds, rejecting signs and anything over 24 hours. A single part is
// decimal minutes rounded to the nearest second: "10" gives 600 and "1.5" gives 90. With colons,
// parts after the first must be exactly two digits up to 59, while the first part is unbounded:
// "10:30" gives 630, "90:00" gives 5400, "1:02:05" gives 3725, and "10:3" fails.
std::optional<int> ParseRunTime(const std::string& raw) {
    const std::string text = Trim(raw);
    if (text.empty()) return std::nullopt;
    const std::vector<std::string> parts = Split(text, ":");
    if (parts.size() == 1) {
        const auto minutes = DecimalOf(text);
        if (!minutes || *minutes < 0 || *minutes > 24 * 60 || text[0] == '+' || text[0] == '-')
            return std::nullopt;
        return static_cast<int>(std::lround(*minutes * 60));
    }
    if (parts.size() > 3) return std::nullopt;
    long total = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto v = WholeOf(parts[i]);
        if (!v || *v < 0 || parts[i][0] == '+' || (i > 0 && (*v > 59 || parts[i].size() != 2)))
            return std::nullopt;
        // Base-60 accumulation: for "1:02:05" the total goes 1, 62, 3725.
        total = total * 60 + *v;
    }
    // "m:ss" or "h:mm:ss"
    if (total > 24L * 3600) return std::nullopt;
    return static_cast<int>(total);
}

// The inverse of ProgramFromFields, so a stored program fills the edit form with fields that parse
// back unchanged. Steps and starts are numbered from 1. Run times go through RunTimeText (630
// gives "10:30"), and ParseRunTime accepts that form. "enabled" is set only when true because an
// unticked checkbox posts nothing.
FormFields ProgramFields(const Program& program) {
    FormFields f;
    f["id"] = program.id;
    f["name"] = program.name;
    if (program.enabled) f["enabled"] = "1";
    for (std::size_t i = 0; i < program.steps.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        f["valve" + n] = program.steps[i].valve;
        f["min" + n] = RunTimeText(program.steps[i].seconds);
    }
    for (std::size_t i = 0; i < program.starts.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        const ProgramStart& s = program.starts[i];
        switch (s.kind) {
            case ProgramStart::Kind::At:
                f["start" + n] = "at";
                f["time" + n] = ClockText(s.minute);
                break;
            case ProgramStart::Kind::Sunrise:
            case ProgramStart::Kind::Sunset:
                f["start" + n] = s.kind == ProgramStart::Kind::Sunrise ? "sunrise" : "sunset";
                f["offset" + n] = std::to_string(s.offsetMin);
                break;
        }
    }
    const ProgramDays& d = program.days;
    f["days"] = d.kind == ProgramDays::Kind::Odd     ? "odd"
                : d.kind == ProgramDays::Kind::Even  ? "even"
                : d.kind == ProgramDays::Kind::Every ? "every"
                                                     : "weekdays";
    // Weekday ticks are written whatever the day rule, so the boxes keep their state when another
    // rule is chosen.
    for (const int w : d.weekdays)
        if (w >= 1 && w <= 7) f["wd" + std::to_string(w)] = "1";
    f["every"] = std::to_string(d.every);
    if (d.from.isValid()) f["from"] = d.from.toString(Qt::ISODate).toStdString();
    // An empty month list ticks all twelve boxes.
    for (int m = 1; m <= kMonthsInYear; ++m)
        if (program.months.empty() ||
            std::find(program.months.begin(), program.months.end(), m) != program.months.end())
            f["m" + std::to_string(m)] = "1";
    f["level"] = std::to_string(program.waterLevel);
    return f;
}

// Validates a posted program form into a Program, adding one message per problem. Success is
// judged by errors added since entry, not by the vector being empty, so a caller may pass one that
// already holds messages.
std::optional<Program> ProgramFromFields(const FormFields& fields, const std::vector<ValveFacts>& valves,
                                         std::vector<std::string>& errors) {
    const std::size_t before = errors.size();
    Program p;
    p.id = FieldOf(fields, "id");
    p.name = FieldOf(fields, "name");
    if (p.name.empty()) errors.push_back("Name: a program needs a name.");
    if (p.name.size() > 80) errors.push_back("Name: at most 80 characters.");
    p.enabled = !FieldOf(fields, "enabled").empty();

    // Blank rows are skipped wherever they are, so filled rows 1 and 3 make two consecutive steps.
    // Rows past the form's kMaxSteps are still read so an extra filled row is reported, with one
    // error, instead of silently lost.
    for (int i = 1; i <= kScanRows; ++i) {
        const std::string n = std::to_string(i);
        const std::string valve = UCase(FieldOf(fields, "valve" + n));
        const std::string minutes = FieldOf(fields, "min" + n);
        if (valve.empty() && minutes.empty()) continue;
        if (i > ProgramsPage::kMaxSteps) {
            errors.push_back("Steps: at most " + std::to_string(ProgramsPage::kMaxSteps) + " steps.");
            break;
        }
        const std::string label = "Step " + n + ": ";
        if (valve.empty()) {
            errors.push_back(label + "choose a valve.");
            continue;
        }
        const auto facts = std::find_if(valves.begin(), valves.end(),
                                        [&valve](const ValveFacts& v) { return IEquals(v.code, valve); });
        // The run time is still checked after an unknown valve so both problems are reported at
        // once; the step is pushed, but the result is discarded because an error was added.
        if (facts == valves.end())
            errors.push_back(
                std::string(label).append("valve ").append(valve).append(" is not a valve in use."));
        const auto seconds = ParseRunTime(minutes);
        if (!seconds || *seconds <= 0) {
            errors.push_back(
                std::string(label)
                    .append("the run time \"")
                    .append(minutes)
                    .append("\" is not minutes (10), minutes:seconds (10:30) or hours:minutes:seconds."));
            continue;
        }
        // Checked only for a known valve with a positive limit: a 30-minute limit rejects "45",
        // since 2700 > 1800 seconds.
        if (facts != valves.end() && facts->limitMinutes > 0 && *seconds > facts->limitMinutes * 60)
            errors.push_back(std::string(label)
                                 .append("the run time ")
                                 .append(RunTimeText(*seconds))
                                 .append(" is over valve ")
                                 .append(valve)
                                 .append("'s run-time limit of ")
                                 .append(std::to_string(facts->limitMinutes))
                                 .append(" minutes."));
        p.steps.push_back({valve, *seconds});
    }
    // Added only when nothing else failed, so a form whose only step was rejected does not also
    // get this message.
    if (p.steps.empty() && errors.size() == before)
        errors.push_back("Steps: a program needs at least one step.");

    int starts = 0;
    for (int i = 1; i <= kScanRows; ++i) {
        const std::string n = std::to_string(i);
        const std::string kind = LCase(FieldOf(fields, "start" + n));
        if (kind.empty() || kind == "none") continue;
        // Counts only starts that name a kind, so blank or "none" rows do not use up the limit;
        // the first start past kMaxStarts stops the scan.
        if (++starts > kMaxStarts) {
            errors.push_back("Starts: more than " + std::to_string(kMaxStarts) + " starts.");
            break;
        }
        const std::string label = "Start " + n + ": ";
        ProgramStart s;
        if (kind == "at") {
            const auto minute = ParseClock(FieldOf(fields, "time" + n));
            if (!minute) {
                errors.push_back(label + "a time of day (06:30) is needed.");
                continue;
            }
            s.minute = *minute;
        } else if (kind == "sunrise" || kind == "sunset") {
            s.kind = kind == "sunrise" ? ProgramStart::Kind::Sunrise : ProgramStart::Kind::Sunset;
            const std::string offset = FieldOf(fields, "offset" + n);
            // An empty offset means exactly at sunrise or sunset; the range is up to 12 hours
            // either way.
            const auto minutes = offset.empty() ? std::optional<long>(0) : WholeOf(offset);
            if (!minutes || *minutes < -720 || *minutes > 720) {
                errors.push_back(label + "the offset is whole minutes from -720 to 720.");
                continue;
            }
            s.offsetMin = static_cast<int>(*minutes);
        } else {
            errors.push_back(label + "unknown kind of start.");
            continue;
        }
        p.starts.push_back(s);
    }

    const std::string days = LCase(FieldOf(fields, "days"));
    p.days.weekdays.clear();
    // The weekday boxes are read before the rule is known so the Weekdays branch can require at
    // least one.
    for (int w = 1; w <= 7; ++w)
        if (!FieldOf(fields, "wd" + std::to_string(w)).empty()) p.days.weekdays.push_back(w);
    // An empty rule falls back to weekdays, as the form's radio buttons do.
    if (days.empty() || days == "weekdays") {
        p.days.kind = ProgramDays::Kind::Weekdays;
        if (p.days.weekdays.empty()) errors.push_back("Days: choose at least one weekday.");
    } else if (days == "odd" || days == "even") {
        p.days.kind = days == "odd" ? ProgramDays::Kind::Odd : ProgramDays::Kind::Even;
    } else if (days == "every") {
        p.days.kind = ProgramDays::Kind::Every;
        const auto every = WholeOf(FieldOf(fields, "every"));
        if (!every || *every < 1 || *every > 365)
            errors.push_back("Days: every N days needs N from 1 to 365.");
        else
            p.days.every = static_cast<int>(*every);
        // The count-from date must be ISO (YYYY-MM-DD) as a date input posts it; it is required
        // even when N is bad.
        p.days.from = QDate::fromString(QString::fromStdString(FieldOf(fields, "from")), Qt::ISODate);
        if (!p.days.from.isValid()) errors.push_back("Days: every N days needs the date to count from.");
    } else {
        errors.push_back("Days: unknown day rule.");
    }
    if (p.days.kind != ProgramDays::Kind::Weekdays && p.days.weekdays.empty())
        p.days.weekdays = ProgramDays().weekdays;  // kept for a later switch back to weekdays
    // Non-"every" rules store N = 1 and no date, so values from an earlier "every" rule do not
    // linger.
    if (p.days.kind != ProgramDays::Kind::Every) {
        p.days.every = 1;
        p.days.from = QDate();
    }

    for (int m = 1; m <= kMonthsInYear; ++m)
        if (!FieldOf(fields, "m" + std::to_string(m)).empty()) p.months.push_back(m);
    if (p.months.empty()) errors.push_back("Months: choose at least one month.");
    // A full set is stored as empty, which the rest of the code reads as every month.
    if (p.months.size() == kMonthsInYear) p.months.clear();

    const std::string level = FieldOf(fields, "level");
    // A missing or blank level means 100 percent.
    const auto percent = level.empty() ? std::optional<long>(100) : WholeOf(level);
    if (!percent || *percent < 0 || *percent > kMaxLevel)
        errors.push_back("Water level: a percentage from 0 to " + std::to_string(kMaxLevel) + ".");
    else
        p.waterLevel = static_cast<int>(*percent);

    if (errors.size() != before) return std::nullopt;
    return p;
}

// Fills the watering form from the settings. A rain delay or pause is shown only while it is still
// in the future; an expired one appears as "none" or blank, so saving the form clears it. The
// "hours" rain mode is never produced here, because a delay is shown as its end time.
FormFields WateringFields(const WateringSettings& s, std::int64_t nowMs) {
    FormFields f;
    f["wlevel"] = std::to_string(s.waterLevel);
    if (s.rainDelayUntil && *s.rainDelayUntil > nowMs) {
        f["rainmode"] = "until";
        f["rainuntil"] = LocalField(*s.rainDelayUntil);
    } else {
        f["rainmode"] = "none";
    }
    if (s.pausedUntil && *s.pausedUntil > nowMs) f["pauseuntil"] = LocalField(*s.pausedUntil);
    f["maxon"] = std::to_string(s.maxValvesOn);
    f["raintag"] = s.rainTag;
    f["rainitem"] = s.rainItem;
    f["rainmm"] = DecimalText(s.rainSkipMm);
    f["temptag"] = s.tempTag;
    f["tempitem"] = s.tempItem;
    if (s.frostC) f["frost"] = DecimalText(*s.frostC);
    f["maxage"] = DecimalText(s.readingMaxAgeH);
    return f;
}

// Starts from the current settings, so a field that fails keeps its old value and the whole result
// is dropped because an error was added. Tags and items are taken as posted, without checks.
std::optional<WateringSettings> WateringFromFields(const FormFields& fields, const WateringSettings& current,
                                                   std::int64_t nowMs, std::vector<std::string>& errors) {
    const std::size_t before = errors.size();
    WateringSettings s = current;
    const auto level = WholeOf(FieldOf(fields, "wlevel"));
    if (!level || *level < 0 || *level > kMaxLevel)
        errors.push_back("Water level: a percentage from 0 to " + std::to_string(kMaxLevel) + ".");
    else
        s.waterLevel = static_cast<int>(*level);

    const std::string mode = LCase(FieldOf(fields, "rainmode"));
    if (mode.empty() || mode == "none") {
        // "none" or no choice clears any delay.
        s.rainDelayUntil.reset();
    } else if (mode == "until") {
        const auto until = ParseLocal(FieldOf(fields, "rainuntil"));
        if (!until)
            errors.push_back("Rain delay: a date and time to delay until is needed.");
        else
            s.rainDelayUntil = *until;
    } else if (mode == "hours") {
        const auto hours = WholeOf(FieldOf(fields, "rainhours"));
        if (!hours || *hours < 1 || *hours > 24 * 366)
            errors.push_back("Rain delay: the hours are a whole number from 1 to 8784.");
        else
            s.rainDelayUntil = nowMs + *hours * 3600000;
    } else {
        errors.push_back("Rain delay: unknown choice.");
    }

    const std::string pause = FieldOf(fields, "pauseuntil");
    // A blank pause field ends any pause.
    if (pause.empty()) {
        s.pausedUntil.reset();
    } else if (const auto until = ParseLocal(pause)) {
        s.pausedUntil = *until;
    } else {
        errors.push_back("Pause: a date and time (2026-05-02T18:00) or nothing.");
    }

    const auto maxOn = WholeOf(FieldOf(fields, "maxon"));
    if (!maxOn || *maxOn < 1 || *maxOn > kMaxValvesOn)
        errors.push_back("Valves on at once: a whole number from 1 to " + std::to_string(kMaxValvesOn) + ".");
    else
        s.maxValvesOn = static_cast<int>(*maxOn);

    s.rainTag = FieldOf(fields, "raintag");
    s.rainItem = FieldOf(fields, "rainitem");
    s.tempTag = FieldOf(fields, "temptag");
    s.tempItem = FieldOf(fields, "tempitem");
    const std::string rainMm = FieldOf(fields, "rainmm");
    // An empty millimetre field means 0, which the form's message calls no rain skip.
    const auto mm = rainMm.empty() ? std::optional<double>(0) : DecimalOf(rainMm);
    if (!mm || *mm < 0)
        errors.push_back("Rain skip: millimetres of 0 or more (0: no rain skip).");
    else
        s.rainSkipMm = *mm;
    const std::string frost = FieldOf(fields, "frost");
    // A blank frost field removes the frost skip; any finite number, negative too, is accepted.
    if (frost.empty()) {
        s.frostC.reset();
    } else if (const auto c = DecimalOf(frost)) {
        s.frostC = *c;
    } else {
        errors.push_back("Frost skip: degrees Celsius, or nothing for no frost skip.");
    }
    // No default here: an empty or non-positive max age is an error.
    const auto age = DecimalOf(FieldOf(fields, "maxage"));
    if (!age || *age <= 0)
        errors.push_back("Reading max age: hours above 0.");
    else
        s.readingMaxAgeH = *age;

    if (errors.size() != before) return std::nullopt;
    return s;
}

// Every current-time read in this file goes through Now, which starts as Qt's current wall-clock
// time in milliseconds.
ProgramsPage::ProgramsPage(PageFramework& frame, ProgramBook& book, ValveRegistry& registry, Log& log)
    : Now([] { return QDateTime::currentMSecsSinceEpoch(); }),
      frame_(frame),
      book_(book),
      registry_(registry),
      log_(log) {}

void ProgramsPage::Answer(Request& request, Response& response) {
    // The framework works on the current request and response; they are set for this call and
    // cleared at the end.
    frame_.SetCurrent(&request, &response);
    try {
        // Settings, user security and browser detection are read before MayView asks whether this
        // user may see the page.
        frame_.ReadWebSettings();
        frame_.UserSecurity();
        frame_.DetectBrowser();
        if (!frame_.MayView(kProgramsPath)) {
            frame_.RefuseAccess();
        } else if (StatusPage::CrossSite(request)) {
            log_.WriteDebugLog(
                kLogSource,
                "ProgramsPage: a form posted from another site (" +
                    RemoveChar(request.ServerVariables("Origin") + request.ServerVariables("Referer"), '\n') +
                    ") was refused");
            response.SendTextString("<HTML>Forbidden: the form was posted from another site<HTML>",
                                    response.Index(), "403 Forbidden", "");
        } else {
            const ProgramsAnswer a = Build(request);
            response.SendAnswer(a.body, response.Index(), a.status, "text/html; charset=utf-8");
        }
    } catch (const std::exception& e) {
        log_.Trapped("ProgramsPage ", e.what());
    }
    // Runs after both the normal path and a caught std::exception, so the framework does not keep
    // pointers to a finished request.
    frame_.SetCurrent(nullptr, nullptr);
}

std::vector<ValveFacts> ProgramsPage::ValvesInUse() {
    std::vector<ValveFacts> valves;
    // Each in-use valve's code is upper-cased to match how ProgramFromFields upper-cases posted
    // codes; a limit of 0, also used when no LimitMinutes callback is set, means no limit.
    for (const auto& [code, valve] : registry_.DeviceCodeIndex)
        if (valve->InUse)
            valves.push_back({UCase(valve->DC()), Controls.LimitMinutes ? Controls.LimitMinutes(*valve) : 0});
    return valves;
}

ProgramsAnswer ProgramsPage::Build(const Request& request) {
    // Any other path under the same entry gets 404.
    if (NormalisePath(request.page()) != "\\programs") return {"404 Not Found", Response::kNotFoundBody};
    std::string notice;
    std::vector<std::string> errors;
    std::optional<FormFields> form;
    std::string formId;
    std::string confirmDelete;
    // A method beginning "POST" is treated as a form post; anything else is handled as viewing,
    // via the query string.
    if (request.Method().rfind("POST", 0) == 0) {
        const FormFields fields = ParseFormBody(request.Body());
        const std::string action = LCase(FieldOf(fields, "action"));
        const std::string id = FieldOf(fields, "id");
        const Program* program = id.empty() ? nullptr : book_.Find(id);
        // Messages name the program, or fall back to the posted id when it no longer exists.
        const std::string name = program ? program->name : id;
        auto known = [&]() {
            if (!program) errors.push_back("There is no program " + id + " (deleted meanwhile?).");
            return program != nullptr;
        };
        if (action == "save") {
            std::optional<Program> p = ProgramFromFields(fields, ValvesInUse(), errors);
            if (p && !id.empty() && !program) errors.push_back("There is no program " + id + " any more.");
            if (p && errors.empty()) {
                // An empty id creates a program; otherwise it replaces the stored one with that
                // id.
                const bool saved = id.empty() ? book_.Add(*p) : book_.Replace(*p);
                if (saved) {
                    notice = "Program \u201c" + p->name + "\u201d " + (id.empty() ? "created." : "saved.");
                    if (Controls.Changed) Controls.Changed();
                } else {
                    errors.push_back("The program could not be written to the programs file (see the log).");
                }
            }
            // On any error the posted fields, not the stored program, refill the form, so the
            // user's input is kept next to the messages.
            if (!errors.empty()) {
                form = fields;
                formId = id;
            }
        } else if (action == "delete") {
            if (known()) {
                // Deleting takes two posts: the first only sets confirmDelete, which Page renders
                // as a confirmation whose button posts again with confirm=yes.
                if (FieldOf(fields, "confirm") == "yes") {
                    if (book_.Remove(id)) {
                        notice = "Program \u201c" + name + "\u201d deleted.";
                        if (Controls.Changed) Controls.Changed();
                    } else {
                        errors.push_back(
                            "The program could not be deleted from the programs file (see the log).");
                    }
                } else {
                    confirmDelete = id;
                }
            }
        } else if (action == "run") {
            // A missing RunNow callback reads as a refusal, so the notice says it runs or is
            // queued already.
            if (known())
                notice = Controls.RunNow && Controls.RunNow(id)
                             ? "Program \u201c" + name + "\u201d runs now."
                             : "Program \u201c" + name + "\u201d runs or is queued already.";
        } else if (action == "stop") {
            if (known())
                notice = Controls.Stop && Controls.Stop(id)
                             ? "Program \u201c" + name + "\u201d stopped."
                             : "Program \u201c" + name + "\u201d was not running.";
        } else if (action == "skip") {
            // No notice at all when the skip callback is missing or refuses.
            if (known() && Controls.SkipNext && Controls.SkipNext(id))
                notice = "The next start of \u201c" + name + "\u201d will be skipped.";
        } else if (action == "stopall") {
            if (Controls.StopAll) Controls.StopAll();
            // The notice is shown even when no StopAll callback is set.
            notice = "Everything stopped: every valve off, running programs ended, the queue dropped.";
        } else if (action == "watering") {
            if (const auto s = WateringFromFields(fields, book_.Watering(), Now(), errors)) {
                if (book_.SetWatering(*s)) {
                    notice = "Watering settings saved.";
                    if (Controls.Changed) Controls.Changed();
                } else {
                    errors.push_back("The settings could not be written to the programs file (see the log).");
                }
            }
        } else {
            errors.push_back("Unknown action \"" + action + "\".");
        }
    } else {
        const std::string edit = Trim(request.QueryString("edit"));
        // "new" opens a blank program with one start at 06:00 (6 * 60 = 360 minutes); it wins over
        // "edit" when both are given.
        if (!Trim(request.QueryString("new")).empty()) {
            Program fresh;
            fresh.starts.push_back({});
            fresh.starts.back().minute = 6 * 60;
            form = ProgramFields(fresh);
        } else if (!edit.empty()) {
            if (const Program* p = book_.Find(edit)) {
                form = ProgramFields(*p);
                formId = edit;
            } else {
                errors.push_back("There is no program " + edit + ".");
            }
        }
    }
    // Always 200: errors are shown on the page rather than through the status.
    return {"200 OK", Page(notice, errors, form, formId, confirmDelete)};
}

std::string ProgramsPage::StepText(const ProgramStep& step) {
    std::string text = "<span class='valve'>" + EscUtf8(step.valve);
    // Adds the valve's location from the registry when the code is known and has one; the location
    // is converted from Latin-1.
    if (const auto valve = registry_.DeviceCodeIndex.Find(step.valve); valve && !(*valve)->Location.empty())
        text += " " + EscLatin((*valve)->Location);
    return text + "</span> " + RunTimeText(step.seconds);
}

// Describes a program's state in priority order: running, queued, then skip reason and next start,
// else disabled or nothing planned. With html false the class spans are left out, for the status
// page table.
std::string ProgramsPage::StateText(const Program& program, bool html) {
    auto span = [html](const char* cls, const std::string& text) {
        return html ? std::string("<span class='") + cls + "'>" + text + "</span>" : text;
    };
    const std::int64_t now = Now();
    if (Controls.Running && Controls.Running(program.id)) {
        if (Controls.Active)
            for (const RunningStep& a : Controls.Active()) {
                if (a.program != program.id) continue;
                if (a.valve.empty()) return span("run", "running, waiting for a free valve");
                // Remaining time rounded up to whole seconds and never negative: 1500 ms left
                // shows 2 s.
                const auto left = static_cast<int>((std::max<std::int64_t>(a.endMs - now, 0) + 999) / 1000);
                return span("run", "running: step " + std::to_string(a.step + 1) + " of " +
                                       std::to_string(program.steps.size()) + ", valve " +
                                       StepText({a.valve, left}) + " left");
            }
        return span("run", "running");
    }
    if (Controls.Queued && Controls.Queued(program.id)) return span("run", "queued");
    std::string text;
    if (Controls.SkipReason)
        if (const auto reason = Controls.SkipReason(program.id))
            text += span("skip", "next start skipped: " + EscUtf8(*reason));
    if (Controls.NextStart)
        if (const auto next = Controls.NextStart(program.id)) {
            if (!text.empty()) text += "; ";
            text += "next start " + LocalTimes::Short(*next);
        }
    if (text.empty()) text = span("off", program.enabled ? "no start planned" : "disabled");
    return text;
}

void ProgramsPage::ProgramList(std::string& page) {
    const std::vector<Program>& programs = book_.Programs();
    page += "<section id='programs'><h2>Programs</h2>";
    // A global skip reason, such as a rain delay, is shown once above the list.
    if (Controls.GlobalSkipReason)
        if (const auto reason = Controls.GlobalSkipReason())
            page += "<p class='skip global'>Starts are skipped now: " + EscUtf8(*reason) + "</p>";
    if (programs.empty()) page += "<p class='off'>No program yet.</p>";
    for (const Program& p : programs) {
        page += "<article class='program' data-id='" + EscUtf8(p.id) + "'><h3><span class='name'>" +
                EscUtf8(p.name) + "</span> <small class='" + (p.enabled ? "run'>enabled" : "off'>disabled") +
                "</small></h3><dl><dt>Steps</dt><dd class='steps'>";
        for (std::size_t i = 0; i < p.steps.size(); ++i) page += (i ? ", " : "") + StepText(p.steps[i]);
        page += "</dd><dt>Starts</dt><dd class='starts'>";
        for (std::size_t i = 0; i < p.starts.size(); ++i) page += (i ? ", " : "") + StartText(p.starts[i]);
        if (p.starts.empty()) page += "none (run now only)";
        page += "</dd><dt>Days</dt><dd>" + DaysText(p.days) + "</dd><dt>Months</dt><dd>" +
                MonthsText(p.months) + "</dd><dt>Water level</dt><dd>" + std::to_string(p.waterLevel) +
                " %</dd><dt>Now</dt><dd class='state'>" + StateText(p, true) +
                "</dd></dl><div class='actions'>";
        // A running or queued program gets Stop, anything else gets Run now; Skip next, Edit and
        // Delete are always offered.
        const bool busy =
            (Controls.Running && Controls.Running(p.id)) || (Controls.Queued && Controls.Queued(p.id));
        page += busy ? HiddenAction("stop", p.id, "Stop") : HiddenAction("run", p.id, "Run now", "primary");
        page += HiddenAction("skip", p.id, "Skip next");
        page += "<a class='button' href='/programs?edit=" + EscUtf8(p.id) + "'>Edit</a>";
        page += HiddenAction("delete", p.id, "Delete", "danger");
        page += "</div></article>";
    }
    page +=
        "<div class='actions'><a class='button' href='/programs?new=1'>New program</a>"
        "<form method='post' action='/programs' class='inline'><input type='hidden' name='action' "
        "value='stopall'><button type='submit' class='danger'>Stop "
        "everything</button></form></div></section>";
}

// Renders the edit form from FormFields, so a stored program and a rejected post look the same.
// Errors are shown inside the form here. Only kMaxSteps step rows and kFormStarts start rows are
// drawn; ProgramFromFields still reads up to kScanRows of each.
void ProgramsPage::ProgramForm(std::string& page, const FormFields& f, const std::string& id,
                               const std::vector<std::string>& errors) {
    auto value = [&f](const std::string& name) { return EscUtf8(FieldOf(f, name)); };
    auto checked = [&f](const std::string& name) { return FieldOf(f, name).empty() ? "" : " checked"; };
    auto selected = [](bool on) { return on ? " selected" : ""; };
    page += std::string("<section id='edit'><h2>") + (id.empty() ? "New program" : "Edit program") + "</h2>";
    if (!errors.empty()) {
        page += "<div class='errors'><strong>Not saved:</strong><ul>";
        for (const std::string& e : errors) page += "<li>" + EscUtf8(e) + "</li>";
        page += "</ul></div>";
    }
    page +=
        "<form method='post' action='/programs' class='program'><input type='hidden' name='action' "
        "value='save'><input type='hidden' name='id' value='" +
        EscUtf8(id) +
        "'><div class='row'><label>Name <input class='text' type='text' name='name' maxlength='80' "
        "required value='" +
        value("name") + "'></label><label><input type='checkbox' name='enabled' value='1'" +
        checked("enabled") + "> enabled</label></div>";

    // The steps: a valve in use and its run time.
    std::vector<std::pair<std::string, std::string>> valves;  // code, label
    // The choice list holds only valves in use, with codes upper-cased like the stored steps.
    for (const auto& [code, valve] : registry_.DeviceCodeIndex)
        if (valve->InUse)
            valves.emplace_back(UCase(valve->DC()),
                                EscUtf8(UCase(valve->DC())) +
                                    (valve->Location.empty() ? "" : " " + EscLatin(valve->Location)));
    page += "<fieldset><legend>Steps (valve, minutes or minutes:seconds)</legend>";
    for (int i = 1; i <= kMaxSteps; ++i) {
        const std::string n = std::to_string(i);
        const std::string chosen = UCase(FieldOf(f, "valve" + n));
        page.append("<div class='row step'><label>").append(n).append(". <select class='valve' name='valve");
        page.append(n).append("'><option value=''>\u2014</option>");
        bool found = chosen.empty();
        for (const auto& [code, label] : valves) {
            page.append("<option value='").append(EscUtf8(code)).append("'").append(selected(code == chosen));
            page.append(">").append(label).append("</option>");
            found = found || code == chosen;
        }
        if (!found)
            page.append("<option value='")
                .append(EscUtf8(chosen))
                .append("' selected>")
                .append(EscUtf8(chosen));
        page.append(" (not in use)</option>");
        page.append("</select></label><label><input class='min' type='text' inputmode='decimal' name='min");
        page.append(n)
            .append("' placeholder='10:00' value='")
            .append(value("min" + n))
            .append("'> min</label></div>");
    }
    page += "</fieldset><fieldset><legend>Starts</legend>";
    for (int i = 1; i <= kFormStarts; ++i) {
        const std::string n = std::to_string(i);
        const std::string kind = LCase(FieldOf(f, "start" + n));
        page.append("<div class='row start'><label>").append(n).append(". <select name='start").append(n);
        page.append("'><option value=''").append(selected(kind.empty())).append(">\u2014</option>");
        page.append("<option value='at'").append(selected(kind == "at")).append(">at</option>");
        page.append("<option value='sunrise'")
            .append(selected(kind == "sunrise"))
            .append(">sunrise</option>");
        page.append("<option value='sunset'").append(selected(kind == "sunset")).append(">sunset</option>");
        page.append("</select></label><label>time <input type='time' name='time").append(n);
        page.append("' value='").append(value("time" + n)).append("'></label>");
        page.append("<label>offset <input type='number' name='offset").append(n);
        page.append("' min='-720' max='720' value='")
            .append(value("offset" + n))
            .append("'> min</label></div>");
    }
    const std::string days = LCase(FieldOf(f, "days"));
    // With no rule posted, "weekdays" is checked, matching ProgramFromFields' fallback.
    auto dayRadio = [&](const char* v, const char* label) {
        return std::string("<label><input type='radio' name='days' value='") + v + "'" +
               ((days == v || (days.empty() && std::string(v) == "weekdays")) ? " checked" : "") + "> " +
               label + "</label>";
    };
    page += "</fieldset><fieldset><legend>Days</legend><div class='row'>" + dayRadio("weekdays", "weekdays:");
    for (int w = 1; w <= 7; ++w)
        page += "<label><input type='checkbox' name='wd" + std::to_string(w) + "' value='1'" +
                checked("wd" + std::to_string(w)) + ">" + kWeekdays[w - 1] + "</label>";
    page += "</div><div class='row'>" + dayRadio("odd", "odd days") + dayRadio("even", "even days") +
            "</div><div class='row'>" + dayRadio("every", "every") +
            "<label><input type='number' name='every' min='1' max='365' value='" + value("every") +
            "'> days from</label><input type='date' name='from' value='" + value("from") +
            "'></div></fieldset><fieldset><legend>Months</legend><div class='row'>";
    for (int m = 1; m <= kMonthsInYear; ++m)
        page += "<label><input type='checkbox' name='m" + std::to_string(m) + "' value='1'" +
                checked("m" + std::to_string(m)) + ">" + kMonths[m - 1] + "</label>";
    page +=
        "</div></fieldset><div class='row'><label>Water level <input type='number' name='level' min='0' "
        "max='" +
        std::to_string(kMaxLevel) + "' value='" + value("level") +
        "'> %</label></div><div class='actions'><button type='submit' class='primary'>Save</button><a "
        "class='button' href='/programs'>Cancel</a></div></form></section>";
}

// Shows the current delay and pause above a form filled by WateringFields. The "until" radio is
// checked only for a future delay. The "hours" radio and its field always start empty, so choosing
// it sets a fresh delay counted from the time of the post.
void ProgramsPage::WateringForm(std::string& page) {
    const std::int64_t now = Now();
    const WateringSettings& s = book_.Watering();
    const FormFields f = WateringFields(s, now);
    auto value = [&f](const std::string& name) { return EscUtf8(FieldOf(f, name)); };
    const bool delayed = s.rainDelayUntil && *s.rainDelayUntil > now;
    page += "<section id='watering'><h2>Watering settings</h2><p class='global'>";
    page += delayed
                ? "<span class='skip'>Rain delay until " + LocalTimes::Short(*s.rainDelayUntil) + "</span>"
                : std::string("No rain delay");
    if (s.pausedUntil && *s.pausedUntil > now)
        page += "; <span class='skip'>paused until " + LocalTimes::Short(*s.pausedUntil) + "</span>";
    page +=
        ".</p><form method='post' action='/programs'><input type='hidden' name='action' value='watering'>"
        "<div class='row'><label>Water level <input type='number' name='wlevel' min='0' max='" +
        std::to_string(kMaxLevel) + "' value='" + value("wlevel") +
        "'> %</label><label>Valves on at once <input type='number' name='maxon' min='1' max='" +
        std::to_string(kMaxValvesOn) + "' value='" + value("maxon") +
        "'></label></div><fieldset><legend>Rain delay</legend><div class='row'><label><input type='radio' "
        "name='rainmode' value='none'" +
        (delayed ? "" : " checked") +
        "> none</label></div><div class='row'><label><input type='radio' name='rainmode' value='until'" +
        (delayed ? " checked" : "") + "> until</label><input type='datetime-local' name='rainuntil' value='" +
        value("rainuntil") +
        "'></div><div class='row'><label><input type='radio' name='rainmode' value='hours'> "
        "for</label><label>"
        "<input type='number' name='rainhours' min='1' max='8784' value=''> hours</label></div></fieldset>"
        "<div class='row'><label>Pause until <input type='datetime-local' name='pauseuntil' value='" +
        value("pauseuntil") +
        "'></label></div><fieldset><legend>Weather skips</legend><div class='row'><label>Rain tag <input "
        "class='text' type='text' name='raintag' value='" +
        value("raintag") + "'></label><label>item <input class='text' type='text' name='rainitem' value='" +
        value("rainitem") +
        "'></label><label>skip from <input type='number' step='0.1' min='0' name='rainmm' value='" +
        value("rainmm") +
        "'> mm</label></div><div class='row'><label>Temperature tag <input class='text' type='text' "
        "name='temptag' value='" +
        value("temptag") + "'></label><label>item <input class='text' type='text' name='tempitem' value='" +
        value("tempitem") +
        "'></label><label>frost below <input type='number' step='0.1' name='frost' value='" + value("frost") +
        "'> \u00b0C</label></div><div class='row'><label>Readings older than <input type='number' step='0.5' "
        "min='0.5' name='maxage' value='" +
        value("maxage") +
        "'> h are not used</label></div></fieldset><div class='actions'><button type='submit' "
        "class='primary'>Save settings</button></div></form></section>";
}

// Builds the whole page in a fixed order: notice, standalone errors, delete confirmation, edit
// form, program list, watering form. The reserve is an estimate that grows with the number of
// programs.
std::string ProgramsPage::Page(const std::string& notice, const std::vector<std::string>& errors,
                               const std::optional<FormFields>& form, const std::string& formId,
                               const std::string& confirmDelete) {
    std::string page;
    page.reserve(16384 + book_.Programs().size() * 2048);
    page +=
        "<!DOCTYPE html><html lang='en'><head><meta charset='utf-8'>"
        "<meta name='viewport' content='width=device-width, initial-scale=1'>"
        "<title>ZonvelNet Programs</title>";
    page += kProgramsStyle;
    page +=
        "</head><body><h1>ZonvelNet watering programs</h1><nav><a href='/status'>Status</a>"
        "<a href='/history'>History</a><a class='on' href='/programs'>Programs</a></nav>";
    if (!notice.empty()) page += "<p class='notice'>" + EscUtf8(notice) + "</p>";
    // Errors go here only without an edit form; with a form, ProgramForm shows them inside it.
    if (!form && !errors.empty()) {
        page += "<div class='errors'><ul>";
        for (const std::string& e : errors) page += "<li>" + EscUtf8(e) + "</li>";
        page += "</ul></div>";
    }
    if (!confirmDelete.empty())
        if (const Program* p = book_.Find(confirmDelete))
            page += "<section id='confirm'><h2>Delete \u201c" + EscUtf8(p->name) +
                    "\u201d?</h2><p>The program and its starts are removed.</p><div class='actions'><form "
                    "method='post' action='/programs' class='inline'><input type='hidden' name='action' "
                    "value='delete'><input type='hidden' name='id' value='" +
                    EscUtf8(p->id) +
                    "'><input type='hidden' name='confirm' value='yes'><button type='submit' "
                    "class='danger'>Delete"
                    "</button></form><a class='button' href='/programs'>Keep it</a></div></section>";
    if (form) ProgramForm(page, *form, formId, errors);
    ProgramList(page);
    WateringForm(page);
    page += "</body></html>";
    return page;
}

// Builds the watering rows for the status page: currently running valves first, then one row per
// program, then a link here. Row classes alternate across all of them. Text goes through AsciiHtml
// because that page's character set is not known. An exception is logged and yields an empty
// section so the status page still renders.
std::string ProgramsPage::StatusSection() {
    std::string section;
    try {
        const std::vector<Program>& programs = book_.Programs();
        // No programs, no section.
        if (programs.empty()) return "";
        // A running step whose program is no longer in the book is shown by its id.
        auto nameOf = [&programs](const std::string& id) {
            for (const Program& p : programs)
                if (p.id == id) return p.name;
            return id;
        };
        section += "<Table width='600' class='programs'><tr>";
        frame_.FormatCell(section, "Watering Programs", "TABLEHEADER", "3", "Center");
        section += "</tr>";
        const std::int64_t now = Now();
        bool even = true;
        if (Controls.Active)
            for (const RunningStep& a : Controls.Active()) {
                // Steps still waiting for a valve have no valve or end time to show, so they are
                // left out.
                if (a.valve.empty()) continue;
                const char* cls = even ? "TABLEROWEVEN" : "TABLEROWODD";
                even = !even;
                const auto left = static_cast<int>((std::max<std::int64_t>(a.endMs - now, 0) + 999) / 1000);
                std::string valve = EscUtf8(a.valve);
                if (const auto v = registry_.DeviceCodeIndex.Find(a.valve); v && !(*v)->Location.empty())
                    valve += " " + EscLatin((*v)->Location);
                section += "<tr class='runs'>";
                frame_.FormatCell(section, AsciiHtml("Running: " + EscUtf8(nameOf(a.program))), cls, "1",
                                  "Left");
                frame_.FormatCell(section, AsciiHtml(valve), cls, "1", "Left");
                frame_.FormatCell(section, RunTimeText(left) + " left", cls, "1", "Left");
                section += "</tr>";
            }
        for (const Program& p : programs) {
            const char* cls = even ? "TABLEROWEVEN" : "TABLEROWODD";
            even = !even;
            section += "<tr class='program'>";
            frame_.FormatCell(section, AsciiHtml(EscUtf8(p.name)), cls, "1", "Left");
            frame_.FormatCell(section, AsciiHtml(StateText(p, false)), cls, "2", "Left");
            section += "</tr>";
        }
        section += "<tr>";
        frame_.FormatCell(section, "<a href='/programs'>Edit, run or stop the programs</a>",
                          even ? "TABLEROWEVEN" : "TABLEROWODD", "3", "Center");
        section += "</tr></table>";
    } catch (const std::exception& e) {
        log_.Trapped("ProgramsPage StatusSection ", e.what());
        return "";
    }
    return section;
}

}  // namespace zn
