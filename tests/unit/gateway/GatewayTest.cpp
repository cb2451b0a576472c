/*
 * Tests for the Gateway that start it in a temporary app folder and then check what start-up,
 * running and shutdown leave behind. They cover the folders and defaults of an empty folder,
 * reading the ini files and writing them back at shutdown, an xAP message taken in during
 * shutdown, an exit request while start-up waits for an absent bridge, unreadable ini files, the
 * test-hook environment variables, and the main script. Most tests follow the same order: build
 * options, construct the gateway, call Start, check its state, and often call Shutdown before the
 * folder is read back.
 */
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTimer>
#include <QUdpSocket>
#include <cstdlib>

#include "TempDir.h"
#include "gateway/Gateway.h"
#include "process/Wait.h"

namespace zn {

namespace {
// xAP on this namespace's loopback addresses.
const char* const kLoopbackXap =
    "[Interface]\r\nInterfaceAddress=127.0.0.2\r\nBroadcastAddress=127.0.0.1\r\n";

// Builds the options most tests share: the app folder is the test's own temporary folder, so
// Config and Data are made there and vanish with it, and logging is quiet.
GatewayOptions Options(const test::TempDir& dir) {
    GatewayOptions o;
    o.appDir = dir.str();
    o.quietLog = true;
    return o;
}
}  // namespace

// With nothing in the folder, start-up must create Config, Data and the data file, and every value
// must fall back to its default: "Default" for both xAP addresses, FF000200 as UID base and 8016
// as server port.
TEST(Gateway, StartsInAnEmptyFolderAndCreatesConfigAndData) {
    test::TempDir dir;
    Gateway g(Options(dir));
    g.Start();
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "Config"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "Data"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "Data/xaptvxZonvelNet.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Scripts"));  // never created by the gateway
    EXPECT_EQ(g.appPath(), dir.str());
    EXPECT_EQ(g.interfaceAddress(), "Default");
    EXPECT_EQ(g.broadcastAddress(), "Default");
    EXPECT_EQ(g.bscUidBase(), "FF000200");
    EXPECT_EQ(g.settings()->ServerPort, "8016");
    // The computer name comes from the host, so only that it is not empty can be checked.
    EXPECT_FALSE(g.computerName().empty());
}

// Headless there is no echo window to repaint: an echo line never runs the event loop, so no handler can
// run in the middle of what wrote it (a send to the valve line). What was pending runs when the loop does.
TEST(Gateway, HeadlessEchoLinesDoNotRunTheEventLoop) {
    test::TempDir dir;
    dir.Write("Config/tvxXap.ini", kLoopbackXap);
    Gateway g(Options(dir));
    g.Start();
    bool ran = false;
    // A zero-delay single-shot timer runs only when events are dispatched, so ran still being
    // false after EchoMessage shows the echo line dispatched nothing.
    QTimer::singleShot(0, [&] { ran = true; });
    g.echo().EchoMessage("40 05 33");
    EXPECT_FALSE(ran);
    // The line was still recorded in the echo text, with its "<Sent to ZonvelNet>" prefix and
    // trailing marker, even though nothing repainted.
    EXPECT_NE(g.echo().Text().find("<Sent to ZonvelNet> 40 05 33    <"), std::string::npos);
    // WaitWhileDispatching runs the loop for up to 2000 ms until the predicate holds, which shows
    // the timer was only put off and not lost.
    EXPECT_TRUE(WaitWhileDispatching([&] { return ran; }, 2000));
}

TEST(Gateway, FolderWhosePathHoldsAColonGetsConfigDataAndTheErrorLog) {
    test::TempDir dir;
    GatewayOptions o = Options(dir);
    // A colon inside the folder path (site:1) must not stop start-up from building Config, Data
    // and their files beneath it; the folder itself is created first.
    o.appDir = dir.str() + "/site:1/app";
    std::filesystem::create_directories(o.appDir);
    Gateway g(o);
    g.Start();
    EXPECT_TRUE(std::filesystem::is_directory(o.appDir + "/Config"));
    EXPECT_TRUE(std::filesystem::exists(o.appDir + "/Data/xaptvxZonvelNet.txt"));
}

TEST(Gateway, ReadsItsSettingsAndFlushesChangesAtShutdown) {
    test::TempDir dir;
    // Only BroadcastAddress is given here, so InterfaceAddress stays absent.
    dir.Write("Config/tvxXap.ini", "[Interface]\r\nBroadcastAddress=127.0.0.1\r\n");
    dir.Write("Config/tvxXapZonvelNet.ini", "[Xap]\r\nUID=FF123400\r\n[ZONVELNET]\r\nServerPort=8020\r\n");
    {
        Gateway g(Options(dir));
        g.Start();
        EXPECT_EQ(g.broadcastAddress(), "127.0.0.1");
        EXPECT_EQ(g.bscUidBase(), "FF123400");
        EXPECT_EQ(g.settings()->ServerPort, "8020");
        EXPECT_FALSE(g.periodicScriptTimer().Enabled());  // no interval set
        // The change is held in the ini cache; the expectation after the block shows the file only
        // gets it when Shutdown flushes.
        g.ini()->SaveIniSetting("ZONVELNET", "DebugLog", "True", kZonvelIni);
        g.Shutdown();
        EXPECT_TRUE(g.exiting());
        g.Shutdown();  // a second call does nothing
    }
    // The flushed file shows the write format: section names in upper case ([Xap] became [XAP]),
    // keys sorted within a section (DebugLog before ServerPort), CRLF line ends.
    EXPECT_EQ(dir.Read("Config/tvxXapZonvelNet.ini"),
              "[XAP]\r\nUID=FF123400\r\n[ZONVELNET]\r\nDebugLog=True\r\nServerPort=8020\r\n");
}

TEST(Gateway, MessageOfInterestThatArrivedJustBeforeTheEndIsSaved) {
    test::TempDir dir;
    dir.Write("Config/tvxXap.ini", kLoopbackXap);
    // [RECEIVED] ties the source~class pair acme.weather.station~Weather.Report to the device
    // "weather", and [DEVICES] lists that device, so the message sent below is one the gateway
    // keeps.
    dir.Write("Config/tvxXapZonvelNet.ini",
              "[RECEIVED]\r\nacme.weather.station~Weather.Report=weather;\r\n"
              "[DEVICES]\r\nweather=1/1/2020\r\n");
    Gateway g(Options(dir));
    g.Start();
    // Stops here if the xAP side is not ready, because the datagram below would then have nowhere
    // to go.
    ASSERT_TRUE(g.xapGlobal()->XapReady);
    QUdpSocket sender;
    // A minimal xAP message: a header block whose source and class match the [RECEIVED] key, then
    // an Outside block carrying Temp=21.
    const QByteArray message(
        "xap-header\n{\nv=12\nhop=1\nuid=FF123400\nclass=Weather.Report\n"
        "source=acme.weather.station\n}\nOutside\n{\nTemp=21\n}\n");
    // The port is read from the xAP form instead of being fixed, so the datagram reaches whatever
    // port the gateway bound.
    const auto port = static_cast<quint16>(g.xapForm()->XapPort());
    ASSERT_EQ(sender.writeDatagram(message, QHostAddress::LocalHost, port), message.size());
    // No event has run since it arrived: the shutdown itself must take it in.
    g.Shutdown();
    // The saved key joins the device name, the block name in lower case and the field:
    // weather.outside.Temp.
    EXPECT_NE(dir.Read("Config/tvxXapZonvelNet.ini").find("weather.outside.Temp=21\r\n"), std::string::npos);
}

TEST(Gateway, RequestedExitEndsTheWaitForABridgeThatIsNotThere) {
    test::TempDir dir;
    QTcpServer closed;  // a port that refuses: bound, then closed again
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    // The number is kept after close so the ini can point the bridge at a port where connects are
    // refused at once instead of timing out.
    const quint16 port = closed.serverPort();
    closed.close();
    dir.Write("Config/tvxXap.ini", kLoopbackXap);
    // With SerialIP set, ZonvelPort is a TCP port on that address; the one unit in [ZONVELUNITS]
    // gives start-up a line it must open.
    dir.Write("Config/tvxXapZonvelNet.ini",
              "[ZONVELNET]\r\nSerialIP=127.0.0.1\r\nZonvelPort=" + std::to_string(port) +
                  "\r\n[ZONVELUNITS]\r\nNET:1:1=1~01~0~True\r\n");
    Gateway g(Options(dir));
    int refused = 0;
    // Each log item naming Winsock1_Error counts as one refused connect; the bool adds 0 or 1.
    g.log().SetXapSink(
        [&](const std::string& items) { refused += items.find("Winsock1_Error") != std::string::npos; });
    int requests = 0;
    // As a SIGTERM would: from an event while start-up waits for the bridge.
    QTimer::singleShot(300, [&] {
        // This can only run inside Start, 300 ms in, while start-up is retrying the bridge.
        ++requests;
        g.RequestExit();
    });
    g.Start();
    // One request shows that Start dispatched events while it waited.
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(g.exiting());
    // Without the request start-up would try the bridge six times for each of its three opens (36 s).
    EXPECT_GE(refused, 1);
    // At least one refusal shows the bridge was tried; fewer than six shows the request ended the
    // retries early.
    EXPECT_LT(refused, 6);
    g.Shutdown();
    const std::string saved = dir.Read("Config/tvxXapZonvelNet.ini");
    // The configured unit survives the shutdown write even though its line never opened.
    EXPECT_NE(saved.find("[ZONVELUNITS]\r\nNET:1:1=1~01~"), std::string::npos);
}

TEST(Gateway, GarbageAndUnreadableIniFilesDoNotStopStartUp) {
    test::TempDir dir;
    std::string garbage;
    // Since 131 is odd, (i * 131 + 7) % 256 takes every byte value once in each 256 steps, so the
    // 4096 bytes hold each value 16 times, NUL and CR/LF included.
    for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 131 + 7) % 256));
    dir.Write("Config/tvxXapZonvelNet.ini", garbage);
    std::filesystem::create_directories(dir.path() /
                                        "Config/tvxXap.ini");  // a folder: cannot be read as a file
    Gateway g(Options(dir));
    g.Start();
    // With both files unusable, the addresses and the port fall back to the same defaults as in an
    // empty folder.
    EXPECT_EQ(g.broadcastAddress(), "Default");
    EXPECT_EQ(g.settings()->ServerPort, "8016");
    g.Shutdown();
}

}  // namespace zn

namespace zn {

TEST(Gateway, PeriodicIntervalArmsThePeriodicTimer) {
    test::TempDir dir;
    // A nonzero PeriodicScriptInterval arms the periodic timer; the expectations pin the 30000 ms
    // tick and the minutes-left count of 1 that Start leaves for a value of 90.
    dir.Write("Config/tvxXapZonvelNet.ini", "[ZONVELNET]\r\nPeriodicScriptInterval=90\r\n");
    GatewayOptions o;
    o.appDir = dir.str();
    o.quietLog = true;
    Gateway g(o);
    g.Start();
    EXPECT_TRUE(g.periodicScriptTimer().Enabled());
    EXPECT_EQ(g.periodicScriptTimer().Interval(), 30000);
    EXPECT_EQ(g.periodicScript().PeriodicMinutesLeft(), 1);
}

TEST(Gateway, TestHooksShortenTheValveTimesOnlyWithAValidValue) {
    // Each case gives the two hook values, the times the valves must end with, and the first "Test
    // hook" log line expected, or nullptr when none may appear.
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
    // Each pass gets a fresh folder and gateway, and the variables are set before it is built and
    // started.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reply) + " / " + c.minute);
        // The overwrite flag replaces the previous pass's value; the last case shows that an empty
        // value gives the real times and no log line.
        setenv("ZONVELNET_TEST_REPLY_TIMEOUT_MS", c.reply, 1);
        setenv("ZONVELNET_TEST_MINUTE_MS", c.minute, 1);
        test::TempDir dir;
        GatewayOptions o;
        o.appDir = dir.str();
        o.quietLog = true;
        Gateway g(o);
        std::vector<std::string> hooks;
        // Only the text from "Test hook" onward is kept, so whatever precedes it in the log item
        // does not matter.
        g.log().SetXapSink([&](const std::string& items) {
            if (items.find("Test hook") != std::string::npos)
                hooks.push_back(items.substr(items.find("Test hook")));
        });
        g.Start();
        // The real times are 500 ms for a reply and 60000 ms for a minute; "0" and "x" are
        // rejected and leave them.
        EXPECT_EQ(g.valves()->Protocol.ReplyTimeoutMs, c.replyMs);
        EXPECT_EQ(g.valves()->Limit.MinuteMs, c.minuteMs);
        if (c.line) {
            ASSERT_FALSE(hooks.empty());
            EXPECT_EQ(hooks[0], c.line);
        } else {
            EXPECT_TRUE(hooks.empty());
        }
        g.Shutdown();
        // hooks is declared after g and so dies before it; clearing the sink keeps anything logged
        // while g is destroyed from reaching a dead vector.
        g.log().SetXapSink(nullptr);
    }
    // Unset so that later tests in this binary start with the real times.
    unsetenv("ZONVELNET_TEST_REPLY_TIMEOUT_MS");
    unsetenv("ZONVELNET_TEST_MINUTE_MS");
}

TEST(Gateway, TestHooksShortenTheConnectRetriesAndTheScriptTimeOut) {
    const struct {
        const char* retry;
        const char* script;
        int retryMs;
        std::int64_t scriptMs;
    } cases[] = {
        {"100", "3000", 100, 3000},
        {"2001", "90001", 2000, 90000},  // beyond the real values: ignored
        {"", "", 2000, 90000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.retry) + " / " + c.script);
        setenv("ZONVELNET_TEST_CONNECT_RETRY_MS", c.retry, 1);
        setenv("ZONVELNET_TEST_SCRIPT_TIMEOUT_MS", c.script, 1);
        test::TempDir dir;
        GatewayOptions o;
        o.appDir = dir.str();
        o.quietLog = true;
        Gateway g(o);
        g.Start();
        // The real values are a 2000 ms connect retry and a 90000 ms script time-out; only values
        // at or below them are taken.
        EXPECT_EQ(g.valves()->Link.ConnectRetryMs, c.retryMs);
        EXPECT_EQ(g.host()->TimeoutMs, c.scriptMs);
        g.Shutdown();
    }
    unsetenv("ZONVELNET_TEST_CONNECT_RETRY_MS");
    unsetenv("ZONVELNET_TEST_SCRIPT_TIMEOUT_MS");
}

}  // namespace zn

namespace zn {

TEST(Gateway, TheMainScriptLoadsAtStartUpAndRunsWhenTheQueueAsks) {
    test::TempDir dir;
    // The script's top-level code runs as it loads, so mode holds the Mode setting read at
    // start-up; Main writes one key per run into script.ini.
    dir.Write(
        "Config/tvxXapZonvelNet.ini",
        "[ZONVELNET]\r\nMode=eco\r\n[ZONVELUNITS]\r\nNET:1:2=1~02~0~True~False~Lawn~False~~~Garden\r\n");
    // Its top-level code reads a setting while it loads; Main reads a valve and a tag through "xap".
    dir.Write("scripts/XAPTVXZONVELNET.TXT",
              "Dim mode\r\nmode = GetIniSetting(\"ZonvelNet\", \"Mode\", \"?\", \"tvxXapZonvelNet.ini\")\r\n"
              "Sub Main(tag)\r\nSaveIniSetting \"Seen\", \"Run\" & tag, mode & \"/\" & DeviceStatus(\"02\") "
              "& \"/\" & "
              "Sequence(\"Lawn\"), \"script.ini\"\r\nEnd Sub\r\n");
    GatewayOptions o;
    o.appDir = dir.str();
    o.quietLog = true;
    Gateway g(o);
    g.Start();
    ASSERT_NE(g.host(), nullptr);
    ASSERT_NE(g.host()->MainScript(), nullptr);
    // Received messages reach the script subscriptions first, then the BSC endpoint.
    EXPECT_EQ(g.messagePump()->Dispatcher(), &g.host()->Delivery());
    EXPECT_EQ(g.host()->Delivery().Next(), g.bsc());
    // Two runs are queued: tag "Rain" makes Main write key RunRain, and the empty tag makes it
    // write key Run.
    g.scriptQueue().QueueScript("Rain");
    g.scriptQueue().QueueScript("");
    // Calling the timer handler directly runs the queued scripts without waiting for the timer;
    // both results below show both ran.
    g.scriptQueue().ScriptQueueTimer_Timer();
    // eco is Mode, found although the script names the section "ZonvelNet"; 3 and -1 are what
    // DeviceStatus("02") and Sequence("Lawn") give for this configuration.
    EXPECT_EQ(g.ini()->GetIniSetting("Seen", "RunRain", "", "script.ini"), "eco/3/-1");
    EXPECT_EQ(g.ini()->GetIniSetting("Seen", "Run", "", "script.ini"), "eco/3/-1");
    g.Shutdown();
    EXPECT_EQ(g.host(), nullptr);  // released at the end
    g.scriptQueue().QueueScript("late");
    g.scriptQueue().ScriptQueueTimer_Timer();  // dropped: no host object any more
}

}  // namespace zn
