// Operators: VBScript's operator semantics.
#include "vbs/Operators.h"

#include <cmath>
#include <cstring>

#include "vbs/Error.h"
#include "vbs/Object.h"
#include "vbs/VbsLib.h"

namespace zn::vbs {

// Follows default members until a non-object value comes out: an object whose default member
// returns another object is read again. A null object raises ObjectNotSet. After 17 hops the chain
// is given up as TypeMismatch, so objects whose default members return each other cannot loop
// forever. The object is held in a local shared_ptr for the call to invoke.
Value Deref(const Value& v) {
    Value cur = v;
    for (int guard = 0; cur.type == VType::Object; ++guard) {
        if (!cur.obj) Throw(err::ObjectNotSet);
        if (guard > 16) Throw(err::TypeMismatch);
        std::shared_ptr<Object> o = cur.obj;
        cur = o->invoke(kDefaultMember, Invoke::Get, Args());
    }
    return cur;
}

namespace {

// Numeric ranks in the order VBScript widens them.
enum Rank { RByte = 1, RInt = 2, RLong = 3, RSingle = 4, RDouble = 5, RCur = 6, RDate = 7 };

// Maps an operand to the rank that decides the result type. Empty and Boolean count as Integer,
// and a String counts as Double, so "1" + 2 is computed as a Double. Null is filtered out by the
// callers before this point. Error, Object and every other subtype raise TypeMismatch.
int RankOf(const Value& v) {
    switch (v.type) {
        case VType::Byte:
            return RByte;
        case VType::Empty:
        case VType::Boolean:
        case VType::Integer:
            return RInt;
        case VType::Long:
            return RLong;
        case VType::Single:
            return RSingle;
        case VType::Double:
        case VType::String:
            return RDouble;
        case VType::Currency:
            return RCur;
        case VType::Date:
            return RDate;
        case VType::Error:
            Throw(err::TypeMismatch);
        default:
            Throw(err::TypeMismatch);
    }
}

// Only reached when both ranks are at most RLong, so the operand is Byte, Integer, Long, Boolean
// or Empty. Empty gives 0 and True gives -1.
int64_t WholeOf(const Value& v) {
    switch (v.type) {
        case VType::Integer:
        case VType::Long:
        case VType::Byte:
            return v.i;
        case VType::Boolean:
            return v.b ? -1 : 0;
        default:
            return 0;
    }
}

// The result of whole-number arithmetic at rank r, widened on overflow.
Value FitWhole(int64_t x, int r) {
    // The range checks run from the narrowest type up. With Integer operands, 32767 + 1 = 32768
    // fails the Integer range and becomes a Long. With Byte operands, 200 + 100 = 300 fails the
    // Byte test but passes the Integer one, because r <= RInt also holds for RByte. A result past
    // the 32-bit range becomes a Double.
    if (r == RByte && x >= 0 && x <= 255) return Value::Byte(static_cast<int32_t>(x));
    if (r <= RInt && x >= -32768 && x <= 32767) return Value::Int(static_cast<int32_t>(x));
    if (x >= INT32_MIN && x <= INT32_MAX) return Value::Lng(static_cast<int32_t>(x));
    return Value::Dbl(static_cast<double>(x));
}

// x * y of two Currency values (units of 1/10000) in the same units, rounded half to even; false when it
// leaves the 64-bit range.
bool CurrencyProduct(int64_t x, int64_t y, int64_t& out) {
    // The product of two 64-bit values may need up to 127 bits, so the rounding is done in 128
    // bits before the range check. Example: 3 * 5000 (0.0003 * 0.5) gives p = 15000, q = 1 and
    // rest = 5000. The remainder is exactly half and q is odd, so q becomes 2, which is 0.0002.
    // With 1 * 5000, q stays at the even value 0.
    __extension__ using Wide = __int128;
    const Wide p = static_cast<Wide>(x) * y;
    Wide q = p / 10000;
    const Wide rest = p % 10000;  // takes the sign of p
    const Wide twice = rest < 0 ? -2 * rest : 2 * rest;
    if (twice > 10000 || (twice == 10000 && q % 2 != 0)) q += p < 0 ? -1 : 1;
    if (q < INT64_MIN || q > INT64_MAX) return false;
    out = static_cast<int64_t>(q);
    return true;
}

// At Single rank, a finite result beyond Single's largest value is returned as a Double rather
// than an overflow, and any other result stays a Single. At Double and Date rank, an infinite or
// NaN result raises Overflow, and Date rank keeps the Date subtype.
Value FitReal(double d, int r) {
    if (r == RSingle) {
        if (std::fabs(d) > 3.402823466e38 && std::isfinite(d)) return Value::Dbl(d);
        return Value::Sng(d);
    }
    if (!std::isfinite(d)) Throw(err::Overflow);
    if (r == RDate) return Value::Date(d);
    return Value::Dbl(d);
}

// Null in either operand gives Null. Otherwise the wider rank decides the result type, with the
// exceptions below.
Value Arith(Op op, const Value& a, const Value& b) {
    if (a.type == VType::Null || b.type == VType::Null) return Value::Null();
    int ra = RankOf(a), rb = RankOf(b);
    int r = ra > rb ? ra : rb;
    // Single cannot hold every Long exactly, so this mix is computed as a Double.
    if ((ra == RSingle && rb == RLong) || (ra == RLong && rb == RSingle)) r = RDouble;
    // Date minus Date gives a Double. Date plus or minus a number stays a Date through FitReal.
    if (op == Op::Sub && ra == RDate && rb == RDate) r = RDouble;
    // Any product involving a Date is a Double.
    if (op == Op::Mul && r == RDate) r = RDouble;
    // A product of Currency with a Single, Double or string is a Double; sums and differences stay Currency.
    if (op == Op::Mul && r == RCur && (ra == RSingle || ra == RDouble || rb == RSingle || rb == RDouble))
        r = RDouble;
    // Both operands fit in 32 bits, so their sum, difference or product cannot overflow int64.
    // FitWhole then widens the result as needed.
    if (r <= RLong) {
        int64_t x = WholeOf(a), y = WholeOf(b), z;
        switch (op) {
            case Op::Add:
                z = x + y;
                break;
            case Op::Sub:
                z = x - y;
                break;
            default:
                z = x * y;
                break;
        }
        return FitWhole(z, r);
    }
    if (r == RCur) {
        // Exact in 1/10000 units: a sum or difference as it is, a product rounded half to even at the fourth
        // decimal; past the 64-bit range is an Overflow.
        int64_t x = ToCurrency(a), y = ToCurrency(b), z;
        bool overflow;
        switch (op) {
            case Op::Add:
                overflow = __builtin_add_overflow(x, y, &z);
                break;
            case Op::Sub:
                overflow = __builtin_sub_overflow(x, y, &z);
                break;
            default:
                overflow = !CurrencyProduct(x, y, z);
                break;
        }
        if (overflow) Throw(err::Overflow);
        return Value::Cur(z);
    }
    double x = ToDouble(a), y = ToDouble(b), z;
    switch (op) {
        case Op::Add:
            z = x + y;
            break;
        case Op::Sub:
            z = x - y;
            break;
        default:
            z = x * y;
            break;
    }
    return FitReal(z, r);
}

// String + String concatenates, and String + Empty returns the string unchanged. Anything else is
// numeric, so "1" + 2 goes through Arith at Double rank and gives 3.
Value Plus(const Value& a, const Value& b) {
    if (a.type == VType::String && b.type == VType::String) return Value::Str(a.s + b.s);
    if (a.type == VType::String && b.type == VType::Empty) return a;
    if (a.type == VType::Empty && b.type == VType::String) return b;
    return Arith(Op::Add, a, b);
}

// Operands of \, Mod and the bitwise operators: whole numbers, Integer when both fit, else Long.
int WholeRank(const Value& v) {
    // Anything that is not Byte, Empty, Boolean or Integer, including strings and reals, ranks as
    // Long.
    switch (v.type) {
        case VType::Byte:
            return RByte;
        case VType::Empty:
        case VType::Boolean:
        case VType::Integer:
            return RInt;
        default:
            return RLong;
    }
}

// A Null operand gives Null unless the other operand alone decides the result. False And Null is
// False, -1 Or Null is -1, and 0 Imp Null or Null Imp -1 is True (or -1 when the known operand is
// not a Boolean). Xor and Eqv with Null are always Null.
Value Logical(Op op, const Value& a, const Value& b) {
    bool na = a.type == VType::Null, nb = b.type == VType::Null;
    if (na || nb) {
        const Value& other = na ? b : a;
        if (na && nb) return Value::Null();
        // The known operand is read as a Long even when it is a Boolean. True gives -1 here, which
        // is what the Or and Imp tests compare against.
        int32_t o = ToLong(other);
        switch (op) {
            case Op::And:
                if (o == 0)
                    return other.type == VType::Boolean ? Value::Bool(false) : FitWhole(0, WholeRank(other));
                return Value::Null();
            case Op::Or:
                if (o == -1)
                    return other.type == VType::Boolean ? Value::Bool(true) : FitWhole(-1, WholeRank(other));
                return Value::Null();
            case Op::Imp:
                if (nb && o == 0) return Value::Bool(true);
                if (na && o == -1)
                    return other.type == VType::Boolean ? Value::Bool(true) : FitWhole(-1, WholeRank(other));
                return Value::Null();
            default:
                return Value::Null();
        }
    }
    // Two Booleans give a Boolean. The default case is Imp.
    if (a.type == VType::Boolean && b.type == VType::Boolean) {
        bool x = a.b, y = b.b, z;
        switch (op) {
            case Op::And:
                z = x && y;
                break;
            case Op::Or:
                z = x || y;
                break;
            case Op::Xor:
                z = x != y;
                break;
            case Op::Eqv:
                z = x == y;
                break;
            default:
                z = !x || y;
                break;
        }
        return Value::Bool(z);
    }
    // Otherwise the operands are combined bitwise on 32 bits.
    int32_t x = ToLong(a), y = ToLong(b), z;
    switch (op) {
        case Op::And:
            z = x & y;
            break;
        case Op::Or:
            z = x | y;
            break;
        case Op::Xor:
            z = x ^ y;
            break;
        case Op::Eqv:
            z = ~(x ^ y);
            break;
        default:
            z = ~x | y;
            break;
    }
    // The result type comes from the wider whole rank. True And 6 ranks as Integer and gives
    // Integer 6, because -1 & 6 is 6. The result is a Byte only when both operands are Bytes.
    int r = std::max(WholeRank(a), WholeRank(b));
    if (r == RByte) return Value::Byte(z & 0xFF);
    if (r == RInt) return Value::Int(static_cast<int16_t>(z));
    return Value::Lng(z);
}

int Cmp3(double x, double y) {
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Mode 0 compares byte by byte through std::string::compare and folds the result to -1, 0 or 1.
// Any other mode goes to lib::StrComp.
int StrCmp(const std::string& x, const std::string& y, int mode) {
    if (mode == 0) {
        int c = x.compare(y);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return lib::StrComp(x, y, mode);
}

}  // namespace

// String against String uses the compare mode. A String against Empty compares the string with "".
// A String against a number compares as numbers only when a literal is involved. For example, a
// variable holding "10" compared with the literal 9 gives 1 numerically, while compared with a
// variable holding 9 the string is simply the greater. Two Integer or Long values are compared
// exactly through i, two Currency values through cy, and everything else as doubles.
int Compare(const Value& a, const Value& b, bool aLit, bool bLit, int mode) {
    if (a.type == VType::Null || b.type == VType::Null) return 2;
    bool sa = a.type == VType::String, sb = b.type == VType::String;
    if (sa && sb) return StrCmp(a.s, b.s, mode);
    if (sa || sb) {
        const Value& other = sa ? b : a;
        if (other.type == VType::Empty) return sa ? StrCmp(a.s, "", mode) : StrCmp("", b.s, mode);
        // A literal on either side makes a numeric string compare as a number; otherwise, and for text
        // that is no number, the number is the lesser.
        if (aLit || bLit) {
            double x;
            if (ParseNumber(sa ? a.s : b.s, x)) {
                double y = ToDouble(sa ? b : a);
                return sa ? Cmp3(x, y) : Cmp3(y, x);
            }
        }
        return sa ? 1 : -1;
    }
    if ((a.type == VType::Integer || a.type == VType::Long) &&
        (b.type == VType::Integer || b.type == VType::Long))
        return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
    if (a.type == VType::Currency && b.type == VType::Currency)
        return a.cy < b.cy ? -1 : (a.cy > b.cy ? 1 : 0);
    return Cmp3(ToDouble(a), ToDouble(b));
}

// Is is not handled here. It falls out of the switch to the TypeMismatch at the end.
Value Apply(Op op, const Value& a, const Value& b, bool aLit, bool bLit) {
    switch (op) {
        case Op::Add:
            return Plus(a, b);
        case Op::Sub:
        case Op::Mul:
            return Arith(op, a, b);
        // / always gives a Double. 0 / 0 raises Overflow, while any other dividend over 0 raises
        // DivByZero. A finite quotient that leaves the double range also raises Overflow.
        case Op::Div: {
            if (a.type == VType::Null || b.type == VType::Null) return Value::Null();
            double y = ToDouble(b), x = ToDouble(a);
            if (y == 0) Throw(x == 0 ? err::Overflow : err::DivByZero);
            double z = x / y;
            if (!std::isfinite(z)) Throw(err::Overflow);
            return Value::Dbl(z);
        }
        case Op::IntDiv:
        case Op::Mod: {
            if (a.type == VType::Null || b.type == VType::Null) return Value::Null();
            int64_t y = ToLong(b), x = ToLong(a);
            if (y == 0) Throw(err::DivByZero);
            int64_t z = op == Op::IntDiv ? x / y : x % y;
            int r = std::max(WholeRank(a), WholeRank(b));
            return FitWhole(z, r == RByte ? RByte : r);
        }
        // ^ always gives a Double. A negative base with a fractional exponent, or 0 raised to a
        // negative power, raises InvalidCall, and an infinite result raises Overflow.
        case Op::Pow: {
            if (a.type == VType::Null || b.type == VType::Null) return Value::Null();
            double x = ToDouble(a), y = ToDouble(b);
            if (x < 0 && y != std::floor(y)) Throw(err::InvalidCall);
            if (x == 0 && y < 0) Throw(err::InvalidCall);
            double z = std::pow(x, y);
            if (!std::isfinite(z)) Throw(err::Overflow);
            return Value::Dbl(z);
        }
        case Op::Concat: {
            // Only Null & Null is Null. A single Null side is passed through ToText like any other
            // value.
            if (a.type == VType::Null && b.type == VType::Null) return Value::Null();
            Value r = Value::Str(ToText(a));
            if (b.type == VType::String)
                r.s += b.s;
            else
                r.s += ToText(b);
            return r;
        }
        case Op::Eq:
        case Op::Ne:
        case Op::Lt:
        case Op::Gt:
        case Op::Le:
        case Op::Ge: {
            // The compare mode is left at its default of 0 here, so these operators compare
            // strings bytewise. Compare's 2 means a Null operand, and the comparison yields Null.
            int c = Compare(a, b, aLit, bLit);
            if (c == 2) return Value::Null();
            bool r;
            switch (op) {
                case Op::Eq:
                    r = c == 0;
                    break;
                case Op::Ne:
                    r = c != 0;
                    break;
                case Op::Lt:
                    r = c < 0;
                    break;
                case Op::Gt:
                    r = c > 0;
                    break;
                case Op::Le:
                    r = c <= 0;
                    break;
                default:
                    r = c >= 0;
                    break;
            }
            return Value::Bool(r);
        }
        case Op::And:
        case Op::Or:
        case Op::Xor:
        case Op::Eqv:
        case Op::Imp:
            return Logical(op, a, b);
        case Op::Is:
            break;
    }
    Throw(err::TypeMismatch);
}

// Empty negates to Integer 0. A Boolean becomes an Integer, so -True is 1. A Byte widens to
// Integer. Integer -32768 becomes Long 32768 through FitWhole. Currency's most negative value has
// no positive counterpart and raises Overflow. A String is read as a Double.
Value Negate(const Value& a) {
    switch (a.type) {
        case VType::Null:
            return a;
        case VType::Empty:
            return Value::Int(0);
        case VType::Boolean:
            return Value::Int(a.b ? 1 : 0);
        case VType::Byte:
            return FitWhole(-static_cast<int64_t>(a.i), RInt);
        case VType::Integer:
            return FitWhole(-static_cast<int64_t>(a.i), RInt);
        case VType::Long:
            return FitWhole(-static_cast<int64_t>(a.i), RLong);
        case VType::Currency:
            if (a.cy == INT64_MIN) Throw(err::Overflow);
            return Value::Cur(-a.cy);
        case VType::Single:
            return Value::Sng(-a.d);
        case VType::Date:
            return Value::Date(-a.d);
        case VType::Double:
            return Value::Dbl(-a.d);
        case VType::String:
            return Value::Dbl(-ToDouble(a));
        default:
            Throw(err::TypeMismatch);
    }
}

// Null stays Null and Empty gives Integer -1. A Byte stays a Byte, so Not 0 as a Byte is 255. An
// Integer stays an Integer. Every other subtype, strings and reals included, is read as a Long and
// complemented as a Long.
Value Not(const Value& a) {
    switch (a.type) {
        case VType::Null:
            return a;
        case VType::Boolean:
            return Value::Bool(!a.b);
        case VType::Empty:
            return Value::Int(-1);
        case VType::Byte:
            return Value::Byte(~a.i & 0xFF);
        case VType::Integer:
            return Value::Int(static_cast<int16_t>(~a.i));
        default:
            return Value::Lng(~ToLong(a));
    }
}

}  // namespace zn::vbs
