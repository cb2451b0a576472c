#include <gtest/gtest.h>

#include <cstdlib>

#include "TempDir.h"
#include "gateway/Gateway.h"

namespace zn {

namespace {
GatewayOptions Options(const test::TempDir& dir) {
    GatewayOptions o;
    o.appDir = dir.str();
    o.quietLog = true;
    return o;
}
}  // namespace

TEST(Gateway, StartsInAnEmptyFolderAndCreatesConfigAndData) {
    test::TempDir dir;
    Gateway g(Options(dir));
    g.Start();
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "Config"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "Data"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "Data/xaptvxZonvelNet.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Scripts"));  // never created by the gateway
    EXPECT_EQ(g.appPath, dir.str());
    EXPECT_EQ(g.interfaceAddress, "Default");
    EXPECT_EQ(g.broadcastAddress, "Default");
    EXPECT_EQ(g.bscUidBase, "FF000200");
    EXPECT_EQ(g.settings->ServerPort, "8016");
    EXPECT_FALSE(g.computerName.empty());
}

TEST(Gateway, ReadsItsSettingsAndFlushesChangesAtShutdown) {
    test::TempDir dir;
    dir.Write("Config/tvxXap.ini", "[Interface]\r\nBroadcastAddress=127.0.0.1\r\n");
    dir.Write("Config/tvxXapZonvelNet.ini", "[Xap]\r\nUID=FF123400\r\n[ZONVELNET]\r\nServerPort=8020\r\n");
    {
        Gateway g(Options(dir));
        g.Start();
        EXPECT_EQ(g.broadcastAddress, "127.0.0.1");
        EXPECT_EQ(g.bscUidBase, "FF123400");
        EXPECT_EQ(g.settings->ServerPort, "8020");
        EXPECT_FALSE(g.periodicScriptTimer.Enabled());  // no interval set
        g.ini->SaveIniSetting("ZONVELNET", "DebugLog", "True", kZonvelIni);
        g.Shutdown();
        EXPECT_TRUE(g.exiting);
        g.Shutdown();  // a second call does nothing
    }
    EXPECT_EQ(dir.Read("Config/tvxXapZonvelNet.ini"),
              "[XAP]\r\nUID=FF123400\r\n[ZONVELNET]\r\nDebugLog=True\r\nServerPort=8020\r\n");
}

TEST(Gateway, GarbageAndUnreadableIniFilesDoNotStopStartUp) {
    test::TempDir dir;
    std::string garbage;
    for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 131 + 7) % 256));
    dir.Write("Config/tvxXapZonvelNet.ini", garbage);
    std::filesystem::create_directories(dir.path() /
                                        "Config/tvxXap.ini");  // a folder: cannot be read as a file
    Gateway g(Options(dir));
    g.Start();
    EXPECT_EQ(g.broadcastAddress, "Default");
    EXPECT_EQ(g.settings->ServerPort, "8016");
    g.Shutdown();
}

}  // namespace zn

namespace zn {

TEST(Gateway, PeriodicIntervalArmsThePeriodicTimer) {
    test::TempDir dir;
    dir.Write("Config/tvxXapZonvelNet.ini", "[ZONVELNET]\r\nPeriodicScriptInterval=90\r\n");
    GatewayOptions o;
    o.appDir = dir.str();
    o.quietLog = true;
    Gateway g(o);
    g.Start();
    EXPECT_TRUE(g.periodicScriptTimer.Enabled());
    EXPECT_EQ(g.periodicScriptTimer.Interval(), 30000);
    EXPECT_EQ(g.periodicScript.PeriodicMinutesLeft(), 1);
}

TEST(Gateway, TestHooksShortenTheValveTimesOnlyWithAValidValue) {
    const struct {
        const char* reply;
        const char* minute;
        int replyMs;
        long long minuteMs;
        const char* line;
    } cases[] = {
        {"40", "1000", 40, 1000, "Test hook ZONVELNET_TEST_REPLY_TIMEOUT_MS=40 in effect"},
        {"0", "", 500, 60000, "Test hook ZONVELNET_TEST_REPLY_TIMEOUT_MS ignored: 0"},
        {"", "x", 500, 60000, "Test hook ZONVELNET_TEST_MINUTE_MS ignored: x"},
        {"", "", 500, 60000, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reply) + " / " + c.minute);
        setenv("ZONVELNET_TEST_REPLY_TIMEOUT_MS", c.reply, 1);
        setenv("ZONVELNET_TEST_MINUTE_MS", c.minute, 1);
        test::TempDir dir;
        GatewayOptions o;
        o.appDir = dir.str();
        o.quietLog = true;
        Gateway g(o);
        std::vector<std::string> hooks;
        g.log.SetXapSink([&](const std::string& items) {
            if (items.find("Test hook") != std::string::npos)
                hooks.push_back(items.substr(items.find("Test hook")));
        });
        g.Start();
        EXPECT_EQ(g.valves->Protocol.ReplyTimeoutMs, c.replyMs);
        EXPECT_EQ(g.valves->Limit.MinuteMs, c.minuteMs);
        if (c.line) {
            ASSERT_FALSE(hooks.empty());
            EXPECT_EQ(hooks[0], c.line);
        } else {
            EXPECT_TRUE(hooks.empty());
        }
        g.Shutdown();
        g.log.SetXapSink(nullptr);
    }
    unsetenv("ZONVELNET_TEST_REPLY_TIMEOUT_MS");
    unsetenv("ZONVELNET_TEST_MINUTE_MS");
}

}  // namespace zn

namespace zn {

TEST(Gateway, TheMainScriptLoadsAtStartUpAndRunsWhenTheQueueAsks) {
    test::TempDir dir;
    dir.Write("Config/tvxXapZonvelNet.ini",
              "[ZONVELNET]\r\nMode=eco\r\n[ZONVELUNITS]\r\nNET:1:2=1~02~0~True~False~Lawn~False~~~Garden\r\n");
    // Its top-level code reads a setting while it loads; Main reads a valve and a tag through "xap".
    dir.Write("scripts/XAPTVXZONVELNET.TXT",
              "Dim mode\r\nmode = GetIniSetting(\"ZonvelNet\", \"Mode\", \"?\", \"tvxXapZonvelNet.ini\")\r\n"
              "Sub Main(tag)\r\nSaveIniSetting \"Seen\", \"Run\" & tag, mode & \"/\" & DeviceStatus(\"02\") & \"/\" & "
              "Sequence(\"Lawn\"), \"script.ini\"\r\nEnd Sub\r\n");
    GatewayOptions o;
    o.appDir = dir.str();
    o.quietLog = true;
    Gateway g(o);
    g.Start();
    ASSERT_NE(g.host, nullptr);
    ASSERT_NE(g.host->MainScript(), nullptr);
    // Received messages reach the script subscriptions first, then the BSC endpoint.
    EXPECT_EQ(g.messagePump->Dispatcher(), &g.host->Delivery());
    EXPECT_EQ(g.host->Delivery().Next(), g.bsc.get());
    g.scriptQueue.QueueScript("Rain");
    g.scriptQueue.QueueScript("");
    g.scriptQueue.ScriptQueueTimer_Timer();
    EXPECT_EQ(g.ini->GetIniSetting("Seen", "RunRain", "", "script.ini"), "eco/3/-1");
    EXPECT_EQ(g.ini->GetIniSetting("Seen", "Run", "", "script.ini"), "eco/3/-1");
    g.Shutdown();
    EXPECT_EQ(g.host, nullptr);  // released at the end
    g.scriptQueue.QueueScript("late");
    g.scriptQueue.ScriptQueueTimer_Timer();  // dropped: no host object any more
}

}  // namespace zn
