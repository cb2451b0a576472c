// Module discovery over the real protocol and valve control, with a line of modules played by the test:
// the command in flight is answered by a module that is there, or its time-out is fired.
#include <fstream>
#include <map>

#include "ManualTimer.h"
#include "ValveFixture.h"
#include "valves/Discovery.h"
#include "valves/ValveControl.h"
#include "valves/ValveRegistry.h"
#include "valves/ZonvelProtocol.h"

namespace zn::test {

class Discovery : public ValveFixture {
  protected:
    Discovery()
        : reg(ini, log),
          proto(link, sendTimer, reg, echo, log),
          control(reg, proto, waitTimer, nullptr, echo, log),
          discovery(
              reg, proto, control, pollTimer,
              [this](const std::function<bool()>& done, int) {
                  for (int i = 0; i < 100 && !done(); ++i) duringWait();
                  return done();
              },
              log) {
        proto.SetStatusReceiver(&control);
        proto.SetDiscoveryListener(&discovery);
        sendTimer.OnTimer = [this] { proto.ZonvelSendTimeout(); };
        pollTimer.OnTimer = [this] { discovery.PollAbortTimer_Timer(); };
        duringWait = [this] { Step(); };
    }

    // The line: the command in flight is answered by its module, or nobody answers and its time-out runs
    // out. False when nothing is in flight.
    bool Step() {
        if (!sendTimer.Running()) return false;
        const std::string cmd = proto.LastCommand;
        const int unit = static_cast<unsigned char>(cmd[1]);
        const auto module = modules.find(unit);
        if (static_cast<unsigned char>(cmd[0]) != 0x40 || module == modules.end()) {
            sendTimer.Fire();
            return true;
        }
        std::string reply = cmd;
        const auto b3 = static_cast<unsigned char>(cmd[2]);
        if (b3 == 0xF0) reply[2] = static_cast<char>(module->second);
        if (b3 >= 0x31 && b3 <= 0x38) module->second |= 1 << (b3 - 0x31);
        if (b3 >= 0x41 && b3 <= 0x48) module->second &= ~(1 << (b3 - 0x41));
        proto.ProcessCommData(reply, 2);
        return true;
    }
    void RunLine(int steps = 5000) {
        for (int i = 0; i < steps && Step(); ++i) {
        }
    }
    // Runs the line until the request to that address is in flight.
    void RunUntilAsking(int address) {
        for (int i = 0; i < 5000 && proto.LastCommand != StatusCommand(address); ++i) ASSERT_TRUE(Step());
    }
    // How many times each address was asked for its status, in the order first asked.
    std::vector<std::pair<int, int>> Requests() const {
        std::vector<std::pair<int, int>> out;
        for (const std::string& w : link.written) {
            if (w.size() != 8 || w.compare(0, 3, "40 ") != 0 || w.compare(6, 2, "F0") != 0) continue;
            const int address = std::stoi(w.substr(3, 2), nullptr, 16);
            if (out.empty() || out.back().first != address) {
                out.emplace_back(address, 1);
            } else {
                ++out.back().second;
            }
        }
        return out;
    }
    void Load(const std::string& units) {
        std::ofstream(dir.path() / "Config" / "tvxXapZonvelNet.ini", std::ios::binary) << units;
        reg.InitIniSection(kUnitsSection, kZonvelIni);
        reg.BuildTagDictionary();
    }
    std::vector<std::string> Keys() const { return reg.ValveIndex.Keys(); }
    static std::vector<std::string> KeysOf(std::initializer_list<int> units) {
        std::vector<std::string> keys;
        for (int u : units)
            for (int v = 1; v <= 8; ++v) keys.push_back(ValveKey(u, v));
        return keys;
    }

    FakeLink link;
    ManualTimer sendTimer, waitTimer, pollTimer;
    ValveRegistry reg;
    ZonvelProtocol proto;
    ValveControl control;
    ModuleDiscovery discovery;
    std::map<int, int> modules;  // address -> status byte
    std::function<void()> duringWait;
};

TEST_F(Discovery, ScanAsksEveryAddressOnceOrThreeTimesAndRegistersTheModulesThatAnswer) {
    modules = {{1, 0x05}, {3, 0x00}};
    discovery.FindZonvelModulesPressed();
    EXPECT_TRUE(discovery.Running());
    EXPECT_EQ(discovery.CurrentAddress(), 0);
    RunLine();
    EXPECT_FALSE(discovery.Running());
    EXPECT_EQ(Keys(), KeysOf({1, 3}));
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 256u);
    for (int a = 0; a <= 255; ++a) {
        const int expected = (a == 1 || a == 3) ? 1 : 3;
        EXPECT_EQ(requests[static_cast<std::size_t>(a)], std::make_pair(a, expected)) << a;
    }
    EXPECT_EQ(reg.ByKey("NET:1:1")->DeviceStatus(), kStatusOn);
    EXPECT_EQ(reg.ByKey("NET:1:2")->DeviceStatus(), kStatusOff);
    EXPECT_EQ(reg.ByKey("NET:1:3")->DeviceStatus(), kStatusOn);
    // The INI file holds exactly their 16 default records: no tag, not used.
    const std::vector<std::string> stored =
        Split(ini.GetINISection(kUnitsSection, kZonvelIni), std::string(1, '\0'));
    ASSERT_EQ(stored.size(), 16u);
    for (const std::string& entry : stored) {
        const std::vector<std::string> f = Split(entry.substr(entry.find('=') + 1), "~");
        ASSERT_EQ(f.size(), 10u) << entry;
        EXPECT_EQ(f[3], "False") << entry;
        EXPECT_EQ(f[5], "") << entry;
    }
}

TEST_F(Discovery, KnownModulesKeepWhatTheUserSetOnlyNewOnesGetDefaults) {
    Load(
        "[ZONVELUNITS]\r\n"
        "NET:1:1=1~01~0~True~False~Lawn~True~~~Garden\r\n"
        "NET:2:3=2~0B~0~True~False~Hedge~False~~~Front\r\n"
        "NET:4:1=4~19~0~True~False~Shed~False~~~Back\r\n");
    for (int unit : {1, 2, 4}) reg.AddZonvelNetUnit(unit);
    const ValvePtr lawn = *reg.ValveIndex.Find("NET:1:1");
    lawn->Tag = "Rose";                // changed on the status page, not saved yet
    reg.ValveIndex.Remove("NET:2:3");  // dropped by an earlier scan, still stored in the INI file
    modules = {{1, 0}, {2, 0}, {3, 0}};

    discovery.FindZonvelModulesPressed();
    RunLine();

    EXPECT_EQ(Keys(), KeysOf({1, 2, 3}));  // module 4 did not answer: no longer in ValveIndex
    EXPECT_EQ(reg.ValveIndex.Find("NET:1:1")->get(), lawn.get());
    EXPECT_EQ(lawn->Tag, "Rose");
    EXPECT_TRUE(lawn->InUse);
    EXPECT_TRUE(lawn->EventNotification);
    EXPECT_EQ(lawn->Location, "Garden");
    const ZonvelDevice* hedge = reg.ByKey("NET:2:3");
    EXPECT_EQ(hedge->Tag, "Hedge");
    EXPECT_EQ(hedge->Location, "Front");
    EXPECT_TRUE(hedge->InUse);
    EXPECT_EQ(reg.ByKey("NET:3:1")->Tag, "");
    EXPECT_FALSE(reg.ByKey("NET:3:1")->InUse);
    EXPECT_EQ(reg.TagIndex.Get("Rose").get(), lawn.get());
    EXPECT_EQ(reg.TagIndex.Get("Hedge").get(), hedge);
    // The stored records of the known modules are not overwritten with defaults.
    EXPECT_EQ(Split(ini.GetIniSetting(kUnitsSection, "NET:1:1", "", kZonvelIni), "~")[5], "Lawn");
    EXPECT_EQ(Split(ini.GetIniSetting(kUnitsSection, "NET:2:3", "", kZonvelIni), "~")[5], "Hedge");
    EXPECT_EQ(Split(ini.GetIniSetting(kUnitsSection, "NET:4:1", "", kZonvelIni), "~")[5], "Shed");
}

// A scan takes minutes; meanwhile scripts switch valves by tag, xAP and the pages by device code, and status
// polls walk ValveIndex. A module the scan has not asked yet keeps its valves in all three indexes; once it
// was asked and did not answer, it leaves ValveIndex and the tags (its device codes stay, as for every
// module a scan does not find); a module that answered keeps its valves and what the user set.
TEST_F(Discovery, ValvesStayReachableUntilTheScanHasAskedTheirModule) {
    Load(
        "[ZONVELUNITS]\r\n"
        "NET:2:1=2~09~0~True~False~Lawn~False~~~Garden\r\n"
        "NET:5:3=5~23~0~True~False~Hedge~False~~~Front\r\n");
    for (int unit : {2, 5}) reg.AddZonvelNetUnit(unit);
    const ValvePtr lawn = *reg.ValveIndex.Find("NET:2:1");
    const ValvePtr hedge = *reg.ValveIndex.Find("NET:5:3");
    modules = {{2, 0x01}};  // module 5 is silent
    const auto polled = [this](int unit) {
        proto.RequestZonvelStatus(0);
        for (const Queue& q : proto.SendQueue)
            if (q.data() == StatusCommand(unit)) return true;
        return false;
    };

    discovery.FindZonvelModulesPressed();
    RunUntilAsking(3);  // module 2 has answered, module 5 is still to come
    EXPECT_EQ(reg.ValveIndex.Find("NET:2:1")->get(), lawn.get());
    ASSERT_NE(reg.ValveIndex.Find("NET:5:3"), nullptr);
    EXPECT_EQ(reg.ValveIndex.Find("NET:5:3")->get(), hedge.get());
    EXPECT_EQ(reg.TagIndex.Get("Hedge").get(), hedge.get());
    EXPECT_EQ(reg.TagIndex.Get("Lawn").get(), lawn.get());
    EXPECT_EQ(reg.ByCode("23"), hedge.get());
    EXPECT_TRUE(polled(5));
    EXPECT_TRUE(polled(2));
    EXPECT_TRUE(reg.ValveIndex.Exists("NET:5:8"));

    RunUntilAsking(6);  // module 5 was asked three times without an answer
    EXPECT_FALSE(reg.ValveIndex.Exists("NET:5:3"));
    EXPECT_FALSE(reg.ValveIndex.Exists("NET:5:1"));
    EXPECT_FALSE(reg.TagIndex.Exists("Hedge"));
    EXPECT_EQ(reg.ByCode("23"), hedge.get());
    EXPECT_FALSE(polled(5));
    EXPECT_EQ(reg.ValveIndex.Find("NET:2:1")->get(), lawn.get());
    EXPECT_EQ(reg.TagIndex.Get("Lawn").get(), lawn.get());

    RunLine();
    EXPECT_FALSE(discovery.Running());
    EXPECT_EQ(Keys(), KeysOf({2}));
    EXPECT_EQ(lawn->Tag, "Lawn");
    EXPECT_EQ(lawn->Location, "Garden");
    EXPECT_TRUE(lawn->InUse);
    EXPECT_EQ(lawn->DeviceStatus(), kStatusOn);
}

TEST_F(Discovery, SecondPressAbortsAndANewStartBeginsAtZero) {
    for (int unit : {1, 3, 200}) reg.AddZonvelNetUnit(unit);
    modules = {{1, 0}, {3, 0}, {200, 0}};
    discovery.FindZonvelModulesPressed();
    RunUntilAsking(5);
    EXPECT_EQ(discovery.CurrentAddress(), 5);
    const std::size_t before = link.written.size();

    discovery.FindZonvelModulesPressed();  // the abort waits for the request to 5 to end
    EXPECT_FALSE(discovery.Running());
    EXPECT_TRUE(discovery.AbortRequested());
    EXPECT_FALSE(pollTimer.Enabled());
    for (std::size_t i = before; i < link.written.size(); ++i) EXPECT_EQ(link.written[i], "40 05 F0");
    RunLine();
    EXPECT_EQ(Requests().back().first, 5);
    // Module 200 was never asked: it stays registered.
    EXPECT_EQ(Keys(), KeysOf({1, 3, 200}));

    link.written.clear();
    discovery.FindZonvelModulesPressed();
    EXPECT_TRUE(discovery.Running());
    EXPECT_FALSE(discovery.AbortRequested());
    EXPECT_EQ(discovery.CurrentAddress(), 0);
    EXPECT_EQ(link.written.front(), "40 00 F0");
}

TEST_F(Discovery, AbortEndsWhenTheFiveSecondsAreUpEvenIfTheLineIsStuck) {
    discovery.FindZonvelModulesPressed();
    duringWait = [this] { pollTimer.Fire(); };  // no reply and no time-out: only the abort limit
    discovery.AbortZonvelDiscovery();
    EXPECT_EQ(pollTimer.Interval(), kPollAbortMs);
    EXPECT_FALSE(discovery.Running());
    EXPECT_FALSE(pollTimer.Enabled());
    // The request still in flight ends as any command does, without moving a scan on.
    RunLine();
    EXPECT_EQ(Requests(), (std::vector<std::pair<int, int>>{{0, 3}}));
}

TEST_F(Discovery, ClosedLineEndsTheScanAtOnceAndKeepsTheModules) {
    reg.AddZonvelNetUnit(2);
    link.open = false;
    discovery.FindZonvelModulesPressed();
    EXPECT_FALSE(discovery.Running());
    EXPECT_EQ(LogCount("Module discovery stopped at address 0: the ZonvelNet port is not open"), 1);
    EXPECT_EQ(Keys(), KeysOf({2}));
}

TEST_F(Discovery, ValveCommandsDuringAScanNeitherSkipNorStallIt) {
    reg.AddZonvelNetUnit(1);
    modules = {{1, 0}};
    discovery.FindZonvelModulesPressed();
    RunUntilAsking(10);
    proto.ZonvelSend(OnCommand(1, 2));  // answered, with a status reply of module 1
    proto.ZonvelSend(StatusCommand(1));
    proto.ZonvelSend(OffCommand(9, 1));  // to a silent module: dropped after three writes
    RunUntilAsking(20);
    proto.ZonvelSend(OnCommand(1, 3));  // answered after the scan's request is dropped, without a status
    RunLine();
    EXPECT_FALSE(discovery.Running());
    EXPECT_EQ(reg.ByKey("NET:1:2")->DeviceStatus(), kStatusOn);
    EXPECT_EQ(modules[1], 0x06);
    std::map<int, int> asked;
    for (const auto& [address, n] : Requests()) asked[address] += n;
    ASSERT_EQ(asked.size(), 256u);
    for (const auto& [address, n] : asked) {
        // Module 1 is asked by the scan and once more by the command's status request.
        EXPECT_EQ(n, address == 1 ? 2 : 3) << address;
    }
}

}  // namespace zn::test
