// Operators: VBScript's arithmetic, concatenation, comparison and logical operators on Values,
// with its result types, overflow promotion (Integer to Long to Double) and Null propagation.
#pragma once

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
