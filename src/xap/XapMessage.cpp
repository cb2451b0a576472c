#include "xap/XapMessage.h"

#include <array>
#include <cstring>

#include "app/Log.h"
#include "app/Text.h"

namespace zn {

namespace {

inline char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool IEq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// FNV-1a over the lower-cased bytes: item names are compared ignoring case.
std::uint32_t IHash(std::string_view s) {
    std::uint32_t h = 2166136261u;
    for (char c : s) {
        h ^= static_cast<unsigned char>(Lower(c));
        h *= 16777619u;
    }
    return h;
}

std::string_view TrimBlanks(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') --e;
    return s.substr(b, e - b);
}

// The address before its first ":", split at "."; an empty part has no elements (as VB's Split of "").
std::size_t SplitAddress(std::string_view s, std::array<std::string_view, 32>& out,
                         std::vector<std::string_view>& more) {
    s = s.substr(0, s.find(':'));
    if (s.empty()) return 0;
    std::size_t n = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t p = s.find('.', start);
        const std::string_view element = s.substr(start, p == std::string_view::npos ? s.npos : p - start);
        if (n < out.size()) {
            out[n] = element;
        } else {
            if (n == out.size()) more.assign(out.begin(), out.end());
            more.push_back(element);
        }
        ++n;
        if (p == std::string_view::npos) break;
        start = p + 1;
    }
    return n;
}

// Insert-only set of item indexes, keyed by a block-mixed hash; small messages stay on the stack.
class ItemSet {
public:
    template <typename Same>
    bool InsertOrFind(std::uint32_t hash, std::uint32_t value, Same same) {
        if ((count_ + 1) * 2 > capacity_) Grow();
        std::uint32_t* slots = Slots();
        std::size_t i = hash & (capacity_ - 1);
        for (;;) {
            if (slots[i] == 0) {
                slots[i] = value + 1;
                hashes()[i] = hash;
                ++count_;
                return false;
            }
            if (hashes()[i] == hash && same(slots[i] - 1)) return true;
            i = (i + 1) & (capacity_ - 1);
        }
    }

private:
    std::uint32_t* Slots() { return heap_.empty() ? local_.data() : heap_.data(); }
    std::uint32_t* hashes() { return heap_.empty() ? localHash_.data() : heapHash_.data(); }
    void Grow() {
        const std::size_t newCap = capacity_ * 4;
        std::vector<std::uint32_t> slots(newCap, 0), hs(newCap, 0);
        std::uint32_t* old = Slots();
        std::uint32_t* oldH = hashes();
        for (std::size_t j = 0; j < capacity_; ++j) {
            if (old[j] == 0) continue;
            std::size_t i = oldH[j] & (newCap - 1);
            while (slots[i] != 0) i = (i + 1) & (newCap - 1);
            slots[i] = old[j];
            hs[i] = oldH[j];
        }
        heap_ = std::move(slots);
        heapHash_ = std::move(hs);
        capacity_ = newCap;
    }
    std::array<std::uint32_t, 64> local_{};
    std::array<std::uint32_t, 64> localHash_{};
    std::vector<std::uint32_t> heap_, heapHash_;
    std::size_t capacity_ = 64;
    std::size_t count_ = 0;
};

}  // namespace

std::string MakeItemList(const std::vector<std::pair<std::string, std::string>>& items) {
    std::string list;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) list.push_back(kItemSeparator);
        list.append(items[i].first).push_back(kValueSeparator);
        list.append(items[i].second);
    }
    return list;
}

std::vector<std::pair<std::string, std::string>> ParseItemList(std::string_view list) {
    std::vector<std::pair<std::string, std::string>> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t p = list.find(kItemSeparator, start);
        const std::string_view item = list.substr(start, p == std::string_view::npos ? list.npos : p - start);
        const std::size_t soh = item.find(kValueSeparator);
        if (soh != std::string_view::npos)
            items.emplace_back(std::string(item.substr(0, soh)), std::string(item.substr(soh + 1)));
        if (p == std::string_view::npos) break;
        start = p + 1;
    }
    return items;
}

bool CompareAddress(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) return false;
    std::array<std::string_view, 32> la, lb;
    std::vector<std::string_view> ma, mb;
    const std::size_t na = SplitAddress(a, la, ma);
    const std::size_t nb = SplitAddress(b, lb, mb);
    const auto at = [](const std::array<std::string_view, 32>& l, const std::vector<std::string_view>& m,
                       std::size_t i) { return m.empty() ? l[i] : m[i]; };
    // The provisional result: equal lengths. The loop runs to the smaller last index.
    const bool sameLength = na == nb;
    const std::size_t n = na < nb ? na : nb;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view x = at(la, ma, i);
        const std::string_view y = at(lb, mb, i);
        if (x == ">" || y == ">") return true;
        if (x != "*" && y != "*" && !IEq(x, y)) return false;
    }
    return sameLength;
}

int XapMessage::AddHeader() {
    text_.append(kHeaderPrefix).append(uid_).push_back('\n');
    text_.append("class=").append(class_).push_back('\n');
    text_.append("source=").append(source_).push_back('\n');
    if (!target_.empty()) text_.append("target=").append(target_).push_back('\n');
    text_.append("}\n");
    sectionOpen_ = false;
    return 0;
}

int XapMessage::AddSection(std::string_view sSection) {
    if (sectionOpen_) text_.append("}\n");
    text_.append(sSection).append("\n{\n");
    sectionOpen_ = true;
    return 0;
}

int XapMessage::AddItem(std::string_view, std::string_view sItem, std::string_view sValue) {
    text_.append(sItem).push_back('=');
    text_.append(sValue).push_back('\n');
    return 0;
}

std::string XapMessage::ToXap() const {
    std::string out;
    out.reserve(text_.size() + 2);
    out.append(text_).append("}\n");
    return out;
}

int XapMessage::Init(std::string_view) {
    text_.clear();
    sectionOpen_ = false;
    return 0;
}

void XapMessage::Report(const char* context, const char* description) const {
    if (log_) log_->Trapped(context, description);
}

int XapMessage::FromXap(std::string_view input) {
    if (input.empty()) return 0;
    const char* const data = input.data();
    const std::size_t size = input.size();
    const auto lineEnd = [&](std::size_t from) {
        const void* p = std::memchr(data + from, '\n', size - from);
        return p ? static_cast<std::size_t>(static_cast<const char*>(p) - data) : size;
    };

    std::size_t end0 = lineEnd(0);
    if (IFind(input.substr(0, end0), "xap-header") == std::string_view::npos) return 0;

    // Spans point into raw_; a second call appends, so the first call's spans stay valid.
    const std::size_t base = raw_.size();
    raw_.append(input);
    if (items_.capacity() == 0) items_.reserve(16);

    // Skip lines 0 and 1 ("xap-header" and "{").
    if (end0 == size) return 0;
    std::size_t pos = lineEnd(end0 + 1);
    if (pos == size) return 0;
    ++pos;

    ItemSet seen;
    long block = -1;
    for (;;) {
        const std::size_t e = lineEnd(pos);
        const std::string_view line(data + pos, e - pos);
        if (line == "}") {
            ++block;
            if (e == size) {
                // No line follows the brace: no block is opened for it.
                break;
            }
            const std::size_t nameStart = e + 1;
            const std::size_t nameEnd = lineEnd(nameStart);
            const std::string_view name(data + nameStart, nameEnd - nameStart);
            bool indexed = true;
            for (const Section& s : sections_) {
                if (s.indexed && IEq(View(s.name), name)) {
                    indexed = false;
                    break;
                }
            }
            if (!indexed)
                Report("From XAP", "This key is already associated with an element of this collection");
            sections_.push_back(
                Section{Span{base + nameStart, nameEnd - nameStart}, items_.size(), 0, indexed});
            hasSections_ = true;
            if (nameEnd == size) break;
            pos = nameEnd + 1;
            continue;
        }
        const void* eqp = std::memchr(line.data(), '=', line.size());
        if (eqp) {
            const std::size_t eq = static_cast<std::size_t>(static_cast<const char*>(eqp) - line.data());
            const std::string_view key = TrimBlanks(line.substr(0, eq));
            if (block < 0) {
                const std::string_view value = TrimBlanks(line.substr(eq + 1));
                switch (key.size()) {
                    case 3:
                        if (IEq(key, "uid")) uid_.assign(value);
                        break;
                    case 5:
                        if (IEq(key, "class")) class_.assign(value);
                        break;
                    case 6:
                        if (IEq(key, "source")) {
                            source_.assign(value);
                        } else if (IEq(key, "target")) {
                            target_.assign(value);
                        }
                        break;
                    default:
                        break;
                }
            } else {
                Section& sec = sections_.back();
                const std::uint32_t h =
                    IHash(key) ^ (static_cast<std::uint32_t>(sections_.size()) * 0x9E3779B9u);
                const std::size_t keyPos = static_cast<std::size_t>(key.data() - data);
                const bool dup = seen.InsertOrFind(
                    h, static_cast<std::uint32_t>(items_.size()),
                    [&](std::uint32_t i) { return i >= sec.first && IEq(View(items_[i].key), key); });
                if (dup) {
                    // The first line of a name stays; a later one is dropped.
                    Report("From XAP", "This key is already associated with an element of this collection");
                } else {
                    items_.push_back(Item{Span{base + keyPos, key.size()}, Span{base + pos, line.size()}, h});
                    ++sec.count;
                }
            }
        }
        if (e == size) break;
        pos = e + 1;
    }
    return 0;
}

std::string_view XapMessage::GetItemView(std::string_view sSection, std::string_view sItem,
                                         bool* found) const {
    if (found) *found = false;
    const Section* sec = nullptr;
    for (const Section& s : sections_) {
        if (s.indexed && IEq(View(s.name), sSection)) {
            sec = &s;
            break;
        }
    }
    if (!sec) return kUnknown;
    for (std::size_t i = sec->first; i < sec->first + sec->count; ++i) {
        if (IEq(View(items_[i].key), sItem)) {
            const std::string_view line = View(items_[i].line);
            if (found) *found = true;
            return line.substr(line.find('=') + 1);
        }
    }
    return kUnknown;
}

std::string XapMessage::GetItem(std::string_view sSection, std::string_view sItem) const {
    return std::string(GetItemView(sSection, sItem));
}

std::vector<std::string> XapMessage::MsgSection() const {
    std::vector<std::string> names;
    for (const Section& s : sections_)
        if (s.indexed) names.push_back(LCase(View(s.name)));
    if (names.empty()) return {std::string()};
    names.pop_back();
    return names;
}

int XapMessage::SectionIndex(std::string_view sSection) const {
    for (std::size_t i = 0; i < sections_.size(); ++i)
        if (sections_[i].indexed && IEq(View(sections_[i].name), sSection)) return static_cast<int>(i);
    return -1;
}

std::vector<std::string> XapMessage::msgCollection(int index) const {
    std::vector<std::string> lines;
    if (index < 0 || static_cast<std::size_t>(index) >= sections_.size()) return lines;
    const Section& s = sections_[static_cast<std::size_t>(index)];
    for (std::size_t i = s.first; i < s.first + s.count; ++i) lines.emplace_back(View(items_[i].line));
    return lines;
}

bool XapMessage::CompareClass(std::string_view sClass) const {
    return IEq(sClass, class_);
}

}  // namespace zn
