/*
 * Converts between calendar dates and serial days counted from 30 December 1899, and formats en-US
 * date and time texts. The conversions use the 400-year-era civil-date arithmetic around the 1970
 * epoch, shifted by the 25569 days between the two epochs. Floor division keeps the era split
 * right for years and days before the epoch.
 */
#include "base/Dates.h"

namespace zn {

namespace {
constexpr std::int64_t kUnixOffset = 25569;  // days from 30 December 1899 to 1 January 1970

std::string Two(int v) {
    return (v < 10 ? "0" : "") + std::to_string(v);
}
}  // namespace

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    // C++ division truncates toward zero, so the quotient is lowered by one when there is a
    // remainder and the signs differ. FloorDiv(-7, 2) gives -3 less 1, which is -4. FloorMod(-7,
    // 2) then gives 1.
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

std::int64_t FloorMod(std::int64_t a, std::int64_t b) {
    return a - FloorDiv(a, b) * b;
}

// Civil-from-days arithmetic on 400-year eras.
std::int64_t SerialDay(std::int64_t y, std::int64_t m, std::int64_t d) {
    // Years are counted from March, so the leap day falls at a year's end, and January and
    // February belong to the year before.
    y -= m <= 2;
    std::int64_t era = FloorDiv(y, 400);
    std::int64_t yoe = y - era * 400;
    // This is the day of the year counted from 1 March: 1 March gives 0, and 1 January (m=1) gives
    // (153*10+2)/5 = 306.
    std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day of 1970-01-01 counted from 0000-03-01, so 1 January 1970 yields
    // kUnixOffset, 25569, and 30 December 1899 yields 0.
    return era * 146097 + doe - 719468 + kUnixOffset;
}

void CivilDay(std::int64_t serial, int& year, int& month, int& day) {
    std::int64_t z = serial - kUnixOffset + 719468;
    std::int64_t era = FloorDiv(z, 146097);
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    // mp 0 to 9 are March to December, and 10 and 11 are January and February, which add one to
    // the year.
    std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(yoe + era * 400 + (m <= 2));
    month = static_cast<int>(m);
    day = static_cast<int>(d);
}

bool IsLeapYear(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(std::int64_t y, int m) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12 because it indexes the table.
    return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

std::string ShortDateText(const DateParts& p) {
    return std::to_string(p.month) + "/" + std::to_string(p.day) + "/" + std::to_string(p.year);
}

std::string LongTimeText(const DateParts& p) {
    // Hour 0 shows as 12 AM, hour 12 as 12 PM and hour 13 as 1 PM.
    const int h12 = p.hour % 12 == 0 ? 12 : p.hour % 12;
    return std::to_string(h12) + ":" + Two(p.minute) + ":" + Two(p.second) + (p.hour < 12 ? " AM" : " PM");
}

std::string GeneralDateText(const DateParts& p) {
    // Default DateParts, with all time parts zero, give "12/30/1899" only.
    if (p.hour == 0 && p.minute == 0 && p.second == 0) return ShortDateText(p);
    return ShortDateText(p) + " " + LongTimeText(p);
}

}  // namespace zn
