// A small valve network and an endpoint whose sends and valve switches are recorded.
#pragma once

#include <gtest/gtest.h>

#include "CallbackSwitch.h"
#include "ManualTimer.h"
#include "TempDir.h"
#include "base/Text.h"
#include "bsc/BscEndpoint.h"
#include "bsc/MessagesOfInterest.h"
#include "ini/IniCache.h"
#include "process/Log.h"
#include "valves/ValveRegistry.h"

namespace zn::test {

// Builds a message text: header lines, then blocks of "name=value" lines.
inline std::string XapText(const std::string& cls, const std::string& target,
                           const std::vector<std::pair<std::string, std::vector<std::string>>>& blocks,
                           const std::string& source = "acme.sender.box") {
    // Every message gets the same version, hop count and UID. The target line is written only when
    // target is non-empty, which is how tests build untargeted messages.
    std::string t = "xap-header\n{\nv=12\nhop=1\nuid=FF123400\nclass=" + cls + "\nsource=" + source + "\n";
    if (!target.empty()) t += "target=" + target + "\n";
    t += "}\n";
    for (const auto& [name, items] : blocks) {
        t += name + "\n{\n";
        for (const auto& i : items) t += i + "\n";
        t += "}\n";
    }
    return t;
}

// Members are built in declaration order, so dir exists before ini uses its path, and registry and
// interest exist before endpoint takes them.
struct BscFixture {
    BscFixture() {
        log.SetStderrCopy(false);
        // Each debug-log message arrives as an item list; only the text after "Data\x01" is kept.
        log.SetXapSink(
            [this](const std::string& items) { logged.push_back(items.substr(items.find("Data\x01") + 5)); });
        // unit 1 valves 1-3 at Lawn (2 and 3 in use), unit 2 valve 2 at Garden (in use), unit 2 valve 3 at
        // GARDEN
        registry.SetIniSectionValue("NET:1:1", "1~01~0~False~False~~False~~~Lawn");
        registry.SetIniSectionValue("NET:1:2", "1~02~1~True~False~~False~on~~Lawn");
        registry.SetIniSectionValue("NET:1:3", "1~03~0~True~False~~False~off~~Lawn");
        registry.SetIniSectionValue("NET:2:2", "2~0A~1~True~False~~False~shown~~Garden");
        registry.SetIniSectionValue("NET:2:3", "2~0B~0~False~False~~False~~~GARDEN");
        endpoint.XapSource = "tvx.ZonvelNet.HOST";
        endpoint.ExePath = "/opt/zn/xaptvxZonvelNet";
        // Messages are recorded instead of sent.
        endpoint.SendXap = [this](const xapQueuedMessage& m) { sent.push_back(m); };
        endpoint.Valves = &valves;
        valves.Switched = [this](long uid, bool on) {
            switched.push_back(std::to_string(uid) + (on ? "+" : "-"));
        };
        // Records each unit the endpoint asks to poll.
        endpoint.RequestZonvelStatusPaced = [this](int unit) { polled.push_back(unit); };
    }
    TempDir dir;
    Log log;
    std::vector<std::string> logged;
    IniCache ini{dir.path(), log};
    ValveRegistry registry{ini, log};
    MessagesOfInterest interest{ini, log};
    ManualTimer bscTimer;
    BscEndpoint endpoint{registry, interest, bscTimer, log};
    std::vector<xapQueuedMessage> sent;
    std::vector<std::string> switched;
    test::CallbackSwitch valves;
    std::vector<int> polled;
};

// name=value lines of an item list, for readable comparisons.
inline std::vector<std::string> ItemLines(const std::string& list) {
    std::vector<std::string> out;
    // Items are split at NUL and each item's name and value at \x01, so every item becomes
    // "name=value".
    for (const auto& item : Split(list, std::string(1, '\0'))) out.push_back(ReplaceAll(item, "\x01", "="));
    return out;
}

}  // namespace zn::test
