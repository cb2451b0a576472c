// The valve network with its real timers, serial port and socket against zonvel-sim, over a
// pseudo-terminal and over TCP.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpServer>

#include "SimProcess.h"
#include "TempDir.h"
#include "app/Echo.h"
#include "app/Log.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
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
    void OverPty(SimProcess& sim) {
        ASSERT_TRUE(sim.ready);
        ini.SaveIniSetting("COMPORTS", "1", sim.device, kZonvelIni);
        settings.ZonvelPort = "1";
        Build();
    }
    void OverTcp(int port) {
        settings.SerialIP = "127.0.0.1";
        settings.ZonvelPort = std::to_string(port);
        Build();
    }
    void Build() {
        net = std::make_unique<ValveNetwork>(settings, ini, log, echo, exiting);
        net->Link.OnStatusLabel = [this](const std::string& t) { labels.push_back(t); };
        for (int unit : {1, 2}) net->Registry.AddZonvelNetUnit(unit);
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
    EXPECT_EQ(sim.Count("cmd 40 01 33 module 1 valve 3 on -> reply 40 01 33"), 1);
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
    EXPECT_EQ(sim.Count("cmd 40 02 F0"), 3);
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
    EXPECT_EQ(sim.Count("connected"), 1);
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
    EXPECT_EQ(sim.Count("connection dropped"), 1);
    EXPECT_EQ(sim.Count("disconnected"), 1);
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
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(net->Link.OpenCommPort(settings.ZonvelPort));
    EXPECT_GT(t.elapsed(), 9000);
    EXPECT_LT(t.elapsed(), 20000);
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
    EXPECT_GT(sim.Count("(stray byte)"), 0);
    EXPECT_GT(sim.Count("(wrong reply)"), 0);
    // The valves show the last status byte the module sent, whatever happened on the way.
    std::string last;
    for (const auto& l : sim.lines)
        if (l.find("cmd 40 01 F0") != std::string::npos) last = l;
    ASSERT_FALSE(last.empty());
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

}  // namespace zn::test
