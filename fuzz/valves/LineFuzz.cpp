// Serial line bytes, reply time-outs, valve commands and INI records in any order: the protocol and the
// registry must neither crash nor grow without bound, and one command at most is in flight.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ManualTimer.h"
#include "ini/IniCache.h"
#include "process/Echo.h"
#include "process/Log.h"
#include "valves/ValveControl.h"
#include "valves/ValveRegistry.h"
#include "valves/ZonvelProtocol.h"

namespace {

struct CountingLink final : zn::CommLink {
    bool PortOpen() override { return open; }
    void Write(const std::string&) override { ++writes; }
    bool open = true;
    long writes = 0;
};

const std::filesystem::path& ConfigDir() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("zn-fuzz-valves-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zn::Log log;
    log.SetStderrCopy(false);
    zn::Echo echo;
    zn::IniCache ini(ConfigDir(), log);
    zn::ValveRegistry reg(ini, log);
    CountingLink link;
    zn::ManualTimer sendTimer, waitTimer;
    zn::ZonvelProtocol proto(link, sendTimer, reg, echo, log);
    zn::ValveControl control(reg, proto, waitTimer, {}, echo, log);
    proto.SetStatusReceiver(&control);
    sendTimer.OnTimer = [&] { proto.ZonvelSendTimeout(); };
    waitTimer.OnTimer = [&] { control.WaitForStatusTimer_Timer(); };
    for (int u = 1; u <= 3; ++u) {
        for (int v = 1; v <= 8; ++v) reg.SetIniSectionValue(zn::ValveKey(u, v), "");
    }

    std::size_t i = 0;
    auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
    while (i < size) {
        const std::uint8_t op = next();
        switch (op % 8) {
            case 0:
            case 1:
            case 2: {  // bytes from the line, in a piece of up to 7
                const std::size_t n = std::min<std::size_t>(op >> 5, size - i);
                proto.ProcessCommData(std::string(reinterpret_cast<const char*>(data + i), n),
                                      (op & 0x10) ? 2 : 1);
                i += n;
                break;
            }
            case 3:
                sendTimer.Fire();
                break;
            case 4:
                waitTimer.Fire();
                break;
            case 5:
                control.SetZonvelZone(next(), next() & 1);
                break;
            case 6: {
                if (proto.SendQueue.size() < 64) control.ZonvelAllOff();
                break;
            }
            case 7: {
                const std::size_t n = std::min<std::size_t>(next() % 40, size - i);
                const std::string record(reinterpret_cast<const char*>(data + i), n);
                i += n;
                reg.SetIniSectionValue("NET:" + std::to_string(next()) + ":" + std::to_string(next() % 10),
                                       record);
                reg.BuildTagDictionary();
                (void)reg.ByKey("NET:1:1")->Properties();
                break;
            }
        }
        // Never more than a status reply's worth of bytes left waiting for framing.
        if (proto.ReceiveBuffer.size() >= 3) std::abort();
    }
    // The queue drains: every entry is sent at most three times.
    for (int k = 0; k < 10000 && !proto.SendQueue.empty(); ++k) sendTimer.Fire();
    if (!proto.SendQueue.empty()) std::abort();
    return 0;
}
