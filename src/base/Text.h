// Text: the byte-string helpers that the gateway's VB-style logic leans on.
// Text is one byte per character (Windows-1252); case folding is ASCII only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zn {

// One character, ASCII only.
inline char LowerChar(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
inline char UpperChar(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string LCase(std::string_view s);
std::string UCase(std::string_view s);
bool IEquals(std::string_view a, std::string_view b);
bool IStartsWith(std::string_view s, std::string_view prefix);
// Position of needle in s ignoring ASCII case, or npos.
std::size_t IFind(std::string_view s, std::string_view needle, std::size_t from = 0);

// Trim removes blanks (spaces) only, as VB's Trim does.
std::string Trim(std::string_view s);
std::string LTrim(std::string_view s);
std::string RTrim(std::string_view s);

std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);
std::string RemoveChar(std::string_view s, char c);

// VB's Val: the number that the text starts with (blanks skipped, &H and &O forms, an exponent), 0 when none.
double Val(std::string_view s);
// VB's IsNumeric for plain numbers: optional blanks, sign, digits with an optional fraction and exponent,
// or the &H and &O forms, and nothing else.
bool IsNumericText(std::string_view s);
// The whole part of Val(s), clamped to +-1e6: record texts are user-editable, and no module address or
// valve number comes near that, so no conversion to an integer type can overflow.
long ClampedWholeVal(std::string_view s);
// VB's Str of a whole number: a leading blank stands for the sign of a non-negative value.
std::string SignedText(long long n);
// Shortest text of a double as VB's CStr writes it for ordinary magnitudes ("1.5", "2", "0.25").
std::string NumberText(double d);
// Single-precision value as VB's CStr of a Single writes it: up to seven significant digits.
std::string SingleText(float f);

}  // namespace zn
