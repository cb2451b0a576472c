#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <tuple>

#include "base/Dates.h"
#include "process/DateTexts.h"

namespace zn {

TEST(Dates, GeneralDateRoundTrips) {
    const QDateTime cases[] = {
        QDateTime(QDate(2026, 12, 5), QTime(0, 0, 0)), QDateTime(QDate(2026, 1, 31), QTime(0, 0, 1)),
        QDateTime(QDate(2000, 7, 4), QTime(12, 30, 5)), QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59))};
    const char* texts[] = {"12/5/2026", "1/31/2026 12:00:01 AM", "7/4/2000 12:30:05 PM",
                           "12/31/1999 11:59:59 PM"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(FormatGeneralDate(cases[i]), texts[i]);
        auto back = ParseGeneralDate(texts[i]);
        ASSERT_TRUE(back.has_value()) << texts[i];
        EXPECT_EQ(*back, cases[i]);
    }
}

TEST(Dates, UnreadableTextIsRefused) {
    for (const char* bad : {"", "garbage", "13/1/2026", "2/30/2026", "1/1/2026 13:00:00 PM",
                            "1/1/2026 1:00:00", "1/1/2026 1:00:00 XM"})
        EXPECT_FALSE(ParseGeneralDate(bad).has_value()) << bad;
}

TEST(Dates, MediumDateAndStamp) {
    EXPECT_EQ(FormatMediumDate(QDate(2026, 3, 7)), "07-Mar-26");
    EXPECT_EQ(FormatStamp(QDateTime(QDate(2026, 3, 7), QTime(8, 5, 9))), "2026-03-07 08:05:09");
    EXPECT_DOUBLE_EQ(SecondsSinceMidnight(QTime(1, 0, 0, 500)), 3600.5);
}

// The calendar: serial days from 30 December 1899 both ways, across the whole range VB dates can name.
TEST(Dates, SerialDaysAndCalendarDatesMeetBothWays) {
    struct Case {
        int year, month, day;
        std::int64_t serial;
    };
    const Case cases[] = {{1899, 12, 30, 0},      {1899, 12, 29, -1},     {1900, 1, 1, 2},
                          {2026, 12, 13, 46369},  {1600, 2, 29, -109512}, {100, 1, 1, -657434},
                          {9999, 12, 31, 2958465}};
    for (const Case& c : cases) {
        EXPECT_EQ(SerialDay(c.year, c.month, c.day), c.serial) << c.year << "-" << c.month << "-" << c.day;
        int y = 0, m = 0, d = 0;
        CivilDay(c.serial, y, m, d);
        EXPECT_EQ(std::tie(y, m, d), std::tie(c.year, c.month, c.day)) << c.serial;
    }
    EXPECT_EQ(GeneralDateText(DateParts{2026, 12, 13, 0, 0, 0}), "12/13/2026");
    EXPECT_EQ(GeneralDateText(DateParts{2026, 12, 13, 0, 0, 1}), "12/13/2026 12:00:01 AM");
    EXPECT_EQ(GeneralDateText(DateParts{2026, 12, 13, 12, 5, 9}), "12/13/2026 12:05:09 PM");
}

// A Qt time as a date serial and back: before 1900 the time still counts forward from midnight, and a
// serial that names no date gives an invalid time, never a wrapped one.
TEST(Dates, QtTimesAsDateSerials) {
    struct Case {
        QDateTime time;
        double serial;
    };
    const Case cases[] = {
        {QDateTime(QDate(1899, 12, 30), QTime(0, 0)), 0.0},
        {QDateTime(QDate(1900, 1, 1), QTime(12, 0)), 2.5},
        {QDateTime(QDate(1899, 12, 29), QTime(6, 0)), -1.25},
        {QDateTime(QDate(2026, 12, 13), QTime(18, 0)), 46369.75},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(ToDateSerial(c.time), c.serial) << c.time.toString().toStdString();
        EXPECT_EQ(FromDateSerial(c.serial), c.time) << c.serial;
    }
    EXPECT_EQ(FromDateSerial(46369.5 + 1.0 / 86400000.0 * 250),
              QDateTime(QDate(2026, 12, 13), QTime(12, 0, 0, 250)));
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300, -1e15})
        EXPECT_FALSE(FromDateSerial(bad).isValid()) << bad;
    EXPECT_EQ(ToDateSerial(QDateTime()), 0.0);
}

// ISO 8601 local times with their offset, in a zone with summer time, agree with Qt's reading of them.
TEST(Dates, IsoLocalTimesCarryTheirOffsetAndReadBack) {
    const char* saved = std::getenv("TZ");
    const std::string before = saved ? saved : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    struct Case {
        std::int64_t ms;
        const char* text;
    };
    const Case cases[] = {{1'765'000'000'000, "2025-12-06T06:46:40+01:00"},
                          {1'751'328'000'500, "2025-07-01T02:00:00+02:00"},  // the milliseconds are dropped
                          {0, "1970-01-01T01:00:00+01:00"}};
    for (const Case& c : cases) {
        EXPECT_EQ(IsoLocalTime(c.ms), c.text);
        EXPECT_EQ(ParseIsoTime(c.text), c.ms - c.ms % 1000);
        std::string spaced = c.text;
        spaced[19] = ' ';  // a query string's "+" arrives as a blank
        EXPECT_EQ(ParseIsoTime(spaced), c.ms - c.ms % 1000);
    }
    EXPECT_EQ(ParseIsoTime("2025-12-06T05:46:40Z"), 1'765'000'000'000);
    // A date is its local midnight, or the next one at the end of a range.
    EXPECT_EQ(ParseIsoTime("2025-12-06"), 1'764'975'600'000);
    EXPECT_EQ(ParseIsoTime("2025-12-06", true), 1'764'975'600'000 + 86'400'000);
    for (const char* bad : {"", "2025-12", "2025-13-01", "2025-12-06 06:00:00", "yesterday",
                            "2025-12-06T25:00:00", "2025-12-06T06:00:00+01:00 and more text to be long"})
        EXPECT_FALSE(ParseIsoTime(bad)) << bad;
    if (saved)
        setenv("TZ", before.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace zn
