// Text: small byte-string helpers of the engine (ASCII case folding, as VBScript's names compare).
// The engine stays free of the application's libraries, so it keeps its own.
#pragma once

#include <string>
#include <string_view>

namespace zn::vbs {

inline char LowerChar(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
inline char UpperChar(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
inline std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = LowerChar(c);
    return r;
}
inline std::string Upper(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = UpperChar(c);
    return r;
}
inline bool IEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerChar(a[i]) != LowerChar(b[i])) return false;
    return true;
}

}  // namespace zn::vbs
