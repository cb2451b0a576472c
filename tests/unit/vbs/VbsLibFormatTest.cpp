// Numbers to text and back, rounding, Hex/Oct and FormatNumber as VBScript shows them (en-US).
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "base/WholeNumber.h"
#include "vbs/VbsLib.h"

using namespace zn::vbs::lib;

namespace {

// The NaN and infinity constants feed the rows that expect std::nullopt, so each converter is
// checked to refuse a non-finite input rather than yield text or a number.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// FormatDouble keeps at most 15 significant digits and writes plain decimals from 1E-04 up to just
// below 1E+15, switching to E notation with a signed exponent of at least two digits outside that
// band: 0.00001 gives "1E-05" and 1e15 gives "1E+15". Rounding to 15 digits comes before that
// choice, so 999999999999999.9 becomes 1E+15 and 0.1 + 0.2 prints as "0.3"; negative zero prints
// as "0".
TEST(VbsLibFormat, FormatDoubleAsCStr) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.333333333333333"},
        {2.0 / 3.0, "0.666666666666667"},
        {-1.5, "-1.5"},
        {100.0, "100"},
        {123456789012345.0, "123456789012345"},
        {1e14, "100000000000000"},
        {1e15, "1E+15"},
        {1e20, "1E+20"},
        {-1e20, "-1E+20"},
        {1234567890123456.0, "1.23456789012346E+15"},
        {0.0001, "0.0001"},
        {0.00001, "1E-05"},
        {0.000015, "1.5E-05"},
        {1e-100, "1E-100"},
        {1.7976931348623157e308, "1.79769313486232E+308"},
        {0.1 + 0.2, "0.3"},
        {999999999999999.9, "1E+15"},
        {3.14159, "3.14159"},
    };
    // Streaming c.v names the input of a failing row, since one test covers many rows.
    for (const auto& c : cases) EXPECT_EQ(FormatDouble(c.v), c.text) << c.v;
}

// FormatSingle keeps 7 significant digits, so 1/3 gives seven 3s and 12345678 rounds to
// 1.234568E+07.
TEST(VbsLibFormat, FormatSingleAndCurrency) {
    EXPECT_EQ(FormatSingle(0.1f), "0.1");
    EXPECT_EQ(FormatSingle(1.0f / 3.0f), "0.3333333");
    EXPECT_EQ(FormatSingle(12345678.0f), "1.234568E+07");
    EXPECT_EQ(FormatSingle(-2.5f), "-2.5");
    // FormatCurrencyValue takes a count of ten-thousandths and drops trailing zeros: 12345 is
    // 1.2345, 10000 is "1", 5 is 0.0005. Both int64 ends must print their full magnitude, the
    // minimum ending in 5808 and the maximum in 5807.
    struct Case {
        std::int64_t scaled;
        const char* text;
    } cases[] = {
        {0, "0"},
        {10000, "1"},
        {12345, "1.2345"},
        {-15000, "-1.5"},
        {5, "0.0005"},
        {-5, "-0.0005"},
        {std::numeric_limits<std::int64_t>::max(), "922337203685477.5807"},
        {std::numeric_limits<std::int64_t>::min(), "-922337203685477.5808"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatCurrencyValue(c.scaled), c.text) << c.scaled;
}

// CurrencyFromDouble scales by 10000 and rounds halves to even: 0.00005 scales to 0.5 and rounds
// to 0. The result must fit int64: 922337203685477 times 10000 does, while 922337203685478 times
// 10000 is 9223372036854780000, above the maximum 9223372036854775807, so it is refused.
TEST(VbsLibFormat, CurrencyFromDoubleRoundsAtTheFourthDecimal) {
    struct Case {
        double v;
        std::optional<std::int64_t> scaled;
    } cases[] = {
        {0.0, 0},
        {1.5, 15000},
        {-1.5, -15000},
        {1.23455, 12346},  // half to even on the decimal digits
        {1.23445, 12344},
        {0.00005, 0},
        {922337203685477.0, 9223372036854770000},
        {-922337203685477.0, -9223372036854770000},
        {123.45678, 1234568},
        {922337203685478.0, std::nullopt},
        {-1e300, std::nullopt},
        {kNaN, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CurrencyFromDouble(c.v), c.scaled) << c.v;
}

// Each value reaches a double by two routes, FormatDouble then ParseNumber, and to_chars then
// from_chars, and the two results must be identical; the values include the denormal 4.9e-324 and
// numbers on both sides of the E-notation switch.
TEST(VbsLibFormat, WhatCStrWritesParsesBackToFifteenDigits) {
    // The text of a double reads back as the double nearest its 15-digit decimal form.
    const double values[] = {0.1,     1.0 / 3.0, -2.0 / 3.0, 1e15, 1.234567890123456e-7, 6.02214076e23,
                             -1e-300, 4.9e-324,  123456.789, 1e-5, 99999.99999};
    for (double v : values) {
        char digits[64];
        // Scientific format with precision 14 writes one digit before the point and 14 after, 15
        // significant digits, the same count FormatDouble keeps.
        auto end = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::scientific, 14).ptr;
        double expect = 0;
        std::from_chars(digits, end, expect);
        auto back = ParseNumber(FormatDouble(v));
        // ASSERT_TRUE ends the test when parsing fails, so *back on the next line is never read
        // from an empty optional.
        ASSERT_TRUE(back) << FormatDouble(v);
        EXPECT_EQ(*back, expect) << FormatDouble(v);
    }
}

// Each row is checked against both ParseNumber and IsNumericText, so the two must agree on every
// text. Accepted are blanks around the number, a sign before or after it, one $, thousands commas
// that do not lead, parentheses for a negative, D as an exponent letter, and &H and &O literals.
// Hex of up to four digits reads as signed 16-bit (&HFFFF is -1), five to eight digits as signed
// 32-bit (&H10000 is 65536), nine digits are refused. Exponents past the double range are refused,
// those below it read as 0.
TEST(VbsLibFormat, ParseNumberAcceptsWhatIsNumericAccepts) {
    struct Case {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"0", 0.0},
        {"42", 42.0},
        {"  42  ", 42.0},
        {"\t-7\r\n", -7.0},
        {"+3.5", 3.5},
        {"-.5", -0.5},
        {"5.", 5.0},
        {"1e3", 1000.0},
        {"1E+3", 1000.0},
        {"2.5e-2", 0.025},
        {"1D2", 100.0},
        {"1,000", 1000.0},
        {"1,234,567.5", 1234567.5},
        {"$12.50", 12.5},
        {"-$3", -3.0},
        {"$-3", -3.0},
        {"(5)", -5.0},
        {"($5.25)", -5.25},
        {"5-", -5.0},
        {"5+", 5.0},
        {"&H10", 16.0},
        {"&hff", 255.0},
        {"&HFFFF", -1.0},
        {"&H8000", -32768.0},
        {"&H10000", 65536.0},
        {"&HFFFFFFFF", -1.0},
        {"&O17", 15.0},
        {"&o777", 511.0},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"1a", std::nullopt},
        {".", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {",1", std::nullopt},
        {"1 2", std::nullopt},
        {"(5", std::nullopt},
        {"5)", std::nullopt},
        {"&H", std::nullopt},
        {"&HG", std::nullopt},
        {"&O8", std::nullopt},
        {"&H100000000", std::nullopt},
        {"1e400", std::nullopt},
        {"-1e400", std::nullopt},
        {"1e-400", 0.0},  // too small reads as 0, too large overflows
        {"0.5e-99999999999999999999", 0.0},
        {"1e99999999999999999999", std::nullopt},
        {"1.79769313486232E+308", std::nullopt},  // CStr of the largest Double overflows when read back
        {"NaN", std::nullopt},
        {"Infinity", std::nullopt},
        {"1.2.3", std::nullopt},
        {"$$1", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseNumber(c.text), c.value) << '"' << c.text << '"';
        EXPECT_EQ(IsNumericText(c.text), c.value.has_value()) << '"' << c.text << '"';
    }
}

// CInt, CLng and CByte convert through the shared WholeNumber: halves to even, Overflow outside the type.
TEST(VbsLibFormat, WholeNumbersAreBankers) {
    // lo and hi are the inclusive bounds of the target type, given per row so one table covers the
    // 16-bit, byte, 32-bit and 64-bit ranges.
    struct Case {
        double v;
        std::int64_t lo, hi;
        std::optional<std::int64_t> result;
    } cases[] = {
        {0.5, -32768, 32767, 0},
        {1.5, -32768, 32767, 2},
        {2.5, -32768, 32767, 2},
        {3.5, -32768, 32767, 4},
        {-0.5, -32768, 32767, 0},
        {-1.5, -32768, 32767, -2},
        {-2.5, -32768, 32767, -2},
        {2.4999, -32768, 32767, 2},
        {2.5001, -32768, 32767, 3},
        {32767.4, -32768, 32767, 32767},
        {32767.5, -32768, 32767, std::nullopt},
        {-32768.5, -32768, 32767, -32768},
        {-32768.51, -32768, 32767, std::nullopt},
        {255.5, 0, 255, std::nullopt},
        {-0.5, 0, 255, 0},
        {-0.51, 0, 255, std::nullopt},
        {2147483647.0, -2147483648LL, 2147483647LL, 2147483647},
        {2147483647.5, -2147483648LL, 2147483647LL, std::nullopt},
        {1e300, -2147483648LL, 2147483647LL, std::nullopt},
        {kNaN, -2147483648LL, 2147483647LL, std::nullopt},
        {kInf, -2147483648LL, 2147483647LL, std::nullopt},
        {-kInf, -2147483648LL, 2147483647LL, std::nullopt},
        {9.3e18, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
         std::nullopt},
        {9223372036854775807.0, std::numeric_limits<std::int64_t>::min(),
         std::numeric_limits<std::int64_t>::max(), std::nullopt},
        {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min(),
         std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()},
    };
    // WholeNumber rounds half to even first and checks the range after: 32767.5 rounds to 32768
    // and overflows, while -32768.5 rounds to the even -32768 and fits. In the byte range -0.5
    // rounds to 0 and passes but -0.51 rounds to -1 and fails. The double 9223372036854775807.0 is
    // really 2^63, one above the int64 maximum, so it is refused; -2^63 is exact and returns the
    // minimum.
    for (const auto& c : cases) EXPECT_EQ(zn::WholeNumber(c.v, c.lo, c.hi), c.result) << c.v;
}

TEST(VbsLibFormat, RoundHalfToEvenOnTheDecimalForm) {
    struct Case {
        double v;
        int decimals;
        std::optional<double> result;
    } cases[] = {
        {2.5, 0, 2.0},
        {3.5, 0, 4.0},
        {-2.5, 0, -2.0},
        {-3.5, 0, -4.0},
        {0.5, 0, 0.0},
        {2.675, 2, 2.68},
        {2.665, 2, 2.66},
        {1.005, 2, 1.0},
        {1.015, 2, 1.02},
        {0.125, 2, 0.12},
        {0.135, 2, 0.14},
        {1.23456, 3, 1.235},
        {-1.23456, 3, -1.235},
        {9.995, 2, 10.0},
        {99.5, 0, 100.0},
        {0.0004, 3, 0.0},
        {123.456, 0, 123.0},
        {1e20, 2, 1e20},
        {1.0 / 3.0, 20, 1.0 / 3.0},
        {12345.6789, 10, 12345.6789},
        {0.0, 2, 0.0},
        {2.5, -1, std::nullopt},
        {kNaN, 0, std::nullopt},
        {kInf, 0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Round(c.v, c.decimals), c.result) << c.v << " " << c.decimals;
    // Rounding -0.4 must give positive zero; the table's EXPECT_EQ could not tell, since -0.0 ==
    // 0.0 holds.
    EXPECT_FALSE(std::signbit(*Round(-0.4, 0)));
}

// Int rounds toward negative infinity and Fix toward zero, so they differ only for negative
// non-integers: -2.7 gives -3 and -2, -0.3 gives -1 and 0; Sgn returns -1, 0 or 1.
TEST(VbsLibFormat, IntFixSgn) {
    struct Case {
        double v, intV, fixV;
        int sgn;
    } cases[] = {
        {2.7, 2, 2, 1}, {-2.7, -3, -2, -1}, {-2.0, -2, -2, -1},
        {0.0, 0, 0, 0}, {0.3, 0, 0, 1},     {-0.3, -1, 0, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Int(c.v), c.intV) << c.v;
        EXPECT_EQ(Fix(c.v), c.fixV) << c.v;
        EXPECT_EQ(Sgn(c.v), c.sgn) << c.v;
    }
}

// bits names the width, and a value is accepted from that width's signed minimum to its unsigned
// maximum, negatives shown in two's complement: at 16 bits both -1 and 65535 give FFFF, while
// 65536 and -32769 are refused. A width of 12 is refused for any value.
TEST(VbsLibFormat, HexAndOct) {
    struct Case {
        std::int64_t v;
        int bits;
        std::optional<std::string> hex, oct;
    } cases[] = {
        {0, 32, "0", "0"},
        {255, 32, "FF", "377"},
        {-1, 32, "FFFFFFFF", "37777777777"},
        {-1, 16, "FFFF", "177777"},
        {-32768, 16, "8000", "100000"},
        {65535, 16, "FFFF", "177777"},
        {65536, 16, std::nullopt, std::nullopt},
        {-32769, 16, std::nullopt, std::nullopt},
        {-2147483648LL, 32, "80000000", "20000000000"},
        {4294967296LL, 32, std::nullopt, std::nullopt},
        {255, 8, "FF", "377"},
        {256, 8, std::nullopt, std::nullopt},
        {1, 12, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(c.v, c.bits), c.hex) << c.v;
        EXPECT_EQ(Oct(c.v, c.bits), c.oct) << c.v;
    }
}

TEST(VbsLibFormat, FormatNumberFamily) {
    // One-letter aliases keep each table row on one line.
    const int T = kTristateTrue, F = kTristateFalse, D = kTristateDefault;
    struct Case {
        double v;
        int digits, leading, parens, group;
        std::optional<std::string> text;
    } cases[] = {
        {1234567.891, -1, D, D, D, "1,234,567.89"},
        {1234567.891, 0, D, D, D, "1,234,568"},
        {1234567.891, 1, D, D, F, "1234567.9"},
        {0.5, -1, D, D, D, "0.50"},
        {0.5, -1, F, D, D, ".50"},
        {-0.5, 2, F, T, D, "(.50)"},
        {-1234.5, 2, D, D, D, "-1,234.50"},
        {-1234.5, 2, D, T, D, "(1,234.50)"},
        {0.125, 2, D, D, D, "0.13"},
        {2.5, 0, D, D, D, "3"},
        {-2.5, 0, D, D, D, "-3"},
        {-0.001, 2, D, D, D, "0.00"},
        {999.999, 2, D, D, D, "1,000.00"},
        {100.0, 0, D, D, D, "100"},
        {1e20, 0, D, D, D, "100,000,000,000,000,000,000"},
        {1.5, 5, D, D, D, "1.50000"},
        {1.5, -2, D, D, D, std::nullopt},
        {1.5, 256, D, D, D, std::nullopt},
        {kNaN, 2, D, D, D, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatNumber(c.v, c.digits, c.leading, c.parens, c.group), c.text) << c.v;
    // FormatPercent multiplies by 100 before formatting with two default digits, so 0.256 gives
    // "25.60%"; 1e307 times 100 is beyond the double range, hence std::nullopt.
    EXPECT_EQ(FormatPercent(0.256), "25.60%");
    EXPECT_EQ(FormatPercent(-0.5, 0), "-50%");
    EXPECT_EQ(FormatPercent(1e307), std::nullopt);
    // FormatCurrency puts $ after any minus sign and by default shows negatives in parentheses;
    // passing F for parentheses yields "-$1,234.50" instead.
    EXPECT_EQ(FormatCurrency(1234.5), "$1,234.50");
    EXPECT_EQ(FormatCurrency(-1234.5), "($1,234.50)");
    EXPECT_EQ(FormatCurrency(-1234.5, 2, D, F), "-$1,234.50");
}

}  // namespace
