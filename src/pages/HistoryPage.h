// HistoryPage: the run history on the web server: a chart of each valve's minutes (or litres) a day over
// the last 30 days, a timeline of yesterday and today, the last 100 runs, and a CSV file of any range.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zn {

class FlowRates;
class Log;
class PageFramework;
class Request;
class Response;
class RunStore;
class ValveRegistry;
struct RunRecord;

// One answer of the history pages, before it is sent.
struct HistoryAnswer {
    std::string status = "200 OK";
    std::string contentType = "text/html; charset=utf-8";
    std::string body;
    std::string extraHeaders;  // each line ending in CR LF
};

// The local time of the history: day starts and ISO 8601 texts with the offset ("2026-12-13T06:30:00+01:00").
class LocalTimes {
  public:
    // Milliseconds since the epoch at 00:00 local time of the day y-m-d (the first moment of it).
    static std::int64_t DayStart(int year, int month, int day);
    static std::string Iso(std::int64_t ms);
    // "2026-12-13 06:30"
    static std::string Short(std::int64_t ms);
    // "2026-12-13"
    static std::string Date(std::int64_t ms);
};

// The minutes (or litres, with rates: only valves that have a rate) of each valve on each day: the runs
// that started in [dayStarts[i], dayStarts[i + 1]) count to day i, all of their length; a run still going
// counts to nowMs. FAIL reports count nothing. Valves by device code, one value per day.
std::map<std::string, std::vector<double>> DayTotals(const std::vector<RunRecord>& runs,
                                                     const std::vector<std::int64_t>& dayStarts,
                                                     std::int64_t nowMs, const FlowRates* rates);

// One CSV field: a text that a spreadsheet would take for a formula (=, +, -, @, tab, CR at its start)
// gets a leading "'"; a field with a comma, a double quote or a line end is quoted, its quotes doubled.
std::string CsvField(std::string_view text);

class HistoryPage {
  public:
    static constexpr int kChartDays = 30;
    static constexpr std::size_t kLastRuns = 100;
    static constexpr int kMaxCsvDays = 3660;

    HistoryPage(PageFramework& frame, RunStore& store, const FlowRates& rates, ValveRegistry& registry,
                Log& log);

    // The entry for "/history", "/history.csv" and whatever else begins so: the security of the status
    // page, then the answer, sent on the request's connection. Runs a nested event loop (the send).
    void Answer(Request& request, Response& response);

    // The answer for a request that may see the history: the page, the CSV file, or 404 for other paths.
    HistoryAnswer Build(const Request& request);
    // The page; litres for the chart in litres instead of minutes.
    std::string Page(bool litres);
    // The CSV file for the query's from, to (inclusive, YYYY-MM-DD) and valve; 400 with the reason as
    // plain text for a bad or missing date or a range of more than kMaxCsvDays.
    HistoryAnswer Csv(const Request& request);

    // Milliseconds since the epoch.
    std::function<std::int64_t()> Now;

  private:
    struct Valve {
        std::string code;
        std::string location;  // UTF-8
        std::string tag;       // UTF-8
        std::string colour;
    };
    // The valve of a device code: from the registry, or made up (the code alone) for a valve gone since.
    const Valve& ValveOf(const std::string& code);
    void ReadValves();

    PageFramework& frame_;
    RunStore& store_;
    const FlowRates& rates_;
    ValveRegistry& registry_;
    Log& log_;
    std::map<std::string, Valve, std::less<>> valves_;
};

}  // namespace zn
