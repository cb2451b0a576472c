/*
 * Checks that poll-interval text is converted like other numeric settings, and that InitZonvelNet
 * takes its interval from the INI file through that conversion. Quoted, padded, exponent, hex and
 * octal forms are read, halves round to even, and text that is not a single number gives 0.
 */
#include "ValveFixture.h"
#include "valves/ValveNetwork.h"

namespace zn::test {

class Network : public ValveFixture {};

TEST_F(Network, PollIntervalTextsAreNumbersRoundedLikeEveryNumericSetting) {
    // Halves go to the even neighbour (1.5 and 2.5 both give 2, -1.5 gives -2), "&H10" is hex 16
    // and "&o17" octal 15, while stray text, a bare sign or dot, or an exponent with no digits
    // gives 0.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"30", 30},    {"\"30\"", 30}, {" 7 ", 7},   {"1.5", 2},   {"2.5", 2},     {"-1.5", -2},
        {"1e3", 1000}, {"&H10", 16},   {"&o17", 15}, {"1.2.3", 0}, {"3 polls", 0}, {"abc", 0},
        {"", 0},       {"-", 0},       {".", 0},     {"1e", 0},    {"1e10", 0},    {"2147483647", 2147483647},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(StatusPollInterval(text, log), expected) << text;
    EXPECT_EQ(LogCount("InitZonvelNet  Line 0 Overflow"), 1);  // "1e10" is beyond 32 bits
}

TEST_F(Network, InitZonvelNetReadsThePollIntervalThroughTheOneRule) {
    // The interval is written as "1e1", so the expected 10 can only come from the exponent form
    // being parsed.
    dir.Write("Config/tvxXapZonvelNet.ini", "[COMPORTS]\r\n1=" + (dir.path() / "no-such-line").string() +
                                                "\r\n[ZONVELNET]\r\nZonvelStatusInterval=1e1\r\n");
    Settings settings(ini, log);
    // "1" matches the key 1 written under COMPORTS above.
    settings.ZonvelPort = "1";
    const bool exiting = false;
    ValveNetwork net(settings, ini, log, echo, exiting);
    net.InitZonvelNet();
    // Init sets both the interval and the countdown that counts down to the next poll from the
    // same value, 10.
    EXPECT_EQ(net.Protocol.StatusInterval, 10);
    EXPECT_EQ(net.Protocol.StatusCountdown, 10);
}

}  // namespace zn::test
