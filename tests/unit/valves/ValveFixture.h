// ValveFixture: a temporary application folder with an INI cache, a log and an echo text that tests
// can read back, and fakes of the link, the bridge socket and a serial port that record what is written.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "LogLines.h"
#include "TempDir.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "process/Echo.h"
#include "process/Log.h"
#include "valves/CommLink.h"
#include "valves/Controls.h"
#include "valves/Hex.h"

namespace zn::test {

class FakeLink final : public CommLink {
  public:
    bool PortOpen() override { return open; }
    void Write(const std::string& bytes) override { written.push_back(HexBytes(bytes, " ")); }
    bool open = true;
    std::vector<std::string> written;  // each write as "40 05 33"
};

// A bridge socket that connects on a chosen attempt (0 = never).
class FakeSocket final : public SocketControl {
  public:
    int State() const override { return state; }
    void SetRemoteHost(const std::string& h) override { host = h; }
    void SetRemotePort(int p) override { port = p; }
    void Connect() override {
        ++attempts;
        state = (connectOnAttempt && attempts >= connectOnAttempt) ? kConnected : kConnecting;
        if (state == kConnected && OnConnect) OnConnect();
    }
    void Close() override {
        state = kClosed;
        ++closes;
    }
    void SendData(const std::string& b) override { sent += b; }
    std::string GetData() override { return std::exchange(inbox, {}); }
    int state = kClosed;
    int attempts = 0;
    int closes = 0;
    int connectOnAttempt = 0;
    std::string host, sent, inbox;
    int port = 0;
};

// A serial port that records what is written; a test puts arrivals in inbox.
class FakeSerial final : public SerialControl {
  public:
    bool PortOpen() const override { return open; }
    bool Open(std::string& error) override {
        ++opens;
        open = openable;
        if (!open) error = "no such device";
        return open;
    }
    void Close() override { open = false; }
    void Output(const std::string& b) override {
        sent += b;
        writes.push_back(b);
    }
    std::string Input() override { return std::exchange(inbox, {}); }
    int CommEvent() const override { return event; }
    bool open = false, openable = true;
    int opens = 0, event = 2;
    std::string sent, inbox;
    std::vector<std::string> writes;  // each Output on its own
};

class ValveFixture : public ::testing::Test {
  protected:
    ValveFixture() : ini(dir.path() / "Config", log) {
        std::filesystem::create_directories(dir.path() / "Config");
    }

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
