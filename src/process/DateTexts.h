// DateTexts: the gateway's date texts and date serials on Qt's clock, on the one calendar of base/Dates.h.
// "General date" is M/d/yyyy h:mm:ss AM (the date alone at midnight), "medium date" dd-MMM-yy; local time.
#pragma once

#include <QDateTime>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zn {

std::string FormatGeneralDate(const QDateTime& t);
// The time of day as h:mm:ss AM ("2:05:09 PM").
std::string FormatClockTime(const QTime& t);
// Reads what FormatGeneralDate writes (and a date without a time); nullopt for anything else.
std::optional<QDateTime> ParseGeneralDate(std::string_view text);
std::string FormatMediumDate(const QDate& d);
// yyyy-mm-dd hh:mm:ss
std::string FormatStamp(const QDateTime& t);
// Seconds since midnight with the milliseconds, as VB's Timer gives it.
double SecondsSinceMidnight(const QTime& t);
// Local time as a date serial (days since 30 December 1899, the time as the fraction) and back; a serial that
// names no date (NaN, an infinity, too far out) gives an invalid date and time.
double ToDateSerial(const QDateTime& t);
QDateTime FromDateSerial(double serial);

// Milliseconds since the epoch as ISO 8601 local time with its offset ("2026-12-13T06:30:00+01:00").
std::string IsoLocalTime(std::int64_t ms);
// An ISO 8601 time ("2026-12-13T06:30:00+01:00", "...Z", or without an offset: local) or a date
// ("2026-12-13": local midnight, or the next midnight when endOfDay) as milliseconds since the epoch;
// nullopt for anything else. A blank where the offset's "+" stood (a query string's "+") counts as "+".
std::optional<std::int64_t> ParseIsoTime(std::string_view text, bool endOfDay = false);

}  // namespace zn
