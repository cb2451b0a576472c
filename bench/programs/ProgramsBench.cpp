// The next start of 100 programs of every kind (weekdays, odd and even days, every N days, months, fixed
// and sun-relative starts, up to four a day): what the runner works out each time it arms its timer.
// The goal is under 1 ms for all 100.
#include <benchmark/benchmark.h>

#include <QDateTime>
#include <vector>

#include "programs/Schedule.h"

namespace {

std::vector<zn::Program> Hundred() {
    std::vector<zn::Program> programs;
    for (int i = 0; i < 100; ++i) {
        zn::Program p;
        p.id = "p" + std::to_string(i + 1);
        p.name = "Program " + std::to_string(i + 1);
        p.steps = {{"01", 300}, {"02", 300}};
        switch (i % 5) {
            case 0:
                p.days = {zn::ProgramDays::Kind::Weekdays, {1, 3, 5}, 1, {}};
                break;
            case 1:
                p.days = {zn::ProgramDays::Kind::Odd, {}, 1, {}};
                break;
            case 2:
                p.days = {zn::ProgramDays::Kind::Even, {}, 1, {}};
                break;
            case 3:
                p.days = {zn::ProgramDays::Kind::Every, {}, 3 + i % 4, QDate(2026, 1, 1)};
                break;
            default:
                p.days = {zn::ProgramDays::Kind::Weekdays, {6}, 1, {}};
                p.months = {4, 5, 6, 7, 8, 9};  // in December the next start is months away
        }
        for (int s = 0; s < 1 + i % 4; ++s)
            p.starts.push_back(s % 2 ? zn::ProgramStart{zn::ProgramStart::Kind::Sunrise, 0, -30 * s}
                                     : zn::ProgramStart{zn::ProgramStart::Kind::At, 5 * 60 + 97 * s, 0});
        programs.push_back(std::move(p));
    }
    return programs;
}

void BM_NextStartOf100Programs(benchmark::State& state) {
    const std::vector<zn::Program> programs = Hundred();
    const zn::SunTimes sun{7 * 60 + 45, 16 * 60 + 30};
    const std::int64_t now = QDateTime(QDate(2026, 12, 13), QTime(21, 0)).toMSecsSinceEpoch();
    for (auto _ : state) {
        std::int64_t earliest = INT64_MAX;
        zn::LocalDays days;  // one pass, as the runner makes it
        for (const zn::Program& p : programs)
            if (const auto next = zn::NextStart(p, now, sun, &days)) earliest = std::min(earliest, *next);
        benchmark::DoNotOptimize(earliest);
    }
}
BENCHMARK(BM_NextStartOf100Programs)->Unit(benchmark::kMicrosecond);

}  // namespace
