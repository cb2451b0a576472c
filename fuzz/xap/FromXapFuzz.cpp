// Fuzz target: XapMessage::FromXap on any bytes, checked against a plain line-by-line reading of the
// message model (every field, block, item line and lookup must agree), then every reader of the
// parsed message, the same text with a final line feed added, and a second parse that appends to the
// first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/Text.h"
#include "process/Log.h"
#include "xap/XapMessage.h"

namespace {

using zn::LCase;

std::string_view Trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// The model read the slow and obvious way: split into lines, walk them.
struct Reference {
    struct Block {
        std::string name;  // lower case
        bool indexed = true;
        std::vector<std::pair<std::string, std::string>> items;  // lower-cased trimmed key, whole line
    };
    std::string fields[4] = {"Unknown", "Unknown", "Unknown", "Unknown"};  // uid, class, source, target
    std::vector<Block> blocks;

    explicit Reference(std::string_view text) {
        if (text.empty()) return;
        std::vector<std::string_view> lines;
        for (std::size_t start = 0;;) {
            const std::size_t lf = text.find('\n', start);
            lines.push_back(text.substr(start, lf == std::string_view::npos ? text.npos : lf - start));
            if (lf == std::string_view::npos) break;
            start = lf + 1;
        }
        if (LCase(lines[0]).find("xap-header") == std::string::npos) return;
        long block = -1;
        for (std::size_t i = 2; i < lines.size(); ++i) {
            const std::string_view line = lines[i];
            if (line == "}") {
                // The next line names a new block; a "}" that ends the text names one with the empty
                // name, as if a line feed followed it.
                ++block;
                Block b;
                if (++i < lines.size()) b.name = LCase(lines[i]);
                for (const Block& earlier : blocks)
                    if (earlier.indexed && earlier.name == b.name) b.indexed = false;
                blocks.push_back(b);
                continue;
            }
            const std::size_t eq = line.find('=');
            if (eq == std::string_view::npos) continue;
            const std::string key = LCase(Trim(line.substr(0, eq)));
            if (block < 0) {
                static const char* const kNames[4] = {"uid", "class", "source", "target"};
                for (int f = 0; f < 4; ++f)
                    if (key == kNames[f]) fields[f] = std::string(Trim(line.substr(eq + 1)));
                continue;
            }
            bool seen = false;
            for (const auto& [k, l] : blocks.back().items) seen = seen || k == key;
            if (!seen) blocks.back().items.emplace_back(key, std::string(line));
        }
    }

    std::string GetItem(std::string_view section, std::string_view item) const {
        for (const Block& b : blocks) {
            if (!b.indexed || b.name != LCase(section)) continue;
            for (const auto& [k, l] : b.items)
                if (k == LCase(item)) return l.substr(l.find('=') + 1);
            return "Unknown";
        }
        return "Unknown";
    }
};

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static zn::Log* log = [] {
        auto* l = new zn::Log;
        l->SetStderrCopy(false);
        return l;
    }();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    zn::XapMessage m(log);
    m.Init("");
    m.FromXap(text);

    const Reference ref(text);
    Check(m.MsgUID() == ref.fields[0] && m.MsgClass() == ref.fields[1] && m.MsgSource() == ref.fields[2] &&
          m.MsgTarget() == ref.fields[3]);
    Check(m.SectionCount() == static_cast<int>(ref.blocks.size()));
    Check(m.HasSections() == !ref.blocks.empty());
    std::vector<std::string> names;
    for (std::size_t i = 0; i < ref.blocks.size(); ++i) {
        const Reference::Block& b = ref.blocks[i];
        if (b.indexed) names.push_back(b.name);
        std::vector<std::string> lines;
        for (const auto& [k, l] : b.items) lines.push_back(l);
        Check(m.msgCollection(static_cast<int>(i)) == lines);
        Check(m.SectionIndex(b.name) >= 0 &&
              ref.blocks[static_cast<std::size_t>(m.SectionIndex(b.name))].name == b.name);
        for (const auto& [k, l] : b.items) {
            const std::string raw(l.substr(0, l.find('=')));
            for (const std::string& key : {k, raw, std::string(Trim(raw))})
                Check(m.GetItem(b.name, key) == ref.GetItem(b.name, key));
        }
    }
    if (!names.empty()) names.pop_back();
    if (ref.blocks.empty()) names = {std::string()};
    Check(m.MsgSection() == names);
    Check(m.GetItem("output.state", "state") == ref.GetItem("output.state", "state"));
    Check(m.CompareTarget(m.MsgSource()) == zn::CompareAddress(m.MsgSource(), m.MsgTarget()));
    Check(m.CompareClass(m.MsgClass()));

    // A text that does not end with a line feed reads as the same text with one.
    if (size > 0 && text.back() != '\n') {
        zn::XapMessage withLf(log);
        withLf.FromXap(std::string(text) + "\n");
        Check(withLf.MsgUID() == m.MsgUID() && withLf.MsgClass() == m.MsgClass() &&
              withLf.MsgSource() == m.MsgSource() && withLf.MsgTarget() == m.MsgTarget());
        Check(withLf.SectionCount() == m.SectionCount() && withLf.MsgSection() == m.MsgSection());
        for (int i = 0; i < m.SectionCount(); ++i) Check(withLf.msgCollection(i) == m.msgCollection(i));
    }

    // A second parse appends to the first; the first one's lines stay readable.
    const auto firstBlocks = m.SectionCount();
    const auto firstLines = firstBlocks > 0 ? m.msgCollection(0) : std::vector<std::string>{};
    m.FromXap(text.substr(size / 2));
    Check(m.SectionCount() >= firstBlocks);
    if (firstBlocks > 0) Check(m.msgCollection(0) == firstLines);
    return 0;
}
