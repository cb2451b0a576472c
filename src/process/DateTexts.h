// DateTexts: the gateway's date texts and date serials on Qt's clock, on the one calendar of base/Dates.h.
// "General date" is M/d/yyyy h:mm:ss AM (the date alone at midnight), "medium date" dd-MMM-yy; local time.
#pragma once

#include <QDateTime>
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

}  // namespace zn
