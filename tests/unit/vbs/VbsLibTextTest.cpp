// VBScript string functions and RegExp matching on Windows-1252 text.
#include <gtest/gtest.h>

#include "vbs/VbsLib.h"

using namespace zn::vbs::lib;

namespace {

using Strings = std::vector<std::string>;

// InStr takes a 1-based start and returns a 1-based position, 0 for no match and std::nullopt for
// a start below 1; a start past the end gives 0, not an error. An empty search string matches at
// start while start is within the text, and an empty text gives 0 even for an empty search. Text
// compare matches \xC9 only with itself here, not with \xE9.
TEST(VbsLibText, InStrAndInStrRev) {
    struct Case {
        std::int64_t start;
        const char* s;
        const char* find;
        int compare;
        std::optional<std::int64_t> pos;
    } inStr[] = {
        {1, "abcabc", "bc", 0, 2},
        {3, "abcabc", "bc", 0, 5},
        {6, "abcabc", "bc", 0, 0},
        {1, "abcabc", "BC", 0, 0},
        {1, "abcabc", "BC", 1, 2},
        {1, "abc", "", 0, 1},
        {3, "abc", "", 0, 3},
        {4, "abc", "", 0, 0},
        {1, "", "", 0, 0},
        {1, "", "a", 0, 0},
        {1, "abc", "abcd", 0, 0},
        {100000000000LL, "abc", "a", 0, 0},
        {0, "abc", "a", 0, std::nullopt},
        {-1, "abc", "a", 0, std::nullopt},
        {1, "x\xC9y", "\xC9", 1, 2},
        {1, "x\xE9y", "\xC9", 1, 0},
    };
    for (const auto& c : inStr)
        EXPECT_EQ(InStr(c.start, c.s, c.find, c.compare), c.pos) << c.s << "/" << c.find;

    // InStrRev's start is the last position a match may end on, -1 meaning the end: with start 5
    // the "bc" at 5 would end at 6, so the one at 2 is found. An empty search returns start, or
    // the length for -1; a start past the length gives 0; start 0 or below -1 gives std::nullopt.
    struct RevCase {
        const char* s;
        const char* find;
        std::int64_t start;
        int compare;
        std::optional<std::int64_t> pos;
    } rev[] = {
        {"abcabc", "bc", -1, 0, 5},
        {"abcabc", "bc", 5, 0, 2},
        {"abcabc", "bc", 6, 0, 5},
        {"abcabc", "BC", -1, 1, 5},
        {"abcabc", "x", -1, 0, 0},
        {"abc", "", -1, 0, 3},
        {"abc", "", 2, 0, 2},
        {"abc", "a", 4, 0, 0},
        {"", "a", -1, 0, 0},
        {"", "", -1, 0, 0},
        {"abc", "abcd", -1, 0, 0},
        {"abc", "a", 0, 0, std::nullopt},
        {"abc", "a", -2, 0, std::nullopt},
    };
    for (const auto& c : rev)
        EXPECT_EQ(InStrRev(c.s, c.find, c.start, c.compare), c.pos) << c.s << "/" << c.find;
}

// Replace returns only the text from start on, so characters before start are dropped: start 3 on
// "a-b-c" yields "b+c", start 6 yields "". count -1 replaces all and 0 none; matches are taken
// left to right without overlap ("aaa" with "aa" gives "ba") and inserted text is not searched
// again. An empty find returns the tail unchanged; start 0 and count -2 are refused.
TEST(VbsLibText, ReplaceStartsAtStart) {
    struct Case {
        const char* s;
        const char* find;
        const char* with;
        std::int64_t start, count;
        int compare;
        std::optional<std::string> result;
    } cases[] = {
        {"a-b-c", "-", "+", 1, -1, 0, "a+b+c"},
        {"a-b-c", "-", "", 1, -1, 0, "abc"},
        {"a-b-c", "-", "+", 1, 1, 0, "a+b-c"},
        {"a-b-c", "-", "+", 3, -1, 0, "b+c"},
        {"a-b-c", "-", "+", 5, -1, 0, "c"},
        {"a-b-c", "-", "+", 6, -1, 0, ""},
        {"a-b-c", "-", "+", 1, 0, 0, "a-b-c"},
        {"a-b-c", "", "+", 2, -1, 0, "-b-c"},
        {"aXbxc", "x", "_", 1, -1, 0, "aXb_c"},
        {"aXbxc", "x", "_", 1, -1, 1, "a_b_c"},
        {"\\a\\\xe9\\", "\\", "/", 1, -1, 0, "/a/\xe9/"},
        {"aaa", "aa", "b", 1, -1, 0, "ba"},
        {"aaa", "a", "aa", 1, -1, 0, "aaaaaa"},
        {"", "a", "b", 1, -1, 0, ""},
        {"abc", "a", "b", 0, -1, 0, std::nullopt},
        {"abc", "a", "b", 1, -2, 0, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Replace(c.s, c.find, c.with, c.start, c.count, c.compare), c.result) << c.s;
    // Replacing each of 2^20 bytes with 100 would build 104,857,600 bytes; Replace must answer
    // std::nullopt instead.
    std::string big(1 << 20, 'a');
    EXPECT_EQ(Replace(big, "a", std::string(100, 'b')), std::nullopt);
}

// Binary compare orders by unsigned byte, so "ABC" sorts before "abc" and \xE9 after "z", and a
// proper prefix sorts first. Text compare puts "a" before "B", where binary would put 0x61 after
// 0x42.
TEST(VbsLibText, StrComp) {
    struct Case {
        const char* a;
        const char* b;
        int compare, result;
    } cases[] = {
        {"abc", "abc", 0, 0}, {"abc", "abd", 0, -1}, {"abd", "abc", 0, 1},  {"ab", "abc", 0, -1},
        {"abc", "ab", 0, 1},  {"", "", 0, 0},        {"ABC", "abc", 0, -1}, {"ABC", "abc", 1, 0},
        {"a", "B", 1, -1},    {"_", "a", 1, -1},     {"\xE9", "z", 0, 1},   {"", "a", 1, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(StrComp(c.a, c.b, c.compare), c.result) << c.a << "/" << c.b;
}

// limit -1 splits at every delimiter, a positive limit stops at that many parts with the rest left
// in the last, and 0 gives no parts; an empty text also gives none, while an empty delimiter
// returns the text whole. Multi-character delimiters match as a whole ("::"), compare 1 matches
// them ignoring case, and a limit below -1 is refused.
TEST(VbsLibText, SplitJoinFilter) {
    struct Case {
        const char* s;
        const char* delim;
        std::int64_t limit;
        int compare;
        std::optional<Strings> parts;
    } cases[] = {
        {"a b c", " ", -1, 0, Strings{"a", "b", "c"}},
        {"a,,b", ",", -1, 0, Strings{"a", "", "b"}},
        {",a,", ",", -1, 0, Strings{"", "a", ""}},
        {"a,b,c", ",", 2, 0, Strings{"a", "b,c"}},
        {"a,b,c", ",", 1, 0, Strings{"a,b,c"}},
        {"a,b,c", ",", 0, 0, Strings{}},
        {"", ",", -1, 0, Strings{}},
        {"abc", "", -1, 0, Strings{"abc"}},
        {"aXbxc", "x", -1, 0, Strings{"aXb", "c"}},
        {"aXbxc", "x", -1, 1, Strings{"a", "b", "c"}},
        {"a::b", "::", -1, 0, Strings{"a", "b"}},
        {"a", ",", -2, 0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Split(c.s, c.delim, c.limit, c.compare), c.parts) << c.s;

    // Join's default delimiter is one space, and empty elements still get their delimiters.
    EXPECT_EQ(Join({"a", "b", "c"}), "a b c");
    EXPECT_EQ(Join({"a", "", "c"}, ","), "a,,c");
    EXPECT_EQ(Join({}, ","), "");
    EXPECT_EQ(Join({"x"}, ""), "x");

    Strings items{"Apple", "banana", "cherry", "grape"};
    // Filter keeps elements containing the substring, binary by default: "Apple" holds "Ap", not
    // "ap", so only "grape" is kept until compare is text; include false keeps the rest instead.
    // No hit gives an empty array.
    EXPECT_EQ(Filter(items, "ap"), (Strings{"grape"}));
    EXPECT_EQ(Filter(items, "ap", true, kTextCompare), (Strings{"Apple", "grape"}));
    EXPECT_EQ(Filter(items, "ap", false, kTextCompare), (Strings{"banana", "cherry"}));
    EXPECT_EQ(Filter(items, "zz"), Strings{});
}

TEST(VbsLibText, SimpleStringFunctions) {
    EXPECT_EQ(StrReverse("abc"), "cba");
    EXPECT_EQ(StrReverse(""), "");
    // The trims remove spaces only; tabs survive, as the last row shows.
    struct TrimCase {
        const char* s;
        const char* l;
        const char* r;
        const char* both;
    } trims[] = {
        {"  a b  ", "a b  ", "  a b", "a b"},
        {"", "", "", ""},
        {"   ", "", "", ""},
        {"\ta\t", "\ta\t", "\ta\t", "\ta\t"},
    };
    for (const auto& c : trims) {
        EXPECT_EQ(LTrim(c.s), c.l);
        EXPECT_EQ(RTrim(c.s), c.r);
        EXPECT_EQ(Trim(c.s), c.both);
    }
    // Left and Right clamp a length past the end and refuse a negative one. Mid's start is
    // 1-based; a start one past the end yields "", while start 0 or a negative length yields
    // std::nullopt.
    EXPECT_EQ(Left("abc", 2), "ab");
    EXPECT_EQ(Left("abc", 10), "abc");
    EXPECT_EQ(Left("abc", -1), std::nullopt);
    EXPECT_EQ(Right("abc", 2), "bc");
    EXPECT_EQ(Right("abc", 10), "abc");
    EXPECT_EQ(Right("abc", -1), std::nullopt);
    EXPECT_EQ(Mid("abcdef", 2, 3), "bcd");
    EXPECT_EQ(Mid("abcdef", 4), "def");
    EXPECT_EQ(Mid("abcdef", 7), "");
    EXPECT_EQ(Mid("abcdef", 5, 100), "ef");
    EXPECT_EQ(Mid("abc", 0), std::nullopt);
    EXPECT_EQ(Mid("abc", 1, -1), std::nullopt);

    EXPECT_EQ(Space(3), "   ");
    EXPECT_EQ(Space(0), "");
    EXPECT_EQ(Space(-1), std::nullopt);
    // Lengths above kMaxStringLength are refused, so a script cannot ask for an unbounded string.
    EXPECT_EQ(Space(kMaxStringLength + 1), std::nullopt);
    EXPECT_EQ(StringOf(3, 'x'), "xxx");
    // 321 gives "A", as 321 - 256 = 65; a negative code is refused.
    EXPECT_EQ(StringOf(3, 321), "AAA");
    EXPECT_EQ(StringOf(2, -1), std::nullopt);
    EXPECT_EQ(StringOf(-1, 'x'), std::nullopt);

    // Asc returns the first byte as an unsigned value, 0xE9 rather than a negative char, and
    // refuses the empty string; Chr accepts 0 to 255 and returns NUL as a real one-byte string.
    EXPECT_EQ(Asc("A"), 65);
    EXPECT_EQ(Asc("\xE9t\xE9"), 0xE9);
    EXPECT_EQ(Asc(""), std::nullopt);
    EXPECT_EQ(Chr(65), "A");
    EXPECT_EQ(Chr(0), std::string(1, '\0'));
    EXPECT_EQ(Chr(255), "\xFF");
    EXPECT_EQ(Chr(256), std::nullopt);
    EXPECT_EQ(Chr(-1), std::nullopt);
}

// Each pair is checked both ways, so UCase and LCase must be exact inverses on these letters,
// including the high-byte ones.
TEST(VbsLibText, CaseMappingCoversWindows1252Letters) {
    struct Case {
        const char* lower;
        const char* upper;
    } pairs[] = {
        {"abc xyz", "ABC XYZ"},
        {"\xE0\xE9\xFE", "\xC0\xC9\xDE"},
        {"\x9A\x9C\x9E\xFF", "\x8A\x8C\x8E\x9F"},
    };
    for (const auto& c : pairs) {
        EXPECT_EQ(UCase(c.lower), c.upper);
        EXPECT_EQ(LCase(c.upper), c.lower);
    }
    // Neither multiplication nor division sign, sharp s nor micro sign has a case partner here.
    EXPECT_EQ(UCase("\xF7\xDF\xB5"), "\xF7\xDF\xB5");
    EXPECT_EQ(LCase("\xD7"), "\xD7");
    // Digits and punctuation pass unchanged.
    EXPECT_EQ(UCase("1-2_!"), "1-2_!");
}

// Escape leaves ASCII letters, digits and @*_+-./ alone and writes other bytes as %XX, except
// bytes whose Windows-1252 code point is above 0xFF, which become %uXXXX (0x80 is U+20AC). Each
// row is also read back through Unescape.
TEST(VbsLibText, EscapeAndUnescape) {
    struct Case {
        const char* plain;
        const char* escaped;
    } cases[] = {
        {"abc", "abc"},  {"a b", "a%20b"},   {"@*_+-./", "@*_+-./"}, {"a=1&b=2", "a%3D1%26b%3D2"},
        {"\xE9", "%E9"}, {"\x80", "%u20AC"}, {"\x81", "%81"},        {"\x99", "%u2122"},
        {"\n", "%0A"},   {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Escape(c.plain), c.escaped);
        EXPECT_EQ(Unescape(c.escaped), c.plain);
    }
    // Unescape keeps a malformed escape as literal text: a lone %, a single hex digit, non-hex
    // characters or a short %u.
    EXPECT_EQ(Unescape("%"), "%");
    EXPECT_EQ(Unescape("%4"), "%4");
    EXPECT_EQ(Unescape("%zz1"), "%zz1");
    EXPECT_EQ(Unescape("%u12"), "%u12");
    // A code point with no Windows-1252 byte becomes "?", and %80 is read as code point 0x80,
    // which has no byte because byte 0x80 stands for U+20AC.
    EXPECT_EQ(Unescape("%u4E2D"), "?");
    EXPECT_EQ(Unescape("%u00e9%41"),
              "\xE9"
              "A");
    EXPECT_EQ(Unescape("%80"), "?");
}

// Every byte must survive the trip to its code point and back, so the mapping is one-to-one over
// all 256 bytes.
TEST(VbsLibText, Windows1252CodePoints) {
    for (int b = 0; b < 256; ++b) {
        auto byte = static_cast<unsigned char>(b);
        EXPECT_EQ(ByteOf(CodePointOf(byte)), byte) << b;
    }
    EXPECT_EQ(CodePointOf(0x80), 0x20AC);
    // Code point 0x0080 has no byte, since byte 0x80 maps to 0x20AC instead.
    EXPECT_EQ(ByteOf(0x0080), std::nullopt);
    EXPECT_EQ(ByteOf(0x263A), std::nullopt);
}

// firstIndex is 0-based, unlike InStr. The options read as ignore case, global and multiline:
// without global only the first match is reported, and with multiline ^ and $ match at each line.
// A group that took no part gives std::nullopt, distinct from an empty submatch. An empty match is
// reported at each position including the end, and a match resumes after itself, so "a{2}" on
// "aaaaa" gives two.
TEST(VbsLibRegex, ExecuteReportsIndexesAndSubMatches) {
    struct Case {
        const char* pattern;
        RegexOptions options;
        const char* text;
        // The rows also fix that braces and brackets that cannot start a quantifier or class are
        // literal, that . skips a newline, and that ranges compare unsigned bytes: [a-\xFF] takes
        // \x80 but not "A", and [ -\xE9] takes \xE9 but not \xEA.
        std::vector<RegexMatch> matches;
    } cases[] = {
        {"b+", {}, "abbcb", {{1, "bb", {}}}},
        {"b+", {false, true, false}, "abbcb", {{1, "bb", {}}, {4, "b", {}}}},
        {"B", {true, true, false}, "abBc", {{1, "b", {}}, {2, "B", {}}}},
        {"(\\d+)-(x)?",
         {false, true, false},
         "1-x 22-",
         {{0, "1-x", {"1", "x"}}, {4, "22-", {"22", std::nullopt}}}},
        {"^\\w+", {false, true, false}, "ab\ncd", {{0, "ab", {}}}},
        {"^\\w+", {false, true, true}, "ab\ncd", {{0, "ab", {}}, {3, "cd", {}}}},
        {"\\w+$", {false, true, true}, "ab\ncd", {{0, "ab", {}}, {3, "cd", {}}}},
        {"x*", {false, true, false}, "ab", {{0, "", {}}, {1, "", {}}, {2, "", {}}}},
        {"a{2}", {false, true, false}, "aaaaa", {{0, "aa", {}}, {2, "aa", {}}}},
        {"{x}", {}, "a{x}", {{1, "{x}", {}}}},
        {"a]", {}, "ba]", {{1, "a]", {}}}},
        {"a.c", {}, "a\nc abc", {{4, "abc", {}}}},
        {"zz", {}, "abc", {}},
        {"a+?", {}, "aaa", {{0, "a", {}}}},
        {"a{2,}?", {}, "aaaa", {{0, "aa", {}}}},
        {"a??b", {}, "ab", {{0, "ab", {}}}},
        {"\\*+", {}, "a**", {{1, "**", {}}}},
        {"[a-\xFF]+", {false, true, false}, "A\xE9t\xE9 \x80", {{1, "\xE9t\xE9", {}}, {5, "\x80", {}}}},
        {"[^\\x00-\\x7F]", {false, true, false}, "a\xE9", {{1, "\xE9", {}}}},
        {"[ -\\xE9]", {false, true, false}, "\xEA\xE9", {{1, "\xE9", {}}}},
        {"[\\d-]+", {}, "x1-2", {{1, "1-2", {}}}},
        {"[]a]", {}, "b]", {{1, "]", {}}}},
    };
    // The count is checked with ASSERT_EQ before the indexed loop, so neither vector is read past
    // its end; length() must equal the byte size of value.
    for (const auto& c : cases) {
        std::vector<RegexMatch> got;
        ASSERT_TRUE(RegexExecute(c.pattern, c.options, c.text, got).ok) << c.pattern;
        ASSERT_EQ(got.size(), c.matches.size()) << c.pattern;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].firstIndex, c.matches[i].firstIndex) << c.pattern << " #" << i;
            EXPECT_EQ(got[i].value, c.matches[i].value) << c.pattern << " #" << i;
            EXPECT_EQ(got[i].length(), static_cast<std::int64_t>(c.matches[i].value.size()));
            EXPECT_EQ(got[i].subMatches, c.matches[i].subMatches) << c.pattern << " #" << i;
        }
    }
}

// RegexTest reports through found, which each call must rewrite, as the false for "1234" shows.
TEST(VbsLibRegex, TestAndReplace) {
    bool found = false;
    EXPECT_TRUE(RegexTest("^\\d{3}$", {}, "123", found).ok);
    EXPECT_TRUE(found);
    EXPECT_TRUE(RegexTest("^\\d{3}$", {}, "1234", found).ok);
    EXPECT_FALSE(found);

    struct Case {
        const char* pattern;
        RegexOptions options;
        const char* text;
        const char* replacement;
        const char* result;
    } cases[] = {
        {"o", {}, "foo boo", "0", "f0o boo"},
        {"o", {false, true, false}, "foo boo", "0", "f00 b00"},
        {"(\\w+) (\\w+)", {}, "hello world", "$2 $1", "world hello"},
        {"b", {}, "abc", "[$&]", "a[b]c"},
        {"b", {}, "abc", "[$`|$']", "a[a|c]c"},
        {"b", {}, "abc", "$$", "a$c"},
        {"b", {}, "abc", "$1$", "a$1$c"},
        {"(b)", {}, "abc", "$12", "ab2c"},
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", {}, "abcdefghij", "$10$1", "ja"},
        {"(x)?b", {}, "abc", "[$1]", "a[]c"},
        {"B", {true, true, false}, "bBb", "-", "---"},
        {"x*", {false, true, false}, "ab", "-", "-a-b-"},
        {"z", {false, true, false}, "abc", "-", "abc"},
    };
    // $n inserts group n, $& the match, $` and $' the text before and after it, and $$ one dollar.
    // A reference past the group count stays literal ($1 with no group) or uses fewer digits: with
    // one group, $12 is group 1 then "2", while with ten groups $10 is group 10. A group that took
    // no part inserts nothing.
    for (const auto& c : cases) {
        std::string out;
        ASSERT_TRUE(RegexReplace(c.pattern, c.options, c.text, c.replacement, out).ok) << c.pattern;
        EXPECT_EQ(out, c.result) << c.pattern << " -> " << c.replacement;
    }
}

// Invalid patterns, including a quantifier on a quantifier such as "a**" or ".*+", must fail with
// a message rather than throw.
TEST(VbsLibRegex, FailuresAreReportedNotThrown) {
    std::vector<RegexMatch> got;
    for (const char* bad : {"(", "a)", "[a", "*a", "\\", "a**", "a?+", ".*+", "a{2}*", "a*??"}) {
        RegexStatus st = RegexExecute(bad, {}, "abc", got);
        EXPECT_FALSE(st.ok) << bad;
        EXPECT_FALSE(st.message.empty()) << bad;
    }
    // Long input is searched whole; runaway backtracking ends in an error, not a hang.
    std::string out;
    // "(a|b)*" takes all 65536 bytes in one match and then the empty string at the end, so two
    // replacements give "xx".
    const std::string longText(1 << 16, 'a');
    ASSERT_TRUE(RegexReplace("(a|b)*", {false, true, false}, longText, "x", out).ok);
    EXPECT_EQ(out, "xx");
    bool found = true;
    // Nested quantifiers on a near-match backtrack exponentially; RegexTest must stop with ok
    // false, and found, preset to true, must come back false.
    const RegexStatus runaway = RegexTest("^(a+)+$", {}, std::string(500, 'a') + "!", found);
    EXPECT_FALSE(runaway.ok);
    EXPECT_FALSE(found);
}

}  // namespace
