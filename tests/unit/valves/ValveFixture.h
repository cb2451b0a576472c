// ValveFixture: a temporary application folder with an INI cache, a log and an echo text that tests
// can read back, a fake link that records what is written, and helpers for the 3-byte commands.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempDir.h"
#include "app/Echo.h"
#include "app/Log.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "valves/CommLink.h"
#include "valves/Hex.h"

namespace zn::test {

class FakeLink final : public CommLink {
  public:
    bool PortOpen() override { return open; }
    void Write(const std::string& bytes) override { written.push_back(HexBytes(bytes, " ")); }
    bool open = true;
    std::vector<std::string> written;  // each write as "40 05 33"
};

class ValveFixture : public ::testing::Test {
  protected:
    ValveFixture() : ini(dir.path() / "Config", log) {
        std::filesystem::create_directories(dir.path() / "Config");
        log.SetStderrCopy(false);
        log.SetXapSink([this](const std::string& items) {
            const std::size_t p = items.find("Data\x01");
            logLines.push_back(p == std::string::npos ? items : items.substr(p + 5));
        });
    }

    // How many echo entries or log lines contain the text.
    int EchoCount(const std::string& text) const {
        int n = 0;
        for (std::size_t p = echo.Text().find(text); p != std::string::npos;
             p = echo.Text().find(text, p + 1))
            ++n;
        return n;
    }
    int LogCount(const std::string& text) const {
        int n = 0;
        for (const auto& l : logLines)
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }

    TempDir dir;
    Log log;
    Echo echo;
    IniCache ini;
    std::vector<std::string> logLines;
};

}  // namespace zn::test
