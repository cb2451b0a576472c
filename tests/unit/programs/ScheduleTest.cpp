// When programs start: day rules, months, sun-relative starts, and the changes to and from summer time in
// a European and a North American time zone.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <cstdlib>
#include <ctime>
#include <string>

#include "process/DateTexts.h"
#include "programs/Schedule.h"

namespace zn::test {

namespace {

// Sets TZ for one test and puts the old value back.
class Zone {
  public:
    explicit Zone(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (old) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~Zone() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    Zone(const Zone&) = delete;
    Zone& operator=(const Zone&) = delete;

  private:
    bool had_ = false;
    std::string old_;
};

Program Daily(int minute) {
    Program p;
    p.id = "p1";
    p.name = "Lawn";
    p.steps = {{"01", 600}};
    p.starts = {{ProgramStart::Kind::At, minute, 0}};
    return p;
}

std::int64_t Local(int y, int mo, int d, int h, int mi) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi)).toMSecsSinceEpoch();
}

}  // namespace

TEST(Schedule, DayRulesAndMonths) {
    Program p = Daily(6 * 60);
    struct Case {
        ProgramDays days;
        std::vector<int> months;
        QDate date;
        bool due;
    };
    const QDate mon(2027, 1, 4), tue(2027, 1, 5), sun(2027, 1, 10);
    ProgramDays weekdays{ProgramDays::Kind::Weekdays, {1, 3, 5}, 1, {}};
    ProgramDays odd{ProgramDays::Kind::Odd, {}, 1, {}};
    ProgramDays even{ProgramDays::Kind::Even, {}, 1, {}};
    ProgramDays every3{ProgramDays::Kind::Every, {}, 3, QDate(2027, 1, 10)};
    const Case cases[] = {
        {weekdays, {}, mon, true},
        {weekdays, {}, tue, false},
        {weekdays, {}, sun, false},
        {odd, {}, QDate(2027, 1, 31), true},
        {odd, {}, QDate(2027, 2, 1), true},  // the 31st and the 1st: two odd days in a row
        {even, {}, QDate(2027, 1, 31), false},
        {even, {}, QDate(2027, 2, 2), true},
        {every3, {}, QDate(2027, 1, 10), true},
        {every3, {}, QDate(2027, 1, 13), true},
        {every3, {}, QDate(2027, 1, 12), false},
        {every3, {}, QDate(2027, 1, 7), false},   // before its first day
        {every3, {}, QDate(2028, 1, 10), false},  // 365 days later: not a multiple of 3
        {odd, {4, 5, 6}, QDate(2027, 5, 1), true},
        {odd, {4, 5, 6}, QDate(2027, 7, 1), false},
    };
    for (const Case& c : cases) {
        p.days = c.days;
        p.months = c.months;
        EXPECT_EQ(DueOn(p, c.date), c.due) << c.date.toString(Qt::ISODate).toStdString();
    }
}

TEST(Schedule, NextStartsWithFixedAndSunRelativeTimes) {
    const Zone zone("Europe/Berlin");
    Program p = Daily(6 * 60 + 30);
    p.starts.push_back({ProgramStart::Kind::Sunset, 0, -30});
    p.starts.push_back({ProgramStart::Kind::Sunrise, 0, -600});  // before midnight: kept on the day's start
    const SunTimes sun{7 * 60 + 45, 16 * 60 + 30};
    const std::int64_t now = Local(2026, 12, 13, 7, 0);
    EXPECT_EQ(NextStart(p, now, sun), Local(2026, 12, 13, 16, 0));
    EXPECT_EQ(NextStart(p, Local(2026, 12, 13, 16, 0), sun), Local(2026, 12, 14, 0, 0));
    EXPECT_EQ(NextStart(p, Local(2026, 12, 14, 0, 0), sun), Local(2026, 12, 14, 6, 30));
    // Without sun times only the fixed start is left.
    EXPECT_EQ(NextStart(p, now, {}), Local(2026, 12, 14, 6, 30));
    // Nothing starts a disabled program, one without starts or steps, or one whose days never come.
    Program off = p;
    off.enabled = false;
    EXPECT_FALSE(NextStart(off, now, sun));
    Program none = p;
    none.starts.clear();
    EXPECT_FALSE(NextStart(none, now, sun));
    Program never = p;
    never.days = {ProgramDays::Kind::Weekdays, {}, 1, {}};
    EXPECT_FALSE(NextStart(never, now, sun));
    // Two starts at the same moment are one.
    Program twice = Daily(6 * 60);
    twice.starts.push_back({ProgramStart::Kind::At, 6 * 60, 0});
    EXPECT_EQ(StartsOn(twice, QDate(2026, 12, 14), sun).size(), 1U);
}

// The skipped hour's start falls once, at the change; the repeated hour's start falls once.
TEST(Schedule, SummerTimeChangesInEuropeAndNorthAmerica) {
    struct Case {
        const char* tz;
        QDate day;
        int minute;
        const char* expectedUtc;  // the one start of that day
    };
    const Case cases[] = {
        // Europe/Berlin: 2027-03-28 02:00 CET -> 03:00 CEST; 2027-10-31 03:00 CEST -> 02:00 CET.
        {"Europe/Berlin", QDate(2027, 3, 28), 2 * 60 + 30, "2027-03-28T01:00:00Z"},  // at the change
        {"Europe/Berlin", QDate(2027, 3, 28), 3 * 60 + 30, "2027-03-28T01:30:00Z"},
        {"Europe/Berlin", QDate(2027, 10, 31), 2 * 60 + 30, nullptr},  // the repeated hour: once
        // America/New_York: 2027-03-14 02:00 EST -> 03:00 EDT; 2027-11-07 02:00 EDT -> 01:00 EST.
        {"America/New_York", QDate(2027, 3, 14), 2 * 60 + 15, "2027-03-14T07:00:00Z"},
        {"America/New_York", QDate(2027, 11, 7), 1 * 60 + 30, nullptr},
    };
    for (const Case& c : cases) {
        const Zone zone(c.tz);
        SCOPED_TRACE(std::string(c.tz) + " " + c.day.toString(Qt::ISODate).toStdString());
        Program p = Daily(c.minute);
        const std::vector<std::int64_t> starts = StartsOn(p, c.day, {});
        ASSERT_EQ(starts.size(), 1U);
        if (c.expectedUtc) {
            EXPECT_EQ(starts[0], QDateTime::fromString(c.expectedUtc, Qt::ISODate).toMSecsSinceEpoch());
        } else {
            // One of the two moments with that local time, and the next start is the next day's.
            EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(starts[0]).time(), QTime(c.minute / 60, c.minute % 60));
            const auto next = NextStart(p, starts[0], {});
            ASSERT_TRUE(next);
            EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(*next).date(), c.day.addDays(1));
        }
        // A start each day around the change, never two on one day.
        std::int64_t t = Local(c.day.year(), c.day.month(), c.day.day(), 0, 0) - 3 * 86'400'000;
        std::set<QDate> days;
        for (int i = 0; i < 6; ++i) {
            const auto next = NextStart(p, t, {});
            ASSERT_TRUE(next);
            EXPECT_TRUE(days.insert(QDateTime::fromMSecsSinceEpoch(*next).date()).second);
            t = *next;
        }
    }
}

}  // namespace zn::test
