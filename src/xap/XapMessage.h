// XapMessage: one xAP v1.2 message, built line by line for sending or parsed from received text.
// Also the item list helpers and the queued-message record xapQueuedMessage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
    // log receives the faults that FromXap and GetItem report ("From XAP", "GetItem"); may be null.
    explicit XapMessage(Log* log = nullptr) : log_(log) {}

    // Building, in calling order: AddHeader, AddSection, AddItem..., ToXap.
    int AddHeader();
    int AddSection(std::string_view sSection);
    int AddItem(std::string_view sSection, std::string_view sItem, std::string_view sValue);
    std::string ToXap() const;
    int Init(std::string_view sMessage);  // empties the text builder; the argument is not used
    void Reset() {}

    // Header fields; "Unknown" until set.
    const std::string& MsgClass() const { return class_; }
    const std::string& MsgSource() const { return source_; }
    const std::string& MsgTarget() const { return target_; }
    const std::string& MsgUID() const { return uid_; }
    void SetMsgClass(std::string v) { class_ = std::move(v); }
    void SetMsgSource(std::string v) { source_ = std::move(v); }
    void SetMsgTarget(std::string v) { target_ = std::move(v); }
    void SetMsgUID(std::string v) { uid_ = std::move(v); }

    // Parsing. Always returns 0; never fails as a whole.
    int FromXap(std::string_view sRawMessage);
    // Value of one item (everything after the first "=" of its line, untrimmed), or "Unknown".
    std::string GetItem(std::string_view sSection, std::string_view sItem) const;
    // The same without a copy; the view lives as long as this message and the text it parsed.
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
    bool CompareSource(std::string_view sSource) const { return CompareAddress(sSource, source_); }
    bool CompareTarget(std::string_view sTarget) const { return CompareAddress(sTarget, target_); }
    static bool CompareAddress(std::string_view a, std::string_view b) { return zn::CompareAddress(a, b); }

private:
    // Parsed text is kept once; lines, keys and names are offsets into it.
    struct Span {
        std::size_t pos = 0;
        std::size_t len = 0;
    };
    struct Item {
        Span key;   // the name before "=", trimmed of blanks (compared ignoring case)
        Span line;  // the whole line as received
        std::uint32_t hash = 0;
    };
    struct Section {
        Span name;          // compared ignoring case, reported lower-cased
        std::size_t first;  // first item in items_
        std::size_t count;  // items of this block
        bool indexed;       // false when an earlier block has the same name
    };

    std::string_view View(Span s) const { return std::string_view(raw_).substr(s.pos, s.len); }
    void Report(const char* context, const char* description) const;

    Log* log_ = nullptr;
    std::string class_ = kUnknown;
    std::string target_ = kUnknown;
    std::string source_ = kUnknown;
    std::string uid_ = kUnknown;
    std::string text_;
    bool sectionOpen_ = false;

    std::string raw_;
    std::vector<Section> sections_;
    std::vector<Item> items_;
    bool hasSections_ = false;
};

}  // namespace zn
