// VbsLib: the VBScript runtime library as plain functions on plain types (no Variant, no Qt).
// Text is single-byte Windows-1252; a Date is a double of days since 30 December 1899. nullopt means the
// caller raises the error named in the comment ("Invalid procedure call" 5 unless another is named).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Dates.h"

namespace zn::vbs::lib {

// Longest string a function will build; longer results give nullopt (the caller raises "Out of memory" 7).
inline constexpr std::int64_t kMaxStringLength = 64 * 1024 * 1024;

// ---- Numbers and text (VbsLibFormat.cpp) -------------------------------------------------------------

// CStr of a Double: up to 15 significant digits, exponent form "1E+20" / "1E-05" as %G would choose it.
std::string FormatDouble(double v);
// CStr of a Single: up to 7 significant digits.
std::string FormatSingle(float v);
// CStr of a Currency held as a count of 1/10000 units: fixed point, trailing decimal zeros dropped.
std::string FormatCurrencyValue(std::int64_t scaled);
// CCur: v rounded half to even at the fourth decimal, as a count of 1/10000 units; nullopt: Overflow (6).
std::optional<std::int64_t> CurrencyFromDouble(double v);
// A string coerced to a number (arithmetic, CDbl, IsNumeric): blanks, sign before or after, parentheses
// for negative, "$", "," grouping, decimals, exponent (E or D), "&H"/"&O"; nullopt (Type mismatch) else.
// "&H"/"&O" values of up to 16 bits are an Integer and of up to 32 bits a Long, so "&HFFFF" is -1.
std::optional<double> ParseNumber(std::string_view text);
// IsNumeric of a string.
inline bool IsNumericText(std::string_view text) {
    return ParseNumber(text).has_value();
}
// Round(v, decimals): half to even on the 15-digit decimal form of v, so Round(2.675, 2) is 2.68;
// nullopt for decimals < 0 or a non-finite v.
std::optional<double> Round(double v, int decimals = 0);
// Int: the largest whole number not above v.
double Int(double v);
// Fix: v with its fraction dropped.
double Fix(double v);
// Sgn: -1, 0 or 1.
int Sgn(double v);
// Hex of a whole value as a bits-wide (8, 16 or 32) two's complement number, so Hex(-1) is "FFFF" for 16
// bits; nullopt (Overflow 6) when v is outside [-2^(bits-1), 2^bits - 1].
std::optional<std::string> Hex(std::int64_t v, int bits = 32);
// Oct, with the same rules as Hex.
std::optional<std::string> Oct(std::int64_t v, int bits = 32);
// Tristate arguments of the Format functions.
inline constexpr int kTristateTrue = -1, kTristateFalse = 0, kTristateDefault = -2;
// FormatNumber with en-US defaults (2 decimals for -1, leading 0, "-" sign, "," grouping); the last digit is
// rounded half away from zero on the 15-digit decimal form. nullopt when digits is outside -1..255.
std::optional<std::string> FormatNumber(double v, int digits = -1, int leadingDigit = kTristateDefault,
                                        int parensForNegative = kTristateDefault,
                                        int groupDigits = kTristateDefault);
// FormatPercent: FormatNumber of v * 100 followed by "%".
std::optional<std::string> FormatPercent(double v, int digits = -1, int leadingDigit = kTristateDefault,
                                         int parensForNegative = kTristateDefault,
                                         int groupDigits = kTristateDefault);
// FormatCurrency: "$1,234.50", negatives in parentheses by default as en-US shows them.
std::optional<std::string> FormatCurrency(double v, int digits = -1, int leadingDigit = kTristateDefault,
                                          int parensForNegative = kTristateDefault,
                                          int groupDigits = kTristateDefault);

// ---- Strings (VbsLibText.cpp) ------------------------------------------------------------------------

// Compare modes: vbBinaryCompare 0, vbTextCompare 1 (ASCII case folding).
inline constexpr int kBinaryCompare = 0, kTextCompare = 1;

// InStr: 1-based position of find in s at or after start, 0 if absent; nullopt for start < 1.
std::optional<std::int64_t> InStr(std::int64_t start, std::string_view s, std::string_view find,
                                  int compare = kBinaryCompare);
// InStrRev: last position of find ending at or before start (-1: the end); nullopt for start 0 or < -1.
std::optional<std::int64_t> InStrRev(std::string_view s, std::string_view find, std::int64_t start = -1,
                                     int compare = kBinaryCompare);
// Replace: the text from start on with up to count (-1: all) replacements; nullopt for start < 1, count < -1
// or a result longer than kMaxStringLength.
std::optional<std::string> Replace(std::string_view s, std::string_view find, std::string_view with,
                                   std::int64_t start = 1, std::int64_t count = -1,
                                   int compare = kBinaryCompare);
// StrComp: -1, 0 or 1 (bytes compared unsigned, or ASCII-folded for text compare).
int StrComp(std::string_view a, std::string_view b, int compare = kBinaryCompare);
// Split: up to limit (-1: all) parts, the last holding the rest; "" gives no parts; nullopt for limit < -1.
std::optional<std::vector<std::string>> Split(std::string_view s, std::string_view delimiter = " ",
                                              std::int64_t limit = -1, int compare = kBinaryCompare);
// Join with a delimiter (the caller checks the length against kMaxStringLength if it must).
std::string Join(const std::vector<std::string>& parts, std::string_view delimiter = " ");
// Filter: the items that contain (include) or lack (!include) match.
std::vector<std::string> Filter(const std::vector<std::string>& items, std::string_view match,
                                bool include = true, int compare = kBinaryCompare);
// StrReverse.
std::string StrReverse(std::string_view s);
// LTrim, RTrim, Trim: spaces only, as VB trims.
std::string LTrim(std::string_view s);
std::string RTrim(std::string_view s);
std::string Trim(std::string_view s);
// Left, Right, Mid (start 1-based, no length: the rest); nullopt for a negative length or start < 1.
std::optional<std::string> Left(std::string_view s, std::int64_t length);
std::optional<std::string> Right(std::string_view s, std::int64_t length);
std::optional<std::string> Mid(std::string_view s, std::int64_t start,
                               std::optional<std::int64_t> length = std::nullopt);
// Space(n); nullopt for n < 0 or n above kMaxStringLength.
std::optional<std::string> Space(std::int64_t n);
// String(n, code): code taken Mod 256 as VB does; nullopt for n < 0, n too long or code < 0.
std::optional<std::string> StringOf(std::int64_t n, std::int64_t code);
// Escape: %XX for bytes outside A-Z a-z 0-9 @*_+-./, %uXXXX for Windows-1252 characters above U+00FF.
std::string Escape(std::string_view s);
// Unescape: decodes %XX and %uXXXX, leaving malformed sequences alone; unmappable characters become "?".
std::string Unescape(std::string_view s);
// Asc: the byte value of the first character; nullopt for "".
std::optional<int> Asc(std::string_view s);
// Chr: the character of a code 0..255; nullopt otherwise.
std::optional<std::string> Chr(std::int64_t code);
// LCase, UCase: ASCII and the Windows-1252 letters (À..Þ, Š, Œ, Ž, Ÿ), as VB's Unicode case mapping does.
std::string LCase(std::string_view s);
std::string UCase(std::string_view s);
// Windows-1252 byte to Unicode code point, and back (nullopt when the code point has no byte).
char32_t CodePointOf(unsigned char byte);
std::optional<unsigned char> ByteOf(char32_t codePoint);

// ---- Regular expressions for VBScript.RegExp (VbsLibText.cpp) -----------------------------------------

struct RegexOptions {
    bool ignoreCase = false;
    bool global = false;
    bool multiline = false;
};
struct RegexMatch {
    std::int64_t firstIndex = 0;  // 0-based
    std::string value;
    std::vector<std::optional<std::string>> subMatches;  // nullopt: the group took no part (Empty)
    std::int64_t length() const { return static_cast<std::int64_t>(value.size()); }
};
// Outcome of a regex operation: ok false with a message for a bad pattern or input beyond what the engine
// can search safely (the caller raises a run-time error instead of crashing).
struct RegexStatus {
    bool ok = true;
    std::string message;
};
// Patterns are VBScript's ECMAScript dialect: a brace or ']' that starts nothing is literal, a quantifier on
// a quantifier ("a?+") is a syntax error. Patterns that backtrack exponentially still take exponential time.
// Test: whether pattern matches somewhere in s.
RegexStatus RegexTest(std::string_view pattern, const RegexOptions& options, std::string_view s,
                      bool& result);
// Execute: the first match, or all when options.global.
RegexStatus RegexExecute(std::string_view pattern, const RegexOptions& options, std::string_view s,
                         std::vector<RegexMatch>& matches);
// Replace: the first match or all (global), with $1..$99, $&, $`, $' and $$ in the replacement.
RegexStatus RegexReplace(std::string_view pattern, const RegexOptions& options, std::string_view s,
                         std::string_view replacement, std::string& result);
// A search that would backtrack without end stops after a bounded number of steps with ok = false.

// ---- Dates (VbsLibDate.cpp) --------------------------------------------------------------------------

// Serial days of 1 January 100 and 31 December 9999: the whole part of a valid date lies between them.
inline constexpr double kMinDate = -657434.0, kMaxDate = 2958465.0;
// firstdayofweek: 0 system (Sunday here), 1 Sunday .. 7 Saturday.
inline constexpr int kUseSystemDayOfWeek = 0, kSunday = 1, kMonday = 2, kSaturday = 7;
// firstweekofyear: 0 system (Jan 1 here), 1 the week of Jan 1, 2 the first with four days, 3 the first full.
inline constexpr int kUseSystem = 0, kFirstJan1 = 1, kFirstFourDays = 2, kFirstFullWeek = 3;

// Splits a date (rounded to the second) into its parts; nullopt when its whole part is outside
// kMinDate..kMaxDate, or for NaN.
std::optional<DateParts> SplitDate(double date);
// Builds a date from parts that are already in range; nullopt for an invalid calendar date.
std::optional<double> MakeDate(const DateParts& parts);
// The local date and time of a system time as a date serial (Now, a file's DateLastModified).
std::optional<double> LocalDate(std::time_t t);
// DateSerial: month and day carry over (month 13, day 0, negatives); years 0..99 are 2000..2029/1930..1999.
std::optional<double> DateSerial(std::int64_t year, std::int64_t month, std::int64_t day);
// TimeSerial: hours, minutes and seconds carry over; a negative total counts back from 12/30/1899.
std::optional<double> TimeSerial(std::int64_t hour, std::int64_t minute, std::int64_t second);
// DateAdd("yyyy" q m y d w ww h n s, number rounded half to even, date); months clamp to the month's end.
std::optional<double> DateAdd(std::string_view interval, double number, double date);
// DateDiff: boundaries of the interval crossed from d1 to d2 ("w": whole 7-day spans).
std::optional<std::int64_t> DateDiff(std::string_view interval, double d1, double d2,
                                     int firstDayOfWeek = kSunday, int firstWeekOfYear = kFirstJan1);
// DatePart: the part of date named by interval. For "ww", days before week 1 belong to the previous year's
// last week, and under kFirstFourDays the last days of December may be week 1 (the ISO rule).
std::optional<std::int64_t> DatePart(std::string_view interval, double date, int firstDayOfWeek = kSunday,
                                     int firstWeekOfYear = kFirstJan1);
// Weekday: 1..7 counted from firstDayOfWeek.
std::optional<int> Weekday(double date, int firstDayOfWeek = kSunday);
// MonthName(1..12) in English.
std::optional<std::string> MonthName(std::int64_t month, bool abbreviate = false);
// WeekdayName(1..7 counted from firstDayOfWeek) in English.
std::optional<std::string> WeekdayName(std::int64_t weekday, bool abbreviate = false,
                                       int firstDayOfWeek = kSunday);
// Year, Month, Day, Hour, Minute, Second of a date.
std::optional<int> Year(double date);
std::optional<int> Month(double date);
std::optional<int> Day(double date);
std::optional<int> Hour(double date);
std::optional<int> Minute(double date);
std::optional<int> Second(double date);
// The date part (DateValue of a Date) and the time part (TimeValue) of a date.
double DatePartOnly(double date);
double TimePartOnly(double date);

// CStr of a Date in en-US: "M/d/yyyy h:mm:ss AM", the date alone at midnight, the time alone on 12/30/1899.
std::optional<std::string> FormatDate(double date);
// FormatDateTime: 0 general, 1 long date, 2 short date, 3 long time, 4 short time "HH:mm".
std::optional<std::string> FormatDateTime(double date, int namedFormat = 0);
// CDate / IsDate of text in en-US: "12/5/2026", "2026-12-05", "December 5, 2026", "5 Dec 2026", "10:30",
// "10:30:15 PM" and a date with a time; a missing year is currentYear. nullopt: not a date (Type mismatch).
// The text between the #s of a date literal reads the same way.
std::optional<double> ParseDate(std::string_view text, int currentYear);
// DateValue / TimeValue of text: the date or time part of what ParseDate reads.
std::optional<double> DateValue(std::string_view text, int currentYear);
std::optional<double> TimeValue(std::string_view text, int currentYear);

}  // namespace zn::vbs::lib
