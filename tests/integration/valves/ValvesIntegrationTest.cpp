// The valve network with its real timers, serial port and socket against zonvel-sim, over a
// pseudo-terminal and over TCP.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "SimProcess.h"
#include "TempDir.h"
#include "base/Text.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "process/Echo.h"
#include "process/Log.h"
#include "valves/Hex.h"
#include "valves/ValveNetwork.h"

namespace zn::test {

class Valves : public ::testing::Test {
  protected:
    Valves() : ini(dir.path() / "Config", log), settings(ini, log) {
        std::filesystem::create_directories(dir.path() / "Config");
        log.SetStderrCopy(false);
        log.SetXapSink([this](const std::string& items) {
            const std::size_t p = items.find("Data\x01");
            logLines.push_back(p == std::string::npos ? items : items.substr(p + 5));
        });
    }

    // A network on the pseudo-terminal of sim, mapped as port 1.
    void OverPty(SimProcess& sim, std::initializer_list<int> units = {1, 2}) {
        ASSERT_TRUE(sim.ready);
        ini.SaveIniSetting("COMPORTS", "1", sim.device, kZonvelIni);
        settings.ZonvelPort = "1";
        Build(units);
    }
    void OverTcp(int port) {
        settings.SerialIP = "127.0.0.1";
        settings.ZonvelPort = std::to_string(port);
        Build();
    }
    void Build(std::initializer_list<int> units = {1, 2}) {
        net = std::make_unique<ValveNetwork>(settings, ini, log, echo, exiting);
        labelWatch =
            net->Link.StatusLabelChanged.Connect([this](const std::string& t) { labels.push_back(t); });
        for (int unit : units) net->Registry.AddZonvelNetUnit(unit);
    }
    int LogCount(const std::string& text) const {
        int n = 0;
        for (const auto& l : logLines)
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }
    int StatusOf(const char* key) const { return net->Registry.ByKey(key)->DeviceStatus(); }
    bool Idle() const { return net->Protocol.SendQueue.empty() && !net->Form.ZonvelSendTimer.Running(); }

    TempDir dir;
    Log log;
    Echo echo;
    IniCache ini;
    Settings settings;
    bool exiting = false;
    std::unique_ptr<ValveNetwork> net;
    std::vector<std::string> logLines;
    std::vector<std::string> labels;
    Signal<const std::string&>::Connection labelWatch;
};

TEST_F(Valves, SwitchingOverAPseudoTerminal) {
    SimProcess sim({"--modules", "1,2", "--status", "2=80"});
    OverPty(sim);
    ASSERT_TRUE(net->Link.InitCommPort("1"));
    net->InitZonvelNet();
    net->Protocol.RequestZonvelStatus(0);
    ASSERT_TRUE(WaitWhileDispatching([&] { return Idle(); }, 5000));
    EXPECT_EQ(StatusOf("NET:2:8"), kStatusOn);

    net->Control.SetZonvelZone(3, true);
    EXPECT_EQ(StatusOf("NET:1:3"), kStatusOn);
    EXPECT_EQ(sim.CountSettled("cmd 40 01 33 module 1 valve 3 on -> reply 40 01 33", 1), 1);
    ASSERT_TRUE(sim.WaitFor("cmd 40 01 F0 module 1 status -> reply 40 01 04", 2000));
    net->Control.SetZonvelZone(3, false);
    EXPECT_EQ(StatusOf("NET:1:3"), kStatusOff);
    net->Control.ZonvelAllOff();
    ASSERT_TRUE(WaitWhileDispatching([&] { return Idle(); }, 5000));
    EXPECT_EQ(StatusOf("NET:2:8"), kStatusOff);
    EXPECT_TRUE(logLines.size() == 2u) << logLines.size();  // the two "Opened" lines only
}

TEST_F(Valves, UnansweredModuleGetsThreeWritesHalfASecondApart) {
    SimProcess sim({"--modules", "1,2", "--no-reply", "2"});
    OverPty(sim);
    ASSERT_TRUE(net->Link.InitCommPort("1"));
    QElapsedTimer t;
    t.start();
    net->Control.SetZonvelZone(9, true);
    const qint64 waited = t.elapsed();
    EXPECT_EQ(StatusOf("NET:2:1"), kStatusUnknown);
    EXPECT_GT(waited, 900);  // the 1 s status wait ran out
    EXPECT_LT(waited, 5000);
    ASSERT_TRUE(WaitWhileDispatching([&] { return Idle(); }, 10000));
    const auto writes = sim.TimesOf("cmd 40 02 31");
    ASSERT_EQ(writes.size(), 3u);
    for (std::size_t i = 1; i < writes.size(); ++i) {
        EXPECT_GT(writes[i] - writes[i - 1], 350) << i;
        EXPECT_LT(writes[i] - writes[i - 1], 1500) << i;
    }
    EXPECT_EQ(sim.CountSettled("cmd 40 02 F0", 3), 3);
    // The line is free again for the module that answers.
    net->Control.SetZonvelZone(1, true);
    EXPECT_EQ(StatusOf("NET:1:1"), kStatusOn);
}

TEST_F(Valves, SwitchingThroughATcpBridge) {
    SimProcess sim({"--modules", "1,2", "--tcp", "0"});
    ASSERT_TRUE(sim.ready);
    OverTcp(sim.port);
    ASSERT_TRUE(net->Link.InitCommPort(settings.ZonvelPort));
    EXPECT_EQ(labels.back(), "Port Open / 0 tries");
    net->Control.SetZonvelZone(10, true);
    EXPECT_EQ(StatusOf("NET:2:2"), kStatusOn);
    net->Control.SetZonvelZone(10, false);
    EXPECT_EQ(StatusOf("NET:2:2"), kStatusOff);
    EXPECT_EQ(sim.CountSettled("connected", 1), 1);
}

TEST_F(Valves, BridgeThatDropsTheConnectionIsReconnectedAndTheCommandRepeated) {
    SimProcess sim({"--modules", "1,2", "--tcp", "0", "--drop-after", "2"});
    ASSERT_TRUE(sim.ready);
    OverTcp(sim.port);
    ASSERT_TRUE(net->Link.InitCommPort(settings.ZonvelPort));
    net->Control.SetZonvelZone(4, true);  // the status request is the dropped command
    ASSERT_TRUE(WaitWhileDispatching([&] { return Idle(); }, 8000));
    EXPECT_EQ(StatusOf("NET:1:4"), kStatusOn);
    EXPECT_EQ(LogCount("UPB PIM IP Connection Closed"), 1);
    EXPECT_EQ(labels.back(), "Port Open / 0 tries");
    EXPECT_EQ(sim.CountSettled("connection dropped", 1), 1);
    EXPECT_EQ(sim.CountSettled("disconnected", 1), 1);
    // Exiting: a drop is not answered with a reconnect.
    exiting = true;
    net->Control.SetZonvelZone(4, false);
    ASSERT_TRUE(sim.WaitFor("disconnected", 3000, 2));
    WaitWhileDispatching({}, 300);
    EXPECT_EQ(LogCount("UPB PIM IP Connection Closed"), 1);
}

TEST_F(Valves, BridgeThatNeverAnswersIsGivenSixAttempts) {
    int port = 0;
    {
        QTcpServer probe;  // a port with nobody listening
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    OverTcp(port);
    // The real 2 s between attempts when ZN_REAL_TIMES is set (./test --full), else 200 ms: the count of
    // attempts and what is logged are the same.
    const bool real = std::getenv("ZN_REAL_TIMES") != nullptr;
    if (!real) net->Link.ConnectRetryMs = 200;
    const int retryMs = net->Link.ConnectRetryMs;
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(net->Link.OpenCommPort(settings.ZonvelPort));
    EXPECT_GT(t.elapsed(), retryMs * 9 / 2);
    EXPECT_LT(t.elapsed(), retryMs * 10);
    EXPECT_EQ(LogCount("UPB PIM Winsock1_Error at State"), 6);
    EXPECT_EQ(LogCount("Unable to connect to ZonvelNet via TCP " + settings.ZonvelPort), 1);
    EXPECT_EQ(labels.back(), "Port Not Connected");
}

TEST_F(Valves, GarbageWrongRepliesAndStrayBytesLeaveTheQueueWorking) {
    SimProcess sim({"--modules", "1,2", "--wrong-reply-rate", "0.2", "--stray-bytes", "0.3", "--seed", "7"});
    OverPty(sim);
    ASSERT_TRUE(net->Link.InitCommPort("1"));
    for (int i = 0; i < 12; ++i) net->Control.SetZonvelZone(1 + (i % 4), i % 8 < 4);
    ASSERT_TRUE(WaitWhileDispatching([&] { return Idle(); }, 30000));
    // The simulator writes its reply before its report line, so the line of the last status request may
    // still be on its way: wait until module 1's last report is a status request.
    std::string last;
    const auto lastOfModule1IsStatus = [&] {
        for (const auto& l : sim.lines)
            if (l.find("cmd 40 01 ") != std::string::npos) last = l;
        return last.find("cmd 40 01 F0") != std::string::npos;
    };
    ASSERT_TRUE(WaitWhileDispatching(lastOfModule1IsStatus, 5000)) << last;
    EXPECT_GT(sim.Count("(stray byte)"), 0);
    EXPECT_GT(sim.Count("(wrong reply)"), 0);
    // The valves show the last status byte the module sent, whatever happened on the way.
    // The byte the module sent last (a wrong reply shows here as it was sent).
    const int status = std::stoi(last.substr(last.rfind(" status ") - 2, 2), nullptr, 16);
    for (int v = 1; v <= 8; ++v) {
        const int expected = (status >> (v - 1)) & 1 ? kStatusOn : kStatusOff;
        EXPECT_EQ(StatusOf(("NET:1:" + std::to_string(v)).c_str()), expected) << v << " in " << last;
    }
}

TEST_F(Valves, SerialDeviceThatDisappearsIsReportedAndCommandsFailCleanly) {
    auto sim = std::make_unique<SimProcess>(QStringList{"--modules", "1"});
    OverPty(*sim);
    ASSERT_TRUE(net->Link.InitCommPort("1"));
    net->Control.SetZonvelZone(1, true);
    ASSERT_EQ(StatusOf("NET:1:1"), kStatusOn);
    sim.reset();  // the adapter is unplugged
    ASSERT_TRUE(WaitWhileDispatching([&] { return LogCount("was lost") > 0; }, 5000));
    EXPECT_EQ(labels.back(), "Port Not Connected");
    net->Control.SetZonvelZone(1, false);
    EXPECT_EQ(StatusOf("NET:1:1"), kStatusUnknown);  // nothing could be sent: shown FAIL
    EXPECT_GE(LogCount("OpenCommPort 1 Line 0"), 1);
    EXPECT_TRUE(net->Protocol.SendQueue.empty());
}

// A whole scan of 256 addresses with a shortened reply time-out (the line's own 500 ms would take 6.4
// minutes): the modules at 1 and 3 are found, the rest stay silent.
TEST_F(Valves, DiscoveryFindsTheModulesOnTheLineAndARescanKeepsTheirNames) {
    SimProcess sim({"--modules", "1,3", "--status", "1=05"});
    OverPty(sim, {});
    ASSERT_TRUE(net->Link.InitCommPort("1"));
    net->InitZonvelNet();
    net->Protocol.ReplyTimeoutMs = 20;
    ModuleDiscovery& discovery = net->Discovery;

    discovery.FindZonvelModulesPressed();
    ASSERT_TRUE(WaitWhileDispatching([&] { return !discovery.Running(); }, 60000));
    std::vector<std::string> expected;
    for (int unit : {1, 3})
        for (int v = 1; v <= 8; ++v) expected.push_back(ValveKey(unit, v));
    EXPECT_EQ(net->Registry.ValveIndex.Keys(), expected);
    EXPECT_EQ(Split(ini.GetINISection(kUnitsSection, kZonvelIni), std::string(1, '\0')).size(), 16u);
    EXPECT_EQ(StatusOf("NET:1:3"), kStatusOn);
    EXPECT_EQ(sim.CountSettled("cmd 40 FF F0 module 255 absent -> no reply", 3), 3);

    // The user names a valve; a second scan finds the module again and the name stays.
    net->Registry.ByKey("NET:3:2")->Tag = "Rose";
    net->Registry.ByKey("NET:3:2")->InUse = true;
    discovery.FindZonvelModulesPressed();
    ASSERT_TRUE(WaitWhileDispatching([&] { return discovery.CurrentAddress() > 3; }, 10000));
    EXPECT_EQ(net->Registry.ByKey("NET:3:2")->Tag, "Rose");
    EXPECT_TRUE(net->Registry.ByKey("NET:3:2")->InUse);

    // A second press aborts within 5 s; a new start begins at address 0.
    QElapsedTimer t;
    t.start();
    discovery.FindZonvelModulesPressed();
    EXPECT_LT(t.elapsed(), 5500);
    EXPECT_FALSE(discovery.Running());
    EXPECT_TRUE(discovery.AbortRequested());
    const int zeros = sim.Count("cmd 40 00 F0");
    discovery.FindZonvelModulesPressed();
    EXPECT_TRUE(discovery.Running());
    EXPECT_FALSE(discovery.AbortRequested());
    EXPECT_TRUE(sim.WaitFor("cmd 40 00 F0", 2000, zeros + 1));
    discovery.FindZonvelModulesPressed();
    EXPECT_FALSE(discovery.Running());
}

// EPROM programming on the line's own port: the simulator's module answers the exchange on the same
// pseudo-terminal, and the line works again afterwards.
TEST_F(Valves, EpromReadOnTheLinesOwnPort) {
    const std::string image =
        "05 00 00 00 00 00 03 55 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
        "0A 14 1E 28 32 3C 46 50";
    SimProcess sim({"--modules", "5", "--eprom", QString::fromStdString(image)});
    OverPty(sim, {5});
    ASSERT_TRUE(net->Link.InitCommPort("1"));
    net->Link.PortOpenFlag = true;
    settings.ZonvelProgrammingPort = "1";
    net->Programming.ReadTimersPressed();
    EXPECT_FALSE(net->Programming.Busy());
    auto setting = [&](const char* key) { return ini.GetIniSetting(kSettingsSection, key, "?", kZonvelIni); };
    EXPECT_EQ(setting("ZonvelEPROMHouseCode"), "5");
    EXPECT_EQ(setting("TimerEnable"), "1");
    EXPECT_EQ(setting("ZonvelTimeout0"), "10");
    EXPECT_EQ(setting("ZonvelTimeout7"), "80");
    EXPECT_EQ(sim.CountSettled("eprom read 23 23 23 -> image " + image, 1), 1);
    EXPECT_TRUE(net->Link.PortOpenFlag);
    EXPECT_FALSE(net->Form.ProgrammingComm.PortOpen());
    net->Control.SetZonvelZone(33, true);  // valve 1 of module 5
    EXPECT_EQ(StatusOf("NET:5:1"), kStatusOn);
    EXPECT_TRUE(logLines.size() == 1u) << logLines.size();  // "Opened" only
}

// A programming port of its own: the image written reaches the module's file byte for byte, the line
// stays open and so does the programming port.
TEST_F(Valves, EpromWriteOnAPortOfItsOwn) {
    const std::filesystem::path file = dir.path() / "eprom.bin";
    SimProcess sim({"--modules", "1"});
    SimProcess module({"--eprom-file", QString::fromStdString(file.string())});
    ASSERT_TRUE(module.ready);
    OverPty(sim, {1});
    ASSERT_TRUE(net->Link.InitCommPort("1"));
    ini.SaveIniSetting("COMPORTS", "4", module.device, kZonvelIni);
    settings.ZonvelProgrammingPort = "4";
    net->Programming.WriteTimersPressed("17", false, {"1", "2", "3", "100", "200", "255", "60", "30"});
    ASSERT_TRUE(WaitWhileDispatching([&] { return !net->Programming.Busy(); }, 10000));
    std::ifstream in(file, std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string expected(32, '\0');
    expected[0] = 17;
    expected[7] = 0x55;
    const int timers[] = {1, 2, 3, 100, 200, 255, 60, 30};
    for (int k = 0; k < 8; ++k) expected[24 + k] = static_cast<char>(timers[k]);
    EXPECT_EQ(HexBytes(stored, " "), HexBytes(expected, " "));
    EXPECT_EQ(module.CountSettled("eprom write 21 21 21 -> reply 22", 1), 1);
    EXPECT_TRUE(net->Form.MSComm1.PortOpen());
    EXPECT_TRUE(net->Form.ProgrammingComm.PortOpen());
    EXPECT_EQ(sim.Count("eprom"), 0);
    EXPECT_TRUE(logLines.size() == 1u) << logLines.size();
}

TEST_F(Valves, EpromReadWithoutAnAnswerIsLoggedAndTheLineComesBack) {
    SimProcess sim({"--modules", "1", "--eprom-no-reply"});
    OverPty(sim, {1});
    ASSERT_TRUE(net->Link.InitCommPort("1"));
    settings.ZonvelProgrammingPort = "1";
    QElapsedTimer t;
    t.start();
    net->Programming.ReadTimersPressed();
    EXPECT_LT(t.elapsed(), 5000);  // three writes 300 ms apart, not the 10 s read limit
    EXPECT_EQ(sim.CountSettled("eprom read 23 23 23 -> no reply", 3), 3);
    EXPECT_EQ(LogCount("ZonvelNet EPROM read failed on programming port 1: no answer"), 1);
    net->Control.SetZonvelZone(1, true);
    EXPECT_EQ(StatusOf("NET:1:1"), kStatusOn);
}

}  // namespace zn::test
