// Builtins: VBScript's built-in functions over Values; the text, number and date work is done by the
// runtime library (VbsLib.h), these bind it to Variant arguments and results.
#include "vbs/Builtins.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <unordered_map>

#include "base/Text.h"
#include "base/WholeNumber.h"
#include "vbs/ErrObject.h"
#include "vbs/Error.h"
#include "vbs/HostObject.h"
#include "vbs/Interp.h"
#include "vbs/Nodes.h"
#include "vbs/Objects.h"
#include "vbs/Operators.h"
#include "vbs/VbsLib.h"

namespace zn::vbs {

// Returns argument i by value. An absent or Missing argument gives Empty. An object is replaced by
// what Deref gives, so callers see its default value rather than the object.
Value Arg(const Args& a, size_t i) {
    if (i >= a.size() || a[i].isMissing()) return Value();
    const Value& v = a[i];
    if (v.type == VType::Object) return Deref(v);
    return v;
}

// Returns dflt only when Args::has reports no argument i. A String is copied as it stands; any
// other value is converted with ToStr, with objects dereferenced first.
std::string ArgStr(const Args& a, size_t i, const char* dflt) {
    if (!a.has(i)) return dflt;
    const Value& v = a[i];
    if (v.type == VType::String) return v.s;
    return ToStr(v.type == VType::Object ? Deref(v) : v);
}

// Avoids a copy for the common case: a String argument is viewed in place in the argument list.
// Anything else, including an absent argument, is converted by ArgStr into holder and viewed
// there. The caller must keep holder alive as long as it uses the view, which is why callers
// declare h1, h2 beside the call.
std::string_view ArgView(const Args& a, size_t i, std::string& holder, const char* dflt) {
    if (i < a.size() && a[i].type == VType::String) return a[i].s;
    holder = ArgStr(a, i, dflt);
    return holder;
}

// Integer and Long already hold a whole number in v.i and skip ToLong; other subtypes, and objects
// after Deref, go through ToLong with its conversion errors.
int64_t ArgLong(const Args& a, size_t i, int64_t dflt) {
    if (!a.has(i)) return dflt;
    const Value& v = a[i];
    if (v.type == VType::Integer || v.type == VType::Long) return v.i;
    return ToLong(v.type == VType::Object ? Deref(v) : v);
}

bool ArgBool(const Args& a, size_t i, bool dflt) {
    if (!a.has(i)) return dflt;
    return ToBool(Arg(a, i));
}

// Builds a one-dimensional array with upper bound items.size() - 1; an empty vector gives bound
// -1, an array with no elements.
Value MakeList(std::vector<Value> items) {
    auto arr = std::make_shared<Array>();
    arr->ubound.push_back(static_cast<int32_t>(items.size()) - 1);
    arr->data = std::move(items);
    return Value::Arr(arr);
}

namespace {

// Unwraps a runtime-library result: nullopt becomes a script error with the given number
// (InvalidCall unless the caller picks another, e.g. Overflow or TypeMismatch).
template <typename T>
T Need(std::optional<T>&& v, int number = err::InvalidCall) {
    if (!v) Throw(number);
    return std::move(*v);
}

// The local calendar year (tm_year counts from 1900). DateValue, TimeValue and IsDate pass it to
// the date parser.
int CurrentYear() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return t.tm_year + 1900;
}

// The current moment as a date serial in local time, from lib::LocalDate; if that fails the call
// raises InvalidCall through Need.
double NowSerial() {
    return Need(lib::LocalDate(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())));
}

// Checks only the first n arguments, and only those actually passed, so a Null in a later optional
// argument is not seen here.
bool AnyNull(const Args& a, size_t n) {
    for (size_t i = 0; i < n && i < a.size(); ++i)
        if (a[i].type == VType::Null) return true;
    return false;
}

// Reads a compare-mode argument (absent means 0). Only 0, 1 and 2 are accepted; 0 stays 0 and both
// 1 and 2 become 1. For example, 2 becomes 1 and 3 raises InvalidCall.
int CompareArg(const Args& a, size_t i) {
    int64_t c = ArgLong(a, i, 0);
    if (c < 0 || c > 2) Throw(err::InvalidCall);
    return c == 0 ? 0 : 1;
}

// Filter and Join need a one-dimensional array; any other value, or an array with more dimensions,
// raises TypeMismatch. Strings are copied; other elements go through ToText, dereferenced first
// when NeedsDeref says so.
std::vector<std::string> StringsOf(const Value& v) {
    if (v.type != VType::Array || v.arr->ubound.size() != 1) Throw(err::TypeMismatch);
    std::vector<std::string> out;
    for (const Value& x : v.arr->data)
        out.push_back(x.type == VType::String ? x.s : ToText(NeedsDeref(x) ? Deref(x) : x));
    return out;
}

Value StrList(const std::vector<std::string>& items) {
    std::vector<Value> vals;
    vals.reserve(items.size());
    for (auto& s : items) vals.push_back(Value::Str(s));
    return MakeList(std::move(vals));
}

// A date argument for DateAdd, DateDiff and DatePart: Null raises InvalidNull, and anything else
// goes through ToDate.
double DateArg(const Args& a, size_t i) {
    Value v = Arg(a, i);
    if (v.type == VType::Null) Throw(err::InvalidNull);
    return ToDate(v);
}

// Every built-in has this signature. The frame gives access to the interpreter and module; most
// functions ignore it, hence UNUSED_F.
#define FN(name) Value name(Frame& f, const Args& a)
#define UNUSED_F (void)f

FN(FAbs) {
    UNUSED_F;
    Value v = Arg(a, 0);
    switch (v.type) {
        case VType::Null:
            return v;
        case VType::Empty:
            return Value::Int(0);
        case VType::Integer:
            return v.i < 0 ? Negate(v) : v;
        case VType::Long:
            return v.i < 0 ? Negate(v) : v;
        case VType::Byte:
            return v;
        case VType::Boolean:
            return Value::Int(v.b ? 1 : 0);
        case VType::Currency:
            // Currency is a scaled int64, and INT64_MIN has no positive counterpart, so it is
            // rejected before negating.
            if (v.cy == INT64_MIN) Throw(err::Overflow);
            return Value::Cur(v.cy < 0 ? -v.cy : v.cy);
        case VType::Single:
            return Value::Sng(std::fabs(v.d));
        default:
            return Value::Dbl(std::fabs(ToDouble(v)));
    }
}

// Copies every argument as passed, without dereferencing objects, into a zero-based list; Array()
// with no arguments gives the empty array with upper bound -1.
FN(FArray) {
    UNUSED_F;
    std::vector<Value> items;
    for (size_t i = 0; i < a.size(); ++i) items.push_back(a[i]);
    return MakeList(std::move(items));
}

FN(FAsc) {
    UNUSED_F;
    // The table allows exactly one argument, so a[0] exists; Null is an error here rather than a
    // Null result. When lib::Asc gives no value, Need raises InvalidCall.
    if (a[0].type == VType::Null) Throw(err::InvalidNull);
    return Value::Int(Need(lib::Asc(ArgStr(a, 0))));
}

FN(FAscW) {
    UNUSED_F;
    std::string s = ArgStr(a, 0);
    if (s.empty()) Throw(err::InvalidCall);
    // Takes only the first byte of the string and maps it through lib::CodePointOf, so text is
    // treated as one byte per character.
    return Value::Int(static_cast<int32_t>(lib::CodePointOf(static_cast<unsigned char>(s[0]))));
}

FN(FChr) {
    UNUSED_F;
    return Value::Str(Need(lib::Chr(ArgLong(a, 0))));
}

// Accepts -32768..65535; a negative code is wrapped into the unsigned range, e.g. -1 becomes
// 65535. The code point is mapped back to a single byte by lib::ByteOf; a code point with no byte
// becomes '?'.
FN(FChrW) {
    UNUSED_F;
    int64_t c = ArgLong(a, 0);
    if (c < -32768 || c > 65535) Throw(err::InvalidCall);
    if (c < 0) c += 65536;
    auto b = lib::ByteOf(static_cast<char32_t>(c));
    return Value::Str(std::string(1, b ? static_cast<char>(*b) : '?'));
}

// Shared by Atn, Cos, Sin, Tan and Exp. Null passes through unchanged. A result that is not finite
// raises Overflow, e.g. Exp(1000) gives infinity.
Value MathOf(const Args& a, double (*fn)(double)) {
    Value v = Arg(a, 0);
    if (v.isNull()) return v;
    double r = fn(ToDouble(v));
    if (!std::isfinite(r)) Throw(err::Overflow);
    return Value::Dbl(r);
}
FN(FAtn) {
    UNUSED_F;
    return MathOf(a, [](double x) { return std::atan(x); });
}
FN(FCos) {
    UNUSED_F;
    return MathOf(a, [](double x) { return std::cos(x); });
}
FN(FSin) {
    UNUSED_F;
    return MathOf(a, [](double x) { return std::sin(x); });
}
FN(FTan) {
    UNUSED_F;
    return MathOf(a, [](double x) { return std::tan(x); });
}
FN(FExp) {
    UNUSED_F;
    return MathOf(a, [](double x) { return std::exp(x); });
}
FN(FLog) {
    UNUSED_F;
    Value v = Arg(a, 0);
    if (v.isNull()) return v;
    double x = ToDouble(v);
    // Zero and negative inputs are rejected before std::log rather than producing -inf or NaN.
    if (x <= 0) Throw(err::InvalidCall);
    return Value::Dbl(std::log(x));
}
FN(FSqr) {
    UNUSED_F;
    Value v = Arg(a, 0);
    if (v.isNull()) return v;
    double x = ToDouble(v);
    // A negative input raises InvalidCall instead of giving NaN.
    if (x < 0) Throw(err::InvalidCall);
    return Value::Dbl(std::sqrt(x));
}

FN(FCBool) {
    UNUSED_F;
    return Value::Bool(ToBool(Arg(a, 0)));
}
FN(FCByte) {
    UNUSED_F;
    Value v = Arg(a, 0);
    if (v.isNull()) Throw(err::InvalidNull);
    // Null is an error, not a Null result. WholeNumber brings the Double into a whole number
    // within 0..255; when it cannot, the error is Overflow rather than InvalidCall.
    return Value::Byte(Need(WholeNumber<int32_t>(ToDouble(v), 0, 255), err::Overflow));
}
FN(FCCur) {
    UNUSED_F;
    return Value::Cur(ToCurrency(Arg(a, 0)));
}
FN(FCDate) {
    UNUSED_F;
    Value v = Arg(a, 0);
    if (v.isNull()) Throw(err::InvalidNull);
    return Value::Date(ToDate(v));
}
FN(FCDbl) {
    UNUSED_F;
    return Value::Dbl(ToDouble(Arg(a, 0)));
}
FN(FCInt) {
    UNUSED_F;
    return Value::Int(ToInteger(Arg(a, 0)));
}
FN(FCLng) {
    UNUSED_F;
    return Value::Lng(ToLong(Arg(a, 0)));
}
FN(FCSng) {
    UNUSED_F;
    double d = ToDouble(Arg(a, 0));
    // The bound is the largest finite single-precision value; anything larger in magnitude raises
    // Overflow before it is stored as a Single.
    if (std::fabs(d) > 3.402823466e38) Throw(err::Overflow);
    return Value::Sng(d);
}
FN(FCStr) {
    UNUSED_F;
    return Value::Str(ToStr(Arg(a, 0)));
}

FN(FDate) {
    UNUSED_F;
    (void)a;
    // A date serial keeps the day in its whole part and the time in its fraction, so flooring
    // keeps today's date. For serial 45000.75, Date gives 45000 and Time gives 0.75.
    return Value::Date(std::floor(NowSerial()));
}
FN(FTime) {
    UNUSED_F;
    (void)a;
    double n = NowSerial();
    return Value::Date(n - std::floor(n));
}
FN(FNow) {
    UNUSED_F;
    (void)a;
    return Value::Date(NowSerial());
}
// Seconds since local midnight. The milliseconds come from the clock's epoch count modulo 1000 and
// are cut to whole hundredths by integer division, e.g. 987 ms gives 98 and adds 0.98.
FN(FTimer) {
    UNUSED_F;
    (void)a;
    auto now = std::chrono::system_clock::now();
    std::time_t tt = std::chrono::system_clock::to_time_t(now);
    std::tm t{};
    localtime_r(&tt, &t);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    // Whole hundredths, as Timer counts them.
    return Value::Sng(t.tm_hour * 3600.0 + t.tm_min * 60.0 + t.tm_sec +
                      static_cast<double>(ms / 10) / 100.0);  // NOLINT(bugprone-integer-division)
}

FN(FDateAdd) {
    UNUSED_F;
    // A Null in any of the three required arguments gives Null before any conversion, so DateArg's
    // InvalidNull cannot fire here.
    if (AnyNull(a, 3)) return Value::Null();
    return Value::Date(Need(lib::DateAdd(ArgStr(a, 0), ToDouble(Arg(a, 1)), DateArg(a, 2))));
}
FN(FDateDiff) {
    UNUSED_F;
    if (AnyNull(a, 3)) return Value::Null();
    // The optional first-day-of-week and first-week-of-year arguments default to 1 when absent.
    int64_t r = Need(lib::DateDiff(ArgStr(a, 0), DateArg(a, 1), DateArg(a, 2),
                                   static_cast<int>(ArgLong(a, 3, 1)), static_cast<int>(ArgLong(a, 4, 1))));
    return Value::Whole(r);
}
FN(FDatePart) {
    UNUSED_F;
    if (AnyNull(a, 2)) return Value::Null();
    int64_t r = Need(lib::DatePart(ArgStr(a, 0), DateArg(a, 1), static_cast<int>(ArgLong(a, 2, 1)),
                                   static_cast<int>(ArgLong(a, 3, 1))));
    return Value::Whole(r);
}
FN(FDateSerial) {
    UNUSED_F;
    if (AnyNull(a, 3)) return Value::Null();
    // Each of year, month and day is a whole number through ArgLong; lib::DateSerial decides how
    // out-of-range parts are handled, and a nullopt raises InvalidCall.
    return Value::Date(Need(lib::DateSerial(ArgLong(a, 0), ArgLong(a, 1), ArgLong(a, 2))));
}
FN(FTimeSerial) {
    UNUSED_F;
    if (AnyNull(a, 3)) return Value::Null();
    return Value::Date(Need(lib::TimeSerial(ArgLong(a, 0), ArgLong(a, 1), ArgLong(a, 2))));
}
FN(FDateValue) {
    UNUSED_F;
    Value v = Arg(a, 0);
    if (v.isNull()) return v;
    // Strings are parsed by lib::DateValue, with the current year passed along; an unparsable
    // string raises TypeMismatch. Other values are converted with ToDate and keep only their date
    // part.
    if (v.type == VType::String)
        return Value::Date(Need(lib::DateValue(v.s, CurrentYear()), err::TypeMismatch));
    return Value::Date(lib::DatePartOnly(ToDate(v)));
}
FN(FTimeValue) {
    UNUSED_F;
    Value v = Arg(a, 0);
    if (v.isNull()) return v;
    if (v.type == VType::String)
        return Value::Date(Need(lib::TimeValue(v.s, CurrentYear()), err::TypeMismatch));
    return Value::Date(lib::TimePartOnly(ToDate(v)));
}
// Shared by Day, Month, Year, Hour, Minute and Second: Null passes through, and any other value
// goes through ToDate before fn extracts its part.
Value DatePiece(const Args& a, std::optional<int> (*fn)(double)) {
    Value v = Arg(a, 0);
    if (v.isNull()) return v;
    return Value::Int(Need(fn(ToDate(v))));
}
FN(FDay) {
    UNUSED_F;
    return DatePiece(a, lib::Day);
}
FN(FMonth) {
    UNUSED_F;
    return DatePiece(a, lib::Month);
}
FN(FYear) {
    UNUSED_F;
    return DatePiece(a, lib::Year);
}
FN(FHour) {
    UNUSED_F;
    return DatePiece(a, lib::Hour);
}
FN(FMinute) {
    UNUSED_F;
    return DatePiece(a, lib::Minute);
}
FN(FSecond) {
    UNUSED_F;
    return DatePiece(a, lib::Second);
}
FN(FWeekday) {
    UNUSED_F;
    Value v = Arg(a, 0);
    if (v.isNull()) return v;
    // The first-day-of-week argument defaults to 1 when absent.
    return Value::Int(Need(lib::Weekday(ToDate(v), static_cast<int>(ArgLong(a, 1, 1)))));
}
// Abbreviation defaults to false; lib::MonthName rejects an invalid month number, and Need turns
// that into InvalidCall.
FN(FMonthName) {
    UNUSED_F;
    return Value::Str(Need(lib::MonthName(ArgLong(a, 0), ArgBool(a, 1, false))));
}
FN(FWeekdayName) {
    UNUSED_F;
    return Value::Str(
        Need(lib::WeekdayName(ArgLong(a, 0), ArgBool(a, 1, false), static_cast<int>(ArgLong(a, 2, 1)))));
}
FN(FFormatDateTime) {
    UNUSED_F;
    Value v = Arg(a, 0);
    if (v.isNull()) return v;
    // Format 0 is used when the second argument is absent.
    return Value::Str(Need(lib::FormatDateTime(ToDate(v), static_cast<int>(ArgLong(a, 1, 0)))));
}

FN(FEscape) {
    UNUSED_F;
    if (AnyNull(a, 1)) return Value::Null();
    return Value::Str(lib::Escape(ArgStr(a, 0)));
}
FN(FUnescape) {
    UNUSED_F;
    if (AnyNull(a, 1)) return Value::Null();
    return Value::Str(lib::Unescape(ArgStr(a, 0)));
}

// Only a Null source array is an error; the match text is converted with ArgStr, Include defaults
// to true and the compare mode to 0.
FN(FFilter) {
    UNUSED_F;
    Value arr = Arg(a, 0);
    if (arr.isNull()) Throw(err::InvalidNull);
    return StrList(lib::Filter(StringsOf(arr), ArgStr(a, 1), ArgBool(a, 2, true), CompareArg(a, 3)));
}
FN(FJoin) {
    UNUSED_F;
    Value arr = Arg(a, 0);
    // The delimiter defaults to a single space when absent.
    return Value::Str(lib::Join(StringsOf(arr), ArgStr(a, 1, " ")));
}
FN(FSplit) {
    UNUSED_F;
    // Only a Null expression gives Null. The delimiter defaults to a space and the count to -1.
    // The split pieces become a zero-based String list through StrList.
    if (AnyNull(a, 1)) return Value::Null();
    std::string h1, h2;
    return StrList(
        Need(lib::Split(ArgView(a, 0, h1), ArgView(a, 1, h2, " "), ArgLong(a, 2, -1), CompareArg(a, 3))));
}

// Fix and Int: the whole part of a number in its own subtype; round is lib::Fix (toward zero) or lib::Int
// (down), which differ for negative numbers.
Value WholePart(const Args& a, double (*round)(double)) {
    // Whole-number subtypes and Null come back unchanged; Empty gives Integer 0 and Boolean gives
    // Integer -1 or 0.
    Value v = Arg(a, 0);
    switch (v.type) {
        case VType::Null:
        case VType::Integer:
        case VType::Long:
        case VType::Byte:
            return v;
        case VType::Empty:
            return Value::Int(0);
        case VType::Boolean:
            return Value::Int(v.b ? -1 : 0);
        case VType::Currency: {
            // Exactly: the whole units, and round's whole part of the fraction (0, or -1 below zero for Int).
            int64_t units =
                v.cy / 10000 + static_cast<int64_t>(round(static_cast<double>(v.cy % 10000) / 10000.0));
            int64_t scaled;
            // Scaling back by 10000 can overflow int64, and that raises Overflow.
            if (__builtin_mul_overflow(units, int64_t{10000}, &scaled)) Throw(err::Overflow);
            return Value::Cur(scaled);
        }
        case VType::Single:
            return Value::Sng(round(v.d));
        case VType::Date:
            return Value::Date(round(v.d));
        default:
            return Value::Dbl(round(ToDouble(v)));
    }
}
FN(FFix) {
    UNUSED_F;
    return WholePart(a, lib::Fix);
}
FN(FInt) {
    UNUSED_F;
    return WholePart(a, lib::Int);
}
FN(FSgn) {
    UNUSED_F;
    Value v = Arg(a, 0);
    if (v.isNull()) return v;
    // The sign is computed from the Double value, so every non-Null input gives an Integer result.
    return Value::Int(lib::Sgn(ToDouble(v)));
}
FN(FRound) {
    UNUSED_F;
    Value v = Arg(a, 0);
    if (v.isNull()) return v;
    // The digits argument is converted before the subtype tests, so a bad digits value raises an
    // error even for input that comes back unchanged.
    int64_t digits = ArgLong(a, 1, 0);
    if (v.type == VType::Integer || v.type == VType::Long || v.type == VType::Byte) return v;
    if (v.type == VType::Empty) return Value::Int(0);
    if (v.type == VType::Boolean) return Value::Int(v.b ? -1 : 0);
    if (v.type == VType::Currency && digits >= 0) {
        // Exactly, half to even, in units of the last kept decimal.
        if (digits >= 4) return v;
        // unit is 10 to the power of (4 - digits), counted in Currency's ten-thousandths. For cy =
        // 12345 (1.2345) with digits 2, unit is 100, q is 123 and rest is 45; twice = 90 is below
        // unit, so the result is 12300 (1.23).
        int64_t unit = 1;
        for (int64_t d = digits; d < 4; ++d) unit *= 10;
        int64_t q = v.cy / unit;
        const int64_t rest = v.cy % unit, twice = 2 * (rest < 0 ? -rest : rest);
        // Rounds away from zero when past half. Exactly half goes to the even neighbour: cy =
        // 12350 gives q = 123, which is odd, so the result is 124, while cy = 12250 keeps 122.
        if (twice > unit || (twice == unit && q % 2 != 0)) q += v.cy < 0 ? -1 : 1;
        int64_t scaled;
        if (__builtin_mul_overflow(q, unit, &scaled)) Throw(err::Overflow);
        return Value::Cur(scaled);
    }
    // Every other case, including Currency with negative digits, rounds the Double through
    // lib::Round. The result is then put back in the input's subtype; for Currency it is rescaled
    // to ten-thousandths, and out-of-range values raise Overflow.
    double r = Need(lib::Round(ToDouble(v), static_cast<int>(digits)));
    if (v.type == VType::Single) return Value::Sng(r);
    if (v.type == VType::Currency)
        return Value::Cur(Need(WholeNumber<int64_t>(r * 10000, Rounding::HalfAwayFromZero), err::Overflow));
    if (v.type == VType::Date) return Value::Date(r);
    return Value::Dbl(r);
}

// A tristate formatting option; an absent argument gives lib::kTristateDefault.
int Tri(const Args& a, size_t i) {
    return static_cast<int>(ArgLong(a, i, lib::kTristateDefault));
}
FN(FFormatNumber) {
    UNUSED_F;
    Value v = Arg(a, 0);
    if (v.isNull()) return v;
    // The digits count defaults to -1, and the three tristate options come from arguments 2 to 4.
    return Value::Str(Need(lib::FormatNumber(ToDouble(v), static_cast<int>(ArgLong(a, 1, -1)), Tri(a, 2),
                                             Tri(a, 3), Tri(a, 4))));
}
FN(FFormatPercent) {
    UNUSED_F;
    Value v = Arg(a, 0);
    if (v.isNull()) return v;
    return Value::Str(Need(lib::FormatPercent(ToDouble(v), static_cast<int>(ArgLong(a, 1, -1)), Tri(a, 2),
                                              Tri(a, 3), Tri(a, 4))));
}
FN(FFormatCurrency) {
    UNUSED_F;
    Value v = Arg(a, 0);
    if (v.isNull()) return v;
    return Value::Str(Need(lib::FormatCurrency(ToDouble(v), static_cast<int>(ArgLong(a, 1, -1)), Tri(a, 2),
                                               Tri(a, 3), Tri(a, 4))));
}

FN(FGetLocale) {
    UNUSED_F;
    (void)a;
    return Value::Lng(1033);
}

// The bit width passed to Hex and Oct: 16 for Byte, Integer, Boolean and Empty, 32 for everything
// else. A negative value is therefore written in the width of its own subtype.
int BitsOf(const Value& v) {
    switch (v.type) {
        case VType::Byte:
        case VType::Integer:
        case VType::Boolean:
        case VType::Empty:
            return 16;
        default:
            return 32;
    }
}
FN(FHex) {
    UNUSED_F;
    Value v = Arg(a, 0);
    if (v.isNull()) return v;
    return Value::Str(Need(lib::Hex(ToLong(v), BitsOf(v)), err::Overflow));
}
FN(FOct) {
    UNUSED_F;
    Value v = Arg(a, 0);
    if (v.isNull()) return v;
    return Value::Str(Need(lib::Oct(ToLong(v), BitsOf(v)), err::Overflow));
}

// With three or more arguments the first is the start position and the strings move up one place,
// e.g. InStr(3, "abcabc", "c") has start 3 and base 1. A Null start is an error, while a Null
// string gives Null. The compare mode is read only when a fourth argument is passed.
FN(FInStr) {
    UNUSED_F;
    size_t base = 0;
    int64_t start = 1;
    if (a.size() >= 3) {
        if (a[0].type == VType::Null) Throw(err::InvalidNull);
        start = ArgLong(a, 0);
        base = 1;
    }
    if (a[base].type == VType::Null || a[base + 1].type == VType::Null) return Value::Null();
    int cmp = a.size() >= 4 ? CompareArg(a, 3) : 0;
    std::string h1, h2;
    return Value::Lng(
        static_cast<int32_t>(Need(lib::InStr(start, ArgView(a, base, h1), ArgView(a, base + 1, h2), cmp))));
}
FN(FInStrRev) {
    UNUSED_F;
    if (AnyNull(a, 2)) return Value::Null();
    std::string h1, h2;
    // The start defaults to -1 and the compare mode to argument 3 when given.
    return Value::Lng(static_cast<int32_t>(
        Need(lib::InStrRev(ArgView(a, 0, h1), ArgView(a, 1, h2), ArgLong(a, 2, -1), CompareArg(a, 3)))));
}

// The Is* tests look at the raw argument without dereferencing, so an object whose default value
// is an array or Null still reports as an object.
FN(FIsArray) {
    UNUSED_F;
    return Value::Bool(a[0].type == VType::Array);
}
FN(FIsDate) {
    UNUSED_F;
    const Value& v = a[0];
    if (v.type == VType::Date) return Value::Bool(true);
    // Only Date values and strings that lib::ParseDate accepts count as dates; numbers do not.
    if (v.type == VType::String) return Value::Bool(lib::ParseDate(v.s, CurrentYear()).has_value());
    return Value::Bool(false);
}
FN(FIsEmpty) {
    UNUSED_F;
    return Value::Bool(a[0].type == VType::Empty);
}
FN(FIsNull) {
    UNUSED_F;
    return Value::Bool(a[0].type == VType::Null);
}
FN(FIsObject) {
    UNUSED_F;
    return Value::Bool(a[0].type == VType::Object);
}
FN(FIsNumeric) {
    UNUSED_F;
    // IsNumeric alone dereferences a non-Nothing object first. Date is not in the list, so it
    // reports false, as do Null and arrays.
    Value v = a[0].type == VType::Object && a[0].obj ? Deref(a[0]) : a[0];
    switch (v.type) {
        case VType::Empty:
        case VType::Integer:
        case VType::Long:
        case VType::Single:
        case VType::Double:
        case VType::Currency:
        case VType::Boolean:
        case VType::Byte:
            return Value::Bool(true);
        case VType::String:
            return Value::Bool(lib::IsNumericText(v.s));
        default:
            return Value::Bool(false);
    }
}

FN(FLBound) {
    UNUSED_F;
    const Value& v = a[0];
    if (v.type != VType::Array) Throw(err::TypeMismatch);
    int64_t d = ArgLong(a, 1, 1);
    // Arrays store only upper bounds, so every dimension starts at 0. After the dimension number
    // is checked against 1..rank, the lower bound is always 0.
    if (d < 1 || d > static_cast<int64_t>(v.arr->ubound.size())) Throw(err::Subscript);
    return Value::Lng(0);
}
FN(FUBound) {
    UNUSED_F;
    const Value& v = a[0];
    if (v.type != VType::Array) Throw(err::TypeMismatch);
    int64_t d = ArgLong(a, 1, 1);
    if (d < 1 || d > static_cast<int64_t>(v.arr->ubound.size())) Throw(err::Subscript);
    // Dimension d, counted from 1, is stored at index d - 1.
    return Value::Lng(v.arr->ubound[static_cast<size_t>(d - 1)]);
}

// Shared by the case and trim functions and StrReverse: Null gives Null, and anything else is
// viewed as text through ArgView.
Value TextFn(const Args& a, std::string (*fn)(std::string_view)) {
    if (a[0].isNull()) return Value::Null();
    std::string h;
    return Value::Str(fn(ArgView(a, 0, h)));
}
FN(FLCase) {
    UNUSED_F;
    return TextFn(a, lib::LCase);
}
FN(FUCase) {
    UNUSED_F;
    return TextFn(a, lib::UCase);
}
FN(FLTrim) {
    UNUSED_F;
    return TextFn(a, lib::LTrim);
}
FN(FRTrim) {
    UNUSED_F;
    return TextFn(a, lib::RTrim);
}
FN(FTrim) {
    UNUSED_F;
    return TextFn(a, lib::Trim);
}
FN(FStrReverse) {
    UNUSED_F;
    return TextFn(a, lib::StrReverse);
}
// Left and Right: a Null count is an error, a Null text gives Null.
Value CountedTextFn(const Args& a, std::optional<std::string> (*fn)(std::string_view, int64_t)) {
    // The count is checked and converted before the text is looked at. So Left(Null, Null) raises
    // InvalidNull, while Left(Null, 2) gives Null.
    if (a[1].type == VType::Null) Throw(err::InvalidNull);
    int64_t n = ArgLong(a, 1);
    if (a[0].type == VType::Null) return Value::Null();
    std::string h;
    return Value::Str(Need(fn(ArgView(a, 0, h), n)));
}
FN(FLeft) {
    UNUSED_F;
    return CountedTextFn(a, lib::Left);
}
FN(FRight) {
    UNUSED_F;
    return CountedTextFn(a, lib::Right);
}
FN(FMid) {
    UNUSED_F;
    // Start and length are converted before the Null test, so bad numbers raise errors even for a
    // Null string. An absent length is passed as nullopt to lib::Mid.
    int64_t start = ArgLong(a, 1);
    std::optional<int64_t> len;
    if (a.has(2)) len = ArgLong(a, 2);
    if (a[0].type == VType::Null) return Value::Null();
    std::string h;
    return Value::Str(Need(lib::Mid(ArgView(a, 0, h), start, len)));
}
FN(FLen) {
    UNUSED_F;
    const Value& v = a[0];
    // The length is in bytes of the string. Other values are measured by their ToStr text, e.g.
    // Len(123) is 3.
    if (v.type == VType::String) return Value::Lng(static_cast<int32_t>(v.s.size()));
    if (v.type == VType::Null) return v;
    return Value::Lng(static_cast<int32_t>(ToStr(v.type == VType::Object ? Deref(v) : v).size()));
}
FN(FSpace) {
    UNUSED_F;
    return Value::Str(Need(lib::Space(ArgLong(a, 0)), err::InvalidCall));
}
FN(FString) {
    UNUSED_F;
    Value c = Arg(a, 1);
    if (c.isNull()) return c;
    int64_t code;
    // A String character argument uses its first byte, and an empty string raises InvalidCall; a
    // number is used as the code through ToLong. A Null character gives Null before the count is
    // read.
    if (c.type == VType::String) {
        if (c.s.empty()) Throw(err::InvalidCall);
        code = static_cast<unsigned char>(c.s[0]);
    } else {
        code = ToLong(c);
    }
    return Value::Str(Need(lib::StringOf(ArgLong(a, 0), code)));
}
FN(FStrComp) {
    UNUSED_F;
    // Null in either string gives Null; the compare mode is argument 2.
    if (AnyNull(a, 2)) return Value::Null();
    std::string h1, h2;
    return Value::Int(lib::StrComp(ArgView(a, 0, h1), ArgView(a, 1, h2), CompareArg(a, 2)));
}
FN(FReplace) {
    UNUSED_F;
    // Only a Null source gives Null. The find and replace texts are converted with ArgView. Start
    // defaults to 1, count to -1, and compare to argument 5.
    if (a[0].type == VType::Null) return Value::Null();
    std::string h1, h2, h3;
    return Value::Str(Need(lib::Replace(ArgView(a, 0, h1), ArgView(a, 1, h2), ArgView(a, 2, h3),
                                        ArgLong(a, 3, 1), ArgLong(a, 4, -1), CompareArg(a, 5))));
}

int DefaultButton(int64_t buttons) {
    // Rows are chosen by the button set in bits 0-2; any value above 5 uses row 0. Columns are
    // chosen by the default-button field in bits 8-9, capped at column 2. For buttons = 4 + 256,
    // kind is 4 and def is 1, giving kResults[4][1] = 7.
    static const int kResults[6][3] = {{1, 1, 1}, {1, 2, 2}, {3, 4, 5}, {6, 7, 2}, {6, 7, 7}, {4, 2, 2}};
    int kind = static_cast<int>(buttons & 7);
    int def = static_cast<int>((buttons >> 8) & 3);
    if (kind > 5) kind = 0;
    return kResults[kind][def > 2 ? 2 : def];
}
FN(FMsgBox) {
    // No dialog here: the text goes to the host's log and the default button is the answer.
    std::string text = ArgStr(a, 0);
    // Logging happens only when the host installed a log callback; the buttons argument defaults
    // to 0.
    if (f.in.log) f.in.log(text);
    return Value::Int(DefaultButton(ArgLong(a, 1, 0)));
}
FN(FInputBox) {
    // Like MsgBox, the prompt goes to the host log if one is set. The answer is always the third
    // argument's text, as if the user accepted the default.
    std::string text = ArgStr(a, 0);
    if (f.in.log) f.in.log(text);
    return Value::Str(ArgStr(a, 2));
}

FN(FRGB) {
    UNUSED_F;
    // A negative part raises InvalidCall; parts above 255 are clamped. RGB(255, 128, 300) gives
    // 255 + 128*256 + 255*65536 = 16744703.
    auto part = [&](size_t i) {
        int64_t v = ArgLong(a, i);
        if (v < 0) Throw(err::InvalidCall);
        return v > 255 ? 255 : v;
    };
    return Value::Lng(static_cast<int32_t>(part(0) + part(1) * 256 + part(2) * 65536));
}

FN(FRnd) {
    // With no argument, Rnd behaves as Rnd(1); the interpreter's generator produces the number, so
    // it is shared with Randomize.
    double arg = a.has(0) ? ToDouble(Arg(a, 0)) : 1.0;
    return Value::Sng(f.in.rnd(arg));
}
FN(FRandomize) {
    // With a seed argument the interpreter is seeded from that number. With none, it is called
    // with 0 and true, which leaves the choice of seed to the interpreter.
    if (a.has(0))
        f.in.randomize(ToDouble(Arg(a, 0)), false);
    else
        f.in.randomize(0, true);
    return Value();
}

FN(FScriptEngine) {
    UNUSED_F;
    (void)a;
    return Value::Str("VBScript");
}
FN(FScriptEngineMajor) {
    UNUSED_F;
    (void)a;
    return Value::Lng(5);
}
FN(FScriptEngineMinor) {
    UNUSED_F;
    (void)a;
    return Value::Lng(8);
}
FN(FScriptEngineBuild) {
    UNUSED_F;
    (void)a;
    return Value::Lng(16384);
}

// An object variable holding no object reports "Nothing"; other objects give their own typeName,
// and non-objects use TypeNameOf.
FN(FTypeName) {
    UNUSED_F;
    const Value& v = a[0];
    if (v.type == VType::Object) return Value::Str(v.obj ? v.obj->typeName() : "Nothing");
    return Value::Str(TypeNameOf(v));
}
FN(FVarType) {
    UNUSED_F;
    const Value& v = a[0];
    if (v.type == VType::Object && v.obj) {
        // An object with a default member that needs no argument reports that member's type.
        try {
            return Value::Int(VarTypeOf(Deref(v)));
        } catch (const ScriptError& e) {
            if (e.number != err::NoSuchMember && e.number != err::WrongArgs && e.number != err::NotOptional)
                throw;
        }
    }
    return Value::Int(VarTypeOf(v));
}

// What GetRef returns: calling it with arguments, or reading it as a value, calls the procedure, so it
// can be kept in a variable or given to a host as an event handler.
class ProcRef : public Object {
  public:
    // Shares the interpreter's and the module's liveness flags and keeps only the procedure's
    // cell, not the procedure itself.
    ProcRef(Interp& in, const Module& m, Procedure* const* cell)
        : in_(in), inAlive_(in.alive), modAlive_(m.alive), proc_(cell) {}
    std::string typeName() const override { return "Object"; }
    // No name resolves to a member, so the object is usable only through its default member.
    int memberId(std::string_view) override { return -1; }
    Value invoke(int id, Invoke kind, const Args& args) override {
        // Only reading or calling the default member is allowed; property assignment of any kind
        // raises NoSuchMember.
        if (id != kDefaultMember || kind == Invoke::Let || kind == Invoke::Set) Throw(err::NoSuchMember);
        // The procedure went with its module or its script control.
        if (!*inAlive_ || !*modAlive_) Throw(err::ObjectRequired);
        // The call reads the procedure through its cell at this moment, so a redefinition made
        // after GetRef is the one that runs. RunScope brackets the call as a run of the
        // interpreter.
        Interp::RunScope run(in_);
        return in_.call(**proc_, nullptr, args);
    }

  private:
    Interp& in_;
    std::shared_ptr<bool> inAlive_;
    std::shared_ptr<bool> modAlive_;
    Procedure* const* proc_;  // its cell in the module: a later definition of the name is the one called
};

FN(FGetRef) {
    // Names are looked up in lowercase. A name with no defined procedure in this module, including
    // one that is still being compiled, gives InvalidCall.
    Procedure* const* p = f.mod.definedProcCell(LCase(ArgStr(a, 0)));
    if (!p) Throw(err::InvalidCall);
    return Value::Obj(std::make_shared<ProcRef>(f.in, f.mod, p));
}

// The program ID is lowercased. The host's factory is tried first, if one is installed, so a host
// can override a built-in object. Otherwise the built-in objects are tried, and failing both
// raises CantCreate.
FN(FCreateObject) {
    std::string id = LCase(ArgStr(a, 0));
    if (f.in.createObject) {
        if (std::shared_ptr<Object> o = f.in.createObject(id)) return Value::Obj(o);
    }
    if (std::shared_ptr<Object> o = CreateBuiltinObject(f.in, id)) return Value::Obj(o);
    Throw(err::CantCreate);
}
// GetObject always fails with CantCreate, whatever its arguments.
FN(FGetObject) {
    UNUSED_F;
    (void)a;
    Throw(err::CantCreate);
}

FN(FEval) {
    // The expression is evaluated in the caller's frame, so it sees the caller's locals and With
    // object.
    return f.in.evalIn(f, ArgStr(a, 0));
}
FN(FExecute) {
    // The statements run in the caller's frame; Execute itself returns Empty.
    f.in.executeIn(f, ArgStr(a, 0));
    return Value();
}
FN(FExecuteGlobal) {
    // The code is added to the module at global level, so it can define or replace globals,
    // procedures and classes for every caller.
    f.in.addCode(f.mod, ArgStr(a, 0));
    return Value();
}
FN(FErr) {
    (void)a;
    // Every call returns the interpreter's one shared Err object.
    return Value::Obj(f.in.errObject);
}

#undef FN

// Each entry gives a lowercase name, the least and most argument counts (-1 for no limit), the
// function and a flag. The byte-string variants (ascb, chrb, instrb, leftb, lenb, midb, rightb)
// share the functions of their plain forms, and setlocale shares FGetLocale.
const Builtin kBuiltins[] = {
    {"abs", 1, 1, FAbs, true},
    {"array", 0, -1, FArray, true},
    {"asc", 1, 1, FAsc, true},
    {"ascb", 1, 1, FAsc, true},
    {"ascw", 1, 1, FAscW, true},
    {"atn", 1, 1, FAtn, true},
    {"cbool", 1, 1, FCBool, true},
    {"cbyte", 1, 1, FCByte, true},
    {"ccur", 1, 1, FCCur, true},
    {"cdate", 1, 1, FCDate, true},
    {"cdbl", 1, 1, FCDbl, true},
    {"chr", 1, 1, FChr, true},
    {"chrb", 1, 1, FChr, true},
    {"chrw", 1, 1, FChrW, true},
    {"cint", 1, 1, FCInt, true},
    {"clng", 1, 1, FCLng, true},
    {"cos", 1, 1, FCos, true},
    {"createobject", 1, 2, FCreateObject, false},
    {"csng", 1, 1, FCSng, true},
    {"cstr", 1, 1, FCStr, true},
    {"date", 0, 0, FDate, false},
    {"dateadd", 3, 3, FDateAdd, true},
    {"datediff", 3, 5, FDateDiff, true},
    {"datepart", 2, 4, FDatePart, true},
    {"dateserial", 3, 3, FDateSerial, true},
    {"datevalue", 1, 1, FDateValue, true},
    {"day", 1, 1, FDay, true},
    {"err", 0, 0, FErr, false},
    {"escape", 1, 1, FEscape, true},
    {"eval", 1, 1, FEval, false},
    {"execute", 1, 1, FExecute, false},
    {"executeglobal", 1, 1, FExecuteGlobal, false},
    {"exp", 1, 1, FExp, true},
    {"filter", 2, 4, FFilter, true},
    {"fix", 1, 1, FFix, true},
    {"formatcurrency", 1, 5, FFormatCurrency, true},
    {"formatdatetime", 1, 2, FFormatDateTime, true},
    {"formatnumber", 1, 5, FFormatNumber, true},
    {"formatpercent", 1, 5, FFormatPercent, true},
    {"getlocale", 0, 0, FGetLocale, true},
    {"getobject", 0, 2, FGetObject, false},
    {"getref", 1, 1, FGetRef, false},
    {"hex", 1, 1, FHex, true},
    {"hour", 1, 1, FHour, true},
    {"inputbox", 1, 7, FInputBox, false},
    {"instr", 2, 4, FInStr, true},
    {"instrb", 2, 4, FInStr, true},
    {"instrrev", 2, 4, FInStrRev, true},
    {"int", 1, 1, FInt, true},
    {"isarray", 1, 1, FIsArray, true},
    {"isdate", 1, 1, FIsDate, true},
    {"isempty", 1, 1, FIsEmpty, true},
    {"isnull", 1, 1, FIsNull, true},
    {"isnumeric", 1, 1, FIsNumeric, true},
    {"isobject", 1, 1, FIsObject, true},
    {"join", 1, 2, FJoin, true},
    {"lbound", 1, 2, FLBound, true},
    {"lcase", 1, 1, FLCase, true},
    {"left", 2, 2, FLeft, true},
    {"leftb", 2, 2, FLeft, true},
    {"len", 1, 1, FLen, true},
    {"lenb", 1, 1, FLen, true},
    {"log", 1, 1, FLog, true},
    {"ltrim", 1, 1, FLTrim, true},
    {"mid", 2, 3, FMid, true},
    {"midb", 2, 3, FMid, true},
    {"minute", 1, 1, FMinute, true},
    {"month", 1, 1, FMonth, true},
    {"monthname", 1, 2, FMonthName, true},
    {"msgbox", 1, 5, FMsgBox, false},
    {"now", 0, 0, FNow, false},
    {"oct", 1, 1, FOct, true},
    {"randomize", 0, 1, FRandomize, false},
    {"replace", 3, 6, FReplace, true},
    {"rgb", 3, 3, FRGB, true},
    {"right", 2, 2, FRight, true},
    {"rightb", 2, 2, FRight, true},
    {"rnd", 0, 1, FRnd, false},
    {"round", 1, 2, FRound, true},
    {"rtrim", 1, 1, FRTrim, true},
    {"scriptengine", 0, 0, FScriptEngine, true},
    {"scriptenginebuildversion", 0, 0, FScriptEngineBuild, true},
    {"scriptenginemajorversion", 0, 0, FScriptEngineMajor, true},
    {"scriptengineminorversion", 0, 0, FScriptEngineMinor, true},
    {"second", 1, 1, FSecond, true},
    {"setlocale", 0, 1, FGetLocale, false},
    {"sgn", 1, 1, FSgn, true},
    {"sin", 1, 1, FSin, true},
    {"space", 1, 1, FSpace, true},
    {"split", 1, 4, FSplit, true},
    {"sqr", 1, 1, FSqr, true},
    {"strcomp", 2, 3, FStrComp, true},
    {"string", 2, 2, FString, true},
    {"strreverse", 1, 1, FStrReverse, true},
    {"tan", 1, 1, FTan, true},
    {"time", 0, 0, FTime, false},
    {"timer", 0, 0, FTimer, false},
    {"timeserial", 3, 3, FTimeSerial, true},
    {"timevalue", 1, 1, FTimeValue, true},
    {"trim", 1, 1, FTrim, true},
    {"typename", 1, 1, FTypeName, true},
    {"ubound", 1, 2, FUBound, true},
    {"ucase", 1, 1, FUCase, true},
    {"unescape", 1, 1, FUnescape, true},
    {"vartype", 1, 1, FVarType, true},
    {"weekday", 1, 2, FWeekday, true},
    {"weekdayname", 1, 3, FWeekdayName, true},
    {"year", 1, 1, FYear, true},
};

}  // namespace

std::shared_ptr<Object> MakeDebugObject() {
    // No debugger is attached: what a script writes to Debug goes nowhere.
    auto d = std::make_shared<HostObject>("Debug");
    // Write and WriteLine accept any number of arguments and return Empty.
    d->addMethod("Write", 0, -1, [](const Args&) { return Value(); });
    d->addMethod("WriteLine", 0, -1, [](const Args&) { return Value(); });
    return d;
}

const Builtin* FindBuiltin(std::string_view lowerName) {
    // The index is built once, on the first lookup. Its keys are views of kBuiltins' static names,
    // so they stay valid for the life of the process.
    static const std::unordered_map<std::string_view, const Builtin*> index = [] {
        std::unordered_map<std::string_view, const Builtin*> m;
        for (const Builtin& b : kBuiltins) m[b.name] = &b;
        return m;
    }();
    auto it = index.find(lowerName);
    // The caller must pass the name already lowercased, since the table holds lowercase keys only.
    return it == index.end() ? nullptr : it->second;
}

bool FindConstant(std::string_view lowerName, Value& out) {
    static const std::unordered_map<std::string_view, Value> table = [] {
        std::unordered_map<std::string_view, Value> m;
        m["vbcr"] = Value::Str("\r");
        m["vblf"] = Value::Str("\n");
        m["vbcrlf"] = Value::Str("\r\n");
        m["vbnewline"] = Value::Str("\r\n");
        m["vbtab"] = Value::Str("\t");
        m["vbnullstring"] = Value::Str("");
        // A string of one NUL byte, built with an explicit length because a "\0" literal passed as
        // const char* would give an empty string.
        m["vbnullchar"] = Value::Str(std::string(1, '\0'));
        m["vbformfeed"] = Value::Str("\f");
        m["vbverticaltab"] = Value::Str("\v");
        m["vbobjecterror"] = Value::Lng(-2147221504);
        const std::pair<const char*, int32_t> ints[] = {{"vbbinarycompare", 0},
                                                        {"vbtextcompare", 1},
                                                        {"vbdatabasecompare", 2},
                                                        {"vbempty", 0},
                                                        {"vbnull", 1},
                                                        {"vbinteger", 2},
                                                        {"vblong", 3},
                                                        {"vbsingle", 4},
                                                        {"vbdouble", 5},
                                                        {"vbcurrency", 6},
                                                        {"vbdate", 7},
                                                        {"vbstring", 8},
                                                        {"vbobject", 9},
                                                        {"vberror", 10},
                                                        {"vbboolean", 11},
                                                        {"vbvariant", 12},
                                                        {"vbdataobject", 13},
                                                        {"vbdecimal", 14},
                                                        {"vbbyte", 17},
                                                        {"vbarray", 8192},
                                                        {"vbtrue", -1},
                                                        {"vbfalse", 0},
                                                        {"vbusedefault", -2},
                                                        {"vbsunday", 1},
                                                        {"vbmonday", 2},
                                                        {"vbtuesday", 3},
                                                        {"vbwednesday", 4},
                                                        {"vbthursday", 5},
                                                        {"vbfriday", 6},
                                                        {"vbsaturday", 7},
                                                        {"vbusesystemdayofweek", 0},
                                                        {"vbusesystem", 0},
                                                        {"vbfirstjan1", 1},
                                                        {"vbfirstfourdays", 2},
                                                        {"vbfirstfullweek", 3},
                                                        {"vbgeneraldate", 0},
                                                        {"vblongdate", 1},
                                                        {"vbshortdate", 2},
                                                        {"vblongtime", 3},
                                                        {"vbshorttime", 4},
                                                        {"vbokonly", 0},
                                                        {"vbokcancel", 1},
                                                        {"vbabortretryignore", 2},
                                                        {"vbyesnocancel", 3},
                                                        {"vbyesno", 4},
                                                        {"vbretrycancel", 5},
                                                        {"vbcritical", 16},
                                                        {"vbquestion", 32},
                                                        {"vbexclamation", 48},
                                                        {"vbinformation", 64},
                                                        {"vbdefaultbutton1", 0},
                                                        {"vbdefaultbutton2", 256},
                                                        {"vbdefaultbutton3", 512},
                                                        {"vbdefaultbutton4", 768},
                                                        {"vbapplicationmodal", 0},
                                                        {"vbsystemmodal", 4096},
                                                        {"vbok", 1},
                                                        {"vbcancel", 2},
                                                        {"vbabort", 3},
                                                        {"vbretry", 4},
                                                        {"vbignore", 5},
                                                        {"vbyes", 6},
                                                        {"vbno", 7},
                                                        {"vbblack", 0},
                                                        {"vbred", 0xFF},
                                                        {"vbgreen", 0xFF00},
                                                        {"vbyellow", 0xFFFF},
                                                        {"vbblue", 0xFF0000},
                                                        {"vbmagenta", 0xFF00FF},
                                                        {"vbcyan", 0xFFFF00},
                                                        {"vbwhite", 0xFFFFFF}};
        // The whole-number constants are stored through Value::Whole, the same way DateDiff and
        // DatePart build their results.
        for (auto& [n, v] : ints) m[n] = Value::Whole(v);
        return m;
    }();
    auto it = table.find(lowerName);
    if (it == table.end()) return false;
    // The constant is copied into out; when the name is unknown, out is left untouched and false
    // is returned.
    out = it->second;
    return true;
}

}  // namespace zn::vbs
