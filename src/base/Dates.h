// Dates: the one calendar of the gateway and its scripts. A date is a serial day counted from 30 December
// 1899 (VB's Date; day 0), on the proleptic Gregorian calendar, with the time of day as parts or a
// fraction. The general date text is en-US: "M/d/yyyy h:mm:ss AM", the date alone at midnight.
// The Qt side (QDateTime texts of the logs and pages, date serials of Qt times) is process/DateTexts.h; the
// engine's Date functions (DateAdd, DatePart, parsing) build on this in vbs/VbsLibDate.cpp.
#pragma once

#include <cstdint>
#include <string>

namespace zn {

struct DateParts {
    int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
};

// Division and remainder rounded toward minus infinity (days and seconds before 1899 count backward).
std::int64_t FloorDiv(std::int64_t a, std::int64_t b);
std::int64_t FloorMod(std::int64_t a, std::int64_t b);

// The serial day of a calendar date, and back; valid far beyond the years 100 to 9999.
std::int64_t SerialDay(std::int64_t year, std::int64_t month, std::int64_t day);
void CivilDay(std::int64_t serial, int& year, int& month, int& day);
bool IsLeapYear(std::int64_t year);
int DaysInMonth(std::int64_t year, int month);

// "M/d/yyyy"; "h:mm:ss AM"; both, or the date alone at midnight.
std::string ShortDateText(const DateParts& p);
std::string LongTimeText(const DateParts& p);
std::string GeneralDateText(const DateParts& p);

}  // namespace zn
