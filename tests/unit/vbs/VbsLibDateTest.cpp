// VBScript dates: serial arithmetic, parts, week rules, en-US text and parsing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vbs/VbsLib.h"

using namespace zn::vbs::lib;
using zn::DateParts;

namespace {

// Serial days checked against an independent calendar: 12/12/2026 is a Saturday.
constexpr double k2026Dec12 = 46368, k2000Jan1 = 36526, k2024Feb29 = 45351, k2026Jan31 = 46053;
// One day is 1.0, so an hour, a minute and a second are fractions of it; these fractions are not
// exact in binary, hence the 1e-9 tolerances below.
constexpr double kHour = 1.0 / 24, kMinute = kHour / 60, kSecond = kMinute / 60;

// Serial 0 is 30 December 1899. For a negative serial, the integer part names the day and the
// fraction's absolute value is the time: -1.25 is 29 December at 06:00, not 28 December at 18:00.
// 61 is 1 March 1900: serial 2 is 1 January, then come 31 days of January and 28 of February, with
// no 29 February.
TEST(VbsLibDate, SplitAndMake) {
    struct Case {
        double date;
        DateParts parts;
    } cases[] = {
        {0, {1899, 12, 30, 0, 0, 0}},
        {1, {1899, 12, 31, 0, 0, 0}},
        {-1, {1899, 12, 29, 0, 0, 0}},
        {-1.25, {1899, 12, 29, 6, 0, 0}},
        {0.75, {1899, 12, 30, 18, 0, 0}},
        {61, {1900, 3, 1, 0, 0, 0}},
        {k2000Jan1, {2000, 1, 1, 0, 0, 0}},
        {k2024Feb29 + 0.5, {2024, 2, 29, 12, 0, 0}},
        {k2026Dec12 + 13 * kHour + 5 * kMinute + 9 * kSecond, {2026, 12, 12, 13, 5, 9}},
        {-657434, {100, 1, 1, 0, 0, 0}},
        {2958465, {9999, 12, 31, 0, 0, 0}},
    };
    // Each case is checked both ways: serial to parts, then parts back to the same serial.
    for (const auto& c : cases) {
        auto p = SplitDate(c.date);
        ASSERT_TRUE(p) << c.date;
        EXPECT_EQ(std::tuple(p->year, p->month, p->day, p->hour, p->minute, p->second),
                  std::tuple(c.parts.year, c.parts.month, c.parts.day, c.parts.hour, c.parts.minute,
                             c.parts.second))
            << c.date;
        auto back = MakeDate(c.parts);
        ASSERT_TRUE(back) << c.date;
        EXPECT_NEAR(*back, c.date, 1e-9);
    }
    // 23:59:59.7 rounds to the next midnight, as the parts of a Date are whole seconds.
    EXPECT_EQ(Day(k2026Dec12 + 86399.7 / 86400), 13);
    // Serials one step past either end of the supported range (1/1/100 to 12/31/9999), NaN,
    // infinity and huge values give no parts.
    for (double bad : {-657435.0, 2958466.0, std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity(), 1e300})
        EXPECT_FALSE(SplitDate(bad)) << bad;
    // MakeDate rejects parts out of range instead of carrying them, unlike DateSerial below. 1900
    // is not a leap year (divisible by 100 but not 400), while 2000 is.
    EXPECT_FALSE(MakeDate({2026, 2, 29, 0, 0, 0}));
    EXPECT_FALSE(MakeDate({2026, 13, 1, 0, 0, 0}));
    EXPECT_FALSE(MakeDate({2026, 1, 1, 24, 0, 0}));
    // Year 99 is refused here, while DateSerial reads 99 as 1999, so MakeDate does not widen
    // two-digit years.
    EXPECT_FALSE(MakeDate({99, 1, 1, 0, 0, 0}));
    EXPECT_TRUE(MakeDate({2000, 2, 29, 0, 0, 0}));
    EXPECT_FALSE(MakeDate({1900, 2, 29, 0, 0, 0}));
}

// Overflowing months and days carry into the neighbouring month or year. Day 0 of March is the
// last day of February, and 2026-1-32 is 46053 + 1, i.e. 1 February. Years 0 to 29 become 20xx and
// 30 to 99 become 19xx. Results outside the supported range, and inputs that would overflow, give
// nullopt.
TEST(VbsLibDate, DateSerialCarries) {
    struct Case {
        std::int64_t y, m, d;
        std::optional<double> date;
    } cases[] = {
        {2026, 12, 12, k2026Dec12},
        {2026, 13, 1, 46388},      // January of the next year
        {2026, 3, 0, 46081},       // last day of February
        {2024, 3, 0, k2024Feb29},  // leap year
        {2026, 0, 1, 45992},       // December of the previous year
        {2026, -1, 1, 45962},      // November of the previous year
        {2026, 1, -1, 46021},      // two days before 1 January
        {2026, 1, 32, 46054},
        {2026, 1, 31, k2026Jan31},
        {99, 1, 1, 36161},  // 1999
        {0, 1, 1, k2000Jan1},
        {29, 1, 1, 47119},  // 2029
        {30, 1, 1, 10959},  // 1930
        {100, 1, 1, -657434},
        {9999, 12, 31, 2958465},
        {9999, 12, 32, std::nullopt},
        {100, 1, 0, std::nullopt},
        {-1, 1, 1, std::nullopt},
        {10000, 1, 1, std::nullopt},
        {std::numeric_limits<std::int64_t>::max(), 1, 1, std::nullopt},
        {2026, std::numeric_limits<std::int64_t>::min(), 1, std::nullopt},
    };
    // Whole-day serials are exact integers, so the optionals are compared exactly.
    for (const auto& c : cases)
        EXPECT_EQ(DateSerial(c.y, c.m, c.d), c.date) << c.y << "-" << c.m << "-" << c.d;
}

// Hours, minutes and seconds carry into each other and into days: 90 minutes is 1.5 hours, and 25
// hours is one day plus an hour. -1 hour is 23:00 on 29 December 1899. Because a negative serial
// keeps the time as a positive fraction past its day, that is -(1 + 23/24).
TEST(VbsLibDate, TimeSerialCarries) {
    struct Case {
        std::int64_t h, m, s;
        double date;
    } cases[] = {
        {10, 30, 0, 10.5 * kHour},
        {0, 90, 0, 1.5 * kHour},
        {0, 0, 3661, kHour + kMinute + kSecond},
        {25, 0, 0, 1 + kHour},
        {-1, 0, 0, -1 - 23 * kHour},
        {12, -30, 0, 11.5 * kHour},
        {0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto t = TimeSerial(c.h, c.m, c.s);
        ASSERT_TRUE(t) << c.h << ":" << c.m << ":" << c.s;
        EXPECT_NEAR(*t, c.date, 1e-9) << c.h << ":" << c.m << ":" << c.s;
    }
    // int64 extremes give nullopt rather than overflowing on the way to a count of seconds.
    EXPECT_FALSE(TimeSerial(std::numeric_limits<std::int64_t>::max(), 0, 0));
    EXPECT_FALSE(TimeSerial(0, 0, std::numeric_limits<std::int64_t>::min()));
}

// Month, quarter and year steps clamp the day to the target month's length: 31 January 2026 plus a
// month is 28 February. "y", "d" and "w" add days, "ww" adds weeks, and the interval ignores case.
// The count rounds half to even, so 1.5 and 2.5 both add 2. On negative serials the time of day is
// kept: 0.25 minus one day is -1.25.
TEST(VbsLibDate, DateAddClampsAndCarries) {
    struct Case {
        const char* interval;
        double n, date;
        // nullopt is expected when the result leaves the supported range, or when the interval or
        // the count is invalid.
        std::optional<double> result;
    } cases[] = {
        {"m", 1, k2026Jan31, 46081},     // 31 January + 1 month = 28 February
        {"m", 1, 45322, k2024Feb29},     // 31 January 2024 + 1 month = 29 February
        {"yyyy", 1, k2024Feb29, 45716},  // 28 February 2025
        {"yyyy", 4, k2024Feb29, 46812},  // 29 February 2028
        {"q", 1, 46112, 46203},          // 31 March + 1 quarter = 30 June
        {"m", -1, 46112, 46081},         // 31 March - 1 month = 28 February
        {"M", 12, k2026Dec12, k2026Dec12 + 365},
        {"d", 1, k2026Dec12, k2026Dec12 + 1},
        {"y", -1, k2026Dec12, k2026Dec12 - 1},
        {"w", 2, k2026Dec12, k2026Dec12 + 2},
        {"ww", 2, k2026Dec12, k2026Dec12 + 14},
        {"d", 1.5, k2026Dec12, k2026Dec12 + 2},  // the number rounds half to even
        {"d", 2.5, k2026Dec12, k2026Dec12 + 2},
        {"h", 25, k2026Dec12 + 0.5, k2026Dec12 + 1.5 + kHour},
        {"n", -30, k2026Dec12, k2026Dec12 - 1 + 23.5 * kHour},
        {"s", 86400, 0, 1},
        {"d", -1, 0.25, -1.25},  // negative dates keep the time of day
        {"h", -12, 0.25, -1.75},
        {"h", 12, -1.75, 0.25},
        {"d", 1, 2958465, std::nullopt},
        {"yyyy", -2000, k2026Dec12, std::nullopt},
        {"m", 1e12, k2026Dec12, std::nullopt},
        {"x", 1, k2026Dec12, std::nullopt},
        {"d", std::numeric_limits<double>::quiet_NaN(), k2026Dec12, std::nullopt},
    };
    // Presence is checked first, so a missing result fails before it can be dereferenced.
    for (const auto& c : cases) {
        auto r = DateAdd(c.interval, c.n, c.date);
        ASSERT_EQ(r.has_value(), c.result.has_value()) << c.interval << " " << c.n << " " << c.date;
        if (r) {
            EXPECT_NEAR(*r, *c.result, 1e-9) << c.interval << " " << c.n << " " << c.date;
        }
    }
}

// DateDiff counts interval boundaries crossed, not whole units elapsed: 31 December to 1 January
// is one year, and 0.9 to 1.1 of a day is one day. "w" counts whole 7-day spans truncated toward
// zero, so ±13 days gives ±1. "ww" counts first-day-of-week boundaries: Saturday the 12th to
// Sunday the 13th crosses a Sunday, but crosses no Monday.
TEST(VbsLibDate, DateDiffCountsBoundaries) {
    struct Case {
        const char* interval;
        double d1, d2;
        int firstDayOfWeek;
        // nullopt is expected for an unknown interval, a first day outside 1 to 7, or a date out
        // of range.
        std::optional<std::int64_t> result;
    } cases[] = {
        {"yyyy", 46387, 46388, kSunday, 1},  // 31 December to 1 January
        {"yyyy", 46023, 46387, kSunday, 0},
        {"q", 46113, 46114, kSunday, 0},  // 1 April to 2 April
        {"q", 46112, 46113, kSunday, 1},  // 31 March to 1 April
        {"m", k2026Jan31, 46054, kSunday, 1},
        {"m", 46054, k2026Jan31, kSunday, -1},
        {"d", k2026Dec12 + 0.9, k2026Dec12 + 1.1, kSunday, 1},
        {"d", k2026Dec12 + 0.1, k2026Dec12 + 0.9, kSunday, 0},
        {"y", k2026Dec12, k2026Dec12 - 3, kSunday, -3},
        {"w", k2026Dec12, k2026Dec12 + 13, kSunday, 1},
        {"w", k2026Dec12, k2026Dec12 - 13, kSunday, -1},
        {"ww", k2026Dec12, k2026Dec12 + 1, kSunday, 1},  // Saturday to Sunday crosses a Sunday
        {"ww", k2026Dec12, k2026Dec12 + 1, kMonday, 0},
        {"ww", k2026Dec12, k2026Dec12 + 2, kMonday, 1},
        {"ww", k2026Dec12 + 1, k2026Dec12 + 7, kSunday, 0},
        {"ww", k2026Dec12 + 1, k2026Dec12, kSunday, -1},
        {"h", 10.99 * kHour, 11 * kHour, kSunday, 1},
        {"h", 10 * kHour, 10.99 * kHour, kSunday, 0},
        {"n", 0, 1, kSunday, 1440},
        {"s", -1.25, 0.25, kSunday, 86400},  // 12/29/1899 6:00 to 12/30/1899 6:00
        {"d", -1.25, 0.25, kSunday, 1},
        {"h", -0.75, -1.25, kSunday, -36},  // 12/30/1899 18:00 back to 12/29/1899 6:00
        {"d", 0, 1e300, kSunday, std::nullopt},
        {"dd", 0, 1, kSunday, std::nullopt},
        {"ww", 0, 1, 8, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DateDiff(c.interval, c.d1, c.d2, c.firstDayOfWeek), c.result)
            << c.interval << " " << c.d1 << " " << c.d2;
}

// "y" is the day of the year: 2026 is not a leap year, so January to November make 334 days and 12
// December is day 346. "w" is the weekday counted from firstDayOfWeek, so Saturday is 7, 6 or 1
// for Sunday, Monday or Saturday starts. In "ww" with kFirstJan1, week 1 holds 1 January (a
// Thursday in 2026) and Sunday 4 January starts week 2.
TEST(VbsLibDate, DatePartAndWeeks) {
    struct Case {
        const char* interval;
        double date;
        int firstDayOfWeek, firstWeekOfYear;
        std::optional<std::int64_t> result;
    } cases[] = {
        {"yyyy", k2026Dec12, kSunday, kFirstJan1, 2026},
        {"q", k2026Dec12, kSunday, kFirstJan1, 4},
        {"m", k2026Dec12, kSunday, kFirstJan1, 12},
        {"y", k2026Dec12, kSunday, kFirstJan1, 346},
        {"y", 46387, kSunday, kFirstJan1, 365},
        {"y", 45657, kSunday, kFirstJan1, 366},  // 31 December 2024
        {"d", k2026Dec12, kSunday, kFirstJan1, 12},
        {"w", k2026Dec12, kSunday, kFirstJan1, 7},
        {"w", k2026Dec12, kMonday, kFirstJan1, 6},
        {"w", k2026Dec12, kSaturday, kFirstJan1, 1},
        {"w", k2026Dec12, kUseSystemDayOfWeek, kFirstJan1, 7},
        {"h", k2026Dec12 + 0.75, kSunday, kFirstJan1, 18},
        {"n", k2026Dec12 + 0.75 + 7 * kMinute, kSunday, kFirstJan1, 7},
        {"s", k2026Dec12 + 9 * kSecond, kSunday, kFirstJan1, 9},
        // Weeks of 2026 (1 January a Thursday) and around New Year.
        {"ww", 46023, kSunday, kFirstJan1, 1},
        {"ww", 46025, kSunday, kFirstJan1, 1},  // Saturday 3 January
        {"ww", 46026, kSunday, kFirstJan1, 2},  // Sunday 4 January
        {"ww", k2026Dec12, kSunday, kFirstJan1, 50},
        {"ww", 46387, kSunday, kFirstJan1, 53},      // 31 December 2026
        {"ww", 46023, kSunday, kFirstFullWeek, 52},  // 1 January before the first full week
        {"ww", 46026, kSunday, kFirstFullWeek, 1},
        {"ww", 46023, kMonday, kFirstFourDays, 1},   // ISO: 1 January 2026 is in week 1
        {"ww", 46388, kMonday, kFirstFourDays, 53},  // ISO: 1 January 2027 is in week 53 of 2026
        {"ww", 37984, kMonday, kFirstFourDays, 1},   // ISO: Monday 29 December 2003 is week 1 of 2004
        {"ww", k2000Jan1, kMonday, kFirstFourDays, 52},
        {"ww", k2026Dec12, kMonday, kFirstFourDays, 50},
        {"ww", k2026Dec12, kSunday, kUseSystem, 50},
        {"ww", k2026Dec12, kSunday, 4, std::nullopt},
        {"x", k2026Dec12, kSunday, kFirstJan1, std::nullopt},
        {"d", -1e9, kSunday, kFirstJan1, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DatePart(c.interval, c.date, c.firstDayOfWeek, c.firstWeekOfYear), c.result)
            << c.interval << " " << c.date << " " << c.firstDayOfWeek << " " << c.firstWeekOfYear;
}

// The weekday is counted 1 to 7 from firstDayOfWeek. Serial 0 is a Saturday. -1.5 is 29 December
// 1899 at noon, a Friday like -1, since the integer part names the day.
TEST(VbsLibDate, WeekdayAndNames) {
    struct Case {
        double date;
        int firstDayOfWeek;
        int weekday;
    } cases[] = {
        {k2026Dec12, kSunday, 7}, {k2026Dec12, kMonday, 6},  {k2026Dec12 + 1, kSunday, 1},
        {0, kSunday, 7},          {-1, kSunday, 6},          {-1.5, kSunday, 6},
        {-657434, kSunday, 6},    {k2000Jan1, kSaturday, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(Weekday(c.date, c.firstDayOfWeek), c.weekday) << c.date;
    // A first day outside 1 to 7, or a NaN date, gives nullopt.
    EXPECT_FALSE(Weekday(k2026Dec12, 8));
    EXPECT_FALSE(Weekday(std::numeric_limits<double>::quiet_NaN()));

    // Names are English, and the short form is three letters. WeekdayName counts its index from
    // firstDayOfWeek: with Monday first, 7 is Sunday, and with Saturday first, 3 is Monday.
    EXPECT_EQ(MonthName(1), "January");
    EXPECT_EQ(MonthName(9, true), "Sep");
    EXPECT_EQ(MonthName(12), "December");
    EXPECT_FALSE(MonthName(0));
    EXPECT_FALSE(MonthName(13));
    EXPECT_EQ(WeekdayName(1), "Sunday");
    EXPECT_EQ(WeekdayName(7, true), "Sat");
    EXPECT_EQ(WeekdayName(1, false, kMonday), "Monday");
    EXPECT_EQ(WeekdayName(7, false, kMonday), "Sunday");
    EXPECT_EQ(WeekdayName(3, true, kSaturday), "Mon");
    EXPECT_FALSE(WeekdayName(0));
    EXPECT_FALSE(WeekdayName(8));
    EXPECT_FALSE(WeekdayName(1, false, 9));

    // -1.5 - 3 minutes is day -1 with time 0.5 + 3 minutes, i.e. 12:03, so its minute is 3.
    EXPECT_EQ(Year(k2026Dec12), 2026);
    EXPECT_EQ(Month(k2026Dec12), 12);
    EXPECT_EQ(Hour(k2026Dec12 + 0.5), 12);
    EXPECT_EQ(Minute(-1.5 - 3 * kMinute), 3);
    EXPECT_EQ(Second(59 * kSecond), 59);
    EXPECT_FALSE(Year(1e10));
    // DatePartOnly truncates toward zero: -1.25 becomes -1, and -0.5 becomes positive zero, not
    // negative zero. TimePartOnly returns the fraction's absolute value.
    EXPECT_EQ(DatePartOnly(-1.25), -1);
    EXPECT_EQ(DatePartOnly(k2026Dec12 + 0.5), k2026Dec12);
    EXPECT_FALSE(std::signbit(DatePartOnly(-0.5)));
    EXPECT_EQ(TimePartOnly(-1.25), 0.25);
    EXPECT_EQ(TimePartOnly(k2026Dec12 + 0.5), 0.5);
}

// Format 0 drops the date when the date part is 0, and drops the time at midnight. It uses a
// 12-hour clock without a leading zero. Format 1 is the long date, 2 the short date, and 3 always
// shows the time. Format 4 is 24-hour HH:MM with leading zeros. -0.5 has date part 0, so only its
// time appears. Format 5, format -1, and dates past 9999 give nullopt.
TEST(VbsLibDate, TextAsCStrAndFormatDateTime) {
    const double t = k2026Dec12 + 13 * kHour + 5 * kMinute + 9 * kSecond;
    struct Case {
        double date;
        int format;
        std::optional<std::string> text;
    } cases[] = {
        {t, 0, "12/12/2026 1:05:09 PM"},
        {k2026Dec12, 0, "12/12/2026"},
        {k2026Dec12 + 0.5, 0, "12/12/2026 12:00:00 PM"},
        {k2026Dec12 + 1.0 / 86400, 0, "12/12/2026 12:00:01 AM"},
        {0, 0, "12:00:00 AM"},
        {0.75, 0, "6:00:00 PM"},
        {-0.5, 0, "12:00:00 PM"},
        {-1.25, 0, "12/29/1899 6:00:00 AM"},
        {1, 0, "12/31/1899"},
        {-657434, 0, "1/1/100"},
        {t, 1, "Saturday, December 12, 2026"},
        {0, 1, "Saturday, December 30, 1899"},
        {t, 2, "12/12/2026"},
        {t, 3, "1:05:09 PM"},
        {k2026Dec12, 3, "12:00:00 AM"},
        {t, 4, "13:05"},
        {k2026Dec12 + 5 * kMinute, 4, "00:05"},
        {t, 5, std::nullopt},
        {t, -1, std::nullopt},
        {3e6, 0, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDateTime(c.date, c.format), c.text) << c.date << " " << c.format;
    // FormatDate writes the same text as format 0.
    EXPECT_EQ(FormatDate(t), "12/12/2026 1:05:09 PM");
}

// 2026 is the current year, used when the text names none ("12/5", "Dec 5"). Month comes before
// day, but "25/12/2026" is read as day/month, since only that reading is valid. A month with a
// year and no day gives the 1st: kDec5 - 4 is 1 December. Two-digit years widen as in DateSerial,
// but "0099" is refused.
TEST(VbsLibDate, ParseDateAsCDateReadsIt) {
    const double kDec5 = k2026Dec12 - 7;
    struct Case {
        const char* text;
        // nullopt is expected for lone numbers or years, impossible days, trailing or repeated
        // parts, and #-delimited literals.
        std::optional<double> date;
    } cases[] = {
        {"12/5/2026", kDec5},
        {"12/05/2026", kDec5},
        {"  12/5/2026  ", kDec5},
        {"12-5-2026", kDec5},
        {"2026-12-05", kDec5},
        {"2026/12/5", kDec5},
        {"12/5/26", kDec5},
        {"12/5", kDec5},
        {"December 5, 2026", kDec5},
        {"december 5 2026", kDec5},
        {"Dec 5, 2026", kDec5},
        {"5 Dec 2026", kDec5},
        {"5-Dec-2026", kDec5},
        {"05-Dec-26", kDec5},
        {"Sat, 5 Dec 2026", kDec5},
        {"Saturday, December 12, 2026", k2026Dec12},
        {"Dec 5", kDec5},
        {"December 2026", kDec5 - 4},
        {"12/2026", kDec5 - 4},
        {"25/12/2026", kDec5 + 20},  // only the day/month reading is a date
        {"1/1/99", 36161},
        {"1/1/30", 10959},
        {"1/1/100", -657434},
        {"10:30", 10.5 * kHour},
        {"10:30:15", 10.5 * kHour + 15 * kSecond},
        {"10:30:15 PM", 22.5 * kHour + 15 * kSecond},
        {"10:30pm", 22.5 * kHour},
        {"12:00 AM", 0},
        {"12:30 PM", 12.5 * kHour},
        {"10 PM", 22 * kHour},
        {"0:00", 0},
        {"23:59:59", 86399 * kSecond},
        {"12/5/2026 10:30", kDec5 + 10.5 * kHour},
        {"12/5/2026 10:30:15 PM", kDec5 + 22.5 * kHour + 15 * kSecond},
        {"10:30 PM 12/5/2026", kDec5 + 22.5 * kHour},
        {"December 5, 2026 6:00 AM", kDec5 + 0.25},
        {"12/29/1899 6:00 AM", -1.25},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"hello", std::nullopt},
        {"5", std::nullopt},
        {"2026", std::nullopt},
        {"2/30/2026", std::nullopt},
        {"13/13/2026", std::nullopt},
        {"12/5/2026/1", std::nullopt},
        {"24:00", std::nullopt},
        {"10:60", std::nullopt},
        {"13:00 PM", std::nullopt},
        {"0:30 AM", std::nullopt},
        {"10:30:15:1", std::nullopt},
        {"PM", std::nullopt},
        {"Dec", std::nullopt},
        {"Dec Jan 5", std::nullopt},
        {"12/5/10000", std::nullopt},
        {"1/1/0099", std::nullopt},
        {"12/5/2026 junk", std::nullopt},
        {"12345678901234567890/1/1", std::nullopt},
        {"12/5/2026 10:30 10:30", std::nullopt},
        {"#12/5/2026#", std::nullopt},
    };
    // Presence is checked first, so a parse that should fail cannot be dereferenced.
    for (const auto& c : cases) {
        auto d = ParseDate(c.text, 2026);
        ASSERT_EQ(d.has_value(), c.date.has_value()) << '"' << c.text << '"';
        if (d) {
            EXPECT_NEAR(*d, *c.date, 1e-9) << c.text;
        }
    }
    // DateValue keeps only the date, so time-only text gives 0. TimeValue keeps only the time, and
    // gives nullopt for text that does not parse.
    EXPECT_EQ(DateValue("12/5/2026 10:30", 2026), kDec5);
    EXPECT_EQ(DateValue("10:30", 2026), 0);
    EXPECT_NEAR(*TimeValue("12/5/2026 10:30", 2026), 10.5 * kHour, 1e-9);
    EXPECT_FALSE(TimeValue("nope", 2026));
}

// Text from format 0 must parse back to the same serial. Whole seconds are printed, so the 1e-9
// tolerance holds. Format 1 has no time, so it reads back as DatePartOnly.
TEST(VbsLibDate, WhatIsWrittenReadsBack) {
    // The inputs include a negative serial (-1.25) and a time-only value (0.75) that prints
    // without a date. They also include the last supported day at noon.
    for (double d : {k2026Dec12 + 13 * kHour + 5 * kMinute + 9 * kSecond, k2026Dec12, 0.75, -1.25, 2958465.5,
                     -657434.0, k2024Feb29 + kSecond}) {
        for (int format : {0, 1}) {
            auto text = FormatDateTime(d, format);
            ASSERT_TRUE(text) << d;
            auto back = ParseDate(*text, 2026);
            ASSERT_TRUE(back) << *text;
            EXPECT_NEAR(*back, format == 0 ? d : DatePartOnly(d), 1e-9) << *text;
        }
    }
}

}  // namespace
