/*
 * Formats and parses the gateway's general and medium date texts, clock times and time stamps on
 * local Qt dates. The general date is built with the clock-time text. ParseGeneralDate reads back
 * what it writes, using the two cursor readers below, which share one advancing position.
 */
#include "process/Dates.h"

#include <array>
#include <cstdio>

#include "base/Text.h"

namespace zn {

namespace {
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads an unsigned number of at most maxDigits digits at s[pos]; advances pos.
bool ReadNumber(std::string_view s, std::size_t& pos, int maxDigits, int& out) {
    int n = 0, digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && digits < maxDigits) {
        n = n * 10 + (s[pos] - '0');
        ++pos;
        ++digits;
    }
    out = n;
    return digits > 0;
}

bool Expect(std::string_view s, std::size_t& pos, char c) {
    if (pos < s.size() && s[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}
}  // namespace

std::string FormatGeneralDate(const QDateTime& t) {
    const QDate d = t.date();
    const QTime tm = t.time();
    char buf[64];
    // No zero padding is used: month 3, day 7 print as "3/7/...". A time of exactly 00:00:00
    // leaves the date alone, even when milliseconds are set.
    std::snprintf(buf, sizeof buf, "%d/%d/%d", d.month(), d.day(), d.year());
    if (tm.hour() == 0 && tm.minute() == 0 && tm.second() == 0) return buf;
    return std::string(buf) + " " + FormatClockTime(tm);
}

std::string FormatClockTime(const QTime& t) {
    // Maps the 24-hour clock to 12 hours: hour 0 shows as 12 AM, 12 as 12 PM and 13 as 1 PM.
    // Minutes and seconds are always two digits.
    int h12 = t.hour() % 12;
    if (h12 == 0) h12 = 12;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d:%02d:%02d %s", h12, t.minute(), t.second(),
                  t.hour() < 12 ? "AM" : "PM");
    return buf;
}

std::optional<QDateTime> ParseGeneralDate(std::string_view raw) {
    const std::string text = Trim(raw);
    std::string_view s = text;
    std::size_t pos = 0;
    int month = 0, day = 0, year = 0;
    // Accepts one or two digits for month and day and up to four for the year. A date with nothing
    // after it is midnight.
    if (!ReadNumber(s, pos, 2, month) || !Expect(s, pos, '/') || !ReadNumber(s, pos, 2, day) ||
        !Expect(s, pos, '/') || !ReadNumber(s, pos, 4, year))
        return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid()) return std::nullopt;
    if (pos == s.size()) return QDateTime(date, QTime(0, 0, 0));
    int hour = 0, minute = 0, second = 0;
    if (!Expect(s, pos, ' ') || !ReadNumber(s, pos, 2, hour) || !Expect(s, pos, ':') ||
        !ReadNumber(s, pos, 2, minute) || !Expect(s, pos, ':') || !ReadNumber(s, pos, 2, second) ||
        !Expect(s, pos, ' '))
        return std::nullopt;
    const std::string_view ampm = s.substr(pos);
    // 12 AM turns back into hour 0, and 1 to 11 PM gain 12, reversing FormatClockTime. Any marker
    // other than AM or PM fails.
    if (hour < 1 || hour > 12) return std::nullopt;
    if (IEquals(ampm, "AM")) {
        if (hour == 12) hour = 0;
    } else if (IEquals(ampm, "PM")) {
        if (hour != 12) hour += 12;
    } else {
        return std::nullopt;
    }
    const QTime time(hour, minute, second);
    if (!time.isValid()) return std::nullopt;
    return QDateTime(date, time);
}

std::string FormatMediumDate(const QDate& d) {
    char buf[32];
    // The month indexes kMonths at month-1, and the year is taken modulo 100, so year 2005 prints
    // as "05".
    std::snprintf(buf, sizeof buf, "%02d-%s-%02d", d.day(), kMonths[static_cast<std::size_t>(d.month() - 1)],
                  d.year() % 100);
    return buf;
}

std::string FormatStamp(const QDateTime& t) {
    return t.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toStdString();
}

double SecondsSinceMidnight(const QTime& t) {
    return t.msecsSinceStartOfDay() / 1000.0;
}

}  // namespace zn
