/*
 * Tests the serial link, which reaches the Zonvel modules either through a TCP bridge or through a
 * serial port. A SerialIP written as a dotted address selects the bridge, and any other value
 * selects the serial port. A fake socket, a fake serial control and a hand-fired connect timer
 * stand in for the real controls. The fixture's wait function runs one optional hook and then
 * fires the connect timer until the link reports it is done. The file ends with the parsing of the
 * serial control's "baud,parity,data,stop" settings text.
 */
#include <QSerialPort>
#include <utility>

#include "ManualTimer.h"
#include "ValveFixture.h"
#include "ini/Settings.h"
#include "valves/Controls.h"
#include "valves/QtControls.h"
#include "valves/SerialLink.h"

namespace zn::test {

class Link : public ValveFixture {
  protected:
    Link()
        : settings(ini, log),
          link(
              settings, socket, serial, connectTimer, exiting,
              [this](const std::function<bool()>& done, int) {
                  // Handlers that run during the wait (once per wait, when a test sets one).
                  if (auto during = std::exchange(duringWait, nullptr)) during();
                  // Time passes in 2 s steps: each step is one tick of the connect timer.
                  for (int i = 0; i < 20 && !done(); ++i) connectTimer.Fire();
                  // When 20 ticks pass without a connect, the wait returns false and the open
                  // counts as failed.
                  return done();
              },
              log) {
        // The timer starts disabled, so a running timer in a test always means the link armed it.
        connectTimer.SetEnabled(false);
        connectTimer.OnTimer = [this] { link.ConnectTimer_Timer(); };
        socket.OnConnect = [this] { link.Winsock1_Connect(); };
        link.OnReceive = [this](const std::string& d, int code) { received.emplace_back(d, code); };
    }
    Settings settings;
    FakeSocket socket;
    FakeSerial serial;
    ManualTimer connectTimer;
    bool exiting = false;
    std::function<void()> duringWait;
    SerialLink link;
    std::vector<std::pair<std::string, int>> received;
};

TEST_F(Link, DottedSerialIPSelectsTheBridgeOtherwiseTheSerialPort) {
    settings.SerialIP = "127.0.0.1";
    socket.connectOnAttempt = 1;
    // The port argument becomes the bridge's TCP port. A connect on the first attempt leaves the
    // status label at "0 tries".
    EXPECT_TRUE(link.OpenCommPort("4001"));
    EXPECT_TRUE(link.TcpMode);
    EXPECT_EQ(socket.host, "127.0.0.1");
    EXPECT_EQ(socket.port, 4001);
    EXPECT_EQ(link.StatusLabel, "Port Open / 0 tries");
    link.Write(
        "@\x05"
        "3");
    EXPECT_EQ(socket.sent,
              "@\x05"
              "3");

    settings.SerialIP = "bridgehost";
    EXPECT_TRUE(link.OpenCommPort("4001"));
    EXPECT_FALSE(link.TcpMode);
    EXPECT_EQ(serial.CommPort, 4001);
    // 4800,n,8,1 with no handshaking and a receive threshold of 1 are the serial settings the link
    // applies.
    EXPECT_EQ(serial.Settings, "4800,n,8,1");
    EXPECT_EQ(serial.Handshaking, 0);
    EXPECT_EQ(serial.RThreshold, 1);
    // Already open: not configured again.
    serial.CommPort = 9;
    EXPECT_TRUE(link.OpenCommPort("4001"));
    EXPECT_EQ(serial.CommPort, 9);
    EXPECT_EQ(serial.opens, 1);
}

TEST_F(Link, CloseLinkClosesWhatIsOpenWhateverThePortSays) {
    // CloseLink goes by the mode the line was opened in, whatever the settings say meanwhile.
    settings.SerialIP = "127.0.0.1";
    socket.connectOnAttempt = 1;
    ASSERT_TRUE(link.OpenCommPort("4001"));
    settings.SerialIP = "";
    // The settings now point to the serial port, yet the socket is closed, because the link
    // remembers the mode it was opened in.
    link.CloseLink();
    EXPECT_EQ(socket.state, SocketControl::kClosed);

    settings.SerialIP = "";
    ASSERT_TRUE(link.OpenCommPort("2"));
    link.CloseLink();
    EXPECT_FALSE(serial.open);
}

TEST_F(Link, BridgeAcceptingOnTheThirdAttempt) {
    settings.SerialIP = "127.0.0.1";
    socket.connectOnAttempt = 3;
    EXPECT_TRUE(link.OpenCommPort("4001"));
    // A connect on attempt 3 means two retries made by the timer. The timer is switched off once
    // connected.
    EXPECT_EQ(link.StatusLabel, "Port Open / 2 tries");
    EXPECT_FALSE(connectTimer.Enabled());
}

TEST_F(Link, BridgeThatNeverAnswersGetsSixAttempts) {
    settings.SerialIP = "127.0.0.1";
    EXPECT_FALSE(link.OpenCommPort("4001"));
    // Each retry is one connect-timer tick, spaced kConnectRetryMs apart.
    EXPECT_EQ(socket.attempts, kConnectAttempts);
    EXPECT_EQ(connectTimer.Interval(), kConnectRetryMs);
    EXPECT_EQ(kConnectRetryMs, 2000);
    EXPECT_EQ(LogCount("Unable to connect to ZonvelNet via TCP 4001"), 1);
    EXPECT_EQ(link.StatusLabel, "Port Not Connected");
    // InitCommPort tries twice and reports each failure.
    socket.attempts = 0;
    EXPECT_FALSE(link.InitCommPort("4001"));
    EXPECT_EQ(LogCount("Error Opening ZonvelNet Comm Port number  4001"), 2);
    // Each of the two opens uses the full number of attempts, so the count doubles.
    EXPECT_EQ(socket.attempts, 2 * kConnectAttempts);
}

TEST_F(Link, LostConnectionIsReopenedUnlessExiting) {
    settings.SerialIP = "127.0.0.1";
    settings.ZonvelPort = "4001";
    socket.connectOnAttempt = 1;
    ASSERT_TRUE(link.InitCommPort("4001"));
    EXPECT_EQ(LogCount("ZonvelNet Comm Port 4001 Opened"), 1);
    socket.state = SocketControl::kClosed;
    link.Winsock1_Close();
    EXPECT_EQ(LogCount("UPB PIM IP Connection Closed 0"), 1);
    // A closed event reconnects at once, with one new attempt on top of the first connect. An
    // error event does the same.
    EXPECT_EQ(socket.attempts, 2);
    EXPECT_EQ(socket.State(), SocketControl::kConnected);
    socket.state = SocketControl::kError;
    link.Winsock1_Error(10053, "Connection reset");
    EXPECT_EQ(LogCount("UPB PIM Winsock1_Error at State 9, 10053 Connection reset"), 1);
    EXPECT_EQ(socket.attempts, 3);
    // PortOpen reconnects a lost link before a command.
    socket.state = SocketControl::kClosed;
    // PortOpen finds the socket closed and reconnects before returning true.
    EXPECT_TRUE(link.PortOpen());
    EXPECT_EQ(socket.attempts, 4);

    exiting = true;
    const std::size_t lines = logLines.size();
    socket.state = SocketControl::kClosed;
    link.Winsock1_Close();
    link.Winsock1_Error(10053, "Connection reset");
    // While exiting, close and error events log nothing and start no connect.
    EXPECT_EQ(logLines.size(), lines);
    EXPECT_EQ(socket.attempts, 4);
}

TEST_F(Link, CommandDuringAConnectWaitWaitsForThatConnect) {
    settings.SerialIP = "127.0.0.1";
    settings.ZonvelPort = "4001";
    socket.connectOnAttempt = 3;
    bool nested = false;
    int closesBefore = -1;
    duringWait = [&] {
        closesBefore = socket.closes;
        // PortOpen is called from inside the connect wait. It must wait for the connect already
        // under way, not close it or start another.
        nested = link.PortOpen();  // a command's PortOpen, from a handler that runs during the wait
    };
    EXPECT_TRUE(link.OpenCommPort("4001"));
    EXPECT_TRUE(nested);
    // The first attempt was neither closed nor restarted: the timer's retries alone, counted on.
    EXPECT_EQ(socket.attempts, 3);
    // The two extra closes belong to the timer's two retries, which close the failed attempt
    // before trying again.
    EXPECT_EQ(socket.closes, closesBefore + 2);
    EXPECT_EQ(link.StatusLabel, "Port Open / 2 tries");
    EXPECT_FALSE(connectTimer.Enabled());
}

TEST_F(Link, CloseCommPortClosesTheControlOfTheMode) {
    struct Case {
        const char* serialIP;
        const char* port;
        bool socketClosed, serialClosed;
    };
    // Ports with a host or a second field ("host:4001", "3:1") still close the control that
    // matches the mode.
    for (const Case& c : {Case{"127.0.0.1", "4001", true, false}, Case{"127.0.0.1", "host:4001", true, false},
                          Case{"", "3", false, true}, Case{"", "3:1", false, true}}) {
        SCOPED_TRACE(std::string(c.serialIP) + " " + c.port);
        settings.SerialIP = c.serialIP;
        socket.connectOnAttempt = 1;
        socket.attempts = 0;
        ASSERT_TRUE(link.OpenCommPort(c.port));
        // Both controls are forced open, so closing the wrong one would show up as a mismatch.
        serial.open = true;  // both controls open: only the one of the mode may be closed
        socket.state = SocketControl::kConnected;
        link.CloseCommPort(c.port);
        EXPECT_EQ(socket.State() == SocketControl::kClosed, c.socketClosed);
        EXPECT_EQ(!serial.PortOpen(), c.serialClosed);
    }
}

TEST_F(Link, WhileExitingNoConnectIsStartedOrAwaited) {
    settings.SerialIP = "127.0.0.1";
    settings.ZonvelPort = "4001";
    exiting = true;
    EXPECT_FALSE(link.InitCommPort("4001"));
    // TcpMode is still chosen from SerialIP, although no connect is attempted while exiting.
    EXPECT_TRUE(link.TcpMode);
    EXPECT_FALSE(link.PortOpen());
    EXPECT_EQ(socket.attempts, 0);
    EXPECT_FALSE(connectTimer.Enabled());
    EXPECT_EQ(LogCount("Unable to connect"), 0);
}

TEST_F(Link, ArrivalsGoToTheProtocolWithTheirEventCode) {
    settings.SerialIP = "127.0.0.1";
    socket.inbox = "@\x05\x05";
    link.Winsock1_DataArrival();
    // The second arrival finds an empty inbox and must not pass an empty string on.
    link.Winsock1_DataArrival();  // nothing left: no empty arrival
    serial.inbox = "xy";
    serial.event = 2;
    link.MSComm1_OnComm();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], std::make_pair(std::string("@\x05\x05"), 2));
    EXPECT_EQ(received[1], std::make_pair(std::string("xy"), 2));
}

TEST_F(Link, SerialDeviceThatGoesAwayIsReportedAndOpenedAgainBeforeTheNextCommand) {
    settings.ZonvelPort = "3";
    ASSERT_TRUE(link.InitCommPort("3"));
    serial.open = false;
    serial.openable = false;
    // A break event while the device is gone marks the port lost. From then on, each PortOpen
    // tries to open it again.
    serial.event = SerialControl::kEventBreak;
    link.MSComm1_OnComm();
    EXPECT_EQ(LogCount("ZonvelNet Comm Port 3 was lost"), 1);
    EXPECT_EQ(link.StatusLabel, "Port Not Connected");
    EXPECT_FALSE(link.PortOpen());
    // A failed reopen is logged and PortOpen returns false. The next PortOpen succeeds once the
    // device is back.
    EXPECT_EQ(LogCount("OpenCommPort 3 Line 0 no such device"), 1);
    serial.openable = true;
    EXPECT_TRUE(link.PortOpen());
    EXPECT_EQ(link.StatusLabel, "Port Open / 0 tries");
}

TEST_F(Link, OpenZonvelPortUsesTheNumberOfTheSetting) {
    settings.ZonvelPort = "03";
    EXPECT_TRUE(link.OpenZonvelPort());
    // The leading zero of the port setting is dropped, so "03" gives port 3.
    EXPECT_EQ(serial.CommPort, 3);
    link.CloseZonvelPort();
    EXPECT_FALSE(serial.open);
    // Closing the port also clears the open flag that the other commands test.
    EXPECT_FALSE(link.PortOpenFlag);
}

}  // namespace zn::test

namespace zn::test {

TEST(LineSettings, ReadsTheSerialControlsSettingsText) {
    QSerialPort port;
    ASSERT_TRUE(ApplyLineSettings(port, "4800,n,8,1"));
    EXPECT_EQ(port.baudRate(), 4800);
    EXPECT_EQ(port.parity(), QSerialPort::NoParity);
    EXPECT_EQ(port.dataBits(), QSerialPort::Data8);
    EXPECT_EQ(port.stopBits(), QSerialPort::OneStop);
    ASSERT_TRUE(ApplyLineSettings(port, "9600,E,7,2"));
    EXPECT_EQ(port.parity(), QSerialPort::EvenParity);
    EXPECT_EQ(port.dataBits(), QSerialPort::Data7);
    EXPECT_EQ(port.stopBits(), QSerialPort::TwoStop);
    // Inputs are rejected when they do not have exactly four fields, or when they contain a baud
    // rate that is not a number, an unknown parity letter or 9 data bits.
    for (const char* bad : {"", "4800", "4800,n,8", "x,n,8,1", "4800,q,8,1", "4800,n,9,1", "4800,n,8,1,1"})
        EXPECT_FALSE(ApplyLineSettings(port, bad)) << bad;
}

}  // namespace zn::test
