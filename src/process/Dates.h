// Dates: the one place that formats and parses the gateway's date texts.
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

}  // namespace zn
