// The run history over one year of runs of 64 valves (4 a day each: 93,440 runs):
// - recording a run: the recorder's work for a valve's ON and OFF status (two writes), which is what the
//   event loop waits for each time a valve turns on or off;
// - the API's history query for the whole year (JSON of every run) beside a plain SQLite query that reads
//   the same rows and columns into strings;
// - the history page beside the plain query of its rows (when the page is built in).
// The year is written once per process into a temporary file in one transaction.
#include <benchmark/benchmark.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <filesystem>
#include <memory>

#include "api/ApiService.h"
#include "history/RunRecorder.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "pages/HistoryPage.h"
#include "process/Log.h"
#include "valves/ValveRegistry.h"
#include "valves/ValveSwitch.h"
#include "web/PageFramework.h"

namespace {

constexpr std::int64_t kNow = 1'765'000'000'000;
constexpr std::int64_t kDay = 86'400'000;
constexpr int kValves = 64;
constexpr int kRunsPerDay = 4;

struct NoSwitch final : zn::ValveSwitch {
    void SetZonvelZone(long, bool) override {}
    void ZonvelAllOff() override {}
};

struct Year {
    Year() : dir(std::filesystem::temp_directory_path() / "zn-bench-history") {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "Config");
        log.SetStderrCopy(false);
        ini = std::make_unique<zn::IniCache>(dir / "Config", log);
        registry = std::make_unique<zn::ValveRegistry>(*ini, log);
        for (int m = 1; m <= kValves / 8; ++m) registry->AddZonvelNetUnit(m);
        // Half the valves have a flow rate, so the litres are worked out for half the runs.
        for (int v = 1; v <= kValves; v += 2)
            ini->SaveIniSetting(zn::kFlowRatesSection, registry->ToHex(v), "10", zn::kZonvelIni);
        file = (dir / "History.db").string();
        store = std::make_unique<zn::RunStore>(log);
        store->Open(file);  // makes the tables
        Fill();
        recorder = std::make_unique<zn::RunRecorder>(*store, *registry, *ini, log, [] { return kNow; });
        recorder->ReadSettings();
        api = std::make_unique<zn::ApiService>(*registry, noSwitch, log);
        api->CheckToken = [](std::string_view) { return zn::ApiToken{"bench", true}; };
        api->Recorder = recorder.get();
        api->Now = [] { return kNow; };
        frame = std::make_unique<zn::PageFramework>(*ini, log, dir.string());
        page = std::make_unique<zn::HistoryPage>(*frame, *store, recorder->Rates(), *registry, log);
        page->Now = [] { return kNow; };
    }
    ~Year() {
        page.reset();
        api.reset();
        recorder.reset();
        store.reset();
        std::filesystem::remove_all(dir);
    }
    void Fill() {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-fill"));
        db.setDatabaseName(QString::fromStdString(file));
        db.open();
        {
            QSqlQuery q(db);
            db.transaction();
            q.prepare(QStringLiteral(
                "INSERT INTO runs(valve, start_ms, end_ms, started_by, started_detail, ended_by) "
                "VALUES(?, ?, ?, 'page', 'alice', 'limit')"));
            for (int day = 365; day >= 1; --day)
                for (int run = 0; run < kRunsPerDay; ++run)
                    for (int v = 0; v < kValves; ++v) {
                        const std::int64_t start = kNow - day * kDay + run * 6 * 3'600'000 + v * 60'000;
                        q.addBindValue(QString::fromStdString(registry->ToHex(v + 1)));
                        q.addBindValue(qlonglong{start});
                        q.addBindValue(qlonglong{start + 600'000});
                        q.exec();
                        ++rows;
                    }
            db.commit();
        }
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("bench-fill"));
    }

    std::filesystem::path dir;
    zn::Log log;
    std::unique_ptr<zn::IniCache> ini;
    std::unique_ptr<zn::ValveRegistry> registry;
    std::string file;
    std::unique_ptr<zn::RunStore> store;
    std::unique_ptr<zn::RunRecorder> recorder;
    NoSwitch noSwitch;
    std::unique_ptr<zn::ApiService> api;
    std::unique_ptr<zn::PageFramework> frame;
    std::unique_ptr<zn::HistoryPage> page;
    std::int64_t rows = 0;
};

Year& TheYear() {
    static Year year;
    return year;
}

void BM_RecordRun(benchmark::State& state) {
    Year& y = TheYear();
    // A file of its own: the year the other cases read stays as it was written.
    zn::RunStore store(y.log);
    store.Open((y.dir / "Record.db").string());
    std::int64_t now = kNow;
    zn::RunRecorder recorder(store, *y.registry, *y.ini, y.log, [&now] { return now; });
    const zn::ValvePtr valve = *y.registry->DeviceCodeIndex.Find("01");
    for (auto _ : state) {
        now += 1000;
        valve->SetDeviceStatus(zn::kStatusOn);
        recorder.StatusChanged(valve);
        now += 1000;
        valve->SetDeviceStatus(zn::kStatusOff);
        recorder.StatusChanged(valve);
    }
    state.counters["runs_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecordRun)->Unit(benchmark::kMicrosecond);

void BM_ApiHistoryYear(benchmark::State& state) {
    Year& y = TheYear();
    zn::ApiRequest r;
    r.method = "GET";
    r.path = "/api/v1/history";
    r.from = "2000-01-01";
    r.to = "2099-01-01";
    r.limit = "200000";
    std::size_t bytes = 0;
    for (auto _ : state) {
        const zn::ApiAnswer a = y.api->Handle(r);
        bytes = a.body.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["rows"] = static_cast<double>(y.rows);
    state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ApiHistoryYear)->Unit(benchmark::kMillisecond);

// The baseline: the same rows and columns through a plain prepared query, each value read into a string.
void BM_PlainSqliteYear(benchmark::State& state) {
    Year& y = TheYear();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-plain"));
    db.setDatabaseName(QString::fromStdString(y.file));
    db.open();
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.prepare(QStringLiteral(
            "SELECT id, valve, start_ms, end_ms, end_unknown, started_by, started_detail, ended_by, "
            "ended_detail FROM runs WHERE start_ms >= ? AND start_ms < ? ORDER BY start_ms, id"));
        std::size_t n = 0;
        for (auto _ : state) {
            q.addBindValue(qlonglong{0});
            q.addBindValue(qlonglong{kNow * 2});
            q.exec();
            n = 0;
            std::string text;
            while (q.next()) {
                for (int c = 0; c < 9; ++c) text = q.value(c).toString().toStdString();
                ++n;
            }
            benchmark::DoNotOptimize(text);
        }
        state.counters["rows"] = static_cast<double>(n);
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("bench-plain"));
}
BENCHMARK(BM_PlainSqliteYear)->Unit(benchmark::kMillisecond);

void BM_HistoryPage(benchmark::State& state) {
    Year& y = TheYear();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = y.page->Page(false);
        bytes = text.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HistoryPage)->Unit(benchmark::kMillisecond);

// The baseline of the page: its two queries (the last 30 days, the last 100 runs) through plain prepared
// statements, each value read into a string.
void BM_PlainSqlitePageRows(benchmark::State& state) {
    Year& y = TheYear();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-page"));
    db.setDatabaseName(QString::fromStdString(y.file));
    db.open();
    {
        QSqlQuery days(db);
        QSqlQuery last(db);
        days.setForwardOnly(true);
        last.setForwardOnly(true);
        const QString columns = QStringLiteral(
            "SELECT id, valve, start_ms, end_ms, end_unknown, started_by, started_detail, ended_by, "
            "ended_detail FROM runs ");
        days.prepare(columns + QStringLiteral("WHERE start_ms >= ? AND start_ms < ? ORDER BY start_ms, id"));
        last.prepare(columns + QStringLiteral("ORDER BY start_ms DESC, id DESC LIMIT 100"));
        std::size_t n = 0;
        for (auto _ : state) {
            days.addBindValue(qlonglong{kNow - 31 * kDay});
            days.addBindValue(qlonglong{kNow + kDay});
            days.exec();
            last.exec();
            n = 0;
            std::string text;
            for (QSqlQuery* q : {&days, &last})
                while (q->next()) {
                    for (int c = 0; c < 9; ++c) text = q->value(c).toString().toStdString();
                    ++n;
                }
            benchmark::DoNotOptimize(text);
        }
        state.counters["rows"] = static_cast<double>(n);
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("bench-page"));
}
BENCHMARK(BM_PlainSqlitePageRows)->Unit(benchmark::kMillisecond);

}  // namespace
