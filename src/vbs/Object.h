// Object: what a script variable of subtype Object refers to: host objects, script class instances and
// the built-in objects. Members are found by name once and then called by id, like IDispatch.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vbs/Value.h"

namespace zn::vbs {

// How a member is reached: Get wants a value, Call is a statement call whose result is dropped,
// Let and Set assign the last argument.
enum class Invoke { Get, Call, Let, Set };

// Arguments by reference: a script variable passed to a ByRef parameter is the caller's own storage.
class Args {
  public:
    Args() = default;
    Args(Value* const* refs, size_t n) : refs_(refs), n_(n) {}
    size_t size() const { return n_; }
    Value& operator[](size_t i) const { return *refs_[i]; }
    // True when argument i was given (neither beyond the list nor left out as in f(a, , c)).
    bool has(size_t i) const { return i < n_ && !refs_[i]->isMissing(); }
    Value* const* data() const { return refs_; }

  private:
    Value* const* refs_ = nullptr;
    size_t n_ = 0;
};

constexpr int kDefaultMember = 0;

class Object : public std::enable_shared_from_this<Object> {
  public:
    virtual ~Object() = default;
    virtual std::string typeName() const = 0;
    // Id of the member with this name (ASCII case ignored), or -1. Id 0 is the default member.
    virtual int memberId(std::string_view name) = 0;
    // Objects whose member ids agree share a layout, so a call site can keep the id it found; null
    // (the default) means ids may differ between any two objects. A layout key of any object but a script
    // class's must live as long as the program (a class's definition may be freed and its address reused,
    // which call sites check with the definition's serial).
    virtual const void* layout() const { return nullptr; }
    // Calls a member. For Let and Set the value to assign is the last argument.
    virtual Value invoke(int id, Invoke kind, const Args& args) = 0;
    // The items For Each walks; false when the object is no collection.
    virtual bool items(std::vector<Value>& out) {
        (void)out;
        return false;
    }
};

}  // namespace zn::vbs
