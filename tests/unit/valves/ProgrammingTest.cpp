// EPROM programming with a fake programming port and the real serial link over a fake line port: the
// test plays the module (its replies go through the port's receive event) and fires the timers.
#include <map>

#include "ManualTimer.h"
#include "ValveFixture.h"
#include "valves/Programming.h"
#include "valves/SerialLink.h"
#include "valves/ValveRegistry.h"
#include "valves/ZonvelProtocol.h"

namespace zn::test {

namespace {
// An image as a module keeps it: address, timer switch byte, 0x55, and the 8 timers.
std::string Image(int address, int switchByte, std::array<int, 8> timers) {
    // The image is 32 bytes and starts all zero, so any byte not set here is zero. For example,
    // Image(12, 1, {10, 20, 30, 40, 50, 60, 70, 80}) gives byte 0 = 0x0C, byte 6 = 0x01, and bytes
    // 24..31 = 0x0A..0x50.
    std::string image(32, '\0');
    image[0] = static_cast<char>(address);
    image[6] = static_cast<char>(switchByte);
    image[7] = 0x55;
    for (std::size_t k = 0; k < 8; ++k) image[24 + k] = static_cast<char>(timers[k]);
    return image;
}
// Valve k's timer is 10 * (k + 1), so a write with these timers puts the bytes 10..80 at offsets
// 24..31 of the image.
const std::array<std::string, 8> kTimers = {"10", "20", "30", "40", "50", "60", "70", "80"};
}  // namespace

// The initializer list depends on declaration order. settings, reg, socket, the fake ports, the
// timers and exiting are all declared before link, link before proto, and proto before prog, so
// each is built before the member that takes it.
class Programming : public ValveFixture {
  protected:
    Programming()
        : settings(ini, log),
          reg(ini, log),
          link(settings, socket, line, connectTimer, exiting, nullptr, log),
          proto(link, sendTimer, reg, echo, log),
          prog(
              settings, ini, link, port, programmingTimer, readTimer, proto, echo, log,
              [this](const std::function<bool()>& done, int) {
                  // The wait runs duringWait up to 20 rounds until done() holds, then returns
                  // done(). A test plays the module from duringWait, and a wait nobody answers
                  // returns false after 20 empty rounds. The int argument is ignored.
                  for (int i = 0; i < 20 && !done(); ++i) duringWait();
                  return done();
              },
              [this](int ms) {
                  // No real sleep happens: each pause length in milliseconds is recorded for the
                  // test, and duringPause runs if it is set.
                  pauses.push_back(ms);
                  if (duringPause) duringPause();
              },
              [this](int n) {
                  // Port numbers listed in devices map to their device, and any other n maps to
                  // /dev/ttyS(n-1), so 4 becomes /dev/ttyS3. Two numbers mapped to one path count
                  // as one device.
                  const auto it = devices.find(n);
                  return it != devices.end() ? it->second : "/dev/ttyS" + std::to_string(n - 1);
              }) {
        // ManualTimer fires only when a test calls Fire, and its firing goes straight to prog's
        // handlers.
        programmingTimer.OnTimer = [this] { prog.ZonvelProgrammingTimeout(); };
        readTimer.OnTimer = [this] { prog.ReadTimeoutTimer_Timer(); };
        // The line is on port 2 and programming is on port 4, so by default the programming port
        // is a port of its own.
        settings.ZonvelPort = "2";
        settings.ZonvelProgrammingPort = "4";
        line.open = true;
        // With a no-op duringWait, a wait spins its 20 rounds and reports failure.
        duringWait = [] {};
    }

    // The module answers on the programming port.
    void Module(const std::string& bytes) {
        // The handler is called directly, as the port's receive event would call it, with the
        // bytes waiting in the inbox.
        port.inbox = bytes;
        port.event = SerialControl::kEventReceive;
        prog.ProgrammingComm_OnComm();
    }
    std::string Setting(const std::string& key) {
        // Reading with the default "?" makes a key that was never written show as "?", not as an
        // empty string.
        return ini.GetIniSetting(kSettingsSection, key, "?", kZonvelIni);
    }

    Settings settings;
    ValveRegistry reg;
    FakeSocket socket;
    FakeSerial line, port;
    ManualTimer connectTimer, sendTimer, programmingTimer, readTimer;
    bool exiting = false;
    SerialLink link;
    ZonvelProtocol proto;
    ZonvelProgramming prog;
    std::map<int, std::string> devices;
    std::vector<int> pauses;
    std::function<void()> duringWait;
    std::function<void()> duringPause;  // what would run if the pause before the image dispatched events
};

// TimerEnable follows the lowest bit of the switch byte: 0x03 and 0x01 give "1", and 0x02 and 0x00
// give "0".
TEST_F(Programming, ReadStoresTheImageInTheSettings) {
    const struct {
        int switchByte;
        const char* timerEnable;
    } cases[] = {{0x03, "1"}, {0x02, "0"}, {0x01, "1"}, {0x00, "0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.switchByte);
        port.writes.clear();
        // The module answers at once with the whole 32-byte image: address 7, switch byte from the
        // case, and timers 5..255.
        duringWait = [&] { Module(Image(7, c.switchByte, {5, 10, 15, 20, 25, 30, 35, 255})); };
        prog.ReadTimersPressed();
        EXPECT_EQ(port.writes, std::vector<std::string>{"###"});
        EXPECT_EQ(Setting("TimerEnable"), c.timerEnable);
        EXPECT_EQ(Setting("ZonvelEPROMHouseCode"), "7");
        EXPECT_EQ(Setting("ZonvelTimeout0"), "5");
        EXPECT_EQ(Setting("ZonvelTimeout7"), "255");
        // Timers[3] is "20" because it comes from image byte 27.
        EXPECT_EQ(prog.Timers[3], "20");
        EXPECT_FALSE(readTimer.Enabled());
        EXPECT_FALSE(prog.Busy());
    }
    // The programming port: 4800 8N1, no handshaking, DTR and RTS on, the number of the setting.
    EXPECT_EQ(port.opens, 1);
    EXPECT_EQ(port.CommPort, 4);
    EXPECT_EQ(port.Settings, "4800,n,8,1");
    EXPECT_EQ(port.Handshaking, 0);
    EXPECT_EQ(port.RThreshold, 1);
    EXPECT_TRUE(port.DTREnable);
    EXPECT_TRUE(port.RTSEnable);
    // "###" goes out as three 0x23 bytes, echoed once per read, which makes four echoes over the
    // four cases.
    EXPECT_EQ(EchoCount("<Sent to ZonvelNet> 23, 23, 23"), 4);
    // The received image is also shown in the protocol's receive text; address 7 is followed by
    // two zero bytes.
    EXPECT_NE(proto.ReceiveText().find("07, 00, 00"), std::string::npos);
}

// The write runs as a sequence. First "!!!" goes out with a 300 ms time-out. The module replies
// 0x22, and after one 50 ms pause the 32-byte image goes out with a 3200 ms time-out. The reply
// 0x06 ends the exchange, and until then Busy() holds.
TEST_F(Programming, WriteSendsTheImageByteForByte) {
    prog.WriteTimersPressed("12", true, kTimers);
    EXPECT_EQ(port.writes, std::vector<std::string>{"!!!"});
    EXPECT_EQ(programmingTimer.Interval(), 300);
    EXPECT_TRUE(prog.Busy());
    Module("\x22");
    EXPECT_EQ(pauses, std::vector<int>{50});
    ASSERT_EQ(port.writes.size(), 2u);
    // With timers enabled, the switch byte in the image is 1.
    EXPECT_EQ(HexBytes(port.writes[1], " "), HexBytes(Image(12, 1, {10, 20, 30, 40, 50, 60, 70, 80}), " "));
    EXPECT_EQ(programmingTimer.Interval(), 3200);
    EXPECT_TRUE(prog.Busy());
    Module("\x06");
    EXPECT_FALSE(prog.Busy());
    EXPECT_FALSE(programmingTimer.Enabled());
    EXPECT_EQ(port.writes.size(), 2u);
    EXPECT_TRUE(logLines.empty());
    // What was posted is kept in the settings.
    EXPECT_EQ(Setting("ZonvelEPROMHouseCode"), "12");
    EXPECT_EQ(Setting("TimerEnable"), "1");
    EXPECT_EQ(Setting("ZonvelTimeout3"), "40");

    // The second write leaves the settings from the first in place. With timers off, only the
    // switch byte changes, to zero.
    prog.WriteTimersPressed("12", false, kTimers);
    Module("\x22");
    EXPECT_EQ(port.writes.back()[6], '\0');  // timers switched off
}

// Each reply moves the exchange one step on. The pause before the image blocks without dispatching events;
// were a reply handled inside another (the image would go out twice), a debug build stops and says where.
TEST_F(Programming, AReplyHandledInsideAnotherStopsADebugBuild) {
#ifdef NDEBUG
    GTEST_SKIP() << "the re-entry check is made in debug builds";
#else
    // The "threadsafe" style makes gtest run the dying child as a fresh execution of the test
    // binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    prog.WriteTimersPressed("7", true, kTimers);
    ASSERT_EQ(port.writes.size(), 1u);  // "!!!"
    // duringPause delivers a second ready byte while the first is still being handled inside the
    // pause, which is a nested reply.
    duringPause = [this] { Module(std::string(1, char(kImageReadyByte))); };
    // The outer ready byte starts the pause, and the nested delivery must stop a debug build with
    // this message.
    EXPECT_DEATH(Module(std::string(1, char(kImageReadyByte))),
                 "ProcessProgrammingResponse was re-entered from a nested event loop");
#endif
}

// An address of 0, 256 or empty is refused. Bad timers are listed as zero-based index=value joined
// by commas; an empty string gives "7=". In every case nothing is opened or written.
TEST_F(Programming, OutOfRangeAddressOrTimersAreRefused) {
    std::array<std::string, 8> bad = kTimers;
    bad[0] = "0";
    bad[5] = "300";
    std::array<std::string, 8> empty = kTimers;
    empty[7] = "";
    const struct {
        const char* address;
        std::array<std::string, 8> timers;
        const char* line;
    } cases[] = {
        {"0", kTimers, "ZonvelNet module address must be in range 1 to 255"},
        {"256", kTimers, "ZonvelNet module address must be in range 1 to 255"},
        {"", kTimers, "ZonvelNet module address must be in range 1 to 255"},
        {"5", bad, "Zonvel Timers must be in range 1-255, invalid are: 0=0,5=300"},
        {"5", empty, "Zonvel Timers must be in range 1-255, invalid are: 7="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        logLines.clear();
        prog.WriteTimersPressed(c.address, true, c.timers);
        EXPECT_EQ(logLines, std::vector<std::string>{c.line});
        EXPECT_FALSE(prog.Busy());
    }
    EXPECT_EQ(port.opens, 0);
    EXPECT_TRUE(port.writes.empty());
}

// For example, 1.5 becomes 2, 2.5 becomes 2, 254.5 becomes 254, 3.4 becomes 3 and 254.6 becomes
// 255. By contrast, 0.6 is refused although it would round to 1.
TEST_F(Programming, RangeChecksLookAtTheValueBeforeRounding) {
    // Below 1 or above 255 is refused as written: 0.6 and 255.4 too. Within the range, a byte of the image is
    // the value rounded half to even.
    const char* kAddressLine = "ZonvelNet module address must be in range 1 to 255";
    // A refused case leaves addressByte and timerByte at zero, and they go unused.
    struct Case {
        const char* address;
        const char* timer;    // valve 3's timer; the others are kTimers
        const char* refusal;  // nullptr: written
        int addressByte;
        int timerByte;
    } cases[] = {
        {"0.6", "30", kAddressLine, 0, 0},
        {"0.99", "30", kAddressLine, 0, 0},
        {"255.4", "30", kAddressLine, 0, 0},
        {"255.0001", "30", kAddressLine, 0, 0},
        {"-0.4", "30", kAddressLine, 0, 0},
        {"5", "0.6", "Zonvel Timers must be in range 1-255, invalid are: 2=0.6", 0, 0},
        {"5", "0.99", "Zonvel Timers must be in range 1-255, invalid are: 2=0.99", 0, 0},
        {"5", "255.4", "Zonvel Timers must be in range 1-255, invalid are: 2=255.4", 0, 0},
        {"5", "255.0001", "Zonvel Timers must be in range 1-255, invalid are: 2=255.0001", 0, 0},
        {"5", "1e30", "Zonvel Timers must be in range 1-255, invalid are: 2=1e30", 0, 0},
        {"1", "1", nullptr, 1, 1},
        {"255", "255", nullptr, 255, 255},
        {"1.5", "2.5", nullptr, 2, 2},
        {"254.5", "1.5", nullptr, 254, 2},
        {"3.4", "254.6", nullptr, 3, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " " + c.timer);
        logLines.clear();
        port.writes.clear();
        std::array<std::string, 8> timers = kTimers;
        // timers[2] is the third valve: it is reported as "2=" and written at image byte 26.
        timers[2] = c.timer;
        prog.WriteTimersPressed(c.address, true, timers);
        if (c.refusal) {
            EXPECT_EQ(logLines, std::vector<std::string>{c.refusal});
            EXPECT_TRUE(port.writes.empty());
            EXPECT_FALSE(prog.Busy());
            continue;
        }
        // An accepted case runs the whole exchange to 0x06, so the next case starts when prog is
        // not busy.
        Module("\x22");
        ASSERT_EQ(port.writes.size(), 2u);
        EXPECT_EQ(HexBytes(port.writes[1], " "),
                  HexBytes(Image(c.addressByte, 1, {10, 20, c.timerByte, 40, 50, 60, 70, 80}), " "));
        Module("\x06");
        EXPECT_FALSE(prog.Busy());
        EXPECT_TRUE(logLines.empty());
    }
}

// Ports count as the same when the numbers match after parsing ("02" is 2) or when both map to one
// device. Different numbers, or a SerialIP that carries the line over a bridge, count as not the
// same.
TEST_F(Programming, TheLinesOwnPortIsClosedForTheExchangeAndOpenedAgain) {
    devices[7] = "/dev/ttyUSB0";
    devices[8] = "/dev/ttyUSB0";
    const struct {
        const char* programmingPort;
        const char* zonvelPort;
        const char* serialIP;
        bool same;
    } cases[] = {
        {"2", "2", "", true},  {"02", "2", "", true},           // one number
        {"7", "8", "", true},                                   // two numbers mapped to one device
        {"4", "2", "", false}, {"2", "2", "127.0.0.1", false},  // the line runs over a bridge
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.programmingPort + std::string(" ") + c.zonvelPort + " " + c.serialIP);
        settings.ZonvelProgrammingPort = c.programmingPort;
        settings.ZonvelPort = c.zonvelPort;
        settings.SerialIP = c.serialIP;
        line.open = true;
        // PortOpenFlag is set again each round so that the check below shows the exchange restored
        // it.
        link.PortOpenFlag = true;
        bool lineOpenDuringRead = true;
        duringWait = [&] {
            // This records whether the line was open while the read was waiting.
            lineOpenDuringRead = line.open;
            Module(Image(3, 1, {1, 2, 3, 4, 5, 6, 7, 8}));
        };
        prog.ReadTimersPressed();
        EXPECT_EQ(lineOpenDuringRead, !c.same);
        EXPECT_TRUE(line.open);  // the line is back
        EXPECT_TRUE(link.PortOpenFlag);
        EXPECT_EQ(port.open, !c.same);  // a port of its own stays open
        EXPECT_EQ(Setting("ZonvelEPROMHouseCode"), "3");
        // The port opened is the one for this case's setting, not a port still open from an
        // earlier case.
        EXPECT_EQ(port.CommPort, PortNumber(c.programmingPort));  // not a port left open before
    }
}

// If the line was closed before the read, it stays closed afterwards (no open at all), and the
// shared port is still closed once the read is done.
TEST_F(Programming, TheLinesDeviceIsGivenBackEvenWhenTheLineWasNotOpen) {
    settings.ZonvelProgrammingPort = "2";
    line.open = false;
    duringWait = [this] { Module(Image(3, 1, {1, 2, 3, 4, 5, 6, 7, 8})); };
    prog.ReadTimersPressed();
    EXPECT_EQ(Setting("ZonvelEPROMHouseCode"), "3");
    EXPECT_FALSE(port.open);
    EXPECT_FALSE(line.open);
    EXPECT_EQ(line.opens, 0);
}

// Sixty-four bytes in one arrival are framed as two 32-byte images handled in order. The second
// one (address 2, switch 0, timers 2) is what stays in the settings, and no byte is left over or
// reported as unexpected.
TEST_F(Programming, TwoImagesInOneArrivalAreFramedAsTwoReplies) {
    duringWait = [this] {
        Module(Image(1, 1, {1, 1, 1, 1, 1, 1, 1, 1}) + Image(2, 0, {2, 2, 2, 2, 2, 2, 2, 2}));
    };
    prog.ReadTimersPressed();
    EXPECT_EQ(Setting("ZonvelEPROMHouseCode"), "2");
    EXPECT_EQ(Setting("TimerEnable"), "0");
    EXPECT_EQ(Setting("ZonvelTimeout4"), "2");
    EXPECT_TRUE(prog.ReceiveBuffer.empty());
    EXPECT_EQ(EchoCount("not expecting"), 0);
}

// Each case ends with the same state: one log line, the line open, the port closed, both timers
// stopped, and the queue and buffer empty.
TEST_F(Programming, AnExchangeThatFailsIsLoggedOnceAndGivesTheLineBack) {
    settings.ZonvelProgrammingPort = "2";  // the line's own port
    const struct {
        const char* name;
        bool write;
        std::function<void()> module;  // what happens while the test waits
        std::vector<std::string> writes;
        const char* why;
    } cases[] = {
        {"read, silent",
         false,
         [this] { programmingTimer.Fire(); },
         {"###", "###", "###"},
         "read failed on programming port 2: no answer"},
        {"read, image cut short",
         false,
         [this] {
             // Twenty bytes fall short of an image, so the read time-out, not the programming
             // time-out, ends the read after a single "###".
             Module(std::string(20, '\x01'));
             readTimer.Fire();
         },
         {"###"},
         "read failed on programming port 2: no EPROM image within 10 seconds"},
        {"write, silent",
         true,
         [this] { programmingTimer.Fire(); },
         {"!!!", "!!!", "!!!"},
         "write failed on programming port 2: no answer"},
        {"write, not ready",
         true,
         [this] { Module("\x23"); },
         {"!!!"},
         "write failed on programming port 2: unexpected answer 23"},
        {"write, image unanswered",
         true,
         [this] {
             // The first round answers "!!!" with 0x22, and later rounds fire the time-out. A
             // single time-out after the image ends the write without sending the image again.
             if (port.writes.size() == 1) {
                 Module("\x22");
             } else {
                 programmingTimer.Fire();
             }
         },
         {"!!!", std::string(Image(12, 1, {10, 20, 30, 40, 50, 60, 70, 80}))},
         "write failed on programming port 2: no answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logLines.clear();
        port.writes.clear();
        line.open = true;
        duringWait = c.module;
        if (c.write) {
            prog.WriteTimersPressed("12", true, kTimers);
            // A write returns with the exchange still under way and does not go through the wait
            // callback, so the test drives duringWait itself for up to 10 rounds.
            for (int i = 0; i < 10 && prog.Busy(); ++i) duringWait();
        } else {
            prog.ReadTimersPressed();
        }
        EXPECT_FALSE(prog.Busy());
        EXPECT_EQ(port.writes, c.writes);
        ASSERT_EQ(logLines.size(), 1u);
        EXPECT_EQ(logLines[0], std::string("ZonvelNet EPROM ") + c.why);
        EXPECT_TRUE(line.open);
        EXPECT_FALSE(port.open);
        EXPECT_FALSE(readTimer.Enabled());
        EXPECT_FALSE(programmingTimer.Enabled());
        EXPECT_TRUE(prog.ProgrammingQueue.empty());
        EXPECT_TRUE(prog.ReceiveBuffer.empty());
    }
    // Only the 0x23 reply of "write, not ready" is echoed as unexpected.
    EXPECT_EQ(EchoCount("Timer setup not expecting response of 23"), 1);
}

TEST_F(Programming, APortThatCannotBeOpenedIsReportedAndTheLineStaysUsable) {
    settings.ZonvelProgrammingPort = "2";
    // The fake port refuses to open, so the read is reported by an echo and a log line, and
    // nothing is written.
    port.openable = false;
    prog.ReadTimersPressed();
    EXPECT_EQ(EchoCount("Unable to Open Comm Port for Programming Zonvel Timers"), 1);
    EXPECT_EQ(LogCount("Unable to open port2 for programming EPROM Line 0 no such device"), 1);
    EXPECT_TRUE(line.open);
    EXPECT_FALSE(prog.Busy());
    EXPECT_FALSE(readTimer.Enabled());
    EXPECT_TRUE(port.writes.empty());
}

TEST_F(Programming, AReadWhileBusyIsRefused) {
    int nested = 0;
    duringWait = [&] {
        if (nested++ == 0) {
            // A second press while the first read waits is refused with a log naming programming
            // port 4. Only the first read's "###" goes out, and the image with address 9 still
            // completes it.
            prog.ReadTimersPressed();  // a second press while the first read waits
            Module(Image(9, 1, {1, 2, 3, 4, 5, 6, 7, 8}));
        }
    };
    prog.ReadTimersPressed();
    EXPECT_EQ(port.writes, std::vector<std::string>{"###"});
    EXPECT_EQ(LogCount("ZonvelNet EPROM programming is still busy on programming port 4"), 1);
    EXPECT_EQ(Setting("ZonvelEPROMHouseCode"), "9");
    EXPECT_FALSE(prog.Busy());
}

TEST_F(Programming, UnexpectedByteWithNothingUnderWayChangesNothing) {
    // The wait runs 20 empty rounds and returns false, so the read ends after a single "###" with
    // no time-out fired.
    prog.ReadTimersPressed();  // fails: nobody answers
    duringWait = [] {};
    logLines.clear();
    // An ExpectedLength of 1 frames the single byte as a reply. With nothing under way, the byte
    // is only echoed: there is no log line and no write.
    prog.ExpectedLength = 1;
    Module("\x22");
    EXPECT_EQ(EchoCount("Timer setup not expecting response of 22"), 1);
    EXPECT_TRUE(logLines.empty());
    EXPECT_EQ(port.writes.size(), 1u);
}

}  // namespace zn::test
