// Schedule: when a program starts. Its starts fall on the local days its day rule and months allow; a
// start time that a change to summer time skips (02:30 on the night the clocks go from 02:00 to 03:00)
// falls at the change, and one that the change back repeats falls once, at its first occurrence.
#pragma once

#include <QDate>
#include <cstdint>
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

// Whether the program's day rule and months allow the local date (enabled or not).
bool DueOn(const Program& program, const QDate& date);
// The instant (ms since the epoch) of a minute of a local day; in a skipped hour, the instant of the change.
std::int64_t LocalInstant(const QDate& date, int minute);
// The program's start instants on a local date, in time order, each at most once; starts relative to an
// unknown sunrise or sunset are left out.
std::vector<std::int64_t> StartsOn(const Program& program, const QDate& date, const SunTimes& sun);
// The first start strictly after `after` within the next 800 days; none for a disabled program or one
// that never starts.
std::optional<std::int64_t> NextStart(const Program& program, std::int64_t after, const SunTimes& sun);

}  // namespace zn
