#include <functional>
#include <map>
#include <optional>
#include <set>

#include "ManualTimer.h"
#include "ValveFixture.h"
#include "valves/ValveControl.h"
#include "valves/ValveRegistry.h"
#include "valves/ZonvelProtocol.h"

namespace zn::test {

namespace {
// Modules on the far end of the fake link: they obey, ignore or stay silent.
struct Modules {
    std::map<int, int> status;  // module address -> status byte
    std::set<int> silent;
    std::set<int> ignoring;  // echo commands without switching

    std::optional<std::string> Answer(const std::string& hex) {
        const int b1 = std::stoi(hex.substr(0, 2), nullptr, 16);
        const int b2 = std::stoi(hex.substr(3, 2), nullptr, 16);
        const int b3 = std::stoi(hex.substr(6, 2), nullptr, 16);
        if (b1 == 0x20) {
            for (auto& [unit, s] : status)
                if (!ignoring.count(unit)) s = 0;
            return std::nullopt;
        }
        if (!status.count(b2) || silent.count(b2)) return std::nullopt;
        int& s = status[b2];
        if (b3 == 0xF0) return std::string{char(0x40), char(b2), char(s)};
        if (!ignoring.count(b2)) {
            if (b3 >= 0x31 && b3 <= 0x38) s |= 1 << (b3 - 0x31);
            if (b3 >= 0x41 && b3 <= 0x48) s &= ~(1 << (b3 - 0x41));
        }
        return std::string{char(0x40), char(b2), char(b3)};
    }
};
}  // namespace

class Control : public ValveFixture {
  protected:
    Control()
        : reg(ini, log),
          proto(link, sendTimer, reg, echo, log),
          control(
              reg, proto, waitTimer,
              [this](const std::function<bool()>& done, int) {
                  Run(done);
                  return !done || done();
              },
              echo, log) {
        proto.SetStatusReceiver(&control);
        sendTimer.OnTimer = [this] { proto.ZonvelSendTimeout(); };
        waitTimer.OnTimer = [this] { control.WaitForStatusTimer_Timer(); };
    }

    // Plays the line until done() holds or nothing is left to happen: each written command gets its
    // answer; when the line is quiet, the reply time-out (or, in a status wait, the 1 s wait) runs out.
    void Run(const std::function<bool()>& done = {}) {
        int timeoutsThisWait = 0;
        for (int step = 0; step < 1000 && !(done && done()); ++step) {
            if (answered < link.written.size()) {
                const auto reply = modules.Answer(link.written[answered++]);
                if (reply) proto.ProcessCommData(*reply, 2);
                continue;
            }
            if (sendTimer.Running() && (!waitTimer.Running() || timeoutsThisWait < 1)) {
                ++timeoutsThisWait;
                sendTimer.Fire();
            } else if (waitTimer.Running()) {
                waitTimer.Fire();
            } else {
                return;
            }
        }
    }
    void AddUnits(std::initializer_list<int> units) {
        for (int u : units) {
            reg.AddZonvelNetUnit(u);
            modules.status[u] = 0;
        }
    }
    int Written(const std::string& hex) const {
        return static_cast<int>(std::count(link.written.begin(), link.written.end(), hex));
    }

    FakeLink link;
    ManualTimer sendTimer;
    ManualTimer waitTimer;
    ValveRegistry reg;
    ZonvelProtocol proto;
    ValveControl control;
    Modules modules;
    std::size_t answered = 0;
};

// The reply handling of the protocol and the status update of valve control must never run inside
// themselves: a nested run would judge a second reply against the command the first answers, and count a
// module's retry budget down twice. Nothing they call runs a nested event loop; if something ever did and a
// reply got in, a debug build stops at once and names the routine.
TEST_F(Control, AReplyOrStatusUpdateHandledInsideAnotherStopsADebugBuild) {
#ifdef NDEBUG
    GTEST_SKIP() << "the re-entry check is made in debug builds";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void()> nested;
        const char* report;
        int status;  // of the outer reply: it changes a valve, so the status change handler runs
        const char* valveOn;
    };
    const Case cases[] = {
        {"a second reply",
         [this] {
             proto.ProcessCommData(std::string{char(0x40), char(5), char(0)}, 2);
         },
         "ProcessZonvelResponse was re-entered from a nested event loop", 0x04, "NET:5:3"},
        {"a second status update", [this] { control.UpdateZonvelStatus(5, 0); },
         "UpdateZonvelStatus was re-entered from a nested event loop", 0x01, "NET:5:1"},
    };
    AddUnits({5});
    for (const Case& c : cases) {
        const std::string reply{char(0x40), char(5), char(c.status)};
        // A status change handler stands for any handler a nested event loop would run.
        auto nested = reg.StatusChanged.Connect([&c](const ValvePtr&) { c.nested(); });
        proto.ZonvelSend(StatusCommand(5));
        EXPECT_DEATH(proto.ProcessCommData(reply, 2), c.report) << c.name;
        nested.Disconnect();
        proto.ProcessCommData(reply, 2);  // without the nested handler the reply is handled once
        EXPECT_EQ(reg.ByKey(c.valveOn)->DeviceStatus(), kStatusOn) << c.name;
    }
#endif
}

TEST_F(Control, SwitchingOnAndOffFollowsTheStatusReply) {
    AddUnits({5});
    control.SetZonvelZone(35, true);  // module 5, valve 3
    EXPECT_EQ(link.written, (std::vector<std::string>{"40 05 33", "40 05 F0"}));
    EXPECT_EQ(reg.ByKey("NET:5:3")->DeviceStatus(), kStatusOn);
    EXPECT_EQ(reg.ByKey("NET:5:1")->DeviceStatus(), kStatusOff);
    EXPECT_FALSE(waitTimer.Running());
    EXPECT_EQ(waitTimer.Interval(), kStatusWaitMs);
    control.SetZonvelZone(35, false);
    EXPECT_EQ(link.written.back(), "40 05 F0");
    EXPECT_EQ(Written("40 05 43"), 1);
    EXPECT_EQ(reg.ByKey("NET:5:3")->DeviceStatus(), kStatusOff);
    EXPECT_TRUE(logLines.empty());
}

TEST_F(Control, OnLimitCountsOnlyOtherValvesOfTheSameModule) {
    AddUnits({2, 3});
    for (int v = 1; v <= 4; ++v) control.SetZonvelZone(8 + v, true);
    ASSERT_EQ(modules.status[2], 0x0F);
    link.written.clear();
    answered = 0;
    control.SetZonvelZone(13, true);  // fifth valve of module 2
    EXPECT_TRUE(link.written.empty());
    EXPECT_EQ(EchoCount("Unable to Set 0D ON due to ON limit of 4 valves"), 1);
    EXPECT_EQ(reg.ByCode("0D")->DeviceStatus(), kStatusOff);
    control.SetZonvelZone(9, true);  // already on: does not count itself
    EXPECT_EQ(Written("40 02 31"), 1);
    control.SetZonvelZone(17, true);  // another module
    EXPECT_EQ(Written("40 03 31"), 1);
    EXPECT_EQ(reg.ByCode("11")->DeviceStatus(), kStatusOn);
}

TEST_F(Control, CommandContradictedByStatusIsRepeatedOnce) {
    AddUnits({5});
    modules.ignoring.insert(5);
    control.SetZonvelZone(35, true);
    Run();  // the repetition goes out after the wait has ended
    EXPECT_EQ(link.written, (std::vector<std::string>{"40 05 33", "40 05 F0", "40 05 33", "40 05 F0"}));
    EXPECT_EQ(LogCount("ZonvelNet Unit 5 responded to valve 3 command=ON with status of OFF"), 2);
    EXPECT_EQ(reg.ByKey("NET:5:3")->DeviceStatus(), kStatusOff);

    modules.ignoring.clear();
    modules.status[5] = 0x04;
    reg.FormatSprinkler("23", "ON");
    modules.ignoring.insert(5);
    link.written.clear();
    answered = 0;
    control.SetZonvelZone(35, false);
    Run();
    EXPECT_EQ(link.written, (std::vector<std::string>{"40 05 43", "40 05 F0", "40 05 43", "40 05 F0"}));
    EXPECT_EQ(LogCount("responded to valve 3 command=OFF with status of ON"), 2);
}

TEST_F(Control, UnansweredModuleShowsFailAfterTheWait) {
    AddUnits({2});
    reg.ByKey("NET:2:1")->InUse = true;
    std::vector<std::string> announced;
    reg.SendXapBSC = [&](const std::string& dc) { announced.push_back(dc); };
    modules.silent.insert(2);
    control.SetZonvelZone(9, true);
    EXPECT_EQ(reg.ByCode("09")->DeviceStatus(), kStatusUnknown);
    EXPECT_EQ(reg.ByCode("09")->Status, -1);
    EXPECT_EQ(reg.ByCode("09")->DeviceString, ValveRegistry::StatusText("FAIL"));
    EXPECT_EQ(announced, std::vector<std::string>{"09"});
    EXPECT_FALSE(waitTimer.Running());
    // The queue goes on after the wait: the third transmission reaches the module once it answers
    // again, and its status reply sets the valve.
    modules.silent.clear();
    Run();
    EXPECT_EQ(Written("40 02 31"), 3);
    EXPECT_EQ(reg.ByCode("09")->DeviceStatus(), kStatusOn);
}

TEST_F(Control, AllOffWithEveryModuleOff) {
    AddUnits({1, 2});
    modules.status = {{1, 0x81}, {2, 0x10}};
    control.ZonvelAllOff();
    Run();
    EXPECT_EQ(link.written.front(), "20 55 55");
    EXPECT_EQ(Written("20 55 55"), 3);  // no module answers the broadcast
    EXPECT_EQ(Written("40 01 F0"), 1);
    EXPECT_EQ(Written("40 02 F0"), 1);
    EXPECT_TRUE(logLines.empty());
    for (const auto& [key, valve] : reg.ValveIndex) EXPECT_EQ(valve->DeviceStatus(), kStatusOff) << key;
}

TEST_F(Control, AllOffWithAModuleStillOnSwitchesItsValvesOffOneByOne) {
    AddUnits({5, 2});
    modules.status[5] = 0x04;
    modules.ignoring.insert(5);
    control.ZonvelAllOff();
    Run();
    EXPECT_EQ(LogCount("ZonvelNet Unit 5 responded to ALL-OFF command with status of 04"), 8);
    std::vector<std::string> toFive;
    for (const auto& w : link.written)
        if (w.rfind("40 05", 0) == 0) toFive.push_back(w);
    std::vector<std::string> expected = {"40 05 F0"};
    for (int j = 1; j <= 8; ++j) {
        expected.push_back("40 05 4" + std::to_string(j));
        expected.push_back("40 05 F0");
    }
    EXPECT_EQ(toFive, expected);
    EXPECT_EQ(Written("40 02 F0"), 1);
}

TEST_F(Control, UnknownDevicesAndForeignValvesAreRefusedWithALogLine) {
    AddUnits({1});
    control.SetZonvelZone(300, true);
    EXPECT_EQ(LogCount("SetZonvelZone: Unable to associate Device 00 with a Zonvel valve"), 1);
    reg.ByKey("NET:1:2")->Version = "X10";
    control.SetZonvelZone(2, true);
    EXPECT_EQ(
        LogCount("SetZonvelZone: Device 02 is associated with Zonvel Unit X10:1 rather than a Net Device"),
        1);
    EXPECT_TRUE(link.written.empty());
}

TEST_F(Control, StatusOfAModuleWithMissingValvesStopsAtTheFirstGap) {
    for (int v = 1; v <= 4; ++v) reg.SetIniSectionValue("NET:7:" + std::to_string(v), "");
    control.UpdateZonvelStatus(7, 0xFF);
    for (int v = 1; v <= 4; ++v)
        EXPECT_EQ(reg.ByKey("NET:7:" + std::to_string(v))->DeviceStatus(), kStatusOn);
    EXPECT_EQ(LogCount("UpdateZonvelStatus: Unable to associate Zonvel NET:7:5 with a Homeseer Device for "
                       "status update"),
              1);
    control.UpdateZonvelStatus(200, 1);  // an unknown module
    EXPECT_EQ(LogCount("NET:200:1"), 1);
}

}  // namespace zn::test
