// Dictionary: Scripting.Dictionary, insertion-ordered, keys compared as binary or text.
#include <list>
#include <unordered_map>

#include "Builtins.h"
#include "Error.h"
#include "Objects.h"
#include "Operators.h"
#include "Text.h"
#include "VbsLib.h"

namespace zn::vbs {

namespace {

// Ids run from 1 (Add) to 10 (Key). The default member is mapped to Item in invoke.
enum { kAdd = 1, kExists, kItem, kItems, kKeys, kRemove, kRemoveAll, kCount, kCompareMode, kKey };
const char kLayout = 0;

class Dictionary : public Object {
public:
    std::string typeName() const override { return "Dictionary"; }
    // The address of kLayout, not its value, tells this type apart.
    const void* layout() const override { return &kLayout; }
    int memberId(std::string_view name) override {
        static const std::unordered_map<std::string, int> ids = {
            {"add", kAdd},       {"exists", kExists},       {"item", kItem},   {"items", kItems},
            {"keys", kKeys},     {"remove", kRemove},       {"removeall", kRemoveAll}, {"count", kCount},
            {"comparemode", kCompareMode}, {"key", kKey}};
        // Member names are matched in lower case, so a script may spell them in any case.
        auto it = ids.find(Lower(name));
        return it == ids.end() ? -1 : it->second;
    }

    Value invoke(int id, Invoke kind, const Args& a) override {
        bool set = kind == Invoke::Let || kind == Invoke::Set;
        if (id == kDefaultMember) id = kItem;
        switch (id) {
            case kAdd: {
                need(a, 2);
                std::string k = keyOf(a[0]);
                if (index_.count(k)) Throw(err::KeyExists);
                entries_.push_back({a[0], a[1]});
                // The index maps each key's text to its list node. List iterators stay valid when
                // other nodes are erased, and the list keeps insertion order for Items, Keys and
                // For Each.
                index_[k] = std::prev(entries_.end());
                return Value();
            }
            case kExists: need(a, 1); return Value::Bool(index_.count(keyOf(a[0])) > 0);
            case kItem: {
                if (set) {
                    need(a, 2);
                    Value v = a[1];
                    // Let stores an object's default value, while Set stores the object itself.
                    if (kind == Invoke::Let && v.type == VType::Object) v = Deref(v);
                    // Assigning to a key that does not exist adds it at the end.
                    find(a[0], true)->second = std::move(v);
                    return Value();
                }
                need(a, 1);
                // Reading a missing key adds it, as Scripting.Dictionary does.
                return find(a[0], true)->second;
            }
            case kItems: {
                std::vector<Value> v;
                for (auto& e : entries_) v.push_back(e.second);
                return MakeList(std::move(v));
            }
            case kKeys: return MakeList(keys());
            case kRemove: {
                need(a, 1);
                auto it = index_.find(keyOf(a[0]));
                if (it == index_.end()) Throw(err::ElementNotFound);
                entries_.erase(it->second);
                index_.erase(it);
                return Value();
            }
            case kRemoveAll:
                index_.clear();
                entries_.clear();
                return Value();
            case kCount: return Value::Lng(static_cast<int32_t>(entries_.size()));
            case kCompareMode:
                if (set) {
                    // The value assigned is the last argument.
                    int64_t m = ToLong(Arg(a, a.size() - 1));
                    // The mode can change only while the dictionary is empty, because existing
                    // index keys were built under the old mode.
                    if (!entries_.empty() || m < 0) Throw(err::InvalidCall);
                    mode_ = static_cast<int>(m);
                    return Value();
                }
                return Value::Lng(mode_);
            case kKey: {
                // Key can only be assigned to; reading it is an error.
                if (!set) Throw(err::NoSuchMember);
                need(a, 2);
                auto it = index_.find(keyOf(a[0]));
                if (it == index_.end()) Throw(err::ElementNotFound);
                std::string nk = keyOf(a[1]);
                if (index_.count(nk)) Throw(err::KeyExists);
                // The entry keeps its place in the list: only its key value and its index entry
                // change.
                auto pos = it->second;
                pos->first = a[1];
                index_.erase(it);
                index_[nk] = pos;
                return Value();
            }
            default: Throw(err::NoSuchMember);
        }
    }

    // For Each walks the keys in insertion order.
    bool items(std::vector<Value>& out) override {
        out = keys();
        return true;
    }

private:
    using Entry = std::pair<Value, Value>;
    static void need(const Args& a, size_t n) {
        if (a.size() != n) Throw(err::WrongArgs);
    }
    std::vector<Value> keys() const {
        std::vector<Value> v;
        for (auto& e : entries_) v.push_back(e.first);
        return v;
    }
    std::string keyOf(const Value& k) const {
        switch (k.type) {
            // The prefix keeps kinds apart, so the string "1" and the number 1 are different keys.
            // With a non-zero mode, "A" and "a" both become "sa".
            case VType::String: return "s" + (mode_ ? lib::LCase(k.s) : k.s);
            // Objects are keyed by identity: two references to one object give the same key.
            case VType::Object: return "o" + std::to_string(reinterpret_cast<uintptr_t>(k.obj.get()));
            case VType::Empty: return "e";
            case VType::Null: return "z";
            case VType::Array: Throw(err::TypeMismatch);
            // Every other kind is keyed by its double value, so an integer 1 and a double 1.0 are
            // the same key.
            default: return "n" + lib::FormatDouble(ToDouble(k));
        }
    }
    std::list<Entry>::iterator find(const Value& k, bool add) {
        std::string key = keyOf(k);
        auto it = index_.find(key);
        if (it != index_.end()) return it->second;
        if (!add) Throw(err::ElementNotFound);
        entries_.push_back({k, Value()});
        auto pos = std::prev(entries_.end());
        index_[key] = pos;
        return pos;
    }
    std::list<Entry> entries_;
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
    int mode_ = 0;
};

}  // namespace

std::shared_ptr<Object> MakeDictionary() { return std::make_shared<Dictionary>(); }

std::shared_ptr<Object> CreateBuiltinObject(Interp&, const std::string& progId) {
    if (progId == "scripting.dictionary") return MakeDictionary();
    if (progId == "scripting.filesystemobject") return MakeFileSystem();
    if (progId == "vbscript.regexp") return MakeRegExp();
    return nullptr;
}

}  // namespace zn::vbs
