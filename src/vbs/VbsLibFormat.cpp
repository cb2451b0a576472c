// VbsLibFormat: numbers to text and back, rounding, Hex/Oct and the FormatNumber family.
// Everything goes through std::to_chars/from_chars so the process locale (set by Qt) never changes a result.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/Text.h"
#include "vbs/VbsLib.h"

namespace zn::vbs::lib {
namespace {

// A finite double as significant decimal digits: value = 0.d1d2d3... * 10^(exp + 1), i.e. d1 is 10^exp.
struct Decimal {
    bool negative = false;
    std::string digits;  // no leading zero unless the value is 0
    int exp = 0;
};

// Rounds |v| to exactly `significant` digits via to_chars in scientific form with significant - 1
// fraction digits, then reads the mantissa digits and the exponent. 1234.5 at 15 digits is
// "1.23450000000000e+03": digits "123450000000000", exp 3. Zero yields all-zero digits and exp 0.
// Callers pass only finite values.
Decimal ToDecimal(double v, int significant) {
    Decimal d;
    // False for zero, including -0.0.
    d.negative = std::signbit(v) && v != 0.0;
    if (v == 0.0) {
        d.digits = std::string(static_cast<std::size_t>(significant), '0');
        return d;
    }
    char buf[64];
    auto res =
        std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, significant - 1);
    std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    auto e = text.find('e');
    for (char c : text.substr(0, e))
        if (c != '.') d.digits += c;
    int exp = 0;
    // The '+' is skipped because from_chars does not accept a leading plus for integers; a '-' is
    // parsed as part of the number.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exp);
    d.exp = exp;
    return d;
}

// "1200" becomes "12"; a string of zeros becomes empty.
std::string StripTrailingZeros(std::string s) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    return s;
}

// %G as VB's number-to-text uses it, with the precision in significant digits.
std::string FormatG(double v, int significant) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";
    if (v == 0.0) return "0";
    Decimal d = ToDecimal(v, significant);
    std::string out = d.negative ? "-" : "";
    if (d.exp < -4 || d.exp >= significant) {
        out += d.digits[0];
        std::string rest = StripTrailingZeros(d.digits.substr(1));
        if (!rest.empty()) out += "." + rest;
        out += d.exp < 0 ? "E-" : "E+";
        int e = std::abs(d.exp);
        if (e < 10) out += '0';
        out += std::to_string(e);
        return out;
    }
    if (d.exp < 0) {
        // exp -2 (0.05) puts one zero after the point: "0.0" then "5".
        out += "0." + std::string(static_cast<std::size_t>(-d.exp - 1), '0') + StripTrailingZeros(d.digits);
        return out;
    }
    auto intLen = static_cast<std::size_t>(d.exp + 1);
    out += d.digits.substr(0, intLen);
    std::string frac = StripTrailingZeros(d.digits.substr(intLen));
    if (!frac.empty()) out += "." + frac;
    return out;
}

// A decimal in fixed point: whole digits and fraction digits.
struct Fixed {
    bool negative = false;
    std::string whole;
    std::string frac;
};

// Pads the whole part with zeros when the exponent reaches past the digits (digits "12", exp 4
// gives "12000"); a negative exponent puts -exp - 1 zeros after the point (digits "5", exp -2
// gives 0.05).
Fixed ToFixed(const Decimal& d) {
    Fixed f;
    f.negative = d.negative;
    if (d.exp >= 0) {
        auto intLen = static_cast<std::size_t>(d.exp + 1);
        if (intLen >= d.digits.size()) {
            f.whole = d.digits + std::string(intLen - d.digits.size(), '0');
        } else {
            f.whole = d.digits.substr(0, intLen);
            f.frac = d.digits.substr(intLen);
        }
    } else {
        f.whole = "0";
        f.frac = std::string(static_cast<std::size_t>(-d.exp - 1), '0') + d.digits;
    }
    return f;
}

enum class Tie { ToEven, AwayFromZero };

// Rounds f to exactly `places` fraction digits.
void RoundFixed(Fixed& f, std::size_t places, Tie tie) {
    // A fraction no longer than places is only padded with zeros.
    if (f.frac.size() <= places) {
        f.frac.append(places - f.frac.size(), '0');
        return;
    }
    // The first dropped digit decides; a 5 with any nonzero after it always rounds up, and an
    // exact half goes away from zero or to the even last kept digit, which is the last whole digit
    // when places is 0: to even, 2.5 gives 2 and 3.5 gives 4.
    std::string_view dropped = std::string_view(f.frac).substr(places);
    bool up = false;
    if (dropped[0] > '5') {
        up = true;
    } else if (dropped[0] == '5') {
        bool rest = dropped.substr(1).find_first_not_of('0') != std::string_view::npos;
        if (rest || tie == Tie::AwayFromZero) {
            up = true;
        } else {
            char last = places > 0 ? f.frac[places - 1] : f.whole.back();
            up = ((last - '0') % 2) != 0;
        }
    }
    f.frac.resize(places);
    if (!up) return;
    // The carry runs through whole and fraction together and can add a digit: 9.995 to 2 places
    // away from zero gives 10.00.
    std::string all = f.whole + f.frac;
    std::size_t i = all.size();
    while (i > 0) {
        --i;
        if (all[i] == '9') {
            all[i] = '0';
        } else {
            ++all[i];
            break;
        }
        if (i == 0) all.insert(all.begin(), '1');
    }
    f.whole = all.substr(0, all.size() - places);
    f.frac = all.substr(all.size() - places);
}

// Checks the rounded digits, so -0.004 rounded to 2 places counts as zero and callers drop its
// minus sign.
bool IsZero(const Fixed& f) {
    return f.whole.find_first_not_of('0') == std::string::npos &&
           f.frac.find_first_not_of('0') == std::string::npos;
}

// The six whitespace characters of the C locale.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Whether digits[.digits][e[-]digits] is too small for a double (as opposed to too large): a number that
// small reads as 0, one too large is an overflow.
bool IsUnderflow(std::string_view clean) {
    std::size_t e = clean.find('e');
    std::string_view mant = clean.substr(0, e);
    long long exp = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = clean.substr(e + 1);
        bool minus = !digits.empty() && digits[0] == '-';
        if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
        // An exponent too long to read counts as enormous, keeping its sign.
        if (std::from_chars(digits.data(), digits.data() + digits.size(), exp).ec != std::errc())
            exp = 1'000'000'000;
        if (minus) exp = -exp;
    }
    // order is the power of ten of the first nonzero digit: "0.001" gives -3, "123.4" gives 2; a
    // negative sum with the exponent puts the value below 1, so its range error was underflow.
    std::size_t point = std::min(mant.find('.'), mant.size());
    std::size_t first = mant.find_first_of("123456789");
    // A mantissa with no nonzero digit is zero and reads as underflow.
    if (first == std::string_view::npos) return true;
    long long order =
        first < point ? static_cast<long long>(point - first) - 1 : -static_cast<long long>(first - point);
    return order + exp < 0;
}

// Letters a-f are read for both radixes and then rejected by the v >= radix check, as are 8 and 9
// in octal. Stopping once the value exceeds 32 bits keeps the next multiply within 64 bits; an
// empty digit string fails.
std::optional<double> ParseRadix(std::string_view digits, int radix) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        int v;
        if (IsDigit(c))
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            return std::nullopt;
        if (v >= radix) return std::nullopt;
        value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(v);
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    // A 16-bit pattern is an Integer and a 32-bit one a Long, both signed.
    if (value <= 0xFFFFu) return static_cast<double>(static_cast<std::int16_t>(value));
    return static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
}

// Keeps the low `bits` bits so negatives print as two's complement: -1 with 16 bits is "FFFF" in
// hex and "177777" in octal. Digits are upper case, and zero prints "0".
std::string FormatRadix(std::int64_t v, int bits, unsigned radix) {
    std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    std::uint64_t u = static_cast<std::uint64_t>(v) & mask;
    std::string out;
    do {
        out.insert(out.begin(), "0123456789ABCDEF"[u % radix]);
        u /= radix;
    } while (u != 0);
    return out;
}

// Inserts a comma before every third digit counted from the right: "1234567" becomes "1,234,567".
std::string Group(const std::string& whole) {
    std::string out;
    std::size_t n = whole.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) out += ',';
        out += whole[i];
    }
    return out;
}

// kTristateDefault takes byDefault; every value other than kTristateFalse counts as true.
bool Resolve(int tristate, bool byDefault) {
    if (tristate == kTristateDefault) return byDefault;
    return tristate != kTristateFalse;
}

// digits -1 means 2 places. The value goes to 15 significant digits, then rounds half away from
// zero, and the sign is judged after rounding, so -0.001 at 2 places gives "0.00". The leading
// zero is dropped only when the whole part is "0" (0.5 gives ".50"), and prefix and suffix go
// inside the parentheses or after the minus: -1234.5 as currency gives "($1,234.50)".
std::optional<std::string> FormatFixed(double v, int digits, int leadingDigit, int parens, int groupDigits,
                                       std::string_view prefix, std::string_view suffix, bool parensDefault) {
    if (!std::isfinite(v) || digits < -1 || digits > 255) return std::nullopt;
    std::size_t places = digits == -1 ? 2 : static_cast<std::size_t>(digits);
    Fixed f = ToFixed(ToDecimal(v, 15));
    RoundFixed(f, places, Tie::AwayFromZero);
    bool negative = f.negative && !IsZero(f);
    std::string body = Resolve(groupDigits, true) ? Group(f.whole) : f.whole;
    if (body == "0" && !Resolve(leadingDigit, true)) body.clear();
    if (places > 0) body += "." + f.frac;
    body = std::string(prefix) + body + std::string(suffix);
    if (!negative) return body;
    if (Resolve(parens, parensDefault)) return "(" + body + ")";
    return "-" + body;
}

}  // namespace

// 15 significant digits for Double; Single below uses 7.
std::string FormatDouble(double v) {
    return FormatG(v, 15);
}

std::string FormatSingle(float v) {
    return FormatG(static_cast<double>(v), 7);
}

// scaled holds the value times 10000; the magnitude is taken in unsigned arithmetic so the most
// negative int64 still negates. The four fraction digits are zero-padded, then trailing zeros
// dropped: 10050 gives "1.005", 15000 gives "1.5", -20000 gives "-2".
std::string FormatCurrencyValue(std::int64_t scaled) {
    std::uint64_t mag =
        scaled < 0 ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
    std::string out = scaled < 0 ? "-" : "";
    out += std::to_string(mag / 10000);
    std::string frac = std::to_string(mag % 10000);
    frac = StripTrailingZeros(std::string(4 - frac.size(), '0') + frac);
    if (!frac.empty()) out += "." + frac;
    return out;
}

// Rounds to four places half to even, then reads whole and fraction digits as one integer of
// ten-thousandths: 1.5 gives 15000. Up to 2^63 units are allowed while reading because a negative
// result may reach the int64 minimum; a positive one must stay below it.
std::optional<std::int64_t> CurrencyFromDouble(double v) {
    if (!std::isfinite(v) || std::fabs(v) > 1e15) return std::nullopt;
    // Scaled in decimal, as a double cannot hold 19 exact digits.
    Fixed f = ToFixed(ToDecimal(v, 15));
    RoundFixed(f, 4, Tie::ToEven);
    std::uint64_t units = 0;
    for (char c : f.whole + f.frac) {
        units = units * 10 + static_cast<unsigned>(c - '0');
        if (units > 9223372036854775808u) return std::nullopt;
    }
    if (!f.negative && units > 9223372036854775807u) return std::nullopt;
    return f.negative ? static_cast<std::int64_t>(0 - units) : static_cast<std::int64_t>(units);
}

// Accepts "&H" or "&O" with digits, or a decimal with commas after the first digit, an optional
// fraction, an exponent marked e or d, "$" once before or after, and a sign or parentheses before
// the digits or a sign after them, with blanks between parts. Commas are dropped without checking
// group sizes, so "1,2,3" reads 123. "(1,234.5)" gives -1234.5, "12-" gives -12, "$5" gives 5.
std::optional<double> ParseNumber(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && IsBlank(text[e - 1])) --e;
    std::string_view s = text.substr(b, e - b);
    // Size above 2 means "&H" alone falls through to the decimal path and fails there.
    if (s.size() > 2 && s[0] == '&') {
        if (s[1] == 'h' || s[1] == 'H') return ParseRadix(s.substr(2), 16);
        if (s[1] == 'o' || s[1] == 'O') return ParseRadix(s.substr(2), 8);
        return std::nullopt;
    }
    bool negative = false, sign = false, paren = false, currency = false;
    std::size_t i = 0;
    auto blanks = [&] {
        while (i < s.size() && IsBlank(s[i])) ++i;
    };
    // Leading sign, parenthesis and currency symbol in any order, each at most once.
    for (;;) {
        // A sign and an opening parenthesis exclude each other.
        if (i < s.size() && (s[i] == '+' || s[i] == '-') && !sign && !paren) {
            sign = true;
            negative = s[i] == '-';
        } else if (i < s.size() && s[i] == '(' && !sign && !paren) {
            paren = true;
        } else if (i < s.size() && s[i] == '$' && !currency) {
            currency = true;
        } else {
            break;
        }
        ++i;
        blanks();
    }
    std::string clean;
    bool anyDigit = false;
    // A comma before any digit stops the scan, so ",5" fails.
    while (i < s.size() && (IsDigit(s[i]) || (s[i] == ',' && anyDigit))) {
        if (s[i] != ',') clean += s[i];
        anyDigit = anyDigit || IsDigit(s[i]);
        ++i;
    }
    if (i < s.size() && s[i] == '.') {
        clean += '.';
        ++i;
        while (i < s.size() && IsDigit(s[i])) {
            clean += s[i++];
            anyDigit = true;
        }
    }
    if (!anyDigit) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E' || s[i] == 'd' || s[i] == 'D')) {
        std::size_t j = i + 1;
        std::string exp = "e";
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) exp += s[j++];
        std::size_t digitsAt = j;
        while (j < s.size() && IsDigit(s[j])) exp += s[j++];
        // An exponent marker needs digits: "1e" and "1e+" fail.
        if (j == digitsAt) return std::nullopt;
        clean += exp;
        i = j;
    }
    blanks();
    if (i < s.size() && s[i] == '$' && !currency) {
        currency = true;
        ++i;
        blanks();
    }
    if (paren) {
        if (i >= s.size() || s[i] != ')') return std::nullopt;
        ++i;
        negative = true;
    } else if (!sign && i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    blanks();
    if (i != s.size()) return std::nullopt;
    double value = 0;
    auto res = std::from_chars(clean.data(), clean.data() + clean.size(), value);
    // A value too small for a double reads as 0; one too large, or leftover characters, give
    // nothing.
    if (res.ec == std::errc::result_out_of_range && IsUnderflow(clean)) return 0.0;
    if (res.ec != std::errc() || res.ptr != clean.data() + clean.size() || !std::isfinite(value))
        return std::nullopt;
    // Negating only nonzero values keeps "-0" from returning -0.0.
    if (negative && value != 0.0) value = -value;
    return value;
}

// Rounds half to even on the 15-digit decimal form rather than on the binary value: Round(2.5, 0)
// is 2, Round(3.5, 0) is 4 and Round(0.125, 2) is 0.12. Negative decimals and non-finite input
// give nothing.
std::optional<double> Round(double v, int decimals) {
    if (!std::isfinite(v) || decimals < 0) return std::nullopt;
    if (v == 0.0) return 0.0;
    Decimal d = ToDecimal(v, 15);
    // Past the fifteenth significant digit there is nothing left to round.
    if (d.exp + 1 + decimals >= 15) return v;
    Fixed f = ToFixed(d);
    RoundFixed(f, static_cast<std::size_t>(decimals), Tie::ToEven);
    // Returns +0.0 for results such as Round(-0.001, 2).
    if (IsZero(f)) return 0.0;
    std::string text = f.whole + (f.frac.empty() ? "" : "." + f.frac);
    double out = 0;
    std::from_chars(text.data(), text.data() + text.size(), out);
    return f.negative ? -out : out;
}

// Floors, so -1.5 gives -2; Fix below truncates, giving -1.
double Int(double v) {
    return std::floor(v);
}

double Fix(double v) {
    return std::trunc(v);
}

// NaN fails both comparisons and gives 0.
int Sgn(double v) {
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

std::optional<std::string> Hex(std::int64_t v, int bits) {
    if (bits != 8 && bits != 16 && bits != 32) return std::nullopt;
    // Both the signed and unsigned ranges of the width are accepted: with 8 bits, -128 through
    // 255, and -1 gives "FF".
    if (v < -(std::int64_t{1} << (bits - 1)) || v > (std::int64_t{1} << bits) - 1) return std::nullopt;
    return FormatRadix(v, bits, 16);
}

std::optional<std::string> Oct(std::int64_t v, int bits) {
    if (bits != 8 && bits != 16 && bits != 32) return std::nullopt;
    if (v < -(std::int64_t{1} << (bits - 1)) || v > (std::int64_t{1} << bits) - 1) return std::nullopt;
    return FormatRadix(v, bits, 8);
}

// Negatives get a minus sign unless parensForNegative asks for parentheses.
std::optional<std::string> FormatNumber(double v, int digits, int leadingDigit, int parensForNegative,
                                        int groupDigits) {
    return FormatFixed(v, digits, leadingDigit, parensForNegative, groupDigits, "", "", false);
}

// Scaled by 100 before rounding, with "%" inside any parentheses: 0.1234 with default digits gives
// "12.34%".
std::optional<std::string> FormatPercent(double v, int digits, int leadingDigit, int parensForNegative,
                                         int groupDigits) {
    return FormatFixed(v * 100.0, digits, leadingDigit, parensForNegative, groupDigits, "", "%", false);
}

// "$" prefix and, by default, parentheses for negatives: -5 gives "($5.00)".
std::optional<std::string> FormatCurrency(double v, int digits, int leadingDigit, int parensForNegative,
                                          int groupDigits) {
    return FormatFixed(v, digits, leadingDigit, parensForNegative, groupDigits, "$", "", true);
}

}  // namespace zn::vbs::lib
