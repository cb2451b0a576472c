// \ and Mod by a constant divisor, done by multiplication, against the processor's division.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vbs/Operators.h"

namespace zn::vbs {
namespace {

// Each divisor is checked against three kinds of dividend: edge values, values next to its own
// multiples, and random values. Only the first mismatch is recorded, so one bad divisor does not
// flood the output.
TEST(ConstDivisor, QuotientAndRemainderMatchDivision) {
    // The fixed seed makes the random divisors and dividends the same on every run, so a failure
    // reproduces.
    std::mt19937 rng(20261214);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<int32_t> small(-5000, 5000);
    std::vector<int32_t> divisors = {2,        3,          5,     7,     10,      641,       1000,
                                     -2,       -3,         -7,    32767, -32768,  32768,     65535,
                                     1 << 30,  -(1 << 30), 46341, -1000, 6700417, INT32_MAX, INT32_MIN + 1,
                                     INT32_MIN};
    for (int i = 0; i < 200; ++i) divisors.push_back(any(rng));
    for (int i = 0; i < 200; ++i) divisors.push_back(small(rng));
    std::string firstWrong;
    int wrong = 0;
    for (int32_t d : divisors) {
        ConstDivisor c(d);
        // Divisors -1, 0 and 1 get no multiplier (magic stays 0), so the multiplication path does
        // not apply to them and they are skipped.
        if (d >= -1 && d <= 1) {
            EXPECT_EQ(c.magic, 0U) << d;
            continue;
        }
        ASSERT_NE(c.magic, 0U) << d;
        // -d - 1 is computed in 64 bits and always fits in 32: for d = INT32_MIN it is INT32_MAX,
        // and for d = INT32_MAX it is INT32_MIN.
        std::vector<int32_t> xs = {INT32_MIN,
                                   INT32_MIN + 1,
                                   -1,
                                   0,
                                   1,
                                   INT32_MAX,
                                   INT32_MAX - 1,
                                   d,
                                   static_cast<int32_t>(-int64_t{d} - 1)};
        // For d = 7 and k = 1000, m is 7000 and the added dividends are 6999, 7000, 7001, -7001,
        // -7000 and -6999. Products past the 32-bit range, such as 2 * INT32_MAX, are dropped.
        for (int64_t k : {1, 2, 3, 1000, 65536}) {
            int64_t m = k * d;
            for (int64_t x : {m - 1, m, m + 1, -m - 1, -m, -m + 1})
                if (x >= INT32_MIN && x <= INT32_MAX) xs.push_back(static_cast<int32_t>(x));
        }
        for (int i = 0; i < 2000; ++i) xs.push_back(any(rng));
        for (int32_t x : xs) {
            int64_t q = c.apply<Op::IntDiv>(x), r = c.apply<Op::Mod>(x);
            if (q != int64_t{x} / d || r != int64_t{x} % d) {
                if (!wrong++)
                    firstWrong = std::to_string(x) + " by " + std::to_string(d) + ": " + std::to_string(q) +
                                 " remainder " + std::to_string(r);
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "first: " << firstWrong;
    // Divisors just outside the 32-bit range also leave magic at 0.
    EXPECT_EQ(ConstDivisor(int64_t{INT32_MAX} + 1).magic, 0U);
    EXPECT_EQ(ConstDivisor(int64_t{INT32_MIN} - 1).magic, 0U);
}

}  // namespace
}  // namespace zn::vbs
