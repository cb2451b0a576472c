// Value: the Variant of the VBScript engine, with VBScript's subtypes and arrays.
// Conversions follow VBScript's coercion rules; the operators live in Operators.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zn::vbs {

class Object;
struct Array;

// Numbers are VarType's codes.
enum class VType : uint16_t {
    Empty = 0,
    Null = 1,
    Integer = 2,
    Long = 3,
    Single = 4,
    Double = 5,
    Currency = 6,
    Date = 7,
    String = 8,
    Object = 9,
    Error = 10,
    Boolean = 11,
    Byte = 17,
    Array = 8192
};

class Value {
public:
    VType type = VType::Empty;
    union {
        bool b;
        int32_t i;  // Integer, Long, Byte, Error code
        double d;   // Single, Double, Date
        int64_t cy = 0;  // Currency, scaled by 10000
    };
    std::string s;
    std::shared_ptr<Object> obj;  // Object; null is Nothing
    std::shared_ptr<Array> arr;

    Value() = default;
    // Copies and moves touch the string and pointers only for the subtypes that use them.
    Value(const Value& o) : type(o.type), cy(o.cy) {
        if (o.heap()) copyHeap(o);
    }
    Value(Value&& o) noexcept : type(o.type), cy(o.cy) {
        if (o.heap()) moveHeap(o);
    }
    Value& operator=(const Value& o) {
        if (this == &o) return *this;
        if (heap() || o.heap()) {
            Value t(o);
            return *this = std::move(t);
        }
        type = o.type;
        cy = o.cy;
        return *this;
    }
    Value& operator=(Value&& o) noexcept {
        if (this == &o) return *this;
        if (heap()) release();
        type = o.type;
        cy = o.cy;
        if (o.heap()) moveHeap(o);
        return *this;
    }
    ~Value() = default;
    // Fast setters for numeric results.
    void setInt(int32_t x) { setScalar(VType::Integer), i = x; }
    void setLong(int32_t x) { setScalar(VType::Long), i = x; }
    void setDouble(double x) { setScalar(VType::Double), d = x; }
    void setBool(bool x) { setScalar(VType::Boolean), b = x; }
    bool heap() const { return type == VType::String || type == VType::Object || type == VType::Array; }

    static Value Null() { Value v; v.type = VType::Null; return v; }
    static Value Bool(bool x) { Value v; v.type = VType::Boolean; v.b = x; return v; }
    static Value Int(int32_t x) { Value v; v.type = VType::Integer; v.i = x; return v; }
    static Value Lng(int32_t x) { Value v; v.type = VType::Long; v.i = x; return v; }
    static Value Byte(int32_t x) { Value v; v.type = VType::Byte; v.i = x; return v; }
    static Value Dbl(double x) { Value v; v.type = VType::Double; v.d = x; return v; }
    static Value Sng(double x) { Value v; v.type = VType::Single; v.d = static_cast<float>(x); return v; }
    static Value Date(double x) { Value v; v.type = VType::Date; v.d = x; return v; }
    static Value Cur(int64_t scaled) { Value v; v.type = VType::Currency; v.cy = scaled; return v; }
    static Value Str(std::string x) { Value v; v.type = VType::String; v.s = std::move(x); return v; }
    static Value Obj(std::shared_ptr<Object> o) { Value v; v.type = VType::Object; v.obj = std::move(o); return v; }
    static Value Nothing() { Value v; v.type = VType::Object; return v; }
    static Value Arr(std::shared_ptr<Array> a) { Value v; v.type = VType::Array; v.arr = std::move(a); return v; }
    // An omitted optional argument, as VBScript passes it.
    static Value Missing() { Value v; v.type = VType::Error; v.i = -2147352572; return v; }
    // Integer when it fits in 16 bits, else Long, else Double: the type VBScript gives whole results.
    static Value Whole(int64_t x);

    bool isEmpty() const { return type == VType::Empty; }
    bool isNull() const { return type == VType::Null; }
    bool isObject() const { return type == VType::Object; }
    bool isArray() const { return type == VType::Array; }
    bool isString() const { return type == VType::String; }
    bool isMissing() const { return type == VType::Error && i == -2147352572; }
    bool isNumeric() const;  // a numeric subtype, Boolean and Date included (not strings)

    void clear() {
        if (heap()) release();
        type = VType::Empty;
    }

private:
    void setScalar(VType t) {
        if (heap()) release();
        type = t;
    }
    void release() {
        // Strings keep no capacity: a cleared variable should not hold a large buffer.
        std::string().swap(s);
        obj.reset();
        arr.reset();
    }
    void copyHeap(const Value& o) {
        if (o.type == VType::String) s = o.s;
        else if (o.type == VType::Object) obj = o.obj;
        else arr = o.arr;
    }
    void moveHeap(Value& o) {
        if (o.type == VType::String) s = std::move(o.s);
        else if (o.type == VType::Object) obj = std::move(o.obj);
        else arr = std::move(o.arr);
    }
};

// Arrays are column-major like VB's, with lower bounds 0; VBScript arrays have value semantics, so a
// shared Array is copied before it is written (copy on write, see Interp).
struct Array {
    Array() = default;
    Array(const Array&) = default;
    Array& operator=(const Array&) = default;
    // Arrays nested in arrays are released one after another, not recursively, however deep they go.
    ~Array();
    std::vector<int32_t> ubound;  // per dimension; -1 for an empty dimension
    std::vector<Value> data;
    bool fixed = false;  // declared with bounds (Dim a(5)): Erase empties its elements but keeps its size
    size_t size() const { return data.size(); }
};

std::shared_ptr<Array> MakeArray(const std::vector<int32_t>& ubounds);
// Column-major offset of an index list, or -1 when out of range (error 9 for the caller).
int64_t ArrayOffset(const Array& a, const int32_t* idx, size_t n);

// Conversions. Objects must have been replaced by their default value before (see Interp::deref);
// an Object here is a type mismatch.
double ToDouble(const Value& v);
int32_t ToLong(const Value& v);      // banker's rounding, error 6 outside 32 bits
int16_t ToInteger(const Value& v);   // banker's rounding, error 6 outside 16 bits
bool ToBool(const Value& v);
std::string ToStr(const Value& v);   // CStr; Null is error 94
double ToDate(const Value& v);
int64_t ToCurrency(const Value& v);
// Text of any scalar for display and "&": Null and Empty are "".
std::string ToText(const Value& v);
// Text to number as VBScript coerces a string; false when the text is not numeric.
bool ParseNumber(std::string_view text, double& out);

const char* TypeNameOf(const Value& v);  // TypeName for scalars and arrays; objects ask the object
int VarTypeOf(const Value& v);

}  // namespace zn::vbs
