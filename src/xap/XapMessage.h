// XapMessage: one xAP v1.2 message, built line by line for sending or parsed from received text.
// Also the item list helpers and the queued-message record xapQueuedMessage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/SmallVector.h"

namespace zn {

class Log;

// The header prefix up to "uid=", as the transport holds it.
inline constexpr std::string_view kHeaderPrefix = "xap-header\n{\nv=12\nhop=1\nuid=";
inline constexpr const char* kUnknown = "Unknown";

// Item list: name SOH value NUL name SOH value ...
inline constexpr char kItemSeparator = '\0';
inline constexpr char kValueSeparator = '\x01';
std::string MakeItemList(const std::vector<std::pair<std::string, std::string>>& items);
// The items that hold an SOH, split at the first one, in order; items without SOH are left out.
std::vector<std::pair<std::string, std::string>> ParseItemList(std::string_view list);

// Address match with wildcards "*" (one element) and ">" (the rest); sub-addresses never take part.
bool CompareAddress(std::string_view a, std::string_view b);

// The arguments of one xapGlobal.SendXap call, held until they can be sent.
struct xapQueuedMessage {
    std::string MsgTarget;
    std::string MsgUID;
    std::string MsgClass;
    std::string MsgSection;
    std::string MsgData;  // an item list
    std::string MsgSubAddress;
    std::string MsgTargetSubAddress;
};

class XapMessage {
  public:
    // log receives one error-log line per parsed text that holds faults ("From XAP"); may be null.
    explicit XapMessage(Log* log = nullptr) : log_(log) {}

    // Building, in calling order: AddHeader, AddSection, AddItem..., ToXap.
    int AddHeader();
    int AddSection(std::string_view sSection);
    int AddItem(std::string_view sSection, std::string_view sItem, std::string_view sValue);
    std::string ToXap() const;
    int Init(std::string_view sMessage);  // empties the text builder; the argument is not used

    // Header fields; "Unknown" until set. The views live as long as this message.
    std::string_view MsgClass() const { return Field(kClass); }
    std::string_view MsgSource() const { return Field(kSource); }
    std::string_view MsgTarget() const { return Field(kTarget); }
    std::string_view MsgUID() const { return Field(kUid); }
    void SetMsgClass(std::string v) { SetField(kClass, std::move(v)); }
    void SetMsgSource(std::string v) { SetField(kSource, std::move(v)); }
    void SetMsgTarget(std::string v) { SetField(kTarget, std::move(v)); }
    void SetMsgUID(std::string v) { SetField(kUid, std::move(v)); }

    // Parsing. Always returns 0; never fails as a whole. The text is copied: the message does not
    // depend on it afterwards.
    int FromXap(std::string_view sRawMessage);
    // Value of one item (everything after the first "=" of its line, untrimmed), or "Unknown".
    std::string GetItem(std::string_view sSection, std::string_view sItem) const;
    // The same without a copy; the view lives as long as this message.
    // found is false where GetItem answers "Unknown".
    std::string_view GetItemView(std::string_view sSection, std::string_view sItem,
                                 bool* found = nullptr) const;
    // Section names in lower case, in order, without the trailing empty-named block; {""} when none.
    std::vector<std::string> MsgSection() const;
    // The item lines of body block index (0-based, order of appearance), as received; empty when out of
    // range.
    std::vector<std::string> msgCollection(int index) const;
    // The block number the section index holds for a name (the first block of that name), or -1.
    int SectionIndex(std::string_view sSection) const;
    // Number of body blocks met by FromXap, the trailing empty-named one included.
    int SectionCount() const { return static_cast<int>(sections_.size()); }
    bool HasSections() const { return hasSections_; }

    bool CompareClass(std::string_view sClass) const;
    bool CompareSource(std::string_view sSource) const { return CompareAddress(sSource, MsgSource()); }
    bool CompareTarget(std::string_view sTarget) const { return CompareAddress(sTarget, MsgTarget()); }
    static bool CompareAddress(std::string_view a, std::string_view b) { return zn::CompareAddress(a, b); }

  private:
    // The parsed text is kept once, in raw_; lines, names and values are offsets into it, so a copy
    // of the message stays valid. A typical message fits the inline buffers and costs no allocation.
    struct Span {
        std::uint32_t pos;
        std::uint32_t len;
    };
    struct Item {
        Span key;             // the name before "=", trimmed of blanks (compared ignoring case)
        std::uint32_t line;   // the whole line as received runs from line to end
        std::uint32_t value;  // just after the first "="
        std::uint32_t end;
        std::uint32_t hash;  // of the key, folded to lower case
    };
    struct Section {
        Span name;  // compared ignoring case, reported lower-cased
        std::uint32_t hash;
        std::uint32_t first;  // first item in items_
        std::uint32_t count;  // items of this block
        bool indexed;         // false when an earlier block has the same name
    };
    enum HeaderField { kUid, kClass, kSource, kTarget, kFieldCount };
    enum class FieldState : std::uint8_t { Unknown, Parsed, Set };
    class Faults;

    std::string_view View(Span s) const { return std::string_view(raw_.data() + s.pos, s.len); }
    std::string_view Field(HeaderField f) const;
    void SetField(HeaderField f, std::string v);
    const Section* FindSection(std::string_view name) const;

    Log* log_ = nullptr;
    std::string text_;
    bool sectionOpen_ = false;

    FieldState fieldState_[kFieldCount] = {};
    Span parsedField_[kFieldCount] = {};
    std::string setField_[kFieldCount];

    SmallVector<char, 512> raw_;
    SmallVector<Section, 4> sections_;
    SmallVector<Item, 16> items_;
    bool hasSections_ = false;
};

}  // namespace zn
