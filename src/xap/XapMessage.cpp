#include "xap/XapMessage.h"

#include <array>
#include <bit>
#include <cstring>

#include "base/Text.h"
#include "process/Log.h"
#include "xap/LineMarks.h"

namespace zn {

namespace {

// The word with every ASCII capital of x lower-cased (exactly: no other byte changes).
inline std::uint64_t LowerWord8(std::uint64_t x) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    const std::uint64_t seven = x & kLow7;
    const std::uint64_t atLeastA = seven + 0x0101010101010101ull * (0x80 - 'A');    // high bit: >= 'A'
    const std::uint64_t aboveZ = seven + 0x0101010101010101ull * (0x80 - 'Z' - 1);  // high bit: > 'Z'
    const std::uint64_t capitals = atLeastA & ~aboveZ & ~x & kHigh;
    return x | (capitals >> 2);
}

inline std::uint64_t Load8(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

inline std::uint64_t Load4(const char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// Equal ignoring ASCII case; eight bytes at a time, the last word overlapping the one before.
inline bool IEq(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* const pa = a.data();
    const char* const pb = b.data();
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8)
            if (LowerWord8(Load8(pa + i)) != LowerWord8(Load8(pb + i))) return false;
        return LowerWord8(Load8(pa + n - 8)) == LowerWord8(Load8(pb + n - 8));
    }
    if (n >= 4) {
        const std::uint64_t wa = Load4(pa) | (Load4(pa + n - 4) << 32);
        const std::uint64_t wb = Load4(pb) | (Load4(pb + n - 4) << 32);
        return LowerWord8(wa) == LowerWord8(wb);
    }
    for (std::size_t i = 0; i < n; ++i)
        if (LowerChar(pa[i]) != LowerChar(pb[i])) return false;
    return true;
}

// s equals lower, a lower-case literal, ignoring the case of s's letters.
inline bool EqualsLower(std::string_view s, std::string_view lower) {
    if (s.size() != lower.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char l = lower[i];
        // Setting bit 5 lower-cases a letter, and only letters map onto letters that way.
        if ((l >= 'a' && l <= 'z') ? (s[i] | 0x20) != l : s[i] != l) return false;
    }
    return true;
}

// A lower-case literal of at most 8 characters as the word that loading it from memory gives, with the
// fold and mask words that compare a text with it ignoring the case of letters.
struct LowerWord {
    std::uint64_t bytes = 0, fold = 0, mask = 0;
};

template <std::size_t N>
constexpr LowerWord MakeLowerWord(const char (&text)[N]) {
    static_assert(N - 1 <= 8);
    LowerWord w;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        const unsigned shift = std::endian::native == std::endian::little ? 8 * i : 56 - 8 * i;
        const char c = text[i];
        w.bytes |= static_cast<std::uint64_t>(static_cast<unsigned char>(c)) << shift;
        w.mask |= std::uint64_t{0xFF} << shift;
        // Bit 5 lower-cases a letter, and only letters map onto letters that way.
        if (c >= 'a' && c <= 'z') w.fold |= std::uint64_t{0x20} << shift;
    }
    return w;
}

constexpr LowerWord kXapHead = MakeLowerWord("xap-head");
constexpr LowerWord kUidKey = MakeLowerWord("uid");
constexpr LowerWord kClassKey = MakeLowerWord("class");
constexpr LowerWord kSourceKey = MakeLowerWord("source");
constexpr LowerWord kTargetKey = MakeLowerWord("target");

// The bytes at p equal the literal, ignoring the case of letters. Reads a whole word at p: 8 bytes
// must be readable there.
inline bool EqualsLowerAt(const char* p, const LowerWord& lower) {
    std::uint64_t text;
    std::memcpy(&text, p, 8);
    return ((text | lower.fold) & lower.mask) == lower.bytes;
}

// Line 0 of a message holds the word anywhere, in any case; nearly always at its start.
bool HasXapHeader(std::string_view line) {
    constexpr std::string_view kWord = "xap-header";
    if (line.size() >= kWord.size() && EqualsLowerAt(line.data(), kXapHead) && (line[8] | 0x20) == 'e' &&
        (line[9] | 0x20) == 'r')
        return true;
    for (std::size_t i = 1; i + kWord.size() <= line.size(); ++i)
        if ((line[i] | 0x20) == 'x' && EqualsLower(line.substr(i, kWord.size()), kWord)) return true;
    return false;
}

// A hash of a name that ignores case: bit 5 is set in every byte, which lower-cases letters (other
// bytes may then collide, which the comparison after the hash sorts out). Eight bytes at a time; the
// last few are read as overlapping words, which is as good for a hash.
inline std::uint32_t IHash(std::string_view s) {
    constexpr std::uint64_t kFold = 0x2020202020202020ull;
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
    const char* p = s.data();
    std::size_t n = s.size();
    std::uint64_t h = n * kMul;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ (w | kFold)) * kMul;
    }
    std::uint64_t w = 0;
    if (n >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        w = a | (static_cast<std::uint64_t>(b) << 32);
    } else if (n > 0) {
        w = static_cast<unsigned char>(p[0]) |
            (static_cast<unsigned>(static_cast<unsigned char>(p[n / 2])) << 8) |
            (static_cast<unsigned>(static_cast<unsigned char>(p[n - 1])) << 16);
    }
    h = (h ^ (w | kFold)) * kMul;
    return static_cast<std::uint32_t>(h >> 32);
}

inline std::string_view TrimBlanks(std::string_view s) {
    if (s.empty() || (s.front() != ' ' && s.back() != ' ')) return s;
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

// Insert-only set of 32-bit indexes under 32-bit hashes, for blocks too long to scan; allocated on
// first use, so typical messages never build one.
class IndexSet {
  public:
    // Adds value under hash unless an entry with that hash satisfies same(index); true when one did.
    template <typename Same>
    bool InsertOrFind(std::uint32_t hash, std::uint32_t value, Same same) {
        if ((count_ + 1) * 2 > slots_.size()) Grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const std::uint64_t slot = slots_[i];
            if (slot == 0) {
                slots_[i] = (static_cast<std::uint64_t>(hash) << 32) | (value + 1ull);
                ++count_;
                return false;
            }
            if ((slot >> 32) == hash && same(static_cast<std::uint32_t>(slot) - 1)) return true;
        }
    }

  private:
    void Grow() {
        std::vector<std::uint64_t> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 4, 0);
        const std::size_t mask = slots_.size() - 1;
        for (std::uint64_t slot : old) {
            if (slot == 0) continue;
            std::size_t i = (slot >> 32) & mask;
            while (slots_[i] != 0) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }
    std::vector<std::uint64_t> slots_;
    std::size_t count_ = 0;
};

// Up to this many names in one block a repeat is found by a scan of their hashes, which a 64-bit filter
// of the hashes seen spares in most cases; beyond it, by the set.
constexpr std::uint32_t kScanLimit = 64;
inline std::uint64_t FilterBit(std::uint32_t hash) {
    return 1ull << (hash >> 26);
}
// For entries known to differ from every entry already in a set.
constexpr auto kDistinct = [](std::uint32_t) { return false; };

// A name in an error-log line, cut short so that a hostile text cannot make the line long.
std::string Quoted(std::string_view name) {
    constexpr std::size_t kShown = 40;
    std::string q = "\"";
    q.append(name.substr(0, kShown));
    if (name.size() > kShown) q.append("...");
    return q.append("\"");
}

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
    text_.append(kHeaderPrefix).append(MsgUID()).push_back('\n');
    text_.append("class=").append(MsgClass()).push_back('\n');
    text_.append("source=").append(MsgSource()).push_back('\n');
    if (!MsgTarget().empty()) text_.append("target=").append(MsgTarget()).push_back('\n');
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

std::string_view XapMessage::Field(HeaderField f) const {
    switch (fieldState_[f]) {
        case FieldState::Parsed:
            return View(parsedField_[f]);
        case FieldState::Set:
            return setField_[f];
        case FieldState::Unknown:
            break;
    }
    return kUnknown;
}

void XapMessage::SetField(HeaderField f, std::string v) {
    setField_[f] = std::move(v);
    fieldState_[f] = FieldState::Set;
}

// What one parse found wrong; reported as one error-log line, however many faults the text holds,
// so that a hostile datagram cannot turn into a flood of reports.
class XapMessage::Faults {
  public:
    // A repeated block or item name; the first one is named in the report. The views point into the
    // parsed text, which outlives the report.
    void RepeatedBlock(std::string_view name) { Repeat(name, {}, false); }
    void RepeatedItem(std::string_view name, std::string_view block) { Repeat(name, block, true); }
    void TooLong() { tooLong_ = true; }

    void Report(Log* log) const {
        if (!log || (repeats_ == 0 && !tooLong_)) return;
        std::string description = tooLong_ ? "Overflow: the text is longer than 4 GB" : "";
        if (repeats_ > 0) {
            description += "This key is already associated with an element of this collection: ";
            description += firstIsItem_ ? "item " + Quoted(firstName_) + " of block " + Quoted(firstBlock_)
                                        : "block " + Quoted(firstName_);
            description += " repeats an earlier name";
            if (repeats_ > 1) description += " (" + std::to_string(repeats_) + " repeated names)";
        }
        log->WriteErrorLog(kLogSource, "From XAP", 0, description);
    }

  private:
    void Repeat(std::string_view name, std::string_view block, bool isItem) {
        if (repeats_++ > 0) return;
        firstName_ = name;
        firstBlock_ = block;
        firstIsItem_ = isItem;
    }

    std::size_t repeats_ = 0;
    std::string_view firstName_, firstBlock_;
    bool firstIsItem_ = false;
    bool tooLong_ = false;
};

int XapMessage::FromXap(std::string_view input) {
    if (input.empty()) return 0;
    const char* const line0End = static_cast<const char*>(std::memchr(input.data(), '\n', input.size()));
    if (!HasXapHeader(
            input.substr(0, line0End ? static_cast<std::size_t>(line0End - input.data()) : input.size())))
        return 0;
    Faults faults;
    const std::size_t size = input.size();
    if (size > UINT32_MAX - LineMarks::kPad - raw_.size()) {
        faults.TooLong();  // offsets are 32 bits; no datagram comes near
        faults.Report(log_);
        return 0;
    }

    // The text is parsed in raw_, followed by the padding that the marking and the word compares read.
    // Offsets count from the start of raw_; a second call appends, so the first call's offsets stay
    // valid.
    const auto base = static_cast<std::uint32_t>(raw_.size());
    if (size > raw_.capacity() - base)
        items_.reserve(items_.size() + size / 24);  // a long text: few regrowths
    raw_.append(input.data(), size);
    static constexpr char kZeros[LineMarks::kPad] = {};
    raw_.append(kZeros, LineMarks::kPad);
    const char* const data = raw_.data() + base;
    const auto at = [base](std::size_t i) { return static_cast<std::uint32_t>(base + i); };
    const auto length = [](std::size_t from, std::size_t to) {
        return static_cast<std::uint32_t>(to - from);
    };
    LineMarks marks;
    marks.Mark(data, size);

    // Lines 0 and 1 are taken to be "xap-header" and "{".
    const std::size_t end0 = marks.NextLineFeed(0);
    if (end0 == size) return 0;
    const std::size_t end1 = marks.NextLineFeed(end0 + 1);
    if (end1 == size) return 0;

    IndexSet sectionSet, itemSet;
    std::uint64_t sectionFilter = 0, itemFilter = 0;  // of the names so far; see FilterBit
    long block = -1;
    std::size_t pos = end1 + 1;
    std::size_t nextEq = 0;  // the first "=" at or after pos, found again only once passed
    for (;;) {
        if (pos < size && data[pos] == '}' && (pos + 1 == size || data[pos + 1] == '\n')) {
            // A line that is exactly "}": the next line names a new block. A "}" that ends the text is
            // read as if a line feed followed it (some senders end every message so): the empty-named
            // block after it is the one MsgSection leaves out, so the last real block stays.
            ++block;
            const std::size_t nameStart = pos + 1 == size ? size : pos + 2;
            const std::size_t nameEnd = marks.NextLineFeed(nameStart);
            const std::string_view name(data + nameStart, nameEnd - nameStart);
            const std::uint32_t hash = IHash(name);
            const auto index = static_cast<std::uint32_t>(sections_.size());
            const auto sameName = [&](std::uint32_t i) {
                return sections_[i].indexed && sections_[i].hash == hash &&
                       IEq(View(sections_[i].name), name);
            };
            bool repeated = false;
            if (index < kScanLimit) {
                if (sectionFilter & FilterBit(hash))
                    for (std::uint32_t i = 0; i < index && !repeated; ++i) repeated = sameName(i);
                sectionFilter |= FilterBit(hash);
            } else {
                if (index == kScanLimit)  // the indexed names so far are distinct: add them as they are
                    for (std::uint32_t i = 0; i < index; ++i)
                        if (sections_[i].indexed) sectionSet.InsertOrFind(sections_[i].hash, i, kDistinct);
                repeated = sectionSet.InsertOrFind(hash, index, sameName);
            }
            // A repeated name: the section index keeps pointing at the first block of that name.
            if (repeated) faults.RepeatedBlock(name);
            sections_.push_back(Section{Span{at(nameStart), length(nameStart, nameEnd)}, hash,
                                        static_cast<std::uint32_t>(items_.size()), 0, !repeated});
            hasSections_ = true;
            itemFilter = 0;
            if (nameEnd == size) break;
            pos = nameEnd + 1;
            continue;
        }

        const std::size_t e = marks.NextLineFeed(pos);
        if (nextEq < pos) nextEq = marks.NextEquals(pos);
        if (nextEq >= e) {  // a line without "=" is skipped (the "{" of each block among them)
            if (e == size) break;
            pos = e + 1;
            continue;
        }
        const std::size_t eq = nextEq;
        const std::string_view key = TrimBlanks(std::string_view(data + pos, eq - pos));
        if (block < 0) {
            // Header: the four fields that matter; "v", "hop" and anything else are ignored. A repeated
            // key stores its later value.
            HeaderField field = kFieldCount;  // key lies in raw_, padded: a word can be read at it
            if (key.size() == 6) {
                if (EqualsLowerAt(key.data(), kSourceKey)) {
                    field = kSource;
                } else if (EqualsLowerAt(key.data(), kTargetKey)) {
                    field = kTarget;
                }
            } else if (key.size() == 5) {
                if (EqualsLowerAt(key.data(), kClassKey)) field = kClass;
            } else if (key.size() == 3) {
                if (EqualsLowerAt(key.data(), kUidKey)) field = kUid;
            }
            if (field != kFieldCount) {
                const std::string_view value = TrimBlanks(std::string_view(data + eq + 1, e - eq - 1));
                parsedField_[field] = Span{at(static_cast<std::size_t>(value.data() - data)),
                                           static_cast<std::uint32_t>(value.size())};
                fieldState_[field] = FieldState::Parsed;
            }
        } else {
            Section& sec = sections_.back();
            const std::uint32_t hash = IHash(key);
            const auto index = static_cast<std::uint32_t>(items_.size());
            const auto sameKey = [&](std::uint32_t i) {
                return items_[i].hash == hash && IEq(View(items_[i].key), key);
            };
            bool repeated = false;
            if (sec.count < kScanLimit) {
                if (itemFilter & FilterBit(hash))
                    for (std::uint32_t i = sec.first; i < index && !repeated; ++i) repeated = sameKey(i);
                itemFilter |= FilterBit(hash);
            } else {
                // One set serves every block: the block number is mixed into the hash, and an entry of
                // an earlier block never counts as the same.
                const std::uint32_t salt = static_cast<std::uint32_t>(block + 1) * 0x9E3779B9u;
                const auto sameInBlock = [&](std::uint32_t i) { return i >= sec.first && sameKey(i); };
                if (sec.count == kScanLimit)
                    for (std::uint32_t i = sec.first; i < index; ++i)
                        itemSet.InsertOrFind(items_[i].hash ^ salt, i, kDistinct);
                repeated = itemSet.InsertOrFind(hash ^ salt, index, sameInBlock);
            }
            if (repeated) {
                // The first line of a name stays; a later one is dropped.
                faults.RepeatedItem(key, View(sec.name));
            } else {
                items_.push_back(Item{Span{at(static_cast<std::size_t>(key.data() - data)),
                                           static_cast<std::uint32_t>(key.size())},
                                      at(pos), at(eq + 1), at(e), hash});
                ++sec.count;
            }
        }
        if (e == size) break;
        pos = e + 1;
    }
    faults.Report(log_);
    return 0;
}

const XapMessage::Section* XapMessage::FindSection(std::string_view name) const {
    const std::uint32_t hash = IHash(name);
    for (const Section& s : sections_)
        if (s.indexed && s.hash == hash && IEq(View(s.name), name)) return &s;
    return nullptr;
}

std::string_view XapMessage::GetItemView(std::string_view sSection, std::string_view sItem,
                                         bool* found) const {
    if (found) *found = false;
    const Section* sec = FindSection(sSection);
    if (!sec) return kUnknown;
    const std::uint32_t hash = IHash(sItem);
    for (std::uint32_t i = sec->first; i < sec->first + sec->count; ++i) {
        const Item& item = items_[i];
        if (item.hash == hash && IEq(View(item.key), sItem)) {
            if (found) *found = true;
            return std::string_view(raw_.data() + item.value, item.end - item.value);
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
    const Section* sec = FindSection(sSection);
    return sec ? static_cast<int>(sec - sections_.data()) : -1;
}

std::vector<std::string> XapMessage::msgCollection(int index) const {
    std::vector<std::string> lines;
    if (index < 0 || static_cast<std::size_t>(index) >= sections_.size()) return lines;
    const Section& s = sections_[static_cast<std::size_t>(index)];
    for (std::uint32_t i = s.first; i < s.first + s.count; ++i)
        lines.emplace_back(raw_.data() + items_[i].line, items_[i].end - items_[i].line);
    return lines;
}

bool XapMessage::CompareClass(std::string_view sClass) const {
    return IEq(sClass, MsgClass());
}

}  // namespace zn
