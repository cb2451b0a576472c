// Dictionary: Scripting.Dictionary, insertion-ordered, keys compared as binary or text.
#include <unordered_map>

#include "base/Text.h"
#include "vbs/Builtins.h"
#include "vbs/Error.h"
#include "vbs/Interp.h"
#include "vbs/Objects.h"
#include "vbs/Operators.h"
#include "vbs/VbsLib.h"

namespace zn::vbs {

namespace {

// Member ids start at 1, so none of them matches the -1 that memberId returns for an unknown name.
enum { kAdd = 1, kExists, kItem, kItems, kKeys, kRemove, kRemoveAll, kCount, kCompareMode, kKey };
// Only the address of kLayout matters: layout() returns it, so every Dictionary reports the same
// pointer and other object types report their own.
const char kLayout = 0;

class Dictionary : public Object {
  public:
    // inAlive_ shares the interpreter's alive flag so the destructor can tell whether the
    // interpreter still exists; with a null interpreter the flag stays null too.
    explicit Dictionary(Interp* in) : in_(in), inAlive_(in ? in->alive : nullptr) {}
    ~Dictionary() override {
        // Without a live interpreter nothing is handed over, and the entries are destroyed by
        // ordinary member destruction.
        if (!in_ || !*inAlive_) return;
        // Objects and arrays may hold further containers: the interpreter releases those without deep
        // recursion. Numbers and strings die with the entries.
        std::vector<Value> values;
        for (Entry& e : entries_) {
            // Moved-from values stay in the entries and are destroyed with entries_ after this
            // body.
            if (e.key.type == VType::Object || e.key.type == VType::Array) values.push_back(std::move(e.key));
            if (e.item.type == VType::Object || e.item.type == VType::Array)
                values.push_back(std::move(e.item));
        }
        if (!values.empty()) in_->release(values);
    }

    std::string typeName() const override { return "Dictionary"; }
    const void* layout() const override { return &kLayout; }
    int memberId(std::string_view name) override {
        static const std::unordered_map<std::string, int> ids = {{"add", kAdd},
                                                                 {"exists", kExists},
                                                                 {"item", kItem},
                                                                 {"items", kItems},
                                                                 {"keys", kKeys},
                                                                 {"remove", kRemove},
                                                                 {"removeall", kRemoveAll},
                                                                 {"count", kCount},
                                                                 {"comparemode", kCompareMode},
                                                                 {"key", kKey}};
        // Names match without regard to case because of LCase; an unknown name gives -1.
        auto it = ids.find(LCase(name));
        return it == ids.end() ? -1 : it->second;
    }

    Value invoke(int id, Invoke kind, const Args& a) override {
        // Let and Set both count as assignment; any other kind reads or calls.
        bool set = kind == Invoke::Let || kind == Invoke::Set;
        // The default member is Item, so d(k) reads and d(k) = v writes.
        if (id == kDefaultMember) id = kItem;
        switch (id) {
            case kAdd: {
                // need throws WrongArgs unless there are exactly this many arguments.
                need(a, 2);
                insert(a[0], a[1]);
                return Value();
            }
            case kExists:
                need(a, 1);
                return Value::Bool(has(a[0]));
            case kItem: {
                if (set) {
                    need(a, 2);
                    Value v = a[1];
                    // Let stores an object's default value; Set stores the object itself.
                    if (kind == Invoke::Let && v.type == VType::Object) v = Deref(v);
                    // Assigning to a missing key creates it at the end of the order.
                    find(a[0], true).item = std::move(v);
                    return Value();
                }
                need(a, 1);
                // Reading a missing key adds it, as Scripting.Dictionary does.
                return find(a[0], true).item;
            }
            // Only live entries are copied, in insertion order, so the holes left by Remove are
            // skipped.
            case kItems: {
                std::vector<Value> v;
                v.reserve(live_);
                for (auto& e : entries_)
                    if (e.live) v.push_back(e.item);
                return MakeList(std::move(v));
            }
            case kKeys:
                return MakeList(keys());
            case kRemove: {
                need(a, 1);
                erase(a[0]);
                return Value();
            }
            case kRemoveAll:
                clearAll();
                return Value();
            case kCount:
                // live_ excludes holes, which entries_.size() still counts.
                return Value::Lng(static_cast<int32_t>(live_));
            case kCompareMode:
                if (set) {
                    // The assigned value is the last argument.
                    int64_t m = ToLong(Arg(a, a.size() - 1));
                    // Stored compared forms and hashes depend on the mode, so it can change only
                    // while the dictionary is empty; any mode other than 0 lowercases string keys,
                    // so 1 and 2 behave alike.
                    if (live_ > 0 || m < 0) Throw(err::InvalidCall);
                    mode_ = static_cast<int>(m);
                    return Value();
                }
                return Value::Lng(mode_);
            case kKey: {
                // Key is write-only: reading it throws NoSuchMember.
                if (!set) Throw(err::NoSuchMember);
                need(a, 2);
                // The new key is checked first, so renaming a key to itself also throws KeyExists.
                if (has(a[1])) Throw(err::KeyExists);
                // The entry keeps its place in the order.
                size_t slot;
                // slot is where the old key sits, and it is vacated below.
                int32_t i = indexOf(a[0], &slot);
                if (i < 0) Throw(err::ElementNotFound);
                Entry& e = entries_[static_cast<size_t>(i)];
                // A tombstone rather than kEmpty keeps the probe chains of other keys unbroken;
                // used_ is unchanged because the slot stays non-empty.
                table_[slot].entry = kGone;
                e.key = a[1];
                // The entry keeps its number and is placed again under its new hash; place may
                // reuse a tombstone, including this one.
                place(i, setNorm(e, a[1]));
                return Value();
            }
            default:
                Throw(err::NoSuchMember);
        }
    }

    // Enumeration yields the keys, not the items.
    bool items(std::vector<Value>& out) override {
        out = keys();
        return true;
    }

  private:
    // Entries stay in insertion order in one vector; an open-addressing table of entry numbers finds them.
    // Removed entries leave a hole until the next rebuild.
    struct Entry {
        Value key;  // first: a probe reads the key's text in the entry's first cache line
        Value item;
        // Keeps a string key apart from another type whose compared text is the same, e.g. the
        // string "n1" and the number 1, which both compare as "n1".
        bool isString = false;
        // False marks a removed entry, kept in place as a hole until rebuild.
        bool live = true;
        // The key as compared when that is not the key's own text (see normView); binary-compared string
        // keys, the common case, keep no second copy.
        std::unique_ptr<std::string> norm;
    };
    // One table slot: the entry's number and the high bits of its key's hash, side by side so a probe
    // touches one cache line before it visits an entry.
    struct Slot {
        // An entry number, or kEmpty or kGone.
        int32_t entry;
        // The upper 32 bits of the key's hash, checked before the entry is visited.
        uint32_t tag;
    };
    std::string_view normView(const Entry& e) const {
        // norm is null only for string keys in binary mode (setNorm), so key.s is the compared
        // text exactly then.
        return e.norm ? std::string_view(*e.norm) : std::string_view(e.key.s);
    }
    static size_t HashOf(std::string_view n) { return std::hash<std::string_view>()(n); }
    // Sets the compared form of e's key and returns its hash.
    size_t setNorm(Entry& e, const Value& k) {
        std::string holder;
        std::string_view n = normOf(k, holder, e.isString);
        size_t h = HashOf(n);
        // Every other key's compared text lives in the local holder, so it must be copied to
        // outlive this call.
        if (e.isString && mode_ == 0)
            e.norm.reset();
        else
            e.norm = std::make_unique<std::string>(n);
        return h;
    }
    // kEmpty ends a probe; kGone is a tombstone that probes pass over.
    static constexpr int32_t kEmpty = -1, kGone = -2;

    static void need(const Args& a, size_t n) {
        if (a.size() != n) Throw(err::WrongArgs);
    }
    std::vector<Value> keys() const {
        std::vector<Value> v;
        v.reserve(live_);
        for (auto& e : entries_)
            if (e.live) v.push_back(e.key);
        return v;
    }
    // The compared form of a key; view points into k or into holder.
    std::string_view normOf(const Value& k, std::string& holder, bool& isString) const {
        // The prefixes o, e, z and n keep the types apart: objects compare by identity, and
        // numbers by their formatted double, so an integer 1 and a double 1.0 are the same key.
        isString = k.type == VType::String;
        switch (k.type) {
            case VType::String:
                if (mode_ == 0) return k.s;
                holder = lib::LCase(k.s);
                return holder;
            case VType::Object:
                holder = "o" + std::to_string(reinterpret_cast<uintptr_t>(k.obj.get()));
                return holder;
            case VType::Empty:
                holder = "e";
                return holder;
            case VType::Null:
                holder = "z";
                return holder;
            case VType::Array:
                Throw(err::TypeMismatch);
            default:
                holder = "n" + lib::FormatDouble(ToDouble(k));
                return holder;
        }
    }
    // Table slot holding the key, or the empty slot where it would go.
    size_t probe(std::string_view norm, bool isString, size_t h, bool& found) const {
        found = false;
        size_t mask = table_.size() - 1;
        size_t i = h & mask;
        size_t firstGone = SIZE_MAX;
        uint32_t tag = static_cast<uint32_t>(h >> 32);
        for (;;) {
            const Slot& s = table_[i];
            if (s.entry == kEmpty) return firstGone != SIZE_MAX ? firstGone : i;
            if (s.entry == kGone) {
                if (firstGone == SIZE_MAX) firstGone = i;
            } else if (s.tag == tag) {
                // The tag spares a visit to the entry for most keys that only share the slot.
                const Entry& e = entries_[static_cast<size_t>(s.entry)];
                // A match needs the same kind of key and the same compared text.
                if (e.isString == isString && normView(e) == norm) {
                    found = true;
                    return i;
                }
            }
            i = (i + 1) & mask;
        }
    }
    int32_t indexOf(const Value& k, size_t* slotOut = nullptr) {
        // The table is empty before the first add and after RemoveAll; probing it would mask with
        // size - 1, which wraps.
        if (table_.empty()) return -1;
        std::string holder;
        bool isString;
        std::string_view norm = normOf(k, holder, isString);
        bool found;
        size_t slot = probe(norm, isString, HashOf(norm), found);
        // On a miss this is the slot where the key would be placed.
        if (slotOut) *slotOut = slot;
        return found ? table_[slot].entry : -1;
    }
    void place(int32_t n, size_t hash) {
        const Entry& e = entries_[static_cast<size_t>(n)];
        bool found;
        size_t slot = probe(normView(e), e.isString, hash, found);
        // used_ grows only when an empty slot is taken; reusing a tombstone leaves it as is.
        if (table_[slot].entry == kEmpty) ++used_;
        table_[slot] = Slot{n, static_cast<uint32_t>(hash >> 32)};
    }
    void rebuild(size_t want) {
        // Compaction renumbers entries, so the table is rebuilt from scratch below.
        if (live_ < entries_.size()) {
            // Close the holes removed entries left.
            std::vector<Entry> kept;
            kept.reserve(want);
            for (auto& e : entries_)
                if (e.live) kept.push_back(std::move(e));
            entries_ = std::move(kept);
        }
        // The capacity is the smallest power of two of at least 16 and at least three times want,
        // so the table starts no more than a third full: want 5 needs 15, giving 16; want 11 needs
        // 33, giving 64.
        size_t cap = 16;
        while (cap < want * 3) cap <<= 1;
        table_.assign(cap, Slot{kEmpty, 0});
        used_ = 0;
        for (size_t n = 0; n < entries_.size(); ++n)
            place(static_cast<int32_t>(n), HashOf(normView(entries_[n])));
    }
    Entry& add(const Value& k, Value item) {
        // Grows once taken slots, tombstones included, would pass 70%: with 16 slots the twelfth
        // gives 120 > 112 and rebuilds. On an empty table 10 > 0, so the first add builds 16
        // slots.
        if ((used_ + 1) * 10 > table_.size() * 7) rebuild(live_ + 1);
        Entry e;
        e.key = k;
        e.item = std::move(item);
        // Compared form and hash are set before the push; norm lives on the heap, so moving the
        // entry keeps it valid.
        size_t h = setNorm(e, k);
        entries_.push_back(std::move(e));
        place(static_cast<int32_t>(entries_.size() - 1), h);
        ++live_;
        // The reference lasts only until the next add, because push_back may reallocate entries_.
        return entries_.back();
    }
    Entry& find(const Value& k, bool addMissing) {
        int32_t i = indexOf(k);
        if (i >= 0) return entries_[static_cast<size_t>(i)];
        if (!addMissing) Throw(err::ElementNotFound);
        return add(k, Value());
    }
    bool has(const Value& k) { return indexOf(k) >= 0; }
    void insert(const Value& k, const Value& v) {
        if (has(k)) Throw(err::KeyExists);
        add(k, v);
    }
    // The entry stays in the vector as a hole so that later entry numbers held in the table stay
    // valid; rebuild reclaims it.
    void erase(const Value& k) {
        size_t slot;
        int32_t i = indexOf(k, &slot);
        if (i < 0) Throw(err::ElementNotFound);
        Entry& e = entries_[static_cast<size_t>(i)];
        e.live = false;
        // Clearing frees the key and item now rather than at the next rebuild.
        e.key.clear();
        e.item.clear();
        table_[slot].entry = kGone;
        --live_;
    }
    void clearAll() {
        entries_.clear();
        // With the table gone, the next add rebuilds it to 16 slots.
        table_.clear();
        live_ = used_ = 0;
    }

    std::vector<Entry> entries_;
    std::vector<Slot> table_;
    // Live entries: entries_.size() minus the holes.
    size_t live_ = 0;
    size_t used_ = 0;  // table slots not empty (entries and holes)
    // 0 compares keys as binary; any other value compares them as text.
    int mode_ = 0;
    Interp* in_;
    std::shared_ptr<bool> inAlive_;
};

}  // namespace

// With a null interpreter the dictionary skips the release step when destroyed.
std::shared_ptr<Object> MakeDictionary(Interp* in) {
    return std::make_shared<Dictionary>(in);
}

// progId is compared exactly against lowercase names, so a name in any other case is not found and
// gives nullptr, as does an unknown one.
std::shared_ptr<Object> CreateBuiltinObject(Interp& in, const std::string& progId) {
    if (progId == "scripting.dictionary") return MakeDictionary(&in);
    if (progId == "scripting.filesystemobject") return MakeFileSystem();
    if (progId == "vbscript.regexp") return MakeRegExp();
    return nullptr;
}

}  // namespace zn::vbs
