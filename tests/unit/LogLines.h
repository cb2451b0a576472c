// LogLines: the debug-log entries (and notices, when asked) of a test's Log, as their message texts, with a
// counter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "process/Log.h"

namespace zn::test {

class LogLines {
  public:
    // Takes over the log's xAP sink (and with notices, its notice sink) and turns its standard-error copy
    // off.
    explicit LogLines(Log& log, bool withNotices = false) {
        log.SetStderrCopy(false);
        log.SetXapSink([this](const std::string& items) {
            const std::size_t p = items.find("Data\x01");
            lines.push_back(p == std::string::npos ? items : items.substr(p + 5));
        });
        if (withNotices) log.SetNoticeSink([this](std::string_view message) { lines.emplace_back(message); });
    }
    // How many entries contain the text.
    int Count(const std::string& text) const {
        int n = 0;
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }
    std::vector<std::string> lines;
};

}  // namespace zn::test
