/*
 * Converts between Qt date-times and the gateway's texts and numbers: general and medium dates,
 * clock times, time stamps, date serials and ISO 8601 local times. The general-date and clock-time
 * texts and the serial's day count come from base helpers fed with DateParts. Parsing walks the
 * text with the two small cursor readers below, which share one advancing position. The ISO
 * functions work on milliseconds since the epoch: the writer uses the C library's local time and
 * the reader uses Qt's parser.
 */
#include "process/DateTexts.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "base/Dates.h"
#include "base/Text.h"
#include "base/WholeNumber.h"

namespace zn {

namespace {
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads an unsigned number of at most maxDigits digits at s[pos]; advances pos.
bool ReadNumber(std::string_view s, std::size_t& pos, int maxDigits, int& out) {
    // Stops at the first non-digit or after maxDigits digits, so "123" read with two digits yields
    // 12 and leaves pos on the "3"; with no digit at all it fails and leaves pos unchanged.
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
DateParts PartsOf(const QDateTime& t) {
    const QDate d = t.date();
    const QTime tm = t.time();
    return DateParts{d.year(), d.month(), d.day(), tm.hour(), tm.minute(), tm.second()};
}
}  // namespace

std::string FormatGeneralDate(const QDateTime& t) {
    return GeneralDateText(PartsOf(t));
}

std::string FormatClockTime(const QTime& t) {
    // The date given is the serial count's day zero, paired with the clock's hour, minute and
    // second.
    return LongTimeText(DateParts{1899, 12, 30, t.hour(), t.minute(), t.second()});
}

double ToDateSerial(const QDateTime& t) {
    // An invalid date-time gives serial 0.
    if (!t.isValid()) return 0;
    const QDate d = t.date();
    const auto days = static_cast<double>(SerialDay(d.year(), d.month(), d.day()));
    // Whole days come from SerialDay, and the time adds its share of a day's 86400000 ms, so 18:00
    // adds 0.75. For days below zero the fraction is subtracted instead: day -1 at 06:00 gives
    // -1.25.
    const double fraction = t.time().msecsSinceStartOfDay() / 86400000.0;
    // Before 1900 the fraction still counts forward from midnight.
    return days >= 0 ? days + fraction : days - fraction;
}

QDateTime FromDateSerial(double serial) {
    // The day is the serial truncated toward zero, and the time is the absolute fraction rounded
    // to whole milliseconds, which undoes ToDateSerial: -1.25 gives day -1 and 21600000 ms, that
    // is 06:00. A conversion with no result, or a day outside plus or minus 1,000,000,000, gives
    // an invalid QDateTime.
    const auto day = WholeNumber<std::int64_t>(serial, Rounding::TowardZero);
    const auto ms =
        WholeNumber<int>(std::fabs(serial - std::trunc(serial)) * 86400000.0, Rounding::HalfAwayFromZero);
    if (!day || !ms || *day < -1'000'000'000 || *day > 1'000'000'000) return QDateTime();
    int year = 0, month = 0, dayOfMonth = 0;
    CivilDay(*day, year, month, dayOfMonth);
    return QDateTime(QDate(year, month, dayOfMonth), QTime(0, 0).addMSecs(*ms));
}

std::optional<QDateTime> ParseGeneralDate(std::string_view raw) {
    const std::string text = Trim(raw);
    std::string_view s = text;
    std::size_t pos = 0;
    int month = 0, day = 0, year = 0;
    // Month and day take one or two digits and the year up to four, each separated by "/". A text
    // that ends after the year is midnight of that date.
    if (!ReadNumber(s, pos, 2, month) || !Expect(s, pos, '/') || !ReadNumber(s, pos, 2, day) ||
        !Expect(s, pos, '/') || !ReadNumber(s, pos, 4, year))
        return std::nullopt;
    const QDate date(year, month, day);
    // QDate rejects impossible dates such as month 13, or day 31 of a 30-day month.
    if (!date.isValid()) return std::nullopt;
    if (pos == s.size()) return QDateTime(date, QTime(0, 0, 0));
    int hour = 0, minute = 0, second = 0;
    // The time must be exactly one blank, then h:mm:ss with one or two digits per field, then one
    // blank before the marker.
    if (!Expect(s, pos, ' ') || !ReadNumber(s, pos, 2, hour) || !Expect(s, pos, ':') ||
        !ReadNumber(s, pos, 2, minute) || !Expect(s, pos, ':') || !ReadNumber(s, pos, 2, second) ||
        !Expect(s, pos, ' '))
        return std::nullopt;
    const std::string_view ampm = s.substr(pos);
    // The hour is on a 12-hour clock: 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13.
    // Anything after the blank other than the AM or PM marker fails.
    if (hour < 1 || hour > 12) return std::nullopt;
    if (IEquals(ampm, "AM")) {
        if (hour == 12) hour = 0;
    } else if (IEquals(ampm, "PM")) {
        if (hour != 12) hour += 12;
    } else {
        return std::nullopt;
    }
    const QTime time(hour, minute, second);
    // Rejects minutes or seconds above 59.
    if (!time.isValid()) return std::nullopt;
    return QDateTime(date, time);
}

std::string FormatMediumDate(const QDate& d) {
    char buf[32];
    // The day is padded to two digits, the month's abbreviation comes from kMonths at month-1, and
    // the year is taken modulo 100, so day 7 of month 3 in year 2005 gives "07-Mar-05".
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

std::string IsoLocalTime(std::int64_t ms) {
    // The C library's local time: a history answer writes two of these per run, and Qt's time-zone
    // conversion costs ten times as much.
    const std::time_t seconds = static_cast<std::time_t>(FloorDiv(ms, std::int64_t{1000}));
    std::tm t{};
    // A failed conversion gives an empty text.
    if (!localtime_r(&seconds, &t)) return {};
    const long offset = t.tm_gmtoff;
    // tm_gmtoff is seconds east of UTC. Its magnitude becomes hours and minutes, with the sign
    // printed separately, so 3600 prints "+01:00" and -16200 prints "-04:30".
    const int minutes = static_cast<int>(((offset < 0 ? -offset : offset) / 60) % (24 * 60));
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, offset < 0 ? '-' : '+',
                  minutes / 60, minutes % 60);
    return text;
}

std::optional<std::int64_t> ParseIsoTime(std::string_view text, bool endOfDay) {
    if (text.size() < 10 || text.size() > 40) return std::nullopt;
    std::string t(text);
    // A query string decodes "+" as a blank, so blanks are turned back into "+" before parsing.
    for (char& c : t)
        if (c == ' ') c = '+';
    const QString q = QString::fromLatin1(t.data(), static_cast<qsizetype>(t.size()));
    if (t.size() == 10) {
        const QDate d = QDate::fromString(q, Qt::ISODate);
        if (!d.isValid()) return std::nullopt;
        // A bare date counts from local midnight. With endOfDay it counts from the next day's
        // midnight, so the whole named day falls before it.
        return QDateTime(endOfDay ? d.addDays(1) : d, QTime(0, 0)).toMSecsSinceEpoch();
    }
    // Texts longer than a bare date need the "T" between date and time at index 10.
    if (t[10] != 'T') return std::nullopt;
    const QDateTime when = QDateTime::fromString(q, Qt::ISODateWithMs);
    if (!when.isValid()) return std::nullopt;
    return when.toMSecsSinceEpoch();
}

}  // namespace zn
