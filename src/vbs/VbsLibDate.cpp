// VbsLibDate: VBScript's Date arithmetic, parts, names, en-US text and parsing.
// Work is done on a linear day count (day + time fraction) so that negative dates, whose fraction counts
// forward from a day counted backward, add and compare like any others.
#include <array>
#include <cmath>

#include "base/Dates.h"
#include "base/Text.h"
#include "base/WholeNumber.h"
#include "vbs/VbsLib.h"

namespace zn::vbs::lib {
namespace {

// Pads to at least two digits with one leading zero, so 7 becomes "07" and 12 stays "12"; used for
// the hh:mm of named format 4.
std::string Two(int v) {
    return (v < 10 ? "0" : "") + std::to_string(v);
}

// MomentOf, DateOf and the serial arithmetic below reject any day outside these two bounds, so
// every date this file returns lies within them.
constexpr std::int64_t kFirstDay = -657434;  // 1 January 100
constexpr std::int64_t kLastDay = 2958465;   // 31 December 9999

// Shared by output and parsing: the first three letters of each entry serve as its abbreviation in
// both MonthName and MonthOf.
constexpr std::array<const char*, 12> kMonths = {"January",   "February", "March",    "April",
                                                 "May",       "June",     "July",     "August",
                                                 "September", "October",  "November", "December"};
// Index 0 is Sunday, so SundayWeekday(day) - 1 indexes this table directly.
constexpr std::array<const char*, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};

// |v| <= bound, without the overflow of negating the most negative value.
bool Within(std::int64_t v, std::int64_t bound) {
    return v >= -bound && v <= bound;
}

// A date as a serial day and the seconds into it, rounded to the second.
struct Moment {
    // Signed serial day, negative for dates before day 0.
    std::int64_t day = 0;
    // Seconds after midnight of that day, 0..86399 once MomentOf has carried a rounded-up 86400
    // into the next day.
    std::int64_t seconds = 0;
    // Linear seconds from day 0, so hour, minute and second arithmetic can cross midnight and day
    // 0 alike; for -1.25 (day -1, 21600 s) this is -86400 + 21600 = -64800.
    std::int64_t Total() const { return day * 86400 + seconds; }
};

// Splits a date into the whole day, truncated toward zero, and the absolute fraction in seconds,
// because a negative date's fraction counts forward from its day: -1.25 gives day -1 and 21600
// seconds, 6:00. Values between -1 and 0 land on day 0, so -0.5 and 0.5 both give day 0 at 43200
// seconds. Non-finite or out-of-range input, or a conversion WholeNumber cannot make, gives no
// moment.
std::optional<Moment> MomentOf(double date) {
    // The bounds are one day wider on each side so that a value such as kFirstDay - 0.5, which
    // truncates to kFirstDay, still passes; the exact check follows after rounding.
    if (!std::isfinite(date) || date <= static_cast<double>(kFirstDay) - 1.0 ||
        date >= static_cast<double>(kLastDay) + 1.0)
        return std::nullopt;
    const auto day = WholeNumber<std::int64_t>(date, Rounding::TowardZero);
    const auto seconds =
        WholeNumber<std::int64_t>(std::fabs(date - std::trunc(date)) * 86400.0, Rounding::HalfAwayFromZero);
    if (!day || !seconds) return std::nullopt;
    Moment m{*day, *seconds};
    // Rounding to the second can reach a full day, e.g. 0.9999999 gives 86400 seconds; that
    // becomes 0 seconds on the following day, which for a negative day still moves later in time.
    if (m.seconds >= 86400) {
        ++m.day;
        m.seconds -= 86400;
    }
    // The carry above can push kLastDay past the end, so the range is checked again here.
    if (m.day < kFirstDay || m.day > kLastDay) return std::nullopt;
    return m;
}

// Inverse of MomentOf: for negative days the fraction is subtracted so it still reads as time
// after that day's midnight, e.g. day -1 with 21600 seconds gives -1.25. Seconds are expected in
// 0..86399.
std::optional<double> DateOf(std::int64_t day, std::int64_t seconds) {
    if (day < kFirstDay || day > kLastDay) return std::nullopt;
    double t = static_cast<double>(seconds) / 86400.0;
    return day < 0 ? static_cast<double>(day) - t : static_cast<double>(day) + t;
}

// Splits a linear second count (see Moment::Total) back into day and seconds with FloorDiv and
// FloorMod, so totals before day 0 still give seconds in 0..86399; DateOf then applies the range
// check.
std::optional<double> DateOfTotal(std::int64_t total) {
    return DateOf(FloorDiv(total, 86400), FloorMod(total, 86400));
}

// 1 (Sunday) .. 7 (Saturday) of a serial day; day 0 was a Saturday.
int SundayWeekday(std::int64_t day) {
    // Day 0 gives FloorMod(6, 7) + 1 = 7, Saturday.
    return static_cast<int>(FloorMod(day + 6, 7)) + 1;
}

int FirstDay(int firstDayOfWeek) {
    // kUseSystemDayOfWeek is read as Sunday; every other value is returned unchanged, so callers
    // validate the range first.
    return firstDayOfWeek == kUseSystemDayOfWeek ? kSunday : firstDayOfWeek;
}

// 0-based position of a day in a week that starts on firstDayOfWeek.
int WeekIndex(std::int64_t day, int firstDayOfWeek) {
    // Adding 7 keeps the left operand of % non-negative when the week starts later than the day's
    // own weekday; the result is 0 on the first day of the week and 6 on the last.
    return (SundayWeekday(day) - FirstDay(firstDayOfWeek) + 7) % 7;
}

// Returns the serial day on which week 1 begins, which may fall in the previous December.
// weekStart opens the week holding 1 January, and 7 - index is how many of its days lie in the new
// year. Under kFirstFourDays that week counts only with at least 4 such days: index 3 leaves 4 and
// keeps it, index 4 leaves 3 and moves to the next week. Under kFirstFullWeek it counts only when
// 1 January opens it. Any other value uses the week holding 1 January.
std::int64_t StartOfWeek1(std::int64_t year, int firstDayOfWeek, int firstWeekOfYear) {
    std::int64_t jan1 = SerialDay(year, 1, 1);
    int index = WeekIndex(jan1, firstDayOfWeek);
    std::int64_t weekStart = jan1 - index;
    switch (firstWeekOfYear) {
        case kFirstFourDays:
            return 7 - index >= 4 ? weekStart : weekStart + 7;
        case kFirstFullWeek:
            return index == 0 ? jan1 : weekStart + 7;
        default:
            return weekStart;
    }
}

// Days before this year's week 1 are counted from the previous year's week 1, giving its last week
// number. Under kFirstFourDays, late-December days on or after next year's week 1 start report
// week 1. Otherwise the result is whole weeks since start, plus one.
int WeekOfYear(std::int64_t day, int year, int firstDayOfWeek, int firstWeekOfYear) {
    std::int64_t start = StartOfWeek1(year, firstDayOfWeek, firstWeekOfYear);
    if (day < start) {
        start = StartOfWeek1(year - 1, firstDayOfWeek, firstWeekOfYear);
    } else if (firstWeekOfYear == kFirstFourDays &&
               day >= StartOfWeek1(year + 1, firstDayOfWeek, firstWeekOfYear)) {
        return 1;
    }
    return static_cast<int>((day - start) / 7 + 1);
}

bool ValidWeekArgs(int firstDayOfWeek, int firstWeekOfYear) {
    // Both ranges include 0 alongside the named constants; Weekday and WeekdayName check only the
    // first range.
    return firstDayOfWeek >= 0 && firstDayOfWeek <= 7 && firstWeekOfYear >= 0 && firstWeekOfYear <= 3;
}

// Bad marks an interval name that matched none of the table below.
enum class Interval { Year, Quarter, Month, DayOfYear, Day, Weekday, Week, Hour, Minute, Second, Bad };

// Each name must match in full through IEquals, so "w" and "ww" select different intervals.
Interval IntervalOf(std::string_view s) {
    static constexpr std::pair<const char*, Interval> kNames[] = {
        {"yyyy", Interval::Year},   {"q", Interval::Quarter}, {"m", Interval::Month},
        {"y", Interval::DayOfYear}, {"d", Interval::Day},     {"w", Interval::Weekday},
        {"ww", Interval::Week},     {"h", Interval::Hour},    {"n", Interval::Minute},
        {"s", Interval::Second},
    };
    for (const auto& [name, iv] : kNames)
        if (IEquals(s, name)) return iv;
    return Interval::Bad;
}

}  // namespace

// The seconds of the day are split by division, e.g. 45296 gives hour 12, minute 754 % 60 = 34 and
// second 56.
std::optional<DateParts> SplitDate(double date) {
    auto m = MomentOf(date);
    if (!m) return std::nullopt;
    DateParts p;
    CivilDay(m->day, p.year, p.month, p.day);
    p.hour = static_cast<int>(m->seconds / 3600);
    p.minute = static_cast<int>(m->seconds / 60 % 60);
    p.second = static_cast<int>(m->seconds % 60);
    return p;
}

// localtime_r counts tm_year from 1900 and tm_mon from 0. MakeDate then validates every part, so a
// tm_sec of 60 or a year outside 100..9999 yields no date.
std::optional<double> LocalDate(std::time_t tt) {
    std::tm t{};
    if (!localtime_r(&tt, &t)) return std::nullopt;
    DateParts p;
    p.year = t.tm_year + 1900;
    p.month = t.tm_mon + 1;
    p.day = t.tm_mday;
    p.hour = t.tm_hour;
    p.minute = t.tm_min;
    p.second = t.tm_sec;
    return MakeDate(p);
}

// Unlike DateSerial this accepts no rollover: each part must lie in its calendar range, and the
// day must exist in that month and year.
std::optional<double> MakeDate(const DateParts& p) {
    if (p.year < 100 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 ||
        p.day > DaysInMonth(p.year, p.month) || p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 ||
        p.second < 0 || p.second > 59)
        return std::nullopt;
    return DateOf(SerialDay(p.year, p.month, p.day), p.hour * 3600 + p.minute * 60 + p.second);
}

// Years 0..29 become 2000..2029 and 30..99 become 1930..1999. Months roll over through a linear
// month count: (2024, 13, 1) gives months = 2024 * 12 + 12, January 2025, and month 0 gives
// December of the previous year. The day is an offset from the first of that month, so (2024, 3,
// 0) is 29 February 2024. The year check keeps SerialDay's input bounded; DateOf applies the
// calendar range.
std::optional<double> DateSerial(std::int64_t year, std::int64_t month, std::int64_t day) {
    // Bounds far outside the calendar keep the arithmetic below from overflowing.
    if (!Within(year, 1'000'000) || !Within(month, 100'000'000) || !Within(day, 10'000'000'000))
        return std::nullopt;
    if (year >= 0 && year <= 99) year += year < 30 ? 2000 : 1900;
    std::int64_t months = year * 12 + (month - 1);
    std::int64_t y = FloorDiv(months, 12);
    if (y < 0 || y > 100'000) return std::nullopt;
    std::int64_t serial = SerialDay(y, FloorMod(months, 12) + 1, 1) + (day - 1);
    return DateOf(serial, 0);
}

// Parts may be negative or exceed their usual range and simply add up as seconds; (0, 0, -1) gives
// a total of -1, which DateOfTotal places at 23:59:59 on the day before day 0.
std::optional<double> TimeSerial(std::int64_t hour, std::int64_t minute, std::int64_t second) {
    if (!Within(hour, 1'000'000'000) || !Within(minute, 100'000'000'000) ||
        !Within(second, 1'000'000'000'000))
        return std::nullopt;
    return DateOfTotal(hour * 3600 + minute * 60 + second);
}

// Month-based intervals keep the day of month where possible and clamp it to the target month's
// length, so 31 January 2024 plus one month is 29 February 2024; the time of day is kept. "y", "d"
// and "w" all add plain days. Hours, minutes and seconds go through the linear total, so they
// cross midnight and day 0. An unknown interval or a count WholeNumber cannot convert gives no
// result.
std::optional<double> DateAdd(std::string_view interval, double number, double date) {
    auto m = MomentOf(date);
    auto n = WholeNumber<std::int64_t>(number, -10'000'000'000LL, 10'000'000'000LL);
    if (!m || !n) return std::nullopt;
    switch (IntervalOf(interval)) {
        case Interval::Year:
        case Interval::Quarter:
        case Interval::Month: {
            // Months per unit: 12 for "yyyy", 3 for "q", 1 for "m".
            std::int64_t per = IntervalOf(interval) == Interval::Year
                                   ? 12
                                   : (IntervalOf(interval) == Interval::Quarter ? 3 : 1);
            // Bounding the count keeps the month product small before the year check.
            if (!Within(*n, 1'000'000)) return std::nullopt;
            DateParts p;
            CivilDay(m->day, p.year, p.month, p.day);
            std::int64_t months = std::int64_t{p.year} * 12 + (p.month - 1) + *n * per;
            std::int64_t y = FloorDiv(months, 12);
            // Checked before SerialDay and DaysInMonth see the year.
            if (y < 100 || y > 9999) return std::nullopt;
            int month = static_cast<int>(FloorMod(months, 12) + 1);
            int day = std::min(p.day, DaysInMonth(y, month));
            return DateOf(SerialDay(y, month, day), m->seconds);
        }
        case Interval::DayOfYear:
        case Interval::Day:
        case Interval::Weekday:
            return DateOf(m->day + *n, m->seconds);
        case Interval::Week:
            return DateOf(m->day + *n * 7, m->seconds);
        case Interval::Hour:
            return DateOfTotal(m->Total() + *n * 3600);
        case Interval::Minute:
            return DateOfTotal(m->Total() + *n * 60);
        case Interval::Second:
            return DateOfTotal(m->Total() + *n);
        case Interval::Bad:
            break;
    }
    return std::nullopt;
}

// Counts boundaries crossed, not elapsed time: with "yyyy", 31 December 2023 to 1 January 2024 is
// 1, and with "m" the result is (y2 * 12 + m2) - (y1 * 12 + m1) whatever the days. A later d1
// gives a negative count. Date-based intervals ignore the time of day.
std::optional<std::int64_t> DateDiff(std::string_view interval, double d1, double d2, int firstDayOfWeek,
                                     int firstWeekOfYear) {
    auto a = MomentOf(d1);
    auto b = MomentOf(d2);
    if (!a || !b || !ValidWeekArgs(firstDayOfWeek, firstWeekOfYear)) return std::nullopt;
    int y1, m1, dd1, y2, m2, dd2;
    CivilDay(a->day, y1, m1, dd1);
    CivilDay(b->day, y2, m2, dd2);
    switch (IntervalOf(interval)) {
        case Interval::Year:
            return y2 - y1;
        case Interval::Quarter:
            return (y2 * 4 + (m2 - 1) / 3) - (y1 * 4 + (m1 - 1) / 3);
        case Interval::Month:
            return (y2 * 12 + m2) - (y1 * 12 + m1);
        case Interval::DayOfYear:
        case Interval::Day:
            return b->day - a->day;
        case Interval::Weekday:
            // Whole seven-day spans, truncated toward zero.
            return (b->day - a->day) / 7;
        case Interval::Week: {
            // Each day is moved back to the start of its week, so the result counts week starts
            // passed; with weeks starting Sunday, a Saturday to the next day is 1.
            std::int64_t s1 = a->day - WeekIndex(a->day, firstDayOfWeek);
            std::int64_t s2 = b->day - WeekIndex(b->day, firstDayOfWeek);
            return (s2 - s1) / 7;
        }
        case Interval::Hour:
            // Floor division of the linear totals counts hour marks crossed on either side of day
            // 0.
            return FloorDiv(b->Total(), 3600) - FloorDiv(a->Total(), 3600);
        case Interval::Minute:
            return FloorDiv(b->Total(), 60) - FloorDiv(a->Total(), 60);
        case Interval::Second:
            return b->Total() - a->Total();
        case Interval::Bad:
            break;
    }
    return std::nullopt;
}

// "y" gives the day of the year, e.g. 1 February is 32; "w" gives 1..7 counted from
// firstDayOfWeek; time intervals read the seconds of the day.
std::optional<std::int64_t> DatePart(std::string_view interval, double date, int firstDayOfWeek,
                                     int firstWeekOfYear) {
    auto m = MomentOf(date);
    if (!m || !ValidWeekArgs(firstDayOfWeek, firstWeekOfYear)) return std::nullopt;
    int y, mo, d;
    CivilDay(m->day, y, mo, d);
    switch (IntervalOf(interval)) {
        case Interval::Year:
            return y;
        case Interval::Quarter:
            return (mo - 1) / 3 + 1;
        case Interval::Month:
            return mo;
        case Interval::DayOfYear:
            return m->day - SerialDay(y, 1, 1) + 1;
        case Interval::Day:
            return d;
        case Interval::Weekday:
            return WeekIndex(m->day, firstDayOfWeek) + 1;
        case Interval::Week:
            return WeekOfYear(m->day, y, firstDayOfWeek,
                              firstWeekOfYear == kUseSystem ? kFirstJan1 : firstWeekOfYear);
        case Interval::Hour:
            return m->seconds / 3600;
        case Interval::Minute:
            return m->seconds / 60 % 60;
        case Interval::Second:
            return m->seconds % 60;
        case Interval::Bad:
            break;
    }
    return std::nullopt;
}

// Day 0, a Saturday, gives 7 when weeks start on Sunday.
std::optional<int> Weekday(double date, int firstDayOfWeek) {
    auto m = MomentOf(date);
    if (!m || firstDayOfWeek < 0 || firstDayOfWeek > 7) return std::nullopt;
    return WeekIndex(m->day, firstDayOfWeek) + 1;
}

// Abbreviations are the first three letters, e.g. "Sep".
std::optional<std::string> MonthName(std::int64_t month, bool abbreviate) {
    if (month < 1 || month > 12) return std::nullopt;
    std::string name = kMonths[static_cast<std::size_t>(month - 1)];
    return abbreviate ? name.substr(0, 3) : name;
}

// weekday counts from firstDayOfWeek, so weekday 1 names that first day itself; the sum is wrapped
// with % 7 into the Sunday-first table.
std::optional<std::string> WeekdayName(std::int64_t weekday, bool abbreviate, int firstDayOfWeek) {
    if (weekday < 1 || weekday > 7 || firstDayOfWeek < 0 || firstDayOfWeek > 7) return std::nullopt;
    auto index = static_cast<std::size_t>((weekday - 1 + FirstDay(firstDayOfWeek) - 1) % 7);
    std::string name = kWeekdays[index];
    return abbreviate ? name.substr(0, 3) : name;
}

// Year through Second each split the whole date and return one part, or nothing when SplitDate
// rejects the date.
std::optional<int> Year(double date) {
    auto p = SplitDate(date);
    return p ? std::optional<int>(p->year) : std::nullopt;
}

std::optional<int> Month(double date) {
    auto p = SplitDate(date);
    return p ? std::optional<int>(p->month) : std::nullopt;
}

std::optional<int> Day(double date) {
    auto p = SplitDate(date);
    return p ? std::optional<int>(p->day) : std::nullopt;
}

std::optional<int> Hour(double date) {
    auto p = SplitDate(date);
    return p ? std::optional<int>(p->hour) : std::nullopt;
}

std::optional<int> Minute(double date) {
    auto p = SplitDate(date);
    return p ? std::optional<int>(p->minute) : std::nullopt;
}

std::optional<int> Second(double date) {
    auto p = SplitDate(date);
    return p ? std::optional<int>(p->second) : std::nullopt;
}

// Truncates toward zero and adds 0.0 so -0.5 yields +0.0 rather than -0.0; NaN and infinities pass
// through.
double DatePartOnly(double date) {
    return std::isfinite(date) ? std::trunc(date) + 0.0 : date;
}

// Takes the absolute fraction, matching MomentOf's reading of negative dates: -1.25 gives 0.25.
double TimePartOnly(double date) {
    return std::isfinite(date) ? std::fabs(date - std::trunc(date)) : date;
}

std::optional<std::string> FormatDate(double date) {
    auto m = MomentOf(date);
    auto p = SplitDate(date);
    if (!m || !p) return std::nullopt;
    if (m->day == 0) return LongTimeText(*p);  // a time alone, on 12/30/1899
    return GeneralDateText(*p);
}

// Named formats 0 to 4: general, a long date built here in English, short date, long time, and
// 24-hour hh:mm (9:05 gives "09:05"); any other number gives nothing. Day 0 in format 1 reads
// "Saturday, December 30, 1899".
std::optional<std::string> FormatDateTime(double date, int namedFormat) {
    auto p = SplitDate(date);
    if (!p) return std::nullopt;
    switch (namedFormat) {
        case 0:
            return FormatDate(date);
        case 1: {
            // SplitDate succeeded on the same value, so MomentOf does too.
            auto m = MomentOf(date);
            return std::string(kWeekdays[static_cast<std::size_t>(SundayWeekday(m->day) - 1)]) + ", " +
                   kMonths[static_cast<std::size_t>(p->month - 1)] + " " + std::to_string(p->day) + ", " +
                   std::to_string(p->year);
        }
        case 2:
            return ShortDateText(*p);
        case 3:
            return LongTimeText(*p);
        case 4:
            return Two(p->hour) + ":" + Two(p->minute);
        default:
            return std::nullopt;
    }
}

// ---- Parsing -----------------------------------------------------------------------------------------

namespace {

// text views the parsed string, so tokens must not outlive it; value is set only for Number
// tokens.
struct Token {
    enum Kind { Number, Word, Colon, Sep } kind;
    std::string_view text;
    std::int64_t value = 0;
};

bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Splits into digit runs, ASCII letter runs, colons and separators; '/', '-', '.' and ',' are all
// the same Sep kind. Spaces and tabs only divide tokens, and any other character fails the whole
// parse.
std::optional<std::vector<Token>> Tokenize(std::string_view s) {
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < s.size();) {
        char c = s[i];
        if (IsDigit(c)) {
            std::size_t b = i;
            std::int64_t v = 0;
            while (i < s.size() && IsDigit(s[i])) {
                // Caps a run at nine digits so the value cannot overflow: "1234567890" fails here.
                if (i - b >= 9) return std::nullopt;
                v = v * 10 + (s[i++] - '0');
            }
            tokens.push_back({Token::Number, s.substr(b, i - b), v});
        } else if (IsAlpha(c)) {
            std::size_t b = i;
            while (i < s.size() && IsAlpha(s[i])) ++i;
            tokens.push_back({Token::Word, s.substr(b, i - b)});
        } else if (c == ':') {
            tokens.push_back({Token::Colon, s.substr(i++, 1)});
        } else if (c == '/' || c == '-' || c == '.' || c == ',') {
            tokens.push_back({Token::Sep, s.substr(i++, 1)});
        } else if (c == ' ' || c == '\t') {
            ++i;
        } else {
            return std::nullopt;
        }
    }
    return tokens;
}

// Full name or its first three letters, plus "Sept"; 0 means no month.
int MonthOf(std::string_view w) {
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
        std::string_view full = kMonths[i];
        if (IEquals(w, full) || IEquals(w, full.substr(0, 3))) return static_cast<int>(i) + 1;
    }
    return IEquals(w, "Sept") ? 9 : 0;
}

bool IsWeekdayName(std::string_view w) {
    for (std::string_view full : kWeekdays)
        if (IEquals(w, full) || IEquals(w, full.substr(0, 3))) return true;
    return false;
}

// 1 for AM, 2 for PM, 0 for neither; single letters count.
int MeridiemOf(std::string_view w) {
    if (IEquals(w, "AM") || IEquals(w, "A")) return 1;
    if (IEquals(w, "PM") || IEquals(w, "P")) return 2;
    return 0;
}

// Windows one- and two-character years like DateSerial: "29" is 2029, "30" is 1930, "05" is 2005;
// longer tokens keep their value, so "029" stays 29 and later fails DayOf.
int FullYear(const Token& t) {
    if (t.text.size() <= 2) return static_cast<int>(t.value < 30 ? 2000 + t.value : 1900 + t.value);
    return static_cast<int>(t.value);
}

// "32" and "007" are year-like, "31" and "07" are not.
bool YearLike(const Token& t) {
    return t.text.size() >= 3 || t.value > 31;
}

// Strict: no rollover, and the year must lie in 100..9999.
std::optional<std::int64_t> DayOf(int y, std::int64_t m, std::int64_t d) {
    if (y < 100 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, static_cast<int>(m)))
        return std::nullopt;
    return SerialDay(y, m, d);
}

// Month/day in US order, or day/month when only that reading is a valid date.
std::optional<std::int64_t> MonthDay(int y, std::int64_t a, std::int64_t b) {
    // "5/13" and "13/5" both give 13 May.
    if (auto d = DayOf(y, a, b)) return d;
    return DayOf(y, b, a);
}

}  // namespace

// Two passes over the tokens: the first finds one time and erases its tokens, the second reads
// what remains as a date. Separators are ignored by both, so "12/25/2026 3:04 PM" and "3:04 PM
// 12-25-2026" parse alike. A time alone lands on day 0; a date alone has time 00:00.
std::optional<double> ParseDate(std::string_view text, int currentYear) {
    auto tokens = Tokenize(text);
    if (!tokens) return std::nullopt;
    std::vector<Token>& t = *tokens;

    // The time: h:mm[:ss] [AM|PM], or h AM|PM.
    std::optional<std::int64_t> seconds;
    // A run starts at any number: up to two ":number" pairs follow, then an optional AM/PM word. A
    // bare number without AM/PM is not a time and the scan moves on; "3 PM" is 15:00.
    for (std::size_t i = 0; i < t.size() && !seconds; ++i) {
        if (t[i].kind != Token::Number) continue;
        std::size_t j = i + 1;
        std::int64_t parts[3] = {t[i].value, 0, 0};
        int count = 1;
        while (count < 3 && j + 1 < t.size() && t[j].kind == Token::Colon && t[j + 1].kind == Token::Number) {
            parts[count++] = t[j + 1].value;
            j += 2;
        }
        int meridiem = j < t.size() && t[j].kind == Token::Word ? MeridiemOf(t[j].text) : 0;
        if (count == 1 && meridiem == 0) continue;
        // A colon after the run means too many parts or a dangling one, e.g. "1:2:3:4" or "10:",
        // and fails.
        if (j < t.size() && t[j].kind == Token::Colon) return std::nullopt;
        std::int64_t h = parts[0];
        if (meridiem != 0) {
            if (h < 1 || h > 12) return std::nullopt;
            // 12 AM becomes 0, 12 PM stays 12, 1 PM becomes 13.
            h = h % 12 + (meridiem == 2 ? 12 : 0);
            ++j;
        }
        if (h > 23 || parts[1] > 59 || parts[2] > 59) return std::nullopt;
        seconds = h * 3600 + parts[1] * 60 + parts[2];
        // Erasing the consumed tokens, hour through AM/PM word, leaves only date tokens; setting
        // seconds ends the loop.
        t.erase(t.begin() + static_cast<std::ptrdiff_t>(i), t.begin() + static_cast<std::ptrdiff_t>(j));
    }

    // The date: numbers, at most one month name, weekday names ignored, separators anywhere.
    std::vector<Token> numbers;
    int month = 0;
    std::size_t monthAt = 0;
    for (const Token& tok : t) {
        if (tok.kind == Token::Number) {
            numbers.push_back(tok);
        } else if (tok.kind == Token::Word) {
            if (int m = MonthOf(tok.text)) {
                if (month) return std::nullopt;
                month = m;
                // monthAt records how many numbers came before the month name.
                monthAt = numbers.size();
            } else if (!IsWeekdayName(tok.text)) {
                return std::nullopt;
            }
        } else if (tok.kind == Token::Colon) {
            // A colon outside the recognized time fails.
            return std::nullopt;
        }
    }
    // At most three numbers; a month name needs at least one number, and without one there must be
    // two or three, so a lone number is no date.
    if (numbers.size() > 3 || (numbers.empty() && month) ||
        (!numbers.empty() && !month && numbers.size() < 2))
        return std::nullopt;
    for (const Token& n : numbers)
        if (n.text.size() > 4) return std::nullopt;

    std::optional<std::int64_t> day;
    // No date at all is valid only when a time was found.
    if (numbers.empty()) {
        if (!seconds) return std::nullopt;
        day = 0;
    } else if (month) {
        // "Dec 2026" gives 1 December 2026, "Dec 5" gives 5 December of currentYear.
        if (numbers.size() == 1) {
            if (YearLike(numbers[0]))
                day = DayOf(FullYear(numbers[0]), month, 1);
            else
                day = DayOf(currentYear, month, numbers[0].value);
        } else if (numbers.size() == 2) {
            // "2026 Dec 5" puts the year first; otherwise the day comes first.
            bool yearFirst = YearLike(numbers[0]) && monthAt <= 1 && !YearLike(numbers[1]);
            // "Dec 5 2026" and "5 Dec 26" both read the first number as the day and give 5
            // December 2026.
            const Token& y = yearFirst ? numbers[0] : numbers[1];
            const Token& d = yearFirst ? numbers[1] : numbers[0];
            day = DayOf(FullYear(y), month, d.value);
        } else {
            return std::nullopt;
        }
    } else if (numbers.size() == 2) {
        if (YearLike(numbers[0]))
            day = DayOf(FullYear(numbers[0]), numbers[1].value, 1);
        else if (YearLike(numbers[1]))
            day = DayOf(FullYear(numbers[1]), numbers[0].value, 1);
        else
            day = MonthDay(currentYear, numbers[0].value, numbers[1].value);
    } else {
        // A year-like first number means year, month, day with no swapping; otherwise the last is
        // the year and the first two go through MonthDay, so "25/12/26" is 25 December 2026.
        if (YearLike(numbers[0]))
            day = DayOf(FullYear(numbers[0]), numbers[1].value, numbers[2].value);
        else
            day = MonthDay(FullYear(numbers[2]), numbers[0].value, numbers[1].value);
    }
    if (!day) return std::nullopt;
    return DateOf(*day, seconds.value_or(0));
}

// The whole text must parse, time included; only the date is kept, so a time alone gives 0.
std::optional<double> DateValue(std::string_view text, int currentYear) {
    auto d = ParseDate(text, currentYear);
    return d ? std::optional<double>(DatePartOnly(*d)) : std::nullopt;
}

// Only the time of day is kept, so a date alone gives 0.
std::optional<double> TimeValue(std::string_view text, int currentYear) {
    auto d = ParseDate(text, currentYear);
    return d ? std::optional<double>(TimePartOnly(*d)) : std::nullopt;
}

}  // namespace zn::vbs::lib
