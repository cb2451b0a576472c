/*
 * Checks the text helpers. Val reads a leading number the way VB does, including &H and &O
 * prefixes, and skips blanks inside the number. IsNumericText accepts a text only if the whole of
 * it is one number. Case changes, trimming and case-blind search touch only ASCII letters and
 * blanks. IFind is also compared with a plain scan over random texts.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <tuple>

#include "base/Text.h"

namespace zn {

TEST(Text, ValReadsTheLeadingNumberLikeVB) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {{"", 0},      {"12abc", 12},  {" 1 2", 12}, {"-1", -1},  {"yes", 0}, {"&H1F", 31},
                 {"&o17", 15}, {"1.5e2", 150}, {"3.", 3},    {".5", 0.5}, {"1e", 1},  {"-", 0}};
    // " 1 2" gives 12 because blanks are skipped. "1e" gives 1 and "3." gives 3, since an
    // incomplete exponent and a bare trailing point are ignored.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(Val(c.text), c.value) << c.text;
}

TEST(Text, IsNumericText) {
    for (const char* yes : {"30", " 90 ", "-5", "+1.5", ".5", "3.", "1e3", "1E-2", "&H1F", "&o17"})
        EXPECT_TRUE(IsNumericText(yes)) << yes;
    for (const char* no : {"", " ", "abc", "12abc", "1e", "-", ".", "&H", "&HG", "&O8", "1 2"})
        EXPECT_FALSE(IsNumericText(no)) << no;
}

TEST(Text, CaseAndTrimAreAsciiAndBlanksOnly) {
    EXPECT_EQ(LCase("AbC\xC4"), "abc\xC4");  // bytes above 127 stay as they are
    // Only blanks are trimmed: the trailing tab stays, and it also shields the blank before it.
    EXPECT_EQ(Trim("  a b \t"), "a b \t");
    EXPECT_TRUE(IEquals("XAP-Header", "xap-header"));
    EXPECT_EQ(IFind("one TWO", "two"), 4u);
    // A value that is not negative gets a leading blank where the minus sign would go.
    EXPECT_EQ(SignedText(32770), " 32770");
    EXPECT_EQ(SignedText(-1), "-1");
}

// The case-blind search against a plain scan of every start, over random texts of a small alphabet (so
// matches, near misses and both cases of the first letter are frequent) and every start position.
TEST(Text, IFindFindsWhatAPlainScanFinds) {
    const auto plain = [](std::string_view s, std::string_view needle, std::size_t from) {
        // An empty needle is found at the start position itself, as long as that start is no
        // further than the end of the text.
        if (needle.empty()) return from <= s.size() ? from : std::string_view::npos;
        for (std::size_t i = from; i + needle.size() <= s.size(); ++i)
            if (IEquals(s.substr(i, needle.size()), needle)) return i;
        return std::string_view::npos;
    };
    // The fixed seed makes every run test the same texts.
    std::mt19937 random(7);
    const std::string alphabet = "aAbB-1\xC4";
    const auto text = [&](std::size_t maxLength) {
        std::string t(random() % (maxLength + 1), ' ');
        for (char& c : t) c = alphabet[random() % alphabet.size()];
        return t;
    };
    for (int round = 0; round < 2000; ++round) {
        const std::string s = text(24), needle = text(4);
        // from runs one past the end of the text, so starts outside the text must also give npos.
        for (std::size_t from = 0; from <= s.size() + 1; ++from)
            ASSERT_EQ(IFind(s, needle, from), plain(s, needle, from))
                << s << " / " << needle << " from " << from;
    }
}

TEST(Text, SplitJoinReplace) {
    EXPECT_EQ(Split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(Split("", ","), (std::vector<std::string>{""}));
    EXPECT_EQ(Join({"a", "b"}, "|"), "a|b");
    EXPECT_EQ(ReplaceAll("a|b|", "|", "\n"), "a\nb\n");
    EXPECT_EQ(NumberText(2.0), "2");
    EXPECT_EQ(NumberText(1.25), "1.25");
    // The float is printed with the digits it holds: 45296.123f comes out with two decimals.
    EXPECT_EQ(SingleText(45296.123f), "45296.12");
}

TEST(Text, ClampingOfNumbersFromRecords) {
    // Truncated toward zero and clamped to ±1000000. A text without a number gives 0.
    EXPECT_EQ(ClampedWholeVal("12.9"), 12);
    EXPECT_EQ(ClampedWholeVal("-3.7"), -3);
    EXPECT_EQ(ClampedWholeVal("1e300"), 1000000);
    EXPECT_EQ(ClampedWholeVal("-99999999999999999999"), -1000000);
    EXPECT_EQ(ClampedWholeVal("abc"), 0);
}

}  // namespace zn
