// LogLines: the debug-log entries of a test's Log, as their message texts, with a counter.
#pragma once

#include <string>
#include <vector>

#include "app/Log.h"

namespace zn::test {

class LogLines {
public:
    // Takes over the log's xAP sink and turns its standard-error copy off.
    explicit LogLines(Log& log) {
        log.SetStderrCopy(false);
        log.SetXapSink([this](const std::string& items) {
            const std::size_t p = items.find("Data\x01");
            lines.push_back(p == std::string::npos ? items : items.substr(p + 5));
        });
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
