/*
 * Serves the run history as HTML: a stacked chart of daily minutes or litres over kChartDays,
 * timelines of yesterday and today, the last kLastRuns runs, and a form that asks for a CSV of a
 * date range. Answer checks viewing rights and cross-site posts, then Build routes by normalised
 * path to Page or Csv. Both rebuild the valve names and colours from the registry through
 * ReadValves before reading runs from the RunStore. ValveOf serves these entries, and adds one for
 * any code found in runs but not in the registry. Times are local, formatted through LocalTimes,
 * and "now" comes from the Now member, so one request uses a single instant.
 */
#include "pages/HistoryPage.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <tuple>

#include "base/Dates.h"
#include "base/Text.h"
#include "history/RunRecorder.h"
#include "history/RunStore.h"
#include "pages/StatusPage.h"
#include "process/DateTexts.h"
#include "process/Log.h"
#include "process/Utf8Text.h"
#include "valves/ValveRegistry.h"
#include "web/Html.h"
#include "web/PageFramework.h"
#include "web/Request.h"
#include "web/RequestDispatcher.h"
#include "web/Response.h"

namespace zn {

namespace {

// The page the menus database's level is looked up for: the CSV file is part of the page.
constexpr const char* kPageName = "/history";

// Zero-pads minutes and seconds, which Duration keeps in 0..59: 5 becomes "05".
std::string Two(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

// Uses printf rounding, for example Fixed(3.14159, 2) gives "3.14".
std::string Fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// A number for an SVG attribute: two decimals are finer than any screen.
std::string N(double v) {
    // Trims trailing zeros and then a bare point: 12.50 gives "12.5" and 40.00 gives "40". A tiny
    // negative such as -0.001 becomes "-0.00", then "-0", which is mapped to "0".
    std::string s = Fixed(v, 2);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

// For text that is not yet UTF-8 (run records, codes). Valve location and tag are converted in
// ReadValves, so they only need HtmlEscape.
std::string Esc(std::string_view text) {
    return HtmlEscape(ToUtf8(text));
}

// Accepts only YYYY-MM-DD with ASCII digits at the eight digit places. Because the digits are
// checked first, number never sees another character. QDate then rejects impossible days such as
// month 13 or day 31 of a 30-day month.
std::optional<QDate> ParseDay(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    for (const std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    auto number = [&text](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
        return v;
    };
    const QDate d(number(0, 4), number(5, 2), number(8, 2));
    if (!d.isValid()) return std::nullopt;
    return d;
}

std::string DayText(const QDate& d) {
    return d.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

std::int64_t StartOf(const QDate& d) {
    return LocalTimes::DayStart(d.year(), d.month(), d.day());
}

// "1 h 05 min", "12 min 05 s", "45 s".
std::string Duration(std::int64_t seconds) {
    const std::int64_t h = seconds / 3600;
    const std::int64_t m = seconds / 60 % 60;
    const std::int64_t s = seconds % 60;
    if (h > 0) return std::to_string(h) + " h " + Two(static_cast<int>(m)) + " min";
    if (m > 0) return std::to_string(m) + " min " + Two(static_cast<int>(s)) + " s";
    return std::to_string(s) + " s";
}

// The top of a chart's scale: 1, 2 or 5 times a power of ten, at least top.
double NiceTop(double top) {
    // The power of ten at or below top sets the scale. For top 37, power is 10 and the steps 10,
    // 20 and 50 are tried, giving 50. For top 100, power is 100 and 1×100 already reaches it. A
    // day with no runs gives a top of 0, which yields 1 so that no division by zero occurs.
    if (top <= 0) return 1;
    const double power = std::pow(10.0, std::floor(std::log10(top)));
    for (const double step : {1.0, 2.0, 5.0, 10.0})
        if (step * power >= top) return step * power;
    return 10 * power;
}

// A table's date and time, each kept whole when a narrow cell wraps them.
std::string When(const std::string& shortText) {
    return "<span>" + shortText.substr(0, 10) + "</span> <span>" + shortText.substr(11) + "</span>";
}

// Without a "by" the cell stays empty, even if a detail was recorded.
std::string Who(const std::string& by, const std::string& detail) {
    if (by.empty()) return "";
    std::string out = Esc(by);
    if (!detail.empty()) out += " <small>" + Esc(detail) + "</small>";
    return out;
}

// The selectors match the classes Page emits (grid, now, fail, unknown, lane, runs, legend). The
// final "}}" closes the @media block opened for narrow screens.
const char* kStyle =
    "<style>"
    "body{font-family:system-ui,-apple-system,'Segoe UI',Roboto,Arial,sans-serif;margin:0 auto;"
    "max-width:980px;padding:8px 12px;color:#1d2733;background:#f4f6f8}"
    "h1{font-size:1.4em;margin:.3em 0}h2{font-size:1.1em;margin:1.2em 0 .4em}"
    "nav a{margin-right:1em}nav a.on{font-weight:bold;text-decoration:none;color:#1d2733}"
    "section{background:#fff;border-radius:6px;padding:6px 10px 10px;margin-bottom:12px;"
    "box-shadow:0 1px 2px rgba(0,0,0,.12)}"
    "svg{width:100%;height:auto;display:block}svg text{font-size:11px;fill:#44505c}"
    "svg .grid{stroke:#dde3ea;stroke-width:1}svg .now{stroke:#c0392b;stroke-width:1.5}"
    "svg .fail{fill:#c0392b}svg .unknown{opacity:.45}svg .lane{fill:#f7f9fb}"
    ".legend{list-style:none;padding:0;margin:.5em 0 0;display:flex;flex-wrap:wrap;gap:4px 14px;"
    "font-size:.85em}.legend i{display:inline-block;width:.9em;height:.9em;border-radius:2px;"
    "margin-right:4px;vertical-align:-.1em}"
    ".note{font-size:.85em;color:#5a6672}"
    ".scroll{overflow-x:auto}table.runs{border-collapse:collapse;width:100%;font-size:.85em}"
    "table.runs th,table.runs td{text-align:left;padding:3px 6px;border-bottom:1px solid #e3e8ee;"
    "vertical-align:top}table.runs th{background:#31639c;color:#fff;position:sticky;top:0}"
    "table.runs td.num{text-align:right;white-space:nowrap}table.runs td.when{white-space:nowrap}"
    "table.runs small{color:#5a6672}tr.fail td{color:#c0392b}"
    "form.csv{display:flex;flex-wrap:wrap;gap:8px;align-items:end}form.csv label{display:flex;"
    "flex-direction:column;font-size:.85em}form.csv input,form.csv select,form.csv button{font-size:1em;"
    "padding:4px}"
    "@media (max-width:600px){body{padding:4px 6px}section{padding:4px 6px 8px}"
    "table.runs{font-size:.78em}table.runs td.when{white-space:normal}td.when span{white-space:nowrap}"
    // The chart keeps the width of the screen with its labels enlarged; the timelines keep a width at
    // which their labels stay readable and scroll sideways.
    "svg.chart text{font-size:20px}.lanes{overflow-x:auto}.lanes svg{min-width:620px}}"
    "</style>";

}  // namespace

std::int64_t LocalTimes::DayStart(int year, int month, int day) {
    // The first moment of the day: 00:00, or the end of a gap that swallowed midnight.
    return QDateTime(QDate(year, month, day), QTime(0, 0)).toMSecsSinceEpoch();
}

// The other LocalTimes methods cut fixed positions out of this text, relying on the ISO layout:
// date in characters 0..9 and HH:MM in 11..15.
std::string LocalTimes::Iso(std::int64_t ms) {
    return IsoLocalTime(ms);
}

std::string LocalTimes::Short(std::int64_t ms) {
    const std::string iso = Iso(ms);
    return iso.substr(0, 10) + " " + iso.substr(11, 5);
}

std::string LocalTimes::Date(std::int64_t ms) {
    return Iso(ms).substr(0, 10);
}

// dayStarts holds n+1 boundaries for n days. Failures and runs starting outside [front, back) are
// skipped. upper_bound minus one gives the day index, so a run starting exactly at dayStarts[2]
// counts on day 2. In litres mode, a run whose valve has no rate is dropped. A valve gets a row,
// sized to every day, only once it contributes, so an empty result means nothing was counted. For
// example, a 90 s run adds 1.5 minutes to its day.
std::map<std::string, std::vector<double>> DayTotals(const std::vector<RunRecord>& runs,
                                                     const std::vector<std::int64_t>& dayStarts,
                                                     std::int64_t nowMs, const FlowRates* rates) {
    std::map<std::string, std::vector<double>> totals;
    if (dayStarts.size() < 2) return totals;
    const std::size_t days = dayStarts.size() - 1;
    for (const RunRecord& r : runs) {
        if (r.Failure() || r.startMs < dayStarts.front() || r.startMs >= dayStarts.back()) continue;
        const auto day = static_cast<std::size_t>(
            std::upper_bound(dayStarts.begin(), dayStarts.end(), r.startMs) - dayStarts.begin() - 1);
        const std::int64_t seconds = r.Seconds(nowMs);
        double value = static_cast<double>(seconds) / 60.0;
        if (rates) {
            const auto litres = rates->Litres(r.valve, seconds);
            if (!litres) continue;
            value = *litres;
        }
        auto& row = totals[r.valve];
        if (row.empty()) row.assign(days, 0.0);
        row[day] += value;
    }
    return totals;
}

// A leading = + - @ tab or CR gets an apostrophe, so spreadsheets read the cell as text rather
// than a formula: "-5" becomes "'-5". A cell holding a comma, quote, CR or LF is then quoted with
// inner quotes doubled: a"b becomes "a""b".
std::string CsvField(std::string_view text) {
    std::string cell;
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
        cell += '\'';
    cell += text;
    if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
    return "\"" + ReplaceAll(cell, "\"", "\"\"") + "\"";
}

// Now defaults to the system clock in milliseconds since the epoch.
HistoryPage::HistoryPage(PageFramework& frame, RunStore& store, const FlowRates& rates,
                         ValveRegistry& registry, Log& log)
    : Now([] { return QDateTime::currentMSecsSinceEpoch(); }),
      frame_(frame),
      store_(store),
      rates_(rates),
      registry_(registry),
      log_(log) {}

// The frame holds the current request and response until the end. SetCurrent(nullptr, nullptr)
// runs after the try block, so it also runs after a trapped exception. Settings, security and
// browser detection are read before MayView, which depends on them.
void HistoryPage::Answer(Request& request, Response& response) {
    frame_.SetCurrent(&request, &response);
    try {
        frame_.ReadWebSettings();
        frame_.UserSecurity();
        frame_.DetectBrowser();
        if (!frame_.MayView(kPageName)) {
            frame_.RefuseAccess();
        } else if (StatusPage::CrossSite(request)) {
            response.SendTextString("<HTML>Forbidden: the form was posted from another site<HTML>",
                                    response.Index(), "403 Forbidden", "");
        } else {
            const HistoryAnswer a = Build(request);
            response.SendAnswer(a.body, response.Index(), a.status, a.contentType, a.extraHeaders);
        }
    } catch (const std::exception& e) {
        log_.Trapped("HistoryPage ", e.what());
    }
    frame_.SetCurrent(nullptr, nullptr);
}

// The unit parameter is trimmed and compared without regard to case, so "Litres " selects litres
// and any other value gives minutes. Paths are compared in their normalised form.
HistoryAnswer HistoryPage::Build(const Request& request) {
    const std::string path = NormalisePath(request.page());
    if (path == "\\history")
        return {"200 OK", "text/html; charset=utf-8",
                Page(IEquals(Trim(request.QueryString("unit")), "litres")), ""};
    if (path == "\\history.csv") return Csv(request);
    return {"404 Not Found", "text/html", Response::kNotFoundBody, ""};
}

// Rebuilt on every request, so renamed valves show at once. index is already incremented when the
// lightness is chosen: the first valve gets 44% and the second 56%. The third valve's hue is 2 ×
// 137.508 = 275.016, written as "275.02".
void HistoryPage::ReadValves() {
    valves_.clear();
    std::size_t index = 0;
    for (const auto& [code, valve] : registry_.DeviceCodeIndex) {
        // Colours a golden angle apart on the hue circle: neighbours differ, and 64 valves stay apart.
        const double hue = std::fmod(static_cast<double>(index++) * 137.508, 360.0);
        valves_[valve->DC()] = {valve->DC(), ToUtf8(valve->Location), ToUtf8(valve->Tag),
                                "hsl(" + N(hue) + ",62%," + (index % 2 ? "44%" : "56%") + ")"};
    }
}

// A code unknown to the registry gets a hue from the current number of entries and a duller 30%
// saturation. It is stored, so later lookups in the same request return the same colour.
const HistoryPage::Valve& HistoryPage::ValveOf(const std::string& code) {
    const auto it = valves_.find(code);
    if (it != valves_.end()) return it->second;
    const double hue = std::fmod(static_cast<double>(valves_.size()) * 137.508, 360.0);
    return valves_.emplace(code, Valve{code, "", "", "hsl(" + N(hue) + ",30%,50%)"}).first->second;
}

// Needs kChartDays of at least 2, because yesterdayStart is read as the third-last boundary.
std::string HistoryPage::Page(bool litres) {
    ReadValves();
    LocalTimes times;
    const std::int64_t now = Now();
    const QDate today = QDateTime::fromMSecsSinceEpoch(now).date();
    std::vector<std::int64_t> dayStarts;
    // i runs from kChartDays-1 down to -1, so the boundaries go from the start of the first chart
    // day to the start of tomorrow: kChartDays+1 values, of which the last is the exclusive end.
    for (int i = kChartDays - 1; i >= -1; --i) dayStarts.push_back(StartOf(today.addDays(-i)));
    const std::int64_t yesterdayStart = dayStarts[dayStarts.size() - 3];
    const std::int64_t todayStart = dayStarts[dayStarts.size() - 2];
    const std::int64_t tomorrowStart = dayStarts.back();

    // month covers every chart day up to tomorrow and feeds the chart, the timeline lanes and the
    // timeline runs.
    const std::vector<RunRecord> month = store_.Runs(dayStarts.front(), tomorrowStart);
    const std::vector<RunRecord> last = store_.LastRuns(kLastRuns);

    std::string page;
    // A size estimate only, to limit reallocation while the page grows.
    page.reserve(32768 + last.size() * 400 + month.size() * 160);
    page +=
        "<!DOCTYPE html><html lang='en'><head><meta charset='utf-8'>"
        "<meta name='viewport' content='width=device-width, initial-scale=1'>"
        "<title>ZonvelNet History</title>";
    page += kStyle;
    page +=
        "</head><body><h1>ZonvelNet run history</h1><nav><a href='/status'>Status</a><a "
        "href='/programs'>Programs</a>";
    page += litres ? "<a href='/history'>Minutes</a><a class='on' href='/history?unit=litres'>Litres</a>"
                   : "<a class='on' href='/history'>Minutes</a><a href='/history?unit=litres'>Litres</a>";
    page += "</nav>";

    // The chart: a stacked bar a day, a colour a valve.
    const auto totals = DayTotals(month, dayStarts, now, litres ? &rates_ : nullptr);
    const char* unit = litres ? "litres" : "min";
    page += std::string("<section id='chart'><h2>") + (litres ? "Litres" : "Minutes") + " per day, last " +
            std::to_string(kChartDays) + " days</h2>";
    {
        // top is the largest sum of one day over all valves. NiceTop rounds it up so the quarter
        // grid lines get round labels: 37 becomes 50, labelled 0, 12.5, 25, 37.5 and 50.
        double top = 0;
        for (int d = 0; d < kChartDays; ++d) {
            double sum = 0;
            for (const auto& [code, row] : totals) sum += row[static_cast<std::size_t>(d)];
            top = std::max(top, sum);
        }
        top = NiceTop(top);
        // All sizes are in viewBox units. Each day gets a slot, and its bar takes 74% of the slot,
        // centred.
        const double w = 760, h = 260, left = 52, right = 24, upper = 22, lower = 26;
        const double plotW = w - left - right, plotH = h - upper - lower;
        const double slot = plotW / kChartDays, barW = slot * 0.74;
        page += "<svg class='chart' viewBox='0 0 " + N(w) + " " + N(h) + "' role='img' aria-label='" +
                (litres ? "Litres" : "Minutes") + " per valve and day'>";
        for (int g = 0; g <= 4; ++g) {
            const double y = upper + plotH - plotH * g / 4;
            page += "<line class='grid' x1='" + N(left) + "' x2='" + N(w - right) + "' y1='" + N(y) +
                    "' y2='" + N(y) + "'/><text x='" + N(left - 4) + "' y='" + N(y + 4) +
                    "' text-anchor='end'>" + N(top * g / 4) + "</text>";
        }
        page += std::string("<text x='4' y='12'>") + unit + "</text>";
        // d = kChartDays-1 is today. Segments stack upward from the baseline in the map's code
        // order, so the valves keep the same order in every bar. Each segment is at least 0.5
        // high, so small values stay visible.
        for (int d = 0; d < kChartDays; ++d) {
            const QDate date = today.addDays(d - (kChartDays - 1));
            const std::string day = DayText(date);
            const double x = left + slot * d + (slot - barW) / 2;
            page += "<g class='day' data-day='" + day + "'>";
            double y = upper + plotH;
            for (const auto& [code, row] : totals) {
                const double v = row[static_cast<std::size_t>(d)];
                if (v <= 0) continue;
                const double bh = std::max(0.5, v / top * plotH);
                y -= bh;
                const Valve& valve = ValveOf(code);
                page += "<rect class='seg' data-valve='" + Esc(code) + "' x='" + N(x) + "' y='" + N(y) +
                        "' width='" + N(barW) + "' height='" + N(bh) + "' fill='" + valve.colour +
                        "'><title>" + day + " " + Esc(code) +
                        (valve.location.empty() ? "" : " " + HtmlEscape(valve.location)) + ": " +
                        Fixed(v, 1) + " " + unit + "</title></rect>";
            }
            page += "</g>";
            // A label a week, ending today.
            if ((kChartDays - 1 - d) % 7 == 0)
                page += "<text x='" + N(left + slot * d + slot / 2) + "' y='" + N(h - 8) +
                        "' text-anchor='middle'>" + date.toString(QStringLiteral("d MMM")).toStdString() +
                        "</text>";
        }
        // In litres mode this also shows when there were runs but none of them had a flow rate.
        if (totals.empty())
            page += "<text x='" + N(left + plotW / 2) + "' y='" + N(upper + plotH / 2) +
                    "' text-anchor='middle'>" +
                    (litres ? "No litres: no runs of a valve with a flow rate" : "No runs in these days") +
                    "</text>";
        page += "</svg><ul class='legend'>";
        for (const auto& [code, row] : totals) {
            const Valve& valve = ValveOf(code);
            double sum = 0;
            for (const double v : row) sum += v;
            page += "<li><i style='background:" + valve.colour + "'></i>" + Esc(code);
            if (!valve.location.empty()) page += " " + HtmlEscape(valve.location);
            if (!valve.tag.empty()) page += " <small>(" + HtmlEscape(valve.tag) + ")</small>";
            page += " <small>" + Fixed(sum, litres ? 0 : 1) + " " + unit + "</small></li>";
        }
        page += "</ul>";
        if (litres)
            page +=
                "<p class='note'>Litres only for the valves with a flow rate (section FlowRates of "
                "tvxXapZonvelNet.ini).</p>";
    }
    page += "</section>";

    // The timeline: yesterday and today, a lane a valve, each day from 0 to 24 h.
    page += "<section id='timeline'><h2>Yesterday and today</h2>";
    {
        // A run without an end is treated as ending now, or at its start if that lies in the
        // future, so no width becomes negative.
        auto endOf = [now](const RunRecord& r) { return r.endMs.value_or(std::max(now, r.startMs)); };
        // A lane is given to each valve with a run touching yesterday or today. The lanes are
        // sorted by code and shared by both days, so a valve keeps its row.
        std::vector<std::string> lanes;
        for (const RunRecord& r : month)
            if (endOf(r) >= yesterdayStart && r.startMs < tomorrowStart &&
                std::find(lanes.begin(), lanes.end(), r.valve) == lanes.end())
                lanes.push_back(r.valve);
        std::sort(lanes.begin(), lanes.end());
        const double w = 760, left = 124, right = 10, top = 18, lane = 22;
        const double plotW = w - left - right;
        // At least one lane of height, so "No runs" has room.
        const double h = top + lane * static_cast<double>(std::max<std::size_t>(lanes.size(), 1)) + 4;
        const std::tuple<const char*, std::int64_t, std::int64_t> days[] = {
            {"Yesterday", yesterdayStart, todayStart}, {"Today", todayStart, tomorrowStart}};
        for (const auto& shown : days) {
            const char* label = std::get<0>(shown);
            const std::int64_t from = std::get<1>(shown);
            const std::int64_t to = std::get<2>(shown);
            const std::string day = times.Date(from);
            const double span = static_cast<double>(to - from);
            // Clamps to the shown day, so a run from 23:00 to 01:00 is drawn cut at midnight in
            // both timelines.
            auto xOf = [&](std::int64_t ms) {
                return left + plotW * static_cast<double>(std::clamp(ms, from, to) - from) / span;
            };
            page.append("<h3 class='note'>").append(label).append(" ").append(day);
            page.append("</h3><div class='lanes'><svg class='timeline' data-day='").append(day);
            page.append("' viewBox='0 0 ").append(N(w)).append(" ").append(N(h));
            page.append("' role='img' aria-label='Runs of ").append(day).append("'>");
            for (int hour = 0; hour <= 24; hour += 3) {
                const double x = left + plotW * hour / 24;
                page += "<line class='grid' x1='" + N(x) + "' x2='" + N(x) + "' y1='" + N(top - 4) +
                        "' y2='" + N(h) + "'/><text x='" + N(x) + "' y='" + N(top - 6) +
                        "' text-anchor='middle'>" + std::to_string(hour) + "</text>";
            }
            for (std::size_t i = 0; i < lanes.size(); ++i) {
                const Valve& valve = ValveOf(lanes[i]);
                const double y = top + lane * static_cast<double>(i);
                // A short name, cut between two characters.
                std::size_t cut = std::min<std::size_t>(valve.location.size(), 14);
                while (cut > 0 && cut < valve.location.size() &&
                       (static_cast<unsigned char>(valve.location[cut]) & 0xC0) == 0x80)
                    --cut;
                const std::string name = valve.location.substr(0, cut);
                page += "<rect class='lane' x='" + N(left) + "' y='" + N(y + 2) + "' width='" + N(plotW) +
                        "' height='" + N(lane - 4) + "'/><text x='4' y='" + N(y + lane / 2 + 4) + "'>" +
                        Esc(valve.code) + " " + HtmlEscape(name) + "</text>";
            }
            for (const RunRecord& r : month) {
                const auto at = std::find(lanes.begin(), lanes.end(), r.valve);
                if (at == lanes.end()) continue;
                const double y = top + lane * static_cast<double>(at - lanes.begin());
                const Valve& valve = ValveOf(r.valve);
                // A failure has no duration. It is drawn as a triangle at its start, and only in
                // the day containing that start.
                if (r.Failure()) {
                    if (r.startMs < from || r.startMs >= to) continue;
                    const double x = xOf(r.startMs);
                    page += "<path class='fail' d='M" + N(x) + " " + N(y + 3) + "l5 " + N(lane - 6) +
                            "h-10z'><title>" + Esc(r.valve) + " FAIL " + times.Short(r.startMs) +
                            "</title></path>";
                    continue;
                }
                const std::int64_t end = endOf(r);
                // A run is drawn if it overlaps [from, to). Its width is at least 1.5, so a run of
                // a few seconds stays visible.
                if (end < from || r.startMs >= to) continue;
                const double x = xOf(r.startMs);
                const double width = std::max(1.5, xOf(end) - x);
                // Adds the class running for a run without an end, or unknown for one whose end is
                // unknown; the stylesheet fades unknown.
                const char* state = !r.endMs ? " running" : (r.endUnknown ? " unknown" : "");
                page += std::string("<rect class='run") + state + "' data-valve='" + Esc(r.valve) + "' x='" +
                        N(x) + "' y='" + N(y + 4) + "' width='" + N(width) + "' height='" + N(lane - 8) +
                        "' fill='" + valve.colour + "'><title>" + Esc(r.valve) + " " +
                        times.Short(r.startMs) + " to " +
                        (!r.endMs ? std::string("now (running)")
                                  : times.Short(end) + (r.endUnknown ? " (end unknown)" : "")) +
                        ", " + Duration(r.Seconds(now)) + "</title></rect>";
            }
            // The now line appears only in the timeline of the day containing now, which is
            // normally today.
            if (now >= from && now < to) {
                const double x = xOf(now);
                page += "<line class='now' x1='" + N(x) + "' x2='" + N(x) + "' y1='" + N(top - 4) + "' y2='" +
                        N(h) + "'/>";
            }
            if (lanes.empty())
                page += "<text x='" + N(left + plotW / 2) + "' y='" + N(top + lane / 2 + 4) +
                        "' text-anchor='middle'>No runs</text>";
            page += "</svg></div>";
        }
    }
    page += "</section>";

    // The last runs, newest first.
    page += "<section id='runs'><h2>Last " + std::to_string(kLastRuns) +
            " runs</h2><div class='scroll'><table class='runs'><thead><tr><th>Valve</th><th>Start</th>"
            "<th>End</th><th>Duration</th><th>Litres</th><th>Started by</th><th>Ended "
            "by</th></tr></thead><tbody>";
    // A failure row shows FAIL and leaves duration and litres empty. Litres also stay empty when
    // the valve has no rate. data-start carries the full ISO start with its offset.
    for (const RunRecord& r : last) {
        const Valve& valve = ValveOf(r.valve);
        const std::int64_t seconds = r.Seconds(now);
        std::string end;
        if (r.Failure())
            end = "FAIL";
        else if (!r.endMs)
            end = "running";
        else if (r.endUnknown)
            end = "unknown";
        else
            end = When(times.Short(*r.endMs));
        const auto litresOf = r.Failure() ? std::nullopt : rates_.Litres(r.valve, seconds);
        page += std::string("<tr") + (r.Failure() ? " class='fail'" : "") + " data-start='" +
                times.Iso(r.startMs) + "'><td>" + Esc(r.valve) +
                (valve.location.empty() ? "" : " <small>" + HtmlEscape(valve.location) + "</small>") +
                "</td><td class='when'>" + When(times.Short(r.startMs)) + "</td><td class='when'>" + end +
                "</td><td class='num'>" + (r.Failure() ? "" : Duration(seconds)) + "</td><td class='num'>" +
                (litresOf ? Fixed(*litresOf, 1) : "") + "</td><td>" + Who(r.startedBy, r.startedDetail) +
                "</td><td>" + Who(r.endedBy, r.endedDetail) + "</td></tr>";
    }
    if (last.empty()) page += "<tr><td colspan='7'>No runs recorded yet.</td></tr>";
    page += "</tbody></table></div></section>";

    // The download of a range.
    page +=
        "<section id='download'><h2>Download (CSV)</h2><form class='csv' method='get' action='/history.csv'>"
        "<label>From<input type='date' name='from' required value='" +
        DayText(today.addDays(-(kChartDays - 1))) +
        "'></label><label>To<input type='date' name='to' required value='" + DayText(today) +
        "'></label><label>Valve<select name='valve'><option value=''>all valves</option>";
    // Only registry valves are offered. Their values are the device codes that Csv checks as two
    // hex digits.
    for (const auto& [code, valve] : registry_.DeviceCodeIndex) {
        const Valve& v = ValveOf(valve->DC());
        page += "<option value='" + Esc(v.code) + "'>" + Esc(v.code) +
                (v.location.empty() ? "" : " " + HtmlEscape(v.location)) + "</option>";
    }
    page += "</select></label><button type='submit'>Download</button></form></section></body></html>";
    return page;
}

// The range is inclusive: from == to asks for one day, counted as daysTo + 1. The store is queried
// up to the start of the day after to, so the whole of that day is included.
HistoryAnswer HistoryPage::Csv(const Request& request) {
    auto bad = [](const std::string& reason) {
        return HistoryAnswer{"400 Bad Request", "text/plain; charset=utf-8", reason + "\r\n", ""};
    };
    const std::string fromText = Trim(request.QueryString("from"));
    const std::string toText = Trim(request.QueryString("to"));
    const auto from = ParseDay(fromText);
    if (!from) return bad("from: a date YYYY-MM-DD is needed");
    const auto to = ParseDay(toText);
    if (!to) return bad("to: a date YYYY-MM-DD is needed");
    if (*to < *from) return bad("to lies before from");
    if (from->daysTo(*to) + 1 > kMaxCsvDays)
        return bad("the range is longer than " + std::to_string(kMaxCsvDays) + " days");
    // Upper-cased before the check, so "0a" becomes "0A". An empty code is passed on as is.
    const std::string valve = UCase(Trim(request.QueryString("valve")));
    if (!valve.empty() && (valve.size() != 2 || !std::all_of(valve.begin(), valve.end(), [](char c) {
                               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
                           })))
        return bad("valve: a device code of two hex digits (0A) is needed");

    ReadValves();
    LocalTimes times;
    const std::int64_t now = Now();
    const std::vector<RunRecord> runs = store_.Runs(StartOf(*from), StartOf(to->addDays(1)), valve);
    std::string body =
        "valve,location,start,end,seconds,litres,started_by,started_detail,ended_by,ended_detail\r\n";
    body.reserve(body.size() + runs.size() * 120);
    // Ten columns in the header's order. The loop writes the first nine, each followed by a comma.
    // The last is appended separately, so no line ends in a comma, and every line ends in CRLF.
    // The location is already UTF-8 from ReadValves. A running run has an empty end, and its
    // seconds are counted up to now.
    for (const RunRecord& r : runs) {
        const Valve& v = ValveOf(r.valve);
        const std::int64_t seconds = r.Seconds(now);
        const auto litres = r.Failure() ? std::nullopt : rates_.Litres(r.valve, seconds);
        for (const std::string& field : {ToUtf8(r.valve), v.location, times.Iso(r.startMs),
                                         r.endMs ? times.Iso(*r.endMs) : std::string(),
                                         std::to_string(seconds), litres ? Fixed(*litres, 1) : std::string(),
                                         ToUtf8(r.startedBy), ToUtf8(r.startedDetail), ToUtf8(r.endedBy)}) {
            body += CsvField(field);
            body += ',';
        }
        body += CsvField(ToUtf8(r.endedDetail));
        body += "\r\n";
    }
    // The file name is built from the two parsed dates, so it holds only digits and dashes.
    return {"200 OK", "text/csv; charset=utf-8", std::move(body),
            "Content-Disposition: attachment; filename=\"history-" + DayText(*from) + "-" + DayText(*to) +
                ".csv\"\r\n"};
}

}  // namespace zn
