// Value: the Variant of the VBScript engine, with VBScript's subtypes and arrays.
// Conversions follow VBScript's coercion rules; the operators live in Operators.h.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace zn::vbs {

class Object;
struct Array;
// A second reference to an array for a copied Value: the same array, or a copy of it while it is locked.
std::shared_ptr<Array> ShareArray(const std::shared_ptr<Array>& a);

// Numbers are VarType's codes.
enum class VType : uint32_t {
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

// The payload's narrow members are read back from the low bytes of a whole store (Value::put).
static_assert(std::endian::native == std::endian::little, "Value::put assumes a little-endian machine");

class Value {
  public:
    VType type = VType::Empty;
    // The payload of the subtype in type; only that member is alive. Numbers and dates take no heap work:
    // a Value is 40 bytes, and making, copying or dropping one that holds no string, object or array
    // touches only its type and 8 bytes.
    union {
        bool b;
        int32_t i;                    // Integer, Long, Byte, Error code
        double d;                     // Single, Double, Date
        int64_t cy = 0;               // Currency, scaled by 10000
        std::string s;                // String
        std::shared_ptr<Object> obj;  // Object; null is Nothing
        std::shared_ptr<Array> arr;   // Array
    };

    // The scalar cases are inlined; whatever touches a string, object or array is out of line.
    // User-provided: the union holds members with non-trivial constructors, so "= default" would be deleted.
    Value() {}  // NOLINT(modernize-use-equals-default)
    [[gnu::always_inline]] Value(const Value& o) : type(o.type) {
        if (o.heap()) [[unlikely]]
            copyHeap(o);
        else
            cy = o.cy;
    }
    [[gnu::always_inline]] Value(Value&& o) noexcept : type(o.type) {
        if (o.heap()) [[unlikely]]
            moveHeap(o);
        else
            cy = o.cy;
    }
    [[gnu::always_inline]] Value& operator=(const Value& o) {
        if (!heap() && !o.heap()) [[likely]] {
            type = o.type;
            cy = o.cy;
            return *this;
        }
        assignHeap(o);
        return *this;
    }
    [[gnu::always_inline]] Value& operator=(Value&& o) noexcept {
        if (!heap() && !o.heap()) [[likely]] {
            type = o.type;
            cy = o.cy;
            return *this;
        }
        moveAssignHeap(o);
        return *this;
    }
    [[gnu::always_inline]] ~Value() {
        if (heap()) [[unlikely]]
            destroyHeap();
    }
    // Fast setters for numeric results.
    void setInt(int32_t x) { setWord(VType::Integer, static_cast<uint32_t>(x)); }
    void setLong(int32_t x) { setWord(VType::Long, static_cast<uint32_t>(x)); }
    void setDouble(double x) { setWord(VType::Double, std::bit_cast<int64_t>(x)); }
    void setBool(bool x) { setWord(VType::Boolean, x ? 1 : 0); }
    // Makes this temporary an empty String whose text the caller fills in.
    std::string& setString() {
        if (type == VType::String) {
            s.clear();
            return s;
        }
        clear();
        new (&s) std::string();
        type = VType::String;
        return s;
    }
    // Numbers (the common case) are below String: one comparison tells them apart.
    bool heap() const { return type >= VType::String && (type <= VType::Object || type == VType::Array); }

    static Value Null() {
        Value v;
        v.type = VType::Null;
        return v;
    }
    static Value Bool(bool x) {
        Value v;
        v.type = VType::Boolean;
        v.put(x);
        return v;
    }
    static Value Int(int32_t x) {
        Value v;
        v.type = VType::Integer;
        v.put(x);
        return v;
    }
    static Value Lng(int32_t x) {
        Value v;
        v.type = VType::Long;
        v.put(x);
        return v;
    }
    static Value Byte(int32_t x) {
        Value v;
        v.type = VType::Byte;
        v.put(x);
        return v;
    }
    static Value Dbl(double x) {
        Value v;
        v.type = VType::Double;
        v.d = x;
        return v;
    }
    static Value Sng(double x) {
        Value v;
        v.type = VType::Single;
        v.d = static_cast<float>(x);
        return v;
    }
    static Value Date(double x) {
        Value v;
        v.type = VType::Date;
        v.d = x;
        return v;
    }
    static Value Cur(int64_t scaled) {
        Value v;
        v.type = VType::Currency;
        v.cy = scaled;
        return v;
    }
    static Value Str(std::string x) {
        Value v;
        new (&v.s) std::string(std::move(x));
        v.type = VType::String;
        return v;
    }
    static Value Obj(std::shared_ptr<Object> o) {
        Value v;
        new (&v.obj) std::shared_ptr<Object>(std::move(o));
        v.type = VType::Object;
        return v;
    }
    static Value Nothing() { return Obj(nullptr); }
    static Value Arr(std::shared_ptr<Array> a) {
        Value v;
        new (&v.arr) std::shared_ptr<Array>(std::move(a));
        v.type = VType::Array;
        return v;
    }
    // An omitted optional argument, as VBScript passes it.
    static Value Missing() {
        Value v;
        v.type = VType::Error;
        v.put(-2147352572);
        return v;
    }
    // Integer when it fits in 16 bits, else Long, else Double: the type VBScript gives whole results.
    static Value Whole(int64_t x);

    bool isEmpty() const { return type == VType::Empty; }
    bool isNull() const { return type == VType::Null; }
    bool isObject() const { return type == VType::Object; }
    bool isArray() const { return type == VType::Array; }
    bool isString() const { return type == VType::String; }
    bool isMissing() const { return type == VType::Error && i == -2147352572; }
    bool isNumeric() const;  // a numeric subtype, Boolean and Date included (not strings)

    void clear() { setWord(VType::Empty, 0); }

    // Stores a 32-bit number (read back as i) or a Boolean (read back as b) as all 8 bytes of the payload:
    // copies read the payload whole, and a processor cannot forward a narrower store to that wider load.
    void put(int32_t x) { cy = static_cast<int64_t>(static_cast<uint32_t>(x)); }
    void put(bool x) { cy = x ? 1 : 0; }

  private:
    // A scalar subtype with its whole payload.
    [[gnu::always_inline]] void setWord(VType t, int64_t w) {
        if (heap()) [[unlikely]] {
            replaceHeap(t, w);
            return;
        }
        type = t;
        cy = w;
    }
    // Out of line, so that the common scalar cases stay small where they are inlined.
    void destroyHeap() noexcept;
    void assignHeap(const Value& o);
    void moveAssignHeap(Value& o) noexcept;
    // Stores the scalar, then lets the old payload die: a Class_Terminate that runs then sees the variable's
    // new value, and whatever it stores there is kept.
    void replaceHeap(VType t, int64_t w) noexcept;
    // Ends the payload's life; type still names it, so the caller sets type next.
    void release() noexcept;
    // Construct this payload from o's (o.heap()); type is already o's.
    void copyHeap(const Value& o);
    void moveHeap(Value& o) noexcept;
};

// Arrays are column-major like VB's, with lower bounds 0; VBScript arrays have value semantics, so a
// shared Array is copied before it is written (copy on write, see Interp).
struct Array {
    Array() = default;
    // A copy has the elements, bounds and fixed size; it is not locked.
    Array(const Array& o) : ubound(o.ubound), data(o.data), fixed(o.fixed) {}
    Array& operator=(const Array&) = delete;
    // Arrays nested in arrays are released one after another, not recursively, however deep they go.
    ~Array();
    std::vector<int32_t> ubound;  // per dimension; -1 for an empty dimension
    std::vector<Value> data;
    bool fixed = false;  // declared with bounds (Dim a(5)): ReDim refuses it, Erase empties its elements
    // Elements passed ByRef to running procedures: while above 0 the array is neither resized, erased nor
    // shared (a copy of its Value copies the elements), and each lock holds one reference to it.
    int locks = 0;
    size_t size() const { return data.size(); }
};

// The array of v (an Array Value), made v's own before it is written: arrays have value semantics and are
// shared until then (copy on write).
inline Array& OwnArray(Value& v) {
    if (v.arr.use_count() > 1 + v.arr->locks) v.arr = std::make_shared<Array>(*v.arr);
    return *v.arr;
}

std::shared_ptr<Array> MakeArray(const std::vector<int32_t>& ubounds);
// Column-major offset of an index list, or -1 when out of range (error 9 for the caller).
int64_t ArrayOffset(const Array& a, const int32_t* idx, size_t n);

// Conversions. Objects must have been replaced by their default value before (see Interp::deref);
// an Object here is a type mismatch.
double ToDouble(const Value& v);
int32_t ToLong(const Value& v);     // banker's rounding, error 6 outside 32 bits
int16_t ToInteger(const Value& v);  // banker's rounding, error 6 outside 16 bits
bool ToBool(const Value& v);
std::string ToStr(const Value& v);  // CStr; Null is error 94
double ToDate(const Value& v);
int64_t ToCurrency(const Value& v);
// Text of any scalar for display and "&": Null and Empty are "".
std::string ToText(const Value& v);
// Text to number as VBScript coerces a string; false when the text is not numeric.
bool ParseNumber(std::string_view text, double& out);

const char* TypeNameOf(const Value& v);  // TypeName for scalars and arrays; objects ask the object
int VarTypeOf(const Value& v);

}  // namespace zn::vbs
