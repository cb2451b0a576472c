// HostObject: member tables of host-published objects.
#include "vbs/HostObject.h"

#include "base/Text.h"
#include "vbs/Error.h"

namespace zn::vbs {

// Names are keyed case-insensitively through LCase. Adding an existing name replaces that member
// in place and keeps its id, so ids handed out earlier stay valid. Ids are 1-based, and the first
// member gets 1.
int HostObject::add(Member m) {
    std::string key = LCase(m.name);
    auto it = byName_.find(key);
    if (it != byName_.end()) {
        members_[it->second - 1] = std::move(m);
        return it->second;
    }
    members_.push_back(std::move(m));
    int id = static_cast<int>(members_.size());
    byName_[key] = id;
    return id;
}

void HostObject::addMethod(const std::string& name, int minArgs, int maxArgs, Method fn) {
    Member m;
    m.name = name;
    m.minArgs = minArgs;
    m.maxArgs = maxArgs;
    m.get = std::move(fn);
    add(std::move(m));
}

// The index count serves as both minimum and maximum. A Let or Set must also bring exactly this
// many index arguments, plus the value.
void HostObject::addProperty(const std::string& name, Method get, Setter let, int indexArgs) {
    Member m;
    m.name = name;
    m.minArgs = indexArgs;
    m.maxArgs = indexArgs;
    m.property = true;
    m.get = std::move(get);
    m.let = std::move(let);
    add(std::move(m));
}

// The member must already be added. An unknown name resets the default to -1, and reading the
// object's value then throws NoSuchMember.
void HostObject::setDefault(const std::string& name) {
    auto it = byName_.find(LCase(name));
    default_ = it == byName_.end() ? -1 : it->second;
}

int HostObject::memberId(std::string_view name) {
    auto it = byName_.find(LCase(name));
    return it == byName_.end() ? -1 : it->second;
}

std::vector<std::string> HostObject::memberNames() const {
    std::vector<std::string> out;
    for (const Member& m : members_) out.push_back(m.name);
    return out;
}

Value HostObject::invoke(int id, Invoke kind, const Args& args) {
    if (id == kDefaultMember) {
        if (default_ < 0) Throw(err::NoSuchMember);
        id = default_;
    }
    if (id < 1 || id > static_cast<int>(members_.size())) Throw(err::NoSuchMember);
    Member& m = members_[id - 1];
    if (kind == Invoke::Let || kind == Invoke::Set) {
        if (!m.let) Throw(err::NoSuchMember);
        // For Let and Set the last argument is the value to store, and the ones before it are the
        // index.
        size_t n = args.size() - 1;
        if (static_cast<int>(n) != m.minArgs) Throw(err::WrongArgs);
        Args index(args.data(), n);
        m.let(index, args[n]);
        return Value();
    }
    int n = static_cast<int>(args.size());
    if (m.property && m.maxArgs == 0 && n > 0) {
        // Prop(x) on a property without parameters indexes what it returns: its default member or element.
        Value v = m.get(Args());
        if (v.type == VType::Object && v.obj) return v.obj->invoke(kDefaultMember, Invoke::Get, args);
        if (v.type == VType::Array) {
            std::vector<int32_t> idx;
            for (int i = 0; i < n; ++i) idx.push_back(ToLong(args[i]));
            // ArrayOffset returns a negative value for a wrong count of indexes or an index out of
            // bounds; both throw Subscript.
            int64_t off = ArrayOffset(*v.arr, idx.data(), idx.size());
            if (off < 0) Throw(err::Subscript);
            return v.arr->data[static_cast<size_t>(off)];
        }
        Throw(err::WrongArgs);
    }
    // A maxArgs of -1 lifts the upper bound. Only the first minArgs arguments must be present;
    // later optional ones may arrive missing.
    if (n < m.minArgs || (m.maxArgs >= 0 && n > m.maxArgs)) Throw(err::WrongArgs);
    for (int i = 0; i < m.minArgs; ++i)
        if (args[i].isMissing()) Throw(err::NotOptional);
    return m.get(args);
}

bool HostObject::items(std::vector<Value>& out) {
    // Without setItems the object is not a collection, and false tells the caller so.
    if (!items_) return false;
    out = items_();
    return true;
}

}  // namespace zn::vbs
