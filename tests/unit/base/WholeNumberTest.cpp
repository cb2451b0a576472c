// WholeNumber: every rounding rule at the halves, the edges of each integer width, and the values that have
// no whole number at all (NaN, the infinities, 1e30): those give nothing, never a wrapped or undefined
// result.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "base/WholeNumber.h"

namespace zn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(WholeNumber, EachRuleAtTheHalvesAndBetween) {
    using R = Rounding;
    struct Case {
        double v;
        long long halfEven, awayFromZero, towardZero, down;
    } cases[] = {
        {0.5, 0, 1, 0, 0},
        {-0.5, 0, -1, 0, -1},
        {1.5, 2, 2, 1, 1},
        {2.5, 2, 3, 2, 2},
        {-1.5, -2, -2, -1, -2},
        {-2.5, -2, -3, -2, -3},
        {0.6, 1, 1, 0, 0},
        {-0.6, -1, -1, 0, -1},
        {0.4, 0, 0, 0, 0},
        {-0.4, 0, 0, 0, -1},
        {2.7, 3, 3, 2, 2},
        {-2.7, -3, -3, -2, -3},
        {-0.0, 0, 0, 0, 0},
        {7.0, 7, 7, 7, 7},
        {0.49999999999999994, 0, 0, 0, 0},
        // Past 2^52 every double is whole: no rule changes it.
        {4503599627370497.0, 4503599627370497, 4503599627370497, 4503599627370497, 4503599627370497},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WholeNumber<long long>(c.v, R::HalfEven), c.halfEven) << c.v;
        EXPECT_EQ(WholeNumber<long long>(c.v, R::HalfAwayFromZero), c.awayFromZero) << c.v;
        EXPECT_EQ(WholeNumber<long long>(c.v, R::TowardZero), c.towardZero) << c.v;
        EXPECT_EQ(WholeNumber<long long>(c.v, R::Down), c.down) << c.v;
    }
}

TEST(WholeNumber, NothingForValuesWithoutAWholeNumberInTheType) {
    for (const Rounding r :
         {Rounding::HalfEven, Rounding::HalfAwayFromZero, Rounding::TowardZero, Rounding::Down}) {
        for (const double v : {kNaN, -kNaN, kInf, -kInf, 1e30, -1e30, 1e300, -1e300}) {
            EXPECT_EQ(WholeNumber<std::int16_t>(v, r), std::nullopt) << v;
            EXPECT_EQ(WholeNumber<std::int32_t>(v, r), std::nullopt) << v;
            EXPECT_EQ(WholeNumber<std::int64_t>(v, r), std::nullopt) << v;
            EXPECT_EQ(WholeNumber<std::uint64_t>(v, r), std::nullopt) << v;
            EXPECT_EQ(WholeNumber<unsigned char>(v, r), std::nullopt) << v;
        }
    }
}

TEST(WholeNumber, EdgesOfEachWidth) {
    const double two63 = 9223372036854775808.0;        // 2^63: INT64_MAX as a double, one past the type
    const double below2to64 = 18446744073709549568.0;  // the largest double below 2^64
    // 16 bits, half to even: 32767.5 rounds to 32768, outside; -32768.5 rounds to -32768, inside.
    EXPECT_EQ(WholeNumber<std::int16_t>(32767.0), 32767);
    EXPECT_EQ(WholeNumber<std::int16_t>(32767.4), 32767);
    EXPECT_EQ(WholeNumber<std::int16_t>(32767.5), std::nullopt);
    EXPECT_EQ(WholeNumber<std::int16_t>(32768.0), std::nullopt);
    EXPECT_EQ(WholeNumber<std::int16_t>(-32768.5), -32768);
    EXPECT_EQ(WholeNumber<std::int16_t>(-32768.6), std::nullopt);
    EXPECT_EQ(WholeNumber<std::int16_t>(-32769.0, Rounding::TowardZero), std::nullopt);
    // 32 bits.
    EXPECT_EQ(WholeNumber<std::int32_t>(2147483647.0), 2147483647);
    EXPECT_EQ(WholeNumber<std::int32_t>(2147483647.5), std::nullopt);
    EXPECT_EQ(WholeNumber<std::int32_t>(2147483647.9, Rounding::TowardZero), 2147483647);
    EXPECT_EQ(WholeNumber<std::int32_t>(-2147483648.0), -2147483647 - 1);
    EXPECT_EQ(WholeNumber<std::int32_t>(-2147483648.1, Rounding::Down), std::nullopt);
    EXPECT_EQ(WholeNumber<std::uint32_t>(4294967295.0), 4294967295u);
    EXPECT_EQ(WholeNumber<std::uint32_t>(4294967296.0), std::nullopt);
    // 64 bits: 2^63 fits only the unsigned type; -2^63 is the signed type's lowest.
    EXPECT_EQ(WholeNumber<std::int64_t>(two63), std::nullopt);
    EXPECT_EQ(WholeNumber<std::int64_t>(-two63), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(WholeNumber<std::int64_t>(-two63 - 4096.0), std::nullopt);
    EXPECT_EQ(WholeNumber<std::int64_t>(9223372036854774784.0), 9223372036854774784LL);
    EXPECT_EQ(WholeNumber<std::uint64_t>(two63), 9223372036854775808ULL);
    EXPECT_EQ(WholeNumber<std::uint64_t>(below2to64), 18446744073709549568ULL);
    EXPECT_EQ(WholeNumber<std::uint64_t>(below2to64 * 2), std::nullopt);
    // Unsigned bytes: -0.5 rounds to 0 by halves to even, but -0.6 and -0.1 rounded down do not fit.
    EXPECT_EQ(WholeNumber<unsigned char>(-0.5), 0);
    EXPECT_EQ(WholeNumber<unsigned char>(-0.6), std::nullopt);
    EXPECT_EQ(WholeNumber<unsigned char>(-0.1, Rounding::Down), std::nullopt);
    EXPECT_EQ(WholeNumber<unsigned char>(-0.9, Rounding::TowardZero), 0);
    EXPECT_EQ(WholeNumber<unsigned char>(254.5), 254);
    EXPECT_EQ(WholeNumber<unsigned char>(255.5), std::nullopt);
}

TEST(WholeNumber, ARangeOfTheCallersOwn) {
    struct Case {
        double v;
        Rounding rounding;
        std::optional<int> result;
    } cases[] = {
        {1.0, Rounding::HalfEven, 1},
        {0.6, Rounding::HalfEven, 1},
        {0.5, Rounding::HalfEven, std::nullopt},
        {0.6, Rounding::TowardZero, std::nullopt},
        {255.4, Rounding::HalfEven, 255},
        {255.5, Rounding::HalfEven, std::nullopt},
        {255.9, Rounding::TowardZero, 255},
        {256.0, Rounding::TowardZero, std::nullopt},
        {kNaN, Rounding::HalfEven, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(WholeNumber(c.v, 1, 255, c.rounding), c.result) << c.v;
    // Half to even within -10..10.
    const std::pair<double, std::optional<int>> tens[] = {
        {1.5, 2},
        {2.5, 2},
        {-2.5, -2},
        {0.49, 0},
        {10.4, 10},
        {10.5, 10},
        {11.5, std::nullopt},
        {-10.5, -10},
        {-10.6, std::nullopt},
    };
    for (const auto& [v, result] : tens) EXPECT_EQ(WholeNumber(v, -10, 10), result) << v;
    // A range the wrong way round holds nothing.
    EXPECT_EQ(WholeNumber(5.0, 9, 1), std::nullopt);
}

TEST(WholeNumber, ClampedHoldsEveryValueWithinTheRange) {
    struct Case {
        double v;
        long result;
    } cases[] = {
        {12.9, 12},        {-3.7, -3},       {1e300, 1000000},     {kInf, 1000000},        {-1e300, -1000000},
        {-kInf, -1000000}, {kNaN, -1000000}, {1000000.9, 1000000}, {-1000000.9, -1000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClampedWhole(c.v, -1000000L, 1000000L, Rounding::TowardZero), c.result) << c.v;
    // Out of range on the low side of a range that lies below 0.
    EXPECT_EQ(ClampedWhole(-100.0, -10, -5, Rounding::HalfEven), -10);
    EXPECT_EQ(ClampedWhole(-1.0, -10, -5, Rounding::HalfEven), -5);
}

}  // namespace
}  // namespace zn
