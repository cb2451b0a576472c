// Schedule: when a program starts. Its starts fall on the local days its day rule and months allow; a
// start time that a change to summer time skips (02:30 on the night the clocks go from 02:00 to 03:00)
// falls at the change, and one that the change back repeats falls once, at its first occurrence.
#pragma once

#include <QDate>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "programs/Program.h"

namespace zn {

// The day's sunrise and sunset as minutes of the local day, when the gateway has heard them.
struct SunTimes {
    std::optional<int> sunrise;
    std::optional<int> sunset;
};

// The local midnights of days and the local date of an instant, asked of the time zone once each: one
// pass over many programs (the runner's) shares one of these. Not to be kept: the zone may change.
class LocalDays {
  public:
    std::int64_t Midnight(const QDate& date);
    // Whether the day has 24 hours (no change to or from summer time).
    bool Plain(const QDate& date) { return Midnight(date.addDays(1)) - Midnight(date) == 86'400'000; }
    QDate DateOf(std::int64_t ms);

  private:
    std::map<qint64, std::int64_t> midnights_;
    std::map<std::int64_t, QDate> dates_;
};

// Whether the program's day rule and months allow the local date (enabled or not).
bool DueOn(const Program& program, const QDate& date);
// The instant (ms since the epoch) of a minute of a local day; in a skipped hour, the instant of the change.
std::int64_t LocalInstant(const QDate& date, int minute);
// The program's start instants on a local date, in time order, each at most once; starts relative to an
// unknown sunrise or sunset are left out.
std::vector<std::int64_t> StartsOn(const Program& program, const QDate& date, const SunTimes& sun,
                                   LocalDays* days = nullptr);
// The first start strictly after `after` within the next 800 days; none for a disabled program or one
// that never starts.
std::optional<std::int64_t> NextStart(const Program& program, std::int64_t after, const SunTimes& sun,
                                      LocalDays* days = nullptr);

}  // namespace zn
