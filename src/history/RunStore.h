// RunStore: the run history on disk, one SQLite file (through Qt SQL) with a row per valve run and per
// FAIL report. Every write is one short statement in write-ahead-log mode: a crash loses at most the
// statement under way and never damages what is stored. Times are milliseconds since the epoch (UTC).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zn {

class Log;

struct RunRecord {
    std::int64_t id = 0;
    std::string valve;                  // the device code, "0A"
    std::int64_t startMs = 0;           // a FAIL report: when it came
    std::optional<std::int64_t> endMs;  // none while the run goes on
    bool endUnknown = false;            // closed at a later start: the end is the last sign of life
    std::string startedBy;              // a run source's name ("page", "xap", ...)
    std::string startedDetail;          // the page's user, the xAP sender
    std::string endedBy;                // empty while running; "fail" marks a FAIL report
    std::string endedDetail;

    bool Failure() const { return endedBy == "fail"; }
    // Whole seconds from start to end (to now while running); never negative.
    std::int64_t Seconds(std::int64_t nowMs) const;
};

class RunStore {
  public:
    explicit RunStore(Log& log);
    ~RunStore();
    RunStore(const RunStore&) = delete;
    RunStore& operator=(const RunStore&) = delete;

    // Opens (or creates) the file; false, with the reason logged, when it cannot be used.
    bool Open(const std::string& file);
    bool IsOpen() const { return db_ != nullptr; }
    void Close();

    // A run begins; its id, or 0 when the write failed (logged).
    std::int64_t Begin(std::string_view valve, std::int64_t startMs, std::string_view by,
                       std::string_view detail);
    // The run with that id ends.
    bool End(std::int64_t id, std::int64_t endMs, std::string_view by, std::string_view detail);
    // A FAIL report: a row that starts and ends at atMs, ended by "fail".
    bool AddFailure(std::string_view valve, std::int64_t atMs, std::string_view by, std::string_view detail);

    // The runs still open (a start after a stop or a crash finds them).
    std::vector<RunRecord> OpenRuns();
    // Closes every open run at its own start or lastAliveMs, whichever is later, marked unknown; how many.
    int CloseOpenRuns(std::int64_t lastAliveMs);

    // The last sign of life of the gateway that wrote the file (0 when none was written).
    void MarkAlive(std::int64_t nowMs);
    std::int64_t LastAlive();

    // Runs that started in [fromMs, toMs), oldest first; of one valve when valve is not empty; at most
    // limit rows when limit is not 0.
    std::vector<RunRecord> Runs(std::int64_t fromMs, std::int64_t toMs, std::string_view valve = {},
                                std::size_t limit = 0);
    // The same runs handed to visit one by one in one record (no list is built: a year of runs is long);
    // how many were visited.
    std::size_t VisitRuns(std::int64_t fromMs, std::int64_t toMs, std::string_view valve, std::size_t limit,
                          const std::function<void(const RunRecord&)>& visit);
    // The newest runs, newest first.
    std::vector<RunRecord> LastRuns(std::size_t count);

    // Removes the closed runs that started before cutoffMs; then, while the file's used pages pass
    // maxBytes (0: no cap), the oldest closed runs in batches (at most 20000 rows a call, so a call stays
    // short; the next prune goes on). Returns how many rows went.
    int Prune(std::int64_t cutoffMs, std::int64_t maxBytes);
    // The bytes of the file's pages in use (the page count less the free list, times the page size).
    std::int64_t UsedBytes();
    std::int64_t Count();

  private:
    struct Db;
    bool Exec(const char* sql);
    Log& log_;
    std::string connection_;
    std::unique_ptr<Db> db_;
};

}  // namespace zn
