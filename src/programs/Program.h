// Program: a watering program (steps of a valve and a run time, start times, days, months, its water
// level) and the watering settings every program shares (water level, rain delay, pause, the cap of valves
// on at once, the weather skips); their JSON form for the API and the file they are kept in.
#pragma once

#include <QDate>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zn {

inline constexpr int kMaxStarts = 4;

struct ProgramStep {
    std::string valve;  // device code, "0A"
    int seconds = 0;
    bool operator==(const ProgramStep&) const = default;
};

struct ProgramStart {
    enum class Kind { At, Sunrise, Sunset };
    Kind kind = Kind::At;
    int minute = 0;     // At: minute of the day, 0..1439
    int offsetMin = 0;  // Sunrise, Sunset: minutes after (negative: before)
    bool operator==(const ProgramStart&) const = default;
};

struct ProgramDays {
    enum class Kind { Weekdays, Odd, Even, Every };
    Kind kind = Kind::Weekdays;
    std::vector<int> weekdays{1, 2, 3, 4, 5, 6, 7};  // 1 = Monday
    int every = 1;                                   // Every: each N days from `from`
    QDate from;
    bool operator==(const ProgramDays&) const = default;
};

struct Program {
    std::string id;  // "p1", "p2", ...: given when the program is made, never reused
    std::string name;
    bool enabled = true;
    std::vector<ProgramStep> steps;
    std::vector<ProgramStart> starts;
    ProgramDays days;
    std::vector<int> months;  // 1..12; empty: every month
    int waterLevel = 100;     // percent
    bool operator==(const Program&) const = default;
};

struct WateringSettings {
    int waterLevel = 100;                        // percent; scales every step
    std::optional<std::int64_t> rainDelayUntil;  // ms since the epoch
    std::optional<std::int64_t> pausedUntil;
    int maxValvesOn = 1;  // valves on at once across all programs
    std::string rainTag, rainItem;
    double rainSkipMm = 0;  // 0: no rain skip
    std::string tempTag, tempItem;
    std::optional<double> frostC;  // none: no frost skip
    double readingMaxAgeH = 6;
    bool operator==(const WateringSettings&) const = default;
};

// What a program is checked against: the valves in use and their run-time limits (0: none), in minutes.
struct ValveFacts {
    std::string code;
    long limitMinutes = 0;
};

// The JSON of a program as the API shows it (without the read-only fields, which the caller adds).
std::string ProgramJson(const Program& program);
// The same with the id, as the programs file keeps it.
std::string StoredProgramJson(const Program& program);
// Reads a program from the API's JSON (a whole program: POST and PUT; an "id" and the read-only fields
// are ignored). nullopt with the reason in error for a malformed field, an unknown valve, a run time over
// the valve's run-time limit or more than four starts. valves null: no valve is checked (the file).
std::optional<Program> ProgramFromJson(std::string_view json, const std::vector<ValveFacts>* valves,
                                       std::string& error);
std::string WateringJson(const WateringSettings& settings);
// Applies the fields of a PUT to settings (fields it does not name stay); false with the reason otherwise.
bool ApplyWateringJson(std::string_view json, WateringSettings& settings, std::string& error);

// "06:30" for a minute of the day; the minute of "6:30", "06:30" or "6:30 PM" (nullopt for anything else).
std::string MinuteText(int minute);
std::optional<int> ParseMinute(std::string_view text);

}  // namespace zn
