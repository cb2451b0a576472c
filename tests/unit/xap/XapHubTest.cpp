// The hub's reading of a heartbeat: the client port and the interval come from any sender's text, so a number
// of any size must give a port or none and an interval the hub can count, never a wrapped value.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "XapHub.h"

namespace zn {
namespace {

std::string Heartbeat(const std::string& port, const std::string& interval) {
    return "xap-hbeat\n{\nv=12\nhop=1\nuid=FF123400\nclass=xap-hbeat.alive\nsource=acme.test."
           "host\ninterval=" +
           interval + "\nport=" + port + "\n}\n";
}

TEST(XapHub, PortAndIntervalOfAnySize) {
    constexpr int kMax = std::numeric_limits<int>::max();
    struct Case {
        const char* port;
        const char* interval;
        int portRead;
        int intervalRead;
    } cases[] = {
        {"50001", "60", 50001, 60},
        {"65535", "1", 65535, 1},
        {"65536", "0", 0, 60},
        {"0", "-5", 0, 60},
        {"1e30", "1e30", 0, kMax},
        {"-1e30", "-1e30", 0, 60},
        {"4294967297", "4294967297", 0, kMax},
        {"50001.9", "90.9", 50001, 90},
        {"abc", "", 0, 60},
    };
    for (const Case& c : cases) {
        const HubHeartbeat hb = ReadHeartbeat(Heartbeat(c.port, c.interval));
        EXPECT_TRUE(hb.isHeartbeat);
        EXPECT_EQ(hb.port, c.portRead) << c.port;
        EXPECT_EQ(hb.intervalSeconds, c.intervalRead) << c.interval;
    }
}

}  // namespace
}  // namespace zn
