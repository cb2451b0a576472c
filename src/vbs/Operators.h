// Operators: VBScript's arithmetic, concatenation, comparison and logical operators on Values,
// with its result types, overflow promotion (Integer to Long to Double) and Null propagation.
#pragma once

#include <cstdint>

#include "vbs/Value.h"

namespace zn::vbs {

enum class Op : uint8_t {
    Add,
    Sub,
    Mul,
    Div,
    IntDiv,
    Mod,
    Pow,
    Concat,
    Eq,
    Ne,
    Lt,
    Gt,
    Le,
    Ge,
    Is,
    And,
    Or,
    Xor,
    Eqv,
    Imp
};

// \ and Mod by a constant: a multiplication and a shift instead of a division (exact for every 32-bit
// dividend: the quotient of |x| by |d| is the high word of |x| * ceil(2^64 / |d|)).
struct ConstDivisor {
    uint64_t magic = 0;  // 0: divide (a divisor of 0, 1 or -1)
    uint32_t abs = 0;
    bool negative = false;
    explicit ConstDivisor(int64_t d) {
        if (d < INT32_MIN || d > INT32_MAX || (d >= -1 && d <= 1)) return;
        negative = d < 0;
        abs = static_cast<uint32_t>(negative ? -d : d);
        magic = UINT64_MAX / abs + 1;
    }
    // x \ d or x Mod d, as the division truncates.
    template <Op kOp>
    [[gnu::always_inline]] int64_t apply(int32_t x) const {
        bool neg = x < 0;
        uint32_t ax = neg ? 0U - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
        __extension__ using Wide = unsigned __int128;
        auto q = static_cast<uint32_t>((static_cast<Wide>(magic) * ax) >> 64);
        if constexpr (kOp == Op::IntDiv) {
            return neg != negative ? -int64_t{q} : int64_t{q};
        } else {
            uint32_t r = ax - q * abs;
            return neg ? -int64_t{r} : int64_t{r};
        }
    }
};

// The value of an object read as a scalar: its default member, repeatedly. Nothing is error 91.
Value Deref(const Value& v);
inline bool NeedsDeref(const Value& v) {
    return v.type == VType::Object;
}

// Binary operators other than Is on scalars (objects already dereferenced). Comparisons take whether each
// side is a literal: VBScript compares a string with a numeric literal as numbers.
Value Apply(Op op, const Value& a, const Value& b, bool aLiteral = false, bool bLiteral = false);
Value Negate(const Value& a);
Value Not(const Value& a);
// -1, 0, 1 for a < b, a == b, a > b; Null in either gives 2. compareMode 1 ignores case.
int Compare(const Value& a, const Value& b, bool aLiteral = false, bool bLiteral = false,
            int compareMode = 0);

}  // namespace zn::vbs
