// Fuzz target: XapMessage::FromXap on any bytes, then every reader of the parsed message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/Log.h"
#include "xap/XapMessage.h"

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
    // Read back through every operation, asking for names that the text itself holds.
    std::size_t total = m.MsgClass().size() + m.MsgSource().size() + m.MsgTarget().size() + m.MsgUID().size();
    const auto sections = m.MsgSection();
    for (int i = -1; i <= m.SectionCount(); ++i) {
        for (const std::string& line : m.msgCollection(i)) {
            const std::string name = line.substr(0, line.find('='));
            for (const std::string& s : sections) total += m.GetItem(s, name).size();
        }
    }
    total += m.GetItem("output.state", "state").size();
    total += m.CompareTarget(m.MsgSource()) + m.CompareSource(m.MsgTarget()) + m.CompareClass(m.MsgClass());
    // A second parse appends to the first; the offsets must stay inside the buffer.
    m.FromXap(text.substr(size / 2));
    total += m.MsgSection().size();
    if (m.SectionCount() > 0) total += m.msgCollection(m.SectionCount() - 1).size();
    return total == static_cast<std::size_t>(-1) ? 1 : 0;
}
