/*
 * ASCII-only case folding and search, blank trimming, splitting, joining and replacing over byte
 * strings, plus parsing and printing of numbers in the VB manner. Val and IsNumericText read the
 * same grammar: sign, digits, optional fraction, optional e or d exponent, or the &H and &O forms.
 * They differ in which blanks they skip and in how they treat a bare exponent marker.
 * ClampedWholeVal feeds Val into ClampedWhole, and the three text functions at the end format
 * numbers with snprintf.
 */
#include "base/Text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/WholeNumber.h"

namespace zn {

std::string LCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = LowerChar(c);
    return r;
}

std::string UCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = UpperChar(c);
    return r;
}

bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerChar(a[i]) != LowerChar(b[i])) return false;
    return true;
}

bool IStartsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && IEquals(s.substr(0, prefix.size()), prefix);
}

std::size_t IFind(std::string_view s, std::string_view needle, std::size_t from) {
    // An empty needle is found at from whenever from is within s, including at its very end.
    if (needle.empty()) return from <= s.size() ? from : std::string_view::npos;
    if (needle.size() > s.size()) return std::string_view::npos;
    // Candidates are the places of the needle's first letter in either case, found by memchr.
    const char lower = LowerChar(needle[0]);
    const char upper = UpperChar(needle[0]);
    const std::size_t last = s.size() - needle.size();  // the last place a match can start
    const std::string_view rest = needle.substr(1);
    const char* base = s.data();
    // When the first letter has no case, such as a digit, only the lower-case track searches. The
    // upper track starts at npos.
    std::size_t nextLower = from, nextUpper = lower == upper ? std::string_view::npos : from;
    const auto next = [&](std::size_t& at, char c) {
        if (at == std::string_view::npos || at > last) {
            at = std::string_view::npos;
            return;
        }
        // The memchr length stops at last, so no candidate begins where the needle could not fit.
        // For s = "xAbc" and needle "ab", last is 2. 'a' is not found and 'A' is found at 1, and
        // the rest "b" matches there, so the result is 1.
        const void* hit = std::memchr(base + at, c, last - at + 1);
        at = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - base) : std::string_view::npos;
    };
    next(nextLower, lower);
    next(nextUpper, upper);
    for (;;) {
        // Taking the smaller of the two candidates returns the earliest match in s, whichever case
        // its first letter has.
        const bool takeLower = nextLower <= nextUpper;  // npos sorts last
        std::size_t& at = takeLower ? nextLower : nextUpper;
        if (at == std::string_view::npos) break;
        if (IEquals(s.substr(at + 1, rest.size()), rest)) return at;
        // A failed candidate moves one byte forward, and the search continues for that same letter
        // only.
        ++at;
        next(at, takeLower ? lower : upper);
    }
    return std::string_view::npos;
}

std::string LTrim(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size() && s[b] == ' ') ++b;
    return std::string(s.substr(b));
}

std::string RTrim(std::string_view s) {
    std::size_t e = s.size();
    while (e > 0 && s[e - 1] == ' ') --e;
    return std::string(s.substr(0, e));
}

std::string Trim(std::string_view s) {
    // Only spaces are trimmed, never tabs or line feeds.
    return LTrim(RTrim(s));
}

// An empty sep gives s whole. Adjacent separators give empty parts, so "a,,b" gives {"a", "",
// "b"}, and an empty s gives one empty part.
std::vector<std::string> Split(std::string_view s, std::string_view sep) {
    std::vector<std::string> parts;
    if (sep.empty()) {
        parts.emplace_back(s);
        return parts;
    }
    std::size_t start = 0;
    for (;;) {
        std::size_t p = s.find(sep, start);
        if (p == std::string_view::npos) {
            parts.emplace_back(s.substr(start));
            return parts;
        }
        parts.emplace_back(s.substr(start, p - start));
        start = p + sep.size();
    }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string r;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) r.append(sep);
        r.append(parts[i]);
    }
    return r;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
    // Matches are replaced left to right and never overlap. Replacing "aa" with "b" in "aaa" gives
    // "ba".
    if (from.empty()) return std::string(s);
    std::string r;
    std::size_t start = 0;
    for (;;) {
        std::size_t p = s.find(from, start);
        if (p == std::string_view::npos) break;
        r.append(s.substr(start, p - start));
        r.append(to);
        start = p + from.size();
    }
    r.append(s.substr(start));
    return r;
}

std::string RemoveChar(std::string_view s, char c) {
    std::string r;
    r.reserve(s.size());
    for (char ch : s)
        if (ch != c) r.push_back(ch);
    return r;
}

double Val(std::string_view s) {
    // Val skips blanks, tabs and line feeds anywhere in the text.
    std::string t;
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\n') t.push_back(c);
    if (t.size() >= 2 && t[0] == '&') {
        // "&H" reads hex and "&O" reads octal. Any other "&" falls through to the decimal parse,
        // which finds no digit and returns 0.
        int base = (LowerChar(t[1]) == 'h') ? 16 : (LowerChar(t[1]) == 'o') ? 8 : 0;
        if (base) {
            long long v = 0;
            std::size_t i = 2;
            for (; i < t.size(); ++i) {
                int d = std::isdigit(static_cast<unsigned char>(t[i])) ? t[i] - '0'
                        : (base == 16 && std::isxdigit(static_cast<unsigned char>(t[i])))
                            ? LowerChar(t[i]) - 'a' + 10
                            : -1;
                // Reading stops at the first digit outside the base, so "&H1G" gives 1 and "&O9"
                // gives 0.
                if (d < 0 || d >= base) break;
                v = v * base + d;
                // Reading also stops once v passes 0xFFFFFFFF, which keeps the multiply far from
                // long long overflow.
                if (v > 0xFFFFFFFFLL) break;
            }
            return static_cast<double>(v);
        }
    }
    std::size_t i = 0;
    std::string num;
    // num collects only the accepted prefix, so strtod never sees trailing text. "12abc" gives 12.
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) num.push_back(t[i++]);
    bool digits = false;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
        num.push_back(t[i++]);
        digits = true;
    }
    if (i < t.size() && t[i] == '.') {
        num.push_back(t[i++]);
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
            num.push_back(t[i++]);
            digits = true;
        }
    }
    // A bare sign or point, such as "-" or ".", gives 0.
    if (!digits) return 0.0;
    // A VB "d" exponent is rewritten as "e" for strtod. A marker with no digits is dropped, so
    // "2D3" gives 2000 and "1.5e" gives 1.5.
    if (i < t.size() && (LowerChar(t[i]) == 'e' || LowerChar(t[i]) == 'd')) {
        std::string exp = "e";
        std::size_t j = i + 1;
        if (j < t.size() && (t[j] == '+' || t[j] == '-')) exp.push_back(t[j++]);
        bool expDigits = false;
        while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) {
            exp.push_back(t[j++]);
            expDigits = true;
        }
        if (expDigits) num += exp;
    }
    double v = std::strtod(num.c_str(), nullptr);
    // strtod returns infinity on overflow, so "1e999" gives 0 here.
    return std::isfinite(v) ? v : 0.0;
}

bool IsNumericText(std::string_view raw) {
    // Trim removes only spaces, so a tab makes the text non-numeric even though Val skips tabs.
    const std::string s = Trim(raw);
    if (s.empty()) return false;
    std::size_t i = 0;
    // Requiring more than two characters means "&H" alone reaches the decimal branch, where '&'
    // fails.
    if (s.size() > 2 && s[0] == '&') {
        const char kind = LowerChar(s[1]);
        if (kind != 'h' && kind != 'o') return false;
        for (i = 2; i < s.size(); ++i) {
            const char c = LowerChar(s[i]);
            const bool ok =
                kind == 'h' ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '7');
            if (!ok) return false;
        }
        return true;
    }
    // s is non-empty at this point, so reading s[0] is in bounds.
    if (s[i] == '+' || s[i] == '-') ++i;
    bool digits = false;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, digits = true;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, digits = true;
    }
    if (!digits) return false;
    if (i < s.size() && (LowerChar(s[i]) == 'e' || LowerChar(s[i]) == 'd')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        bool expDigits = false;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, expDigits = true;
        // Unlike Val, an exponent marker must have digits here, so "1e" is not numeric even though
        // Val("1e") is 1.
        if (!expDigits) return false;
    }
    return i == s.size();
}

long ClampedWholeVal(std::string_view s) {
    // The whole part is kept toward zero: "2.9" gives 2, "-2.9" gives -2 and "5e9" gives 1000000.
    return ClampedWhole(Val(s), -1'000'000L, 1'000'000L, Rounding::TowardZero);
}

std::string SignedText(long long n) {
    // 5 gives " 5" and -5 gives "-5".
    return (n >= 0 ? " " : "") + std::to_string(n);
}

std::string NumberText(double d) {
    // Whole values below 1e15 print with no decimals, so 2.0 gives "2". Anything else uses %.15g,
    // so 0.25 gives "0.25" and 1e20 gives "1e+20".
    if (d == std::floor(d) && std::fabs(d) < 1e15) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f", d);
        return buf;
    }
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", d);
    return buf;
}

std::string SingleText(float f) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(f));
    return buf;
}

}  // namespace zn
