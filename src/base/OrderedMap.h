// OrderedMap: the one insertion-ordered dictionary of the gateway.
// Keys are byte strings; lookups ignore ASCII case when CaseInsensitive is true. O(1) find, insert, erase.
#pragma once

#include <cstddef>
#include <iterator>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/Text.h"

namespace zn {

template <typename V, bool CaseInsensitive = true>
class OrderedMap {
  public:
    using Entry = std::pair<std::string, V>;  // key as first inserted, value
    using List = std::list<Entry>;
    using iterator = typename List::iterator;
    using const_iterator = typename List::const_iterator;

    OrderedMap() = default;
    OrderedMap(const OrderedMap& other) { *this = other; }
    OrderedMap& operator=(const OrderedMap& other) {
        if (this != &other) {
            Clear();
            for (const auto& e : other.entries_) Add(e.first, e.second);
        }
        return *this;
    }
    OrderedMap(OrderedMap&&) noexcept = default;
    OrderedMap& operator=(OrderedMap&&) noexcept = default;

    std::size_t Count() const { return entries_.size(); }
    bool Empty() const { return entries_.empty(); }
    bool Exists(std::string_view key) const { return index_.find(Fold(key)) != index_.end(); }

    // Adds key with value when it is missing; returns false (and changes nothing) when it exists.
    bool Add(std::string_view key, V value) {
        std::string folded = Fold(key);
        if (index_.find(folded) != index_.end()) return false;
        entries_.emplace_back(std::string(key), std::move(value));
        index_.emplace(std::move(folded), std::prev(entries_.end()));
        return true;
    }

    // Sets the value of key, appending the key at the end when it is new. The stored key keeps its first
    // spelling.
    V& Set(std::string_view key, V value) {
        auto it = index_.find(Fold(key));
        if (it != index_.end()) {
            it->second->second = std::move(value);
            return it->second->second;
        }
        Add(key, std::move(value));
        return entries_.back().second;
    }

    V* Find(std::string_view key) {
        auto it = index_.find(Fold(key));
        return it == index_.end() ? nullptr : &it->second->second;
    }
    const V* Find(std::string_view key) const {
        auto it = index_.find(Fold(key));
        return it == index_.end() ? nullptr : &it->second->second;
    }
    // The key as stored (first spelling), or nullptr.
    const std::string* StoredKey(std::string_view key) const {
        auto it = index_.find(Fold(key));
        return it == index_.end() ? nullptr : &it->second->first;
    }

    // Value of key, or a default-constructed value when missing.
    V Get(std::string_view key, V fallback = V()) const {
        const V* v = Find(key);
        return v ? *v : fallback;
    }

    bool Remove(std::string_view key) {
        auto it = index_.find(Fold(key));
        if (it == index_.end()) return false;
        entries_.erase(it->second);
        index_.erase(it);
        return true;
    }

    void Clear() {
        entries_.clear();
        index_.clear();
    }

    std::vector<std::string> Keys() const {
        std::vector<std::string> keys;
        keys.reserve(entries_.size());
        for (const auto& e : entries_) keys.push_back(e.first);
        return keys;
    }

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    // Removes the entry an iterator points at; returns the next one.
    iterator Erase(iterator pos) {
        index_.erase(Fold(pos->first));
        return entries_.erase(pos);
    }

  private:
    static std::string Fold(std::string_view key) {
        if constexpr (CaseInsensitive) {
            return LCase(key);
        } else {
            return std::string(key);
        }
    }

    List entries_;
    std::unordered_map<std::string, iterator> index_;
};

}  // namespace zn
