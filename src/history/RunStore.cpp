/*
 * Keeps the run history in a SQLite file through Qt SQL, using one named connection per RunStore.
 * Open creates the tables and indexes and prepares the statements held in Db. A non-null db_ is
 * the open state, and every method returns 0, false or an empty list while it is null. Writes bind
 * values by position through Run, which logs failures; reads fill RunRecord through ReadRecord, in
 * kColumns' column order. Close must drop the Db statements before removing the connection.
 */
#include "history/RunStore.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <initializer_list>

#include "process/Log.h"

namespace zn {

namespace {

constexpr const char* kRoutine = "RunStore";
// Closed runs removed in one statement when the file passes its cap; the loop stops after kMaxBatches.
constexpr int kCapBatch = 1000;
constexpr int kMaxBatches = 20;  // the rest goes at the next prune

QString Q(std::string_view text) {
    // The size is passed explicitly, so the view need not be NUL-terminated.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The trailing space lets a WHERE or ORDER BY clause be appended directly. The column order fixes
// the indices 0 to 8 that ReadRecord uses.
constexpr const char* kColumns =
    "SELECT id, valve, start_ms, end_ms, end_unknown, started_by, started_detail, ended_by, ended_detail "
    "FROM runs ";

void ReadRecord(const QSqlQuery& q, RunRecord& r) {
    r.id = q.value(0).toLongLong();
    r.valve = q.value(1).toString().toStdString();
    r.startMs = q.value(2).toLongLong();
    // A NULL end_ms marks a run that is still open.
    r.endMs = q.value(3).isNull() ? std::nullopt : std::optional<std::int64_t>(q.value(3).toLongLong());
    r.endUnknown = q.value(4).toInt() != 0;
    r.startedBy = q.value(5).toString().toStdString();
    r.startedDetail = q.value(6).toString().toStdString();
    r.endedBy = q.value(7).toString().toStdString();
    r.endedDetail = q.value(8).toString().toStdString();
}

}  // namespace

std::int64_t RunRecord::Seconds(std::int64_t nowMs) const {
    return std::max<std::int64_t>(0, (endMs.value_or(nowMs) - startMs) / 1000);
}

// The prepared statements, made once per open file.
struct RunStore::Db {
    // Each statement is created on the open connection and lives as long as Db.
    explicit Db(const QSqlDatabase& db)
        : begin(db), end(db), failure(db), range(db), rangeValve(db), last(db), alive(db) {}
    QSqlQuery begin, end, failure, range, rangeValve, last, alive;
};

RunStore::RunStore(Log& log) : log_(log) {
    // The atomic counter gives every RunStore its own connection name ("zn-history-1",
    // "zn-history-2", ...), so two stores never share an entry in Qt's connection registry.
    static std::atomic<int> serial{0};
    connection_ = "zn-history-" + std::to_string(++serial);
}

RunStore::~RunStore() {
    Close();
}

void RunStore::Close() {
    // Qt needs every query on a connection destroyed before removeDatabase, otherwise the
    // connection stays in use.
    db_.reset();  // the statements go before their connection
    if (QSqlDatabase::contains(Q(connection_))) {
        {
            QSqlDatabase db = QSqlDatabase::database(Q(connection_), false);
            db.close();
        }
        QSqlDatabase::removeDatabase(Q(connection_));
    }
}

bool RunStore::Exec(const char* sql) {
    QSqlQuery q(QSqlDatabase::database(Q(connection_), false));
    if (q.exec(QString::fromLatin1(sql))) return true;
    // Only the first 40 characters of the SQL are logged with the error.
    log_.Trapped(kRoutine, std::string(sql).substr(0, 40) + ": " + q.lastError().text().toStdString());
    return false;
}

bool RunStore::Open(const std::string& file) {
    // Closing first means a second Open with another file replaces the connection.
    Close();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), Q(connection_));
        db.setDatabaseName(QString::fromLocal8Bit(file.c_str()));
        // Another connection's lock is waited on for up to 1000 ms before a statement fails as
        // busy.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=1000"));
        if (!db.open()) {
            log_.Trapped(kRoutine, "The run history " + file +
                                       " cannot be opened: " + db.lastError().text().toStdString());
            // The handle is emptied so that no copy holds the connection when it is removed.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(Q(connection_));
            return false;
        }
    }
    // Write-ahead log: a writer never leaves the file half-written, and a commit needs no sync of the
    // main file. NORMAL syncs at checkpoints, which keeps each write short; a crash of the process loses
    // nothing committed.
    const bool ok = Exec("PRAGMA journal_mode=WAL") && Exec("PRAGMA synchronous=NORMAL") &&
                    Exec(
                        "CREATE TABLE IF NOT EXISTS runs(id INTEGER PRIMARY KEY, valve TEXT NOT NULL, "
                        "start_ms INTEGER NOT NULL, end_ms INTEGER, end_unknown INTEGER NOT NULL DEFAULT 0, "
                        "started_by TEXT NOT NULL, started_detail TEXT NOT NULL DEFAULT '', "
                        "ended_by TEXT NOT NULL DEFAULT '', ended_detail TEXT NOT NULL DEFAULT '')") &&
                    Exec("CREATE INDEX IF NOT EXISTS runs_start ON runs(start_ms)") &&
                    Exec("CREATE INDEX IF NOT EXISTS runs_valve ON runs(valve, start_ms)") &&
                    Exec("CREATE INDEX IF NOT EXISTS runs_open ON runs(end_ms) WHERE end_ms IS NULL") &&
                    Exec("CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER)");
    // A failure at any step leaves the store closed, so IsOpen stays false.
    if (!ok) {
        log_.Trapped(kRoutine, "The run history " + file + " is not usable; runs are not recorded");
        Close();
        return false;
    }
    const QSqlDatabase db = QSqlDatabase::database(Q(connection_), false);
    db_ = std::make_unique<Db>(db);
    // The placeholders are positional; Begin, End, AddFailure and VisitRuns bind in exactly this
    // order.
    const bool prepared =
        db_->begin.prepare(QStringLiteral("INSERT INTO runs(valve, start_ms, started_by, started_detail) "
                                          "VALUES(?, ?, ?, ?)")) &&
        db_->end.prepare(QStringLiteral("UPDATE runs SET end_ms = ?, ended_by = ?, ended_detail = ? "
                                        "WHERE id = ? AND end_ms IS NULL")) &&
        db_->failure.prepare(
            QStringLiteral("INSERT INTO runs(valve, start_ms, end_ms, started_by, started_detail, ended_by) "
                           "VALUES(?, ?, ?, ?, ?, 'fail')")) &&
        db_->range.prepare(
            QString::fromLatin1(kColumns) +
            QStringLiteral("WHERE start_ms >= ? AND start_ms < ? ORDER BY start_ms, id LIMIT ?")) &&
        db_->rangeValve.prepare(
            QString::fromLatin1(kColumns) +
            QStringLiteral(
                "WHERE valve = ? AND start_ms >= ? AND start_ms < ? ORDER BY start_ms, id LIMIT ?")) &&
        db_->last.prepare(QString::fromLatin1(kColumns) +
                          QStringLiteral("ORDER BY start_ms DESC, id DESC LIMIT ?")) &&
        db_->alive.prepare(QStringLiteral("INSERT OR REPLACE INTO meta(key, value) VALUES('alive', ?)"));
    if (!prepared) {
        log_.Trapped(kRoutine, "The run history's statements cannot be prepared; runs are not recorded");
        Close();
        return false;
    }
    return true;
}

namespace {

// Values are bound after any that the caller added first; VisitRuns relies on this to bind the
// valve before the range.
bool Run(QSqlQuery& q, std::initializer_list<QVariant> values, Log& log) {
    for (const QVariant& v : values) q.addBindValue(v);
    const bool ok = q.exec();
    if (!ok) log.Trapped(kRoutine, q.lastError().text().toStdString());
    return ok;
}

std::vector<RunRecord> Records(QSqlQuery& q) {
    std::vector<RunRecord> rows;
    while (q.next()) ReadRecord(q, rows.emplace_back());
    // finish releases the result so the prepared statement can be run again.
    q.finish();
    return rows;
}

qlonglong Limit(std::size_t limit) {
    // 0 becomes −1, which SQLite's LIMIT treats as no upper bound.
    return limit == 0 ? -1 : static_cast<qlonglong>(limit);
}

}  // namespace

std::int64_t RunStore::Begin(std::string_view valve, std::int64_t startMs, std::string_view by,
                             std::string_view detail) {
    if (!db_ || !Run(db_->begin, {Q(valve), qlonglong{startMs}, Q(by), Q(detail)}, log_)) return 0;
    // lastInsertId is the new row's id, the key that End later takes.
    return db_->begin.lastInsertId().toLongLong();
}

bool RunStore::End(std::int64_t id, std::int64_t endMs, std::string_view by, std::string_view detail) {
    // The "end_ms IS NULL" condition makes End on an already closed run change nothing, yet it
    // still returns true.
    return db_ && Run(db_->end, {qlonglong{endMs}, Q(by), Q(detail), qlonglong{id}}, log_);
}

bool RunStore::AddFailure(std::string_view valve, std::int64_t atMs, std::string_view by,
                          std::string_view detail) {
    // atMs is bound as both start and end, so a FAIL row's Seconds is 0.
    return db_ && Run(db_->failure, {Q(valve), qlonglong{atMs}, qlonglong{atMs}, Q(by), Q(detail)}, log_);
}

std::vector<RunRecord> RunStore::OpenRuns() {
    if (!db_) return {};
    QSqlQuery q(QSqlDatabase::database(Q(connection_), false));
    if (!q.exec(QString::fromLatin1(kColumns) + QStringLiteral("WHERE end_ms IS NULL ORDER BY start_ms, id")))
        return {};
    return Records(q);
}

int RunStore::CloseOpenRuns(std::int64_t lastAliveMs) {
    if (!db_) return 0;
    QSqlQuery q(QSqlDatabase::database(Q(connection_), false));
    q.prepare(
        QStringLiteral("UPDATE runs SET end_ms = MAX(start_ms, ?), end_unknown = 1, ended_by = 'unknown' "
                       "WHERE end_ms IS NULL"));
    if (!Run(q, {qlonglong{lastAliveMs}}, log_)) return 0;
    // Returns the number of rows closed; RunRecorder uses it for its log line.
    return q.numRowsAffected();
}

void RunStore::MarkAlive(std::int64_t nowMs) {
    // INSERT OR REPLACE on the key 'alive' keeps one row that each call overwrites.
    if (db_) Run(db_->alive, {qlonglong{nowMs}}, log_);
}

std::int64_t RunStore::LastAlive() {
    if (!db_) return 0;
    QSqlQuery q(QSqlDatabase::database(Q(connection_), false));
    // A missing row gives 0, as for a new file.
    if (!q.exec(QStringLiteral("SELECT value FROM meta WHERE key = 'alive'")) || !q.next()) return 0;
    return q.value(0).toLongLong();
}

std::vector<RunRecord> RunStore::Runs(std::int64_t fromMs, std::int64_t toMs, std::string_view valve,
                                      std::size_t limit) {
    std::vector<RunRecord> rows;
    VisitRuns(fromMs, toMs, valve, limit, [&rows](const RunRecord& r) { rows.push_back(r); });
    return rows;
}

std::size_t RunStore::VisitRuns(std::int64_t fromMs, std::int64_t toMs, std::string_view valve,
                                std::size_t limit, const std::function<void(const RunRecord&)>& visit) {
    if (!db_) return 0;
    // rangeValve's first placeholder is the valve, so it is bound before Run appends the range and
    // the limit.
    QSqlQuery& q = valve.empty() ? db_->range : db_->rangeValve;
    // Forward only: Qt keeps no copy of the rows it has passed.
    q.setForwardOnly(true);
    if (!valve.empty()) q.addBindValue(Q(valve));
    if (!Run(q, {qlonglong{fromMs}, qlonglong{toMs}, Limit(limit)}, log_)) return 0;
    std::size_t n = 0;
    // A single record is reused for every row, so the reference handed to visit is valid only
    // during that call.
    RunRecord r;
    while (q.next()) {
        ReadRecord(q, r);
        visit(r);
        ++n;
    }
    q.finish();
    return n;
}

std::vector<RunRecord> RunStore::LastRuns(std::size_t count) {
    if (!db_ || !Run(db_->last, {Limit(count)}, log_)) return {};
    return Records(db_->last);
}

std::int64_t RunStore::UsedBytes() {
    if (!db_) return 0;
    QSqlQuery q(QSqlDatabase::database(Q(connection_), false));
    std::int64_t pages = 0;
    std::int64_t free = 0;
    std::int64_t size = 0;
    if (q.exec(QStringLiteral("PRAGMA page_count")) && q.next()) pages = q.value(0).toLongLong();
    if (q.exec(QStringLiteral("PRAGMA freelist_count")) && q.next()) free = q.value(0).toLongLong();
    if (q.exec(QStringLiteral("PRAGMA page_size")) && q.next()) size = q.value(0).toLongLong();
    return (pages - free) * size;
}

std::int64_t RunStore::Count() {
    if (!db_) return 0;
    QSqlQuery q(QSqlDatabase::database(Q(connection_), false));
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM runs")) || !q.next()) return 0;
    return q.value(0).toLongLong();
}

int RunStore::Prune(std::int64_t cutoffMs, std::int64_t maxBytes) {
    if (!db_) return 0;
    QSqlQuery q(QSqlDatabase::database(Q(connection_), false));
    int removed = 0;
    // Only closed runs are removed, so an open run survives any cutoff.
    q.prepare(QStringLiteral("DELETE FROM runs WHERE start_ms < ? AND end_ms IS NOT NULL"));
    if (Run(q, {qlonglong{cutoffMs}}, log_)) removed += q.numRowsAffected();
    // A cap of 0 or less skips the size loop.
    if (maxBytes <= 0) return removed;
    q.prepare(
        QStringLiteral("DELETE FROM runs WHERE id IN (SELECT id FROM runs WHERE end_ms IS NOT NULL "
                       "ORDER BY start_ms, id LIMIT ?)"));
    // Deleted rows move their pages to the free list, so UsedBytes drops even though the file
    // itself does not shrink; it is checked again before each batch.
    for (int batch = 0; batch < kMaxBatches && UsedBytes() > maxBytes; ++batch) {
        if (!Run(q, {kCapBatch}, log_)) break;
        const int n = q.numRowsAffected();
        // n is 0 when only open runs remain, which ends the loop.
        if (n <= 0) break;
        removed += n;
    }
    return removed;
}

}  // namespace zn
