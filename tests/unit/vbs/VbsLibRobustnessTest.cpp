// Hostile input for the runtime library: every byte, long runs, extreme numbers. Each function must return
// a defined result, and the properties checked here must hold for whatever text a script supplies.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/WholeNumber.h"
#include "vbs/VbsLib.h"

using namespace zn::vbs::lib;

namespace {

// The corpus pairs hand-picked hostile texts (cut-off % escapes, an overlong &H literal, huge
// exponents, date-like and colon-separated shapes, regex metacharacters, replacement tokens, 1000-
// and 5000-character runs, embedded NULs) with every byte alone and every byte between 'a' and
// '1', 512 generated texts on top of the list.
std::vector<std::string> Corpus() {
    std::vector<std::string> texts = {"",
                                      " ",
                                      "%",
                                      "%u",
                                      "%uZZZZ",
                                      "&H",
                                      "&HFFFFFFFFFFFFFFFFFFFF",
                                      "1e99999",
                                      "-1e-99999",
                                      "99999999999999999999999/1/1",
                                      "1:2:3:4",
                                      "99:99",
                                      "Dec Dec",
                                      "((((",
                                      "[",
                                      "\\",
                                      "$1$&$`$'$$",
                                      "12/31/9999 11:59:59 PM",
                                      "1/1/100 12:00:00 AM",
                                      std::string(1000, '9'),
                                      std::string(5000, 'a'),
                                      std::string(3, '\0')};
    // The cast also yields bytes 128 to 255, which are negative values where char is signed.
    for (int b = 0; b < 256; ++b) {
        texts.emplace_back(1, static_cast<char>(b));
        texts.push_back("a" + std::string(1, static_cast<char>(b)) + "1");
    }
    return texts;
}

// Each text serves as data, as search string and as regex pattern, and only properties that hold
// for any input are checked: round trips, self-comparisons, and that whatever comes back stays in
// bounds.
TEST(VbsLibRobustness, TextFunctionsKeepTheirPromises) {
    for (const auto& s : Corpus()) {
        EXPECT_EQ(Unescape(Escape(s)), s);
        EXPECT_EQ(StrComp(s, s), 0);
        EXPECT_EQ(StrComp(s, s, kTextCompare), 0);
        EXPECT_EQ(StrReverse(StrReverse(s)), s);
        // Upper-casing must be stable after a lower-case pass; this does not require LCase and
        // UCase to invert each other on every byte.
        EXPECT_EQ(UCase(LCase(UCase(s))), UCase(s));
        // The empty text is skipped here because InStr(1, "", "") and InStrRev("", "") answer 0,
        // not 1.
        if (!s.empty()) {
            EXPECT_EQ(Replace(s, s.substr(0, 1), s.substr(0, 1)), s);
            // Split with the default limit is expected to succeed, so its optional is dereferenced
            // directly.
            EXPECT_EQ(Join(*Split(s, ","), ","), s);
            EXPECT_EQ(InStr(1, s, s), 1);
            EXPECT_EQ(InStrRev(s, s), 1);
        }
        if (auto n = ParseNumber(s)) {
            EXPECT_TRUE(std::isfinite(*n)) << s;
        }
        // Any date ParseDate accepts must also be one FormatDate can write.
        if (auto d = ParseDate(s, 2026)) {
            EXPECT_TRUE(FormatDate(*d).has_value()) << s;
        }
        std::vector<RegexMatch> matches;
        // The options are ignore case, global and multiline, as in the regex tests; a pattern that
        // fails to compile must say why, and each match must lie inside the text and equal the
        // slice at its index.
        RegexStatus st = RegexExecute(s, {true, true, true}, s, matches);
        if (!st.ok) {
            EXPECT_FALSE(st.message.empty()) << s;
        }
        for (const auto& m : matches) {
            // These ASSERTs run before substr, which would throw on a start past the end.
            ASSERT_GE(m.firstIndex, 0);
            ASSERT_LE(static_cast<std::size_t>(m.firstIndex) + m.value.size(), s.size());
            EXPECT_EQ(s.substr(static_cast<std::size_t>(m.firstIndex), m.value.size()), m.value);
        }
    }
}

TEST(VbsLibRobustness, NumbersAndDatesAtTheLimits) {
    // The extremes cover NaN, both infinities, the largest and lowest doubles, the smallest
    // denormal, plus and minus 2^63, and values past kMinDate and kMaxDate by a fraction and by a
    // whole day.
    const double extremes[] = {0.0,
                               -0.0,
                               std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::max(),
                               std::numeric_limits<double>::lowest(),
                               std::numeric_limits<double>::denorm_min(),
                               9.2233720368547758e18,
                               -9.2233720368547758e18,
                               kMinDate - 0.999,
                               kMaxDate + 0.999,
                               kMinDate - 1,
                               kMaxDate + 1};
    for (double v : extremes) {
        // Every date function answers for the same dates: all or none.
        bool valid = SplitDate(v).has_value();
        EXPECT_EQ(FormatDate(v).has_value(), valid) << v;
        EXPECT_EQ(Weekday(v).has_value(), valid) << v;
        EXPECT_EQ(DatePart("ww", v, kMonday, kFirstFourDays).has_value(), valid) << v;
        EXPECT_EQ(DateDiff("s", v, 0).has_value(), valid) << v;
        EXPECT_EQ(DateAdd("s", 0, v).has_value(), valid) << v;
        // Here v is the count of units added to date 0, the reverse of the DateAdd call above; any
        // sum returned must still be a date SplitDate accepts.
        for (const char* iv : {"yyyy", "m", "d", "h", "s"})
            if (auto r = DateAdd(iv, v, 0.0)) {
                EXPECT_TRUE(SplitDate(*r).has_value()) << iv << " " << v;
            }
        if (auto r = Round(v, 2)) {
            EXPECT_TRUE(std::isfinite(*r)) << v;
        }
        if (auto f = FormatNumber(v, 255)) {
            EXPECT_FALSE(f->empty()) << v;
        }
        EXPECT_FALSE(FormatDouble(v).empty());
        // A currency value must lie within 1.0 of v, and a 64-bit whole number within 0.5 of it.
        if (auto c = CurrencyFromDouble(v)) {
            EXPECT_LE(std::fabs(static_cast<double>(*c) / 10000 - v), 1.0) << v;
        }
        auto i = zn::WholeNumber<std::int64_t>(v);
        if (i) {
            EXPECT_LE(std::fabs(static_cast<double>(*i) - v), 0.5) << v;
        }
    }
    // The counts are the int64 ends, -1 and 0, probing each function's lower bound and its refusal
    // of huge sizes at once.
    const std::int64_t counts[] = {std::numeric_limits<std::int64_t>::min(), -1, 0,
                                   std::numeric_limits<std::int64_t>::max()};
    for (std::int64_t n : counts) {
        // Only 0 passes Space and StringOf: negatives are refused and the int64 maximum is past
        // kMaxStringLength. Mid gets n as both start and length, so it needs n >= 1; Replace and
        // Split take -1 as "all", and Hex accepts just 0 and -1 here, as the int64 ends fall
        // outside its range.
        EXPECT_EQ(Space(n).has_value(), n == 0);
        EXPECT_EQ(StringOf(n, n).has_value(), n == 0);
        EXPECT_EQ(Left("abc", n).has_value(), n >= 0);
        EXPECT_EQ(Mid("abc", n, n).has_value(), n >= 1);
        EXPECT_EQ(Replace("abc", "b", "x", 1, n).has_value(), n >= -1);
        EXPECT_EQ(Split("a b", " ", n).has_value(), n >= -1);
        EXPECT_EQ(InStr(n, "abc", "b").has_value(), n >= 1);
        EXPECT_EQ(Hex(n).has_value(), n == 0 || n == -1);
        EXPECT_EQ(DateSerial(n, n, n).has_value(), n == 0);  // 0, 0, 0 is 30 November 1999
        // None of these counts is a month number, so MonthName refuses each.
        EXPECT_EQ(MonthName(n).has_value(), false);
    }
}

}  // namespace
