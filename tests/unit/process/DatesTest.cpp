#include <gtest/gtest.h>

#include "process/Dates.h"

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

}  // namespace zn
