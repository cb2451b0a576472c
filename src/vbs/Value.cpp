// Value: VBScript's conversions between subtypes.
#include "vbs/Value.h"

#include <cmath>
#include <ctime>

#include "base/WholeNumber.h"
#include "vbs/Error.h"
#include "vbs/Object.h"
#include "vbs/VbsLib.h"

namespace zn::vbs {

// Picks the narrowest subtype that holds x: 100 stays Integer, 40000 becomes Long and 3000000000
// becomes Double.
Value Value::Whole(int64_t x) {
    if (x >= -32768 && x <= 32767) return Int(static_cast<int32_t>(x));
    if (x >= INT32_MIN && x <= INT32_MAX) return Lng(static_cast<int32_t>(x));
    return Dbl(static_cast<double>(x));
}

// Boolean and Date count as numeric here, while Empty, Null and String do not.
bool Value::isNumeric() const {
    switch (type) {
        case VType::Integer:
        case VType::Long:
        case VType::Single:
        case VType::Double:
        case VType::Currency:
        case VType::Date:
        case VType::Boolean:
        case VType::Byte:
            return true;
        default:
            return false;
    }
}

// Destroys the union member chosen by type. Every type other than String and Object is taken to
// hold the array pointer.
void Value::release() noexcept {
    if (type == VType::String)
        s.~basic_string();
    else if (type == VType::Object)
        obj.~shared_ptr();
    else
        arr.~shared_ptr();
}

// Strings and object pointers are copied directly. Arrays go through ShareArray, so a locked array
// is duplicated instead of shared.
void Value::copyHeap(const Value& o) {
    if (o.type == VType::String)
        new (&s) std::string(o.s);
    else if (o.type == VType::Object)
        new (&obj) std::shared_ptr<Object>(o.obj);
    else
        new (&arr) std::shared_ptr<Array>(ShareArray(o.arr));
}

void Value::moveHeap(Value& o) noexcept {
    if (o.type == VType::String)
        new (&s) std::string(std::move(o.s));
    else if (o.type == VType::Object)
        new (&obj) std::shared_ptr<Object>(std::move(o.obj));
    else
        new (&arr) std::shared_ptr<Array>(std::move(o.arr));
}

void Value::destroyHeap() noexcept {
    release();
}

// A string-to-string assignment reuses the existing buffer. Any other case builds the copy in a
// temporary first, so a throwing copy leaves this value unchanged.
void Value::assignHeap(const Value& o) {
    if (this == &o) return;
    if (type == VType::String && o.type == VType::String) {
        s = o.s;  // keeps this string's buffer
        return;
    }
    Value t(o);
    *this = std::move(t);
}

void Value::moveAssignHeap(Value& o) noexcept {
    if (this == &o) return;
    if (!heap()) {
        type = o.type;
        moveHeap(o);
        return;
    }
    // The old payload dies after the new one is in place: o may live inside it (an element of the array
    // being replaced), and an object's Class_Terminate then sees the variable's new value.
    Value old(std::move(*this));
    release();
    type = o.type;
    if (o.heap())
        moveHeap(o);
    else
        cy = o.cy;
}

// As in moveAssignHeap, the old payload is kept alive in old until the function returns, after the
// new type and scalar are already set.
void Value::replaceHeap(VType t, int64_t w) noexcept {
    Value old(std::move(*this));
    release();
    type = t;
    cy = w;
}

// An array with a lock count above zero is copied into a new Array; an unlocked one is shared by
// pointer.
std::shared_ptr<Array> ShareArray(const std::shared_ptr<Array>& a) {
    if (a && a->locks > 0) return std::make_shared<Array>(*a);
    return a;
}

// Frees nested arrays with a loop instead of recursion. Each child array held only by this element
// (use count 1) is moved onto a work list, and its own children are harvested before it is
// dropped. When each popped array is destroyed, its inner arrays have already been moved out, so
// arbitrarily deep nesting never recurses through destructors.
Array::~Array() {
    std::vector<std::shared_ptr<Array>> work;
    auto harvest = [&work](std::vector<Value>& values) {
        for (Value& v : values)
            if (v.type == VType::Array && v.arr && v.arr.use_count() == 1) work.push_back(std::move(v.arr));
    };
    harvest(data);
    while (!work.empty()) {
        std::shared_ptr<Array> a = std::move(work.back());
        work.pop_back();
        harvest(a->data);
    }
}

// Each entry is one dimension's upper bound. -1 gives an empty dimension and anything below it is
// a Subscript error. The running element count is checked against 2^26 (67,108,864) after each
// dimension: bounds {9999, 9999} give 100,000,000 elements and raise OutOfMemory. Checking after
// every factor also keeps the product far from int64 overflow.
std::shared_ptr<Array> MakeArray(const std::vector<int32_t>& ubounds) {
    auto a = std::make_shared<Array>();
    a->ubound = ubounds;
    int64_t total = 1;
    for (int32_t u : ubounds) {
        if (u < -1) Throw(err::Subscript);
        total *= static_cast<int64_t>(u) + 1;
        if (total > (int64_t{1} << 26)) Throw(err::OutOfMemory);
    }
    a->data.resize(static_cast<size_t>(total));
    return a;
}

// The first index varies fastest. With bounds {2, 3} (3 by 4 elements), index (1, 2) maps to 1 +
// 2*3 = 7. Returns -1 for a wrong number of indexes or any index outside 0..ubound.
int64_t ArrayOffset(const Array& a, const int32_t* idx, size_t n) {
    if (n != a.ubound.size()) return -1;
    int64_t off = 0, mul = 1;
    for (size_t d = 0; d < n; ++d) {
        if (idx[d] < 0 || idx[d] > a.ubound[d]) return -1;
        off += idx[d] * mul;
        mul *= static_cast<int64_t>(a.ubound[d]) + 1;
    }
    return off;
}

bool ParseNumber(std::string_view text, double& out) {
    auto r = lib::ParseNumber(text);
    if (!r) return false;
    out = *r;
    return true;
}

// True converts to -1 and Currency is stored scaled by 10000, so cy 12345 gives 1.2345. A string
// is tried as a number first and then as a date. A date without a year takes the current local
// year.
double ToDouble(const Value& v) {
    switch (v.type) {
        case VType::Empty:
            return 0;
        case VType::Null:
            Throw(err::InvalidNull);
        case VType::Boolean:
            return v.b ? -1 : 0;
        case VType::Integer:
        case VType::Long:
        case VType::Byte:
            return v.i;
        case VType::Single:
        case VType::Double:
        case VType::Date:
            return v.d;
        case VType::Currency:
            return static_cast<double>(v.cy) / 10000.0;
        case VType::String: {
            double d;
            if (ParseNumber(v.s, d)) return d;
            // Dates written as text convert too, as VBScript's coercion accepts them.
            std::time_t now = std::time(nullptr);
            std::tm tmv{};
            localtime_r(&now, &tmv);
            if (auto dt = lib::ParseDate(v.s, tmv.tm_year + 1900)) return *dt;
            Throw(err::TypeMismatch);
        }
        default:
            Throw(err::TypeMismatch);
    }
}

static int64_t RoundRange(const Value& v, int64_t lo, int64_t hi) {
    switch (v.type) {
        case VType::Integer:
        case VType::Long:
        case VType::Byte:
            if (v.i < lo || v.i > hi) Throw(err::Overflow);
            return v.i;
        case VType::Boolean:
            return v.b ? -1 : 0;
        case VType::Empty:
            return 0;
        default:
            break;
    }
    // CInt and CLng round half to even; a value with no whole number in the range is an Overflow.
    const auto r = WholeNumber(ToDouble(v), lo, hi);
    if (!r) Throw(err::Overflow);
    return *r;
}

int32_t ToLong(const Value& v) {
    return static_cast<int32_t>(RoundRange(v, INT32_MIN, INT32_MAX));
}
int16_t ToInteger(const Value& v) {
    return static_cast<int16_t>(RoundRange(v, -32768, 32767));
}

bool ToBool(const Value& v) {
    switch (v.type) {
        case VType::Boolean:
            return v.b;
        case VType::Empty:
            return false;
        case VType::Integer:
        case VType::Long:
        case VType::Byte:
            return v.i != 0;
        case VType::String:
            if (v.s.size() == 4 && (v.s[0] | 0x20) == 't' && (v.s[1] | 0x20) == 'r' &&
                (v.s[2] | 0x20) == 'u' && (v.s[3] | 0x20) == 'e')
                return true;
            if (v.s.size() == 5 && (v.s[0] | 0x20) == 'f' && (v.s[1] | 0x20) == 'a' &&
                (v.s[2] | 0x20) == 'l' && (v.s[3] | 0x20) == 's' && (v.s[4] | 0x20) == 'e')
                return false;
            return ToDouble(v) != 0;
        case VType::Currency:
            return v.cy != 0;
        case VType::Null:
            Throw(err::InvalidNull);
        default:
            return ToDouble(v) != 0;
    }
}

// Null is an error here, and so is an Object or Array (TypeMismatch). A Date that FormatDate
// cannot render raises Overflow.
std::string ToStr(const Value& v) {
    switch (v.type) {
        case VType::Empty:
            return "";
        case VType::Null:
            Throw(err::InvalidNull);
        case VType::Boolean:
            return v.b ? "True" : "False";
        case VType::Integer:
        case VType::Long:
        case VType::Byte:
            return std::to_string(v.i);
        case VType::Double:
            return lib::FormatDouble(v.d);
        case VType::Single:
            return lib::FormatSingle(static_cast<float>(v.d));
        case VType::Currency:
            return lib::FormatCurrencyValue(v.cy);
        case VType::Date: {
            auto s = lib::FormatDate(v.d);
            if (!s) Throw(err::Overflow);
            return *s;
        }
        case VType::String:
            return v.s;
        case VType::Error:
            return "Error " + std::to_string(v.i);
        default:
            Throw(err::TypeMismatch);
    }
}

// Unlike ToStr, Null becomes an empty string instead of an error.
std::string ToText(const Value& v) {
    if (v.type == VType::Null) return "";
    if (v.type == VType::String) return v.s;
    return ToStr(v);
}

double ToDate(const Value& v) {
    if (v.type == VType::String) {
        std::time_t now = std::time(nullptr);
        std::tm tmv{};
        localtime_r(&now, &tmv);
        if (auto d = lib::ParseDate(v.s, tmv.tm_year + 1900)) return *d;
        double d;
        if (ParseNumber(v.s, d)) return d;
        Throw(err::TypeMismatch);
    }
    double d = ToDouble(v);
    if (!(d >= lib::kMinDate && d <= lib::kMaxDate + 1)) Throw(err::Overflow);
    return d;
}

// Integer subtypes scale exactly, so 2 becomes 20000 and True becomes -10000.
int64_t ToCurrency(const Value& v) {
    switch (v.type) {
        case VType::Currency:
            return v.cy;
        case VType::Integer:
        case VType::Long:
        case VType::Byte:
            return int64_t{v.i} * 10000;
        case VType::Boolean:
            return v.b ? -10000 : 0;
        case VType::Empty:
            return 0;
        default:
            break;
    }
    // The product with 10000 is taken with the 64 bits of precision of an extended double, as Windows
    // converts, and rounded half to even once: whole numbers up to the limit stay exact (17167680177565
    // times 10000 has no double of its own), and so do up to 15 significant digits with decimals.
    const long double scaled = static_cast<long double>(ToDouble(v)) * 10000.0L;
    long double whole = std::floor(scaled);
    const long double diff = scaled - whole;
    // Round half to even on the scaled value: 12.5 gives 12 because 12 is even, 13.5 gives 14, and
    // 12.6 gives 13.
    if (diff > 0.5L || (diff == 0.5L && std::fmod(whole, 2.0L) != 0.0L)) whole += 1.0L;
    // 922,337,203,685,477.5807 is the largest Currency; NaN fails the test too.
    if (!(whole >= -0x1p63L && whole < 0x1p63L)) Throw(err::Overflow);
    // The range test above ensures whole fits in int64 before this cast.
    return static_cast<int64_t>(whole);
}

// An Object value with a null pointer reports "Nothing".
const char* TypeNameOf(const Value& v) {
    switch (v.type) {
        case VType::Empty:
            return "Empty";
        case VType::Null:
            return "Null";
        case VType::Integer:
            return "Integer";
        case VType::Long:
            return "Long";
        case VType::Single:
            return "Single";
        case VType::Double:
            return "Double";
        case VType::Currency:
            return "Currency";
        case VType::Date:
            return "Date";
        case VType::String:
            return "String";
        case VType::Object:
            return v.obj ? "Object" : "Nothing";
        case VType::Error:
            return "Error";
        case VType::Boolean:
            return "Boolean";
        case VType::Byte:
            return "Byte";
        case VType::Array:
            return "Variant()";
    }
    return "Unknown";
}

// Arrays report 8192 + 12, VBScript's vbArray plus vbVariant. Every other type returns VType's own
// numeric value.
int VarTypeOf(const Value& v) {
    if (v.type == VType::Array) return 8192 + 12;
    return static_cast<int>(v.type);
}

}  // namespace zn::vbs
