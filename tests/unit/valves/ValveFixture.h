// ValveFixture: a temporary application folder with an INI cache, a log and an echo text that tests
// can read back, a fake link that records what is written, and helpers for the 3-byte commands.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogLines.h"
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
    ValveFixture() : ini(dir.path() / "Config", log) { std::filesystem::create_directories(dir.path() / "Config"); }

    // How many echo entries or log lines contain the text.
    int EchoCount(const std::string& text) const {
        int n = 0;
        for (std::size_t p = echo.Text().find(text); p != std::string::npos;
             p = echo.Text().find(text, p + 1))
            ++n;
        return n;
    }
    int LogCount(const std::string& text) const { return captured.Count(text); }

    TempDir dir;
    Log log;
    Echo echo;
    IniCache ini;
    LogLines captured{log};
    std::vector<std::string>& logLines = captured.lines;
};

}  // namespace zn::test
