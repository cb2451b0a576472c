/*
 * Works out when a program starts. DueOn decides whether the months and the day rule allow a local
 * date. StartsOn turns the program's start entries into sorted, distinct epoch instants for one
 * date. NextStart walks forward a day at a time, from the date of `after`, until a start lies past
 * it. LocalDays keeps each date's midnight and each instant's date, so one pass asks the time zone
 * once per day; both functions use the caller's cache when one is given, else a cache of their
 * own.
 */
#include "programs/Schedule.h"

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>

namespace zn {

namespace {

// Bounds NextStart's walk, so a program whose rule never matches any date gives none instead of
// looping forever.
constexpr int kSearchDays = 800;
constexpr int kMinutesPerDay = 24 * 60;

}  // namespace

std::int64_t LocalDays::Midnight(const QDate& date) {
    // try_emplace keys on the Julian day with a placeholder; only a first insert asks Qt for the
    // local midnight, and later calls reuse it.
    const auto [it, added] = midnights_.try_emplace(date.toJulianDay(), 0);
    if (added) it->second = QDateTime(date, QTime(0, 0)).toMSecsSinceEpoch();
    return it->second;
}

QDate LocalDays::DateOf(std::int64_t ms) {
    // Cached per exact instant, so only a repeat of the same ms is served from the map.
    const auto [it, added] = dates_.try_emplace(ms);
    if (added) it->second = QDateTime::fromMSecsSinceEpoch(ms).date();
    return it->second;
}

bool DueOn(const Program& program, const QDate& date) {
    if (!date.isValid()) return false;
    // An empty month list allows every month.
    if (!program.months.empty() &&
        std::find(program.months.begin(), program.months.end(), date.month()) == program.months.end())
        return false;
    const ProgramDays& d = program.days;
    switch (d.kind) {
        case ProgramDays::Kind::Weekdays:
            return std::find(d.weekdays.begin(), d.weekdays.end(), date.dayOfWeek()) != d.weekdays.end();
        case ProgramDays::Kind::Odd:
            // Day of the month, not of the year: the 31st and the 1st are both odd, so two days in
            // a row can both be due.
            return date.day() % 2 == 1;
        case ProgramDays::Kind::Even:
            return date.day() % 2 == 0;
        case ProgramDays::Kind::Every: {
            if (!d.from.isValid() || d.every < 1) return false;
            // Days before `from` are never due; with `from` on the 1st and every 3, the 1st, 4th
            // and 7th are due and the 2nd (since 1) is not.
            const qint64 since = d.from.daysTo(date);
            return since >= 0 && since % d.every == 0;
        }
    }
    return false;
}

std::int64_t LocalInstant(const QDate& date, int minute) {
    const QTime time(minute / 60, minute % 60);
    const QDateTime local(date, time);
    const std::int64_t ms = local.toMSecsSinceEpoch();
    // A time the change to summer time skips: Qt moves it on by the gap; the start falls at the change.
    if (QDateTime::fromMSecsSinceEpoch(ms).time() != time) {
        const QTimeZone zone = QTimeZone::systemTimeZone();
        const QTimeZone::OffsetData change = zone.previousTransition(QDateTime::fromMSecsSinceEpoch(ms + 1));
        if (change.atUtc.isValid() && change.atUtc.toMSecsSinceEpoch() <= ms)
            return change.atUtc.toMSecsSinceEpoch();
    }
    return ms;
}

std::vector<std::int64_t> StartsOn(const Program& program, const QDate& date, const SunTimes& sun,
                                   LocalDays* days) {
    std::vector<std::int64_t> starts;
    if (!DueOn(program, date) || program.starts.empty()) return starts;
    LocalDays own;
    LocalDays& local = days ? *days : own;
    // On a day of 24 hours a minute is an offset from midnight; only the days of a change ask the zone
    // for each start.
    const std::int64_t midnight = local.Midnight(date);
    const bool plainDay = local.Plain(date);
    for (const ProgramStart& s : program.starts) {
        int minute = s.minute;
        if (s.kind != ProgramStart::Kind::At) {
            const std::optional<int> base = s.kind == ProgramStart::Kind::Sunrise ? sun.sunrise : sun.sunset;
            if (!base) continue;
            minute = *base + s.offsetMin;
            // An offset that leaves the day keeps the start on its day's edge.
            minute = std::clamp(minute, 0, kMinutesPerDay - 1);
        }
        // Minute 390 on a plain day gives midnight + 23,400,000 ms (06:30).
        starts.push_back(plainDay ? midnight + std::int64_t{minute} * 60000 : LocalInstant(date, minute));
    }
    std::sort(starts.begin(), starts.end());
    // A fixed start and a sun start that land on the same instant give one start.
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

std::optional<std::int64_t> NextStart(const Program& program, std::int64_t after, const SunTimes& sun,
                                      LocalDays* days) {
    if (!program.enabled || program.starts.empty() || program.steps.empty()) return std::nullopt;
    LocalDays own;
    LocalDays& local = days ? *days : own;
    // Every start of an earlier local day lies before `after`.
    QDate day = local.DateOf(after);
    for (int i = 0; i < kSearchDays; ++i, day = day.addDays(1))
        for (const std::int64_t start : StartsOn(program, day, sun, &local))
            if (start > after) return start;
    return std::nullopt;
}

}  // namespace zn
