// WholeNumber: the one checked conversion of a floating-point value to an integer type. Numbers from outside
// (forms, query strings, INI text, xAP items, script values, command lines) go through it, so that no NaN,
// infinity or out-of-range value ever reaches a cast, where it would be undefined behaviour.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

namespace zn {

enum class Rounding {
    HalfEven,          // VB's CInt, CLng, CByte and whole-number assignments: 2.5 -> 2, 3.5 -> 4, -0.5 -> 0
    HalfAwayFromZero,  // 2.5 -> 3, -0.5 -> -1
    TowardZero,        // VB's Fix, the whole part: -2.7 -> -2
    Down,              // VB's Int: -2.7 -> -3
};

// The integer types the conversion serves (std::cmp_less excludes bool and the character types).
template <typename T>
concept WholeType =
    std::integral<T> && !std::same_as<std::remove_cv_t<T>, bool> &&
    !std::same_as<std::remove_cv_t<T>, char> && !std::same_as<std::remove_cv_t<T>, wchar_t> &&
    !std::same_as<std::remove_cv_t<T>, char8_t> && !std::same_as<std::remove_cv_t<T>, char16_t> &&
    !std::same_as<std::remove_cv_t<T>, char32_t>;

// v rounded to a whole number by the rule; NaN and the infinities stay as they are.
inline double RoundedWhole(double v, Rounding rounding) {
    switch (rounding) {
        case Rounding::HalfEven: {
            // Not nearbyint: its result would depend on the floating-point environment's rounding mode.
            double f = std::floor(v);
            const double diff = v - f;  // exact for every finite double
            if (diff > 0.5 || (diff == 0.5 && std::fmod(f, 2.0) != 0.0)) f += 1.0;
            return f;
        }
        case Rounding::HalfAwayFromZero:
            return std::round(v);
        case Rounding::TowardZero:
            return std::trunc(v);
        case Rounding::Down:
            return std::floor(v);
    }
    return v;
}

// v rounded by the rule when the result lies within lo..hi; nullopt for NaN, an infinity or a result outside.
// The caller applies its own rule to nullopt: VB's Overflow, a setting's fallback, a clamp.
template <WholeType T>
std::optional<T> WholeNumber(double v, T lo, T hi, Rounding rounding = Rounding::HalfEven) {
    const double w = RoundedWhole(v, rounding);
    // Every whole double in [-2^63, 2^64) converts exactly to int64 or uint64; NaN fails the test. Comparing
    // w with lo and hi as doubles would not do: INT64_MAX as a double is 2^63, one past the type.
    if (!(w >= -0x1p63 && w < 0x1p64)) return std::nullopt;
    if (w < 0x1p63) {
        const auto i = static_cast<std::int64_t>(w);
        if (std::cmp_less(i, lo) || std::cmp_greater(i, hi)) return std::nullopt;
        return static_cast<T>(i);
    }
    const auto u = static_cast<std::uint64_t>(w);
    if (std::cmp_less(u, lo) || std::cmp_greater(u, hi)) return std::nullopt;
    return static_cast<T>(u);
}

// The whole range of T.
template <WholeType T>
std::optional<T> WholeNumber(double v, Rounding rounding = Rounding::HalfEven) {
    return WholeNumber<T>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), rounding);
}

// v rounded and held within lo..hi: a result below lo (or -infinity) gives lo, above hi gives hi; NaN, which
// lies on neither side, gives lo.
template <WholeType T>
T ClampedWhole(double v, T lo, T hi, Rounding rounding) {
    if (const auto w = WholeNumber<T>(v, lo, hi, rounding)) return *w;
    const double w = RoundedWhole(v, rounding);
    return std::isnan(w) || w < static_cast<double>(lo) ? lo : hi;
}

}  // namespace zn
