// VbsLibText: VBScript's string functions on Windows-1252 bytes, and the RegExp object's matching.
// Text compare folds ASCII case only, as the rest of the gateway does.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <regex>
#include <vector>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "vbs/VbsLib.h"

namespace zn::vbs::lib {
namespace {

// Unicode code points of Windows-1252 bytes 0x80..0x9F; the rest map to themselves.
constexpr char32_t kHighTable[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Folds only ASCII 'A'..'Z' to lower case, so text compare treats any byte of 0x80 or above as
// itself and never matches it to a differently cased byte.
unsigned char Fold(char c) {
    auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + 32) : u;
}

bool Same(char a, char b, int compare) {
    return compare == kTextCompare ? Fold(a) == Fold(b) : a == b;
}

// Position of find in s at or after from, or npos.
std::size_t Find(std::string_view s, std::string_view find, std::size_t from, int compare) {
    // Binary compare uses string_view::find directly; text compare tries each start from `from`
    // byte by byte, so a `from` past the end returns npos either way.
    if (compare != kTextCompare) return s.find(find, from);
    if (find.size() > s.size()) return std::string_view::npos;
    for (std::size_t i = from; i + find.size() <= s.size(); ++i) {
        std::size_t k = 0;
        while (k < find.size() && Same(s[i + k], find[k], compare)) ++k;
        if (k == find.size()) return i;
    }
    return std::string_view::npos;
}

// An empty find matches at 0 in both modes, so every string contains the empty string.
bool Contains(std::string_view s, std::string_view find, int compare) {
    return Find(s, find, 0, compare) != std::string_view::npos;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads exactly n hex digits at `at` as one value, for example "4A" gives 74; -1 if the text runs
// short or any digit is not hex.
int HexRun(std::string_view s, std::size_t at, std::size_t n) {
    if (at + n > s.size()) return -1;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        int h = HexValue(s[at + i]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

}  // namespace

// Bytes outside 0x80..0x9F are their own code point, so ASCII and 0xA0..0xFF pass through
// unchanged.
char32_t CodePointOf(unsigned char byte) {
    return (byte >= 0x80 && byte <= 0x9F) ? kHighTable[byte - 0x80] : char32_t{byte};
}

// The inverse of CodePointOf: code points below 0x80 or in 0xA0..0xFF are their own byte, others
// are looked up in the table, and a code point with no byte gives nullopt.
std::optional<unsigned char> ByteOf(char32_t codePoint) {
    if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF))
        return static_cast<unsigned char>(codePoint);
    for (unsigned i = 0; i < 32; ++i)
        if (kHighTable[i] == codePoint) return static_cast<unsigned char>(0x80 + i);
    return std::nullopt;
}

// Positions are 1-based and 0 means not found. For example InStr(4, "abcabc", "c") searches from
// index 3, finds index 5 and returns 6. A start below 1 is an error, a start past the end gives 0,
// and an empty find gives start itself.
std::optional<std::int64_t> InStr(std::int64_t start, std::string_view s, std::string_view find,
                                  int compare) {
    if (start < 1) return std::nullopt;
    if (start > static_cast<std::int64_t>(s.size())) return 0;
    if (find.empty()) return start;
    std::size_t at = Find(s, find, static_cast<std::size_t>(start - 1), compare);
    return at == std::string_view::npos ? 0 : static_cast<std::int64_t>(at) + 1;
}

// Tries each match that ends at or before position start, from the right. For example "abcabc",
// "bc", start 4 first tries index 2 ("ca"), then index 1, and returns 2. A start of -1 means the
// whole length; 0 or below -1 is an error.
std::optional<std::int64_t> InStrRev(std::string_view s, std::string_view find, std::int64_t start,
                                     int compare) {
    if (start == 0 || start < -1) return std::nullopt;
    auto len = static_cast<std::int64_t>(s.size());
    if (start == -1) start = len;
    if (start > len) return 0;
    if (find.empty()) return start;
    auto flen = static_cast<std::int64_t>(find.size());
    for (std::int64_t pos = start - flen; pos >= 0; --pos) {
        std::size_t k = 0;
        while (k < find.size() && Same(s[static_cast<std::size_t>(pos) + k], find[k], compare)) ++k;
        if (k == find.size()) return pos + 1;
    }
    return 0;
}

// The result holds only the text from start on, so Replace("abcabc", "b", "X", 3) gives "caXc". A
// count of -1 replaces all and 0 none, and an empty find returns that tail unchanged.
std::optional<std::string> Replace(std::string_view s, std::string_view find, std::string_view with,
                                   std::int64_t start, std::int64_t count, int compare) {
    if (start < 1 || count < -1) return std::nullopt;
    if (start > static_cast<std::int64_t>(s.size())) return std::string();
    std::string_view rest = s.substr(static_cast<std::size_t>(start - 1));
    if (find.empty() || count == 0) return std::string(rest);
    // Only binary compare qualifies here, since text compare would also have to replace the other
    // case of the letter.
    if (find.size() == 1 && with.size() == 1 && count == -1 && compare != kTextCompare) {
        // One character for another everywhere (a path's "\" for "/"): in place in a copy.
        std::string out(rest);
        const char from = find[0], to = with[0];
        for (char& c : out) c = c == from ? to : c;  // no branch per character: it vectorizes
        return out;
    }
    std::string out;
    // Enough room when the text does not grow, which saves the copies of a growing result.
    if (with.size() <= find.size()) out.reserve(rest.size());
    std::size_t from = 0;
    std::int64_t done = 0;
    while (count == -1 || done < count) {
        std::size_t at = Find(rest, find, from, compare);
        if (at == std::string_view::npos) break;
        // Checking before each append keeps the result at or below kMaxStringLength. When the
        // limit would be passed the whole call fails rather than truncating.
        if (out.size() + (at - from) + with.size() > static_cast<std::size_t>(kMaxStringLength))
            return std::nullopt;
        out.append(rest.substr(from, at - from));
        out.append(with);
        // Searching resumes after the replaced text, so matches never overlap and the inserted
        // `with` is never searched again.
        from = at + find.size();
        ++done;
    }
    if (out.size() + (rest.size() - from) > static_cast<std::size_t>(kMaxStringLength)) return std::nullopt;
    out.append(rest.substr(from));
    return out;
}

// Compares bytes as unsigned values, so 0xE9 sorts after 'z'. When one string is a prefix of the
// other, the shorter is less; the result is only -1, 0 or 1.
int StrComp(std::string_view a, std::string_view b, int compare) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = compare == kTextCompare ? Fold(a[i]) : static_cast<unsigned char>(a[i]);
        unsigned char y = compare == kTextCompare ? Fold(b[i]) : static_cast<unsigned char>(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// A limit of n yields at most n parts, the last holding the unsplit rest. For example "a,b,c" with
// limit 2 gives "a" and "b,c". Empty input or a limit of 0 gives no parts, and an empty delimiter
// gives the whole string as one part.
std::optional<std::vector<std::string>> Split(std::string_view s, std::string_view delimiter,
                                              std::int64_t limit, int compare) {
    if (limit < -1) return std::nullopt;
    std::vector<std::string> parts;
    if (s.empty() || limit == 0) return parts;
    if (delimiter.empty()) {
        parts.emplace_back(s);
        return parts;
    }
    std::size_t from = 0;
    // The loop stops one short of the limit so that the final emplace_back after it can carry the
    // remainder.
    while (limit == -1 || static_cast<std::int64_t>(parts.size()) < limit - 1) {
        std::size_t at = Find(s, delimiter, from, compare);
        if (at == std::string_view::npos) break;
        parts.emplace_back(s.substr(from, at - from));
        from = at + delimiter.size();
    }
    parts.emplace_back(s.substr(from));
    return parts;
}

std::string Join(const std::vector<std::string>& parts, std::string_view delimiter) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out.append(delimiter);
        out.append(parts[i]);
    }
    return out;
}

// With include false, the items that lack the match are kept instead. An empty match is found in
// every item, so all items are kept or none.
std::vector<std::string> Filter(const std::vector<std::string>& items, std::string_view match, bool include,
                                int compare) {
    std::vector<std::string> out;
    for (const auto& item : items)
        if (Contains(item, match, compare) == include) out.push_back(item);
    return out;
}

std::string StrReverse(std::string_view s) {
    return std::string(s.rbegin(), s.rend());
}

// Only the space character is trimmed; tabs and line breaks stay.
std::string LTrim(std::string_view s) {
    std::size_t b = s.find_first_not_of(' ');
    return b == std::string_view::npos ? std::string() : std::string(s.substr(b));
}

std::string RTrim(std::string_view s) {
    std::size_t e = s.find_last_not_of(' ');
    return e == std::string_view::npos ? std::string() : std::string(s.substr(0, e + 1));
}

std::string Trim(std::string_view s) {
    return LTrim(RTrim(s));
}

// A length longer than the string is clamped to its size; only a negative length is an error.
std::optional<std::string> Left(std::string_view s, std::int64_t length) {
    if (length < 0) return std::nullopt;
    return std::string(s.substr(0, static_cast<std::size_t>(std::min<std::int64_t>(length, s.size()))));
}

std::optional<std::string> Right(std::string_view s, std::int64_t length) {
    if (length < 0) return std::nullopt;
    auto n = static_cast<std::size_t>(std::min<std::int64_t>(length, s.size()));
    return std::string(s.substr(s.size() - n));
}

// start is 1-based. A start past the end gives an empty string, and a missing length takes
// everything to the end.
std::optional<std::string> Mid(std::string_view s, std::int64_t start, std::optional<std::int64_t> length) {
    if (start < 1 || (length && *length < 0)) return std::nullopt;
    if (start > static_cast<std::int64_t>(s.size())) return std::string();
    std::string_view rest = s.substr(static_cast<std::size_t>(start - 1));
    if (!length) return std::string(rest);
    return std::string(
        rest.substr(0, static_cast<std::size_t>(std::min<std::int64_t>(*length, rest.size()))));
}

std::optional<std::string> Space(std::int64_t n) {
    return StringOf(n, ' ');
}

// The code is taken modulo 256, so 321 gives the byte 65 ('A'). A count above kMaxStringLength
// fails rather than allocating.
std::optional<std::string> StringOf(std::int64_t n, std::int64_t code) {
    if (n < 0 || n > kMaxStringLength || code < 0) return std::nullopt;
    return std::string(static_cast<std::size_t>(n),
                       static_cast<char>(static_cast<unsigned char>(code % 256)));
}

// Letters, digits and @*_+-./ stay as they are. Any other byte becomes %XX when its code point is
// below 0x100, so a space gives "%20" and 0xE9 gives "%E9"; a byte whose code point is 0x100 or
// more gives "%u" and four hex digits.
std::string Escape(std::string_view s) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        bool plain = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                     std::string_view("@*_+-./").find(c) != std::string_view::npos;
        if (plain) {
            out += c;
            continue;
        }
        char32_t cp = CodePointOf(u);
        if (cp < 0x100) {
            out += '%';
            out += kHex[cp >> 4];
            out += kHex[cp & 15];
        } else {
            out += "%u";
            for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 15];
        }
    }
    return out;
}

std::string Unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        int cp = -1;
        std::size_t used = 0;
        if (s[i] == '%') {
            // "%u" takes four hex digits. If they are not all hex, the two-digit form is tried at
            // the same place, so a bad "%u..." keeps its '%' as a literal.
            if (i + 1 < s.size() && s[i + 1] == 'u') {
                cp = HexRun(s, i + 2, 4);
                used = 6;
            }
            if (cp < 0) {
                cp = HexRun(s, i + 1, 2);
                used = 3;
            }
        }
        if (cp < 0) {
            out += s[i];
            continue;
        }
        auto byte = ByteOf(static_cast<char32_t>(cp));
        // A code point with no Windows-1252 byte becomes '?'. Adding used - 1 plus the loop's own
        // increment skips the whole escape.
        out += byte ? static_cast<char>(*byte) : '?';
        i += used - 1;
    }
    return out;
}

// Returns the first byte as an unsigned value from 0 to 255; an empty string has no code and is an
// error.
std::optional<int> Asc(std::string_view s) {
    if (s.empty()) return std::nullopt;
    return static_cast<unsigned char>(s[0]);
}

std::optional<std::string> Chr(std::int64_t code) {
    if (code < 0 || code > 255) return std::nullopt;
    return std::string(1, static_cast<char>(static_cast<unsigned char>(code)));
}

// Besides ASCII, 0xC0..0xDE lower by adding 0x20, with 0xD7 left alone. 0x8A, 0x8C and 0x8E map to
// 0x9A, 0x9C and 0x9E, and 0x9F maps to 0xFF; UCase below is the exact inverse.
std::string LCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7))
            u = static_cast<unsigned char>(u + 0x20);
        else if (u == 0x8A || u == 0x8C || u == 0x8E)
            u = static_cast<unsigned char>(u + 0x10);
        else if (u == 0x9F)
            u = 0xFF;
        c = static_cast<char>(u);
    }
    return out;
}

std::string UCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7))
            u = static_cast<unsigned char>(u - 0x20);
        else if (u == 0x9A || u == 0x9C || u == 0x9E)
            u = static_cast<unsigned char>(u - 0x10);
        else if (u == 0xFF)
            u = 0x9F;
        c = static_cast<char>(u);
    }
    return out;
}

// ---- Regular expressions ----------------------------------------------------------------------------

namespace {

// Whether pattern[at] starts a {n}, {n,} or {n,m} quantifier.
bool IsQuantifier(std::string_view p, std::size_t at) {
    // Expects p[at] to be '{'. At least one digit must follow, so "{3}", "{3,}" and "{3,5}"
    // qualify while "{,3}" and "{a}" do not.
    std::size_t i = at + 1;
    std::size_t digits = i;
    while (i < p.size() && p[i] >= '0' && p[i] <= '9') ++i;
    if (i == digits) return false;
    if (i < p.size() && p[i] == ',') {
        ++i;
        while (i < p.size() && p[i] >= '0' && p[i] <= '9') ++i;
    }
    return i < p.size() && p[i] == '}';
}

// VBScript takes a brace or bracket that cannot start a quantifier or class as a literal; std::regex
// rejects them, so they are escaped here. Everything else is the same ECMAScript dialect.
// One member of a character class: its text and, when it can end a range, its byte value.
struct ClassItem {
    std::string_view text;
    int value = -1;
};

// Reads one class member at i and advances i past it: a plain byte gives its value and \xHH gives
// the hex value. Any other escape, such as \d, gets -1, so it is never split as a range end. i
// must be within p.
ClassItem ReadClassItem(std::string_view p, std::size_t& i) {
    std::size_t b = i;
    if (p[i] != '\\' || i + 1 >= p.size()) {
        ++i;
        return {p.substr(b, 1), static_cast<unsigned char>(p[b])};
    }
    if (p[i + 1] == 'x' && i + 3 < p.size() && HexValue(p[i + 2]) >= 0 && HexValue(p[i + 3]) >= 0) {
        i += 4;
        return {p.substr(b, 4), HexValue(p[b + 2]) * 16 + HexValue(p[b + 3])};
    }
    i += 2;
    return {p.substr(b, 2), -1};
}

// char is signed, so std::regex rejects a range from below 0x80 to above it; it is split in two there.
void AppendRange(std::string& out, const ClassItem& lo, const ClassItem& hi) {
    // For example "a-\xE9" becomes "a-\x7F\x80-\xE9". A low end that is an escape without a value
    // is copied unsplit.
    out.append(lo.text);
    if (lo.value >= 0 && lo.value < 0x80 && hi.value >= 0x80) {
        out += "-\\x7F\\x80";
    }
    out += '-';
    out.append(hi.text);
}

// VBScript takes a brace or bracket that cannot start a quantifier or class as a literal; std::regex
// rejects them, so they are escaped here. Everything else is the same ECMAScript dialect.
std::string TranslatePattern(std::string_view p) {
    std::string out;
    bool inQuantifier = false;
    // 0: no quantifier just before, 1: a quantifier, 2: a quantifier made lazy by '?'.
    int quantified = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        bool quantifier = c == '*' || c == '+' || c == '?' || (c == '{' && IsQuantifier(p, i));
        if (quantifier && quantified != 0) {
            // VBScript rejects a repeated repeat such as "a?+"; std::regex takes it and can then backtrack
            // without end.
            if (c != '?' || quantified == 2) throw std::regex_error(std::regex_constants::error_badrepeat);
            quantified = 2;
            out += c;
            continue;
        }
        // Inside a {n,m} quantifier the digits and comma must not reset the state, so it is
        // updated only outside one.
        if (!inQuantifier) quantified = quantifier ? 1 : 0;
        if (c == '\\' && i + 1 < p.size()) {
            out += c;
            out += p[++i];
        } else if (c == '[') {
            out += c;
            if (i + 1 < p.size() && p[i + 1] == '^') out += p[++i];
            // A ']' first in a class is taken literally.
            if (i + 1 < p.size() && p[i + 1] == ']') {
                out += "\\]";
                ++i;
            }
            std::size_t j = i + 1;
            while (j < p.size() && p[j] != ']') {
                ClassItem item = ReadClassItem(p, j);
                if (j + 1 < p.size() && p[j] == '-' && p[j + 1] != ']') {
                    ++j;
                    AppendRange(out, item, ReadClassItem(p, j));
                } else {
                    out.append(item.text);
                }
            }
            // An unterminated class gets no closing bracket, so the compiler sees it as
            // unterminated. Setting i to j makes the loop resume after the class.
            if (j < p.size()) out += ']';
            i = j;
        } else if (c == '{') {
            inQuantifier = IsQuantifier(p, i);
            out += inQuantifier ? "{" : "\\{";
        } else if (c == '}') {
            out += inQuantifier ? "}" : "\\}";
            // A closed {n,m} counts as a quantifier, so "a{2}+" is rejected like "a*+".
            if (inQuantifier) quantified = 1;
            inQuantifier = false;
        } else if (c == ']') {
            out += "\\]";
        } else {
            out += c;
        }
    }
    return out;
}

// One match as PCRE2 reports it, with the part of std::cmatch's interface the callers use.
class Match {
  public:
    struct Group {
        bool matched = false;
        const char* first = nullptr;
        const char* second = nullptr;
    };
    // Group pointers point into s, so s must outlive the Match. A group PCRE2 reports as unset
    // stays unmatched with null pointers.
    Match(std::string_view s, const PCRE2_SIZE* ovector, std::size_t pairs) {
        for (std::size_t g = 0; g < pairs; ++g) {
            Group grp;
            if (ovector[2 * g] != PCRE2_UNSET) {
                grp = {true, s.data() + ovector[2 * g], s.data() + ovector[2 * g + 1]};
            }
            groups_.push_back(grp);
        }
        base_ = s.data();
    }
    std::size_t size() const { return groups_.size(); }
    const Group& operator[](std::size_t g) const { return groups_[g]; }
    // The offset is counted from the start of the subject, not from where the search began.
    std::int64_t position(std::size_t g) const { return groups_[g].first - base_; }
    std::int64_t length(std::size_t g) const { return groups_[g].second - groups_[g].first; }
    std::string str(std::size_t g) const {
        return groups_[g].matched ? std::string(groups_[g].first, groups_[g].second) : std::string();
    }

  private:
    const char* base_ = nullptr;
    std::vector<Group> groups_;
};

// Runaway backtracking ends in an error after this many steps instead of hanging the gateway.
constexpr std::uint32_t kMatchLimit = 5'000'000;
constexpr std::uint32_t kDepthLimit = 1'000'000;

// Holds the compiled code and a status. The status stays as constructed when compilation succeeds,
// and the code is null when it fails.
struct Compiled {
    std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> re{nullptr, pcre2_code_free};
    RegexStatus status;
};

// Pattern translation runs first, so translation errors and PCRE2 compile errors both come back as
// a "Syntax error" status, never as an exception.
Compiled Compile(std::string_view pattern, const RegexOptions& options) {
    Compiled c;
    std::string translated;
    try {
        translated = TranslatePattern(pattern);
    } catch (const std::regex_error& e) {
        c.status = {false, std::string("Syntax error in regular expression: ") + e.what()};
        return c;
    }
    // The ECMAScript dialect of VBScript: $ only at the very end, unset groups match nothing in back
    // references, \u and \x as in JavaScript, and any line break ends a line.
    std::uint32_t flags = PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_UNSET_BACKREF | PCRE2_ALT_BSUX;
    if (options.ignoreCase) flags |= PCRE2_CASELESS;
    if (options.multiline) flags |= PCRE2_MULTILINE;
    std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> cc(
        pcre2_compile_context_create(nullptr), pcre2_compile_context_free);
    // If the compile context cannot be created, null is passed to pcre2_compile and its default
    // newline convention applies.
    if (cc) pcre2_set_newline(cc.get(), PCRE2_NEWLINE_ANYCRLF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    c.re.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(), flags,
                             &error, &offset, cc.get()));
    if (!c.re) {
        PCRE2_UCHAR text[256];
        pcre2_get_error_message(error, text, sizeof text);
        c.status = {false,
                    std::string("Syntax error in regular expression: ") + reinterpret_cast<char*>(text)};
    }
    return c;
}

// Runs each match of re over s (the first only unless global) through visit.
template <class Visit>
RegexStatus ForEachMatch(const Compiled& c, bool global, std::string_view s, Visit visit) {
    // A pattern that failed to compile returns its syntax error unchanged, without searching.
    if (!c.status.ok) return c.status;
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
        pcre2_match_data_create_from_pattern(c.re.get(), nullptr), pcre2_match_data_free);
    std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> mc(
        pcre2_match_context_create(nullptr), pcre2_match_context_free);
    if (!md || !mc) return {false, "Out of memory in a regular expression search"};
    pcre2_set_match_limit(mc.get(), kMatchLimit);
    pcre2_set_depth_limit(mc.get(), kDepthLimit);
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(s.data());
    PCRE2_SIZE start = 0;
    std::uint32_t matchFlags = 0;
    // Start may equal the size so that an empty match at the very end is still found.
    while (start <= s.size()) {
        const int rc = pcre2_match(c.re.get(), subject, s.size(), start, matchFlags, md.get(), mc.get());
        if (rc == PCRE2_ERROR_NOMATCH) {
            // Steps one byte at a time. For example "a*" over "ba" finds empty at 0, then "a" at
            // 1, then empty at 2, and stops once start is 3.
            if (matchFlags == 0) break;
            // An empty match was just found here: step one character on and look again.
            matchFlags = 0;
            ++start;
            continue;
        }
        // Negative codes other than no-match, including the match and depth limits being hit, end
        // the whole search with an error.
        if (rc < 0) {
            PCRE2_UCHAR text[256];
            pcre2_get_error_message(rc, text, sizeof text);
            return {false, std::string("Regular expression too complex: ") + reinterpret_cast<char*>(text)};
        }
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
        visit(Match(s, ov, pcre2_get_ovector_count(md.get())));
        if (!global) break;
        start = ov[1];
        // After an empty match the next one may not be empty at the same place.
        matchFlags = ov[0] == ov[1] ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
    }
    return {};
}

// Handles $$, $&, $` and $' as in JavaScript. For $n and $nn the two-digit group wins when it
// exists, so "$12" with only 3 groups inserts group 1 and then a literal "2". A group that did not
// take part inserts nothing, and $0 is copied as literal text.
void Expand(std::string& out, std::string_view repl, const Match& m, std::string_view s) {
    std::size_t groups = m.size() - 1;
    for (std::size_t i = 0; i < repl.size(); ++i) {
        // Stops appending once the result exceeds the limit; the caller then sees the excess and
        // fails.
        if (out.size() > static_cast<std::size_t>(kMaxStringLength)) return;
        char c = repl[i];
        if (c != '$' || i + 1 >= repl.size()) {
            out += c;
            continue;
        }
        char n = repl[i + 1];
        if (n == '$') {
            out += '$';
            ++i;
        } else if (n == '&') {
            out.append(m[0].first, m[0].second);
            ++i;
        } else if (n == '`') {
            out.append(s.data(), m[0].first);
            ++i;
        } else if (n == '\'') {
            out.append(m[0].second, s.data() + s.size());
            ++i;
        } else if (n >= '0' && n <= '9') {
            std::size_t one = static_cast<std::size_t>(n - '0');
            std::size_t two = (i + 2 < repl.size() && repl[i + 2] >= '0' && repl[i + 2] <= '9')
                                  ? one * 10 + static_cast<std::size_t>(repl[i + 2] - '0')
                                  : 0;
            if (two >= 1 && two <= groups) {
                if (m[two].matched) out.append(m[two].first, m[two].second);
                i += 2;
            } else if (one >= 1 && one <= groups) {
                if (m[one].matched) out.append(m[one].first, m[one].second);
                i += 1;
            } else {
                out += c;
            }
        } else {
            out += c;
        }
    }
}

}  // namespace

// Searches only for the first match whatever options.global says; result is set false first, so it
// is false on any error.
RegexStatus RegexTest(std::string_view pattern, const RegexOptions& options, std::string_view s,
                      bool& result) {
    result = false;
    Compiled c = Compile(pattern, options);
    return ForEachMatch(c, false, s, [&](const Match&) { result = true; });
}

// firstIndex is 0-based. A group that did not take part becomes nullopt rather than an empty
// string, so callers can tell the two apart.
RegexStatus RegexExecute(std::string_view pattern, const RegexOptions& options, std::string_view s,
                         std::vector<RegexMatch>& matches) {
    matches.clear();
    Compiled c = Compile(pattern, options);
    return ForEachMatch(c, options.global, s, [&](const Match& m) {
        RegexMatch r;
        r.firstIndex = m.position(0);
        r.value = m.str(0);
        for (std::size_t g = 1; g < m.size(); ++g)
            r.subMatches.push_back(m[g].matched ? std::optional<std::string>(m.str(g)) : std::nullopt);
        matches.push_back(std::move(r));
    });
}

// copied marks the end of the previous match, so text between matches is copied once. Once the
// result reaches the limit, further matches are only tracked, and the check after the search
// clears the result and fails.
RegexStatus RegexReplace(std::string_view pattern, const RegexOptions& options, std::string_view s,
                         std::string_view replacement, std::string& result) {
    result.clear();
    Compiled c = Compile(pattern, options);
    std::size_t copied = 0;
    RegexStatus st = ForEachMatch(c, options.global, s, [&](const Match& m) {
        auto at = static_cast<std::size_t>(m.position(0));
        if (result.size() < static_cast<std::size_t>(kMaxStringLength)) {
            result.append(s.substr(copied, at - copied));
            Expand(result, replacement, m, s);
        }
        copied = at + static_cast<std::size_t>(m.length(0));
    });
    if (!st.ok) return st;
    if (result.size() > static_cast<std::size_t>(kMaxStringLength)) {
        result.clear();
        return {false, "Out of memory in a regular expression replace"};
    }
    result.append(s.substr(copied));
    return st;
}

}  // namespace zn::vbs::lib
