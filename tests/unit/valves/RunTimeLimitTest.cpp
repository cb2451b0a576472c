// The run-time limit over the real registry, with a clock and a timer that the test moves by hand.
#include <algorithm>

#include "ManualTimer.h"
#include "ValveFixture.h"
#include "valves/RunTimeLimit.h"
#include "valves/ValveRegistry.h"

namespace zn::test {

class Limit : public ValveFixture {
  protected:
    static constexpr std::int64_t kStart = 1'700'000'000'000;  // ms since the epoch
    static constexpr std::int64_t kMinute = 60'000;

    Limit()
        : reg(ini, log),
          limit(
              reg, ini, timer, [this](long uid) { switchedOff.push_back(uid); }, log,
              [this] { return now; }) {
        timer.SetEnabled(false);
        timer.OnTimer = [this] { limit.RunTimeLimitTimer_Timer(); };
        watch = reg.StatusChanged.Connect([this](const ValvePtr& v) { limit.StatusChanged(v); });
        reg.AddZonvelNetUnit(1);
        reg.AddZonvelNetUnit(2);
    }
    void SetLimits(const std::string& general, const std::string& perValve = "") {
        ini.SaveIniSetting(kSettingsSection, kMaxOnMinutesKey, general, kZonvelIni);
        ini.ClearINISection(kMaxOnMinutesSection, kZonvelIni);
        for (const std::string& entry : Split(perValve, ",")) {
            if (entry.empty()) continue;
            const std::size_t eq = entry.find('=');
            ini.SaveIniSetting(kMaxOnMinutesSection, entry.substr(0, eq), entry.substr(eq + 1), kZonvelIni);
        }
        limit.ReadSettings();
    }
    // Moves the clock on and fires the timer each time it runs out on the way. The clock only moves here,
    // so a timer armed since the last call was armed at the current time.
    void Advance(std::int64_t ms) {
        const std::int64_t end = now + ms;
        Sync();
        while (timer.Running() && armedAt + timer.Interval() <= end) {
            now = armedAt + timer.Interval();
            armedAt = now;  // a window timer goes on ticking at its interval
            timer.Fire();
            Sync();
        }
        now = end;
    }
    // A valve as the INI file left it: its status and a last change that long before now.
    void Loaded(const char* dc, int status, int secondsAgo) {
        reg.ByCode(dc)->SetDeviceStatus(status);
        reg.ByCode(dc)->DeviceLastChange = QDateTime::fromMSecsSinceEpoch(now).addSecs(-secondsAgo);
    }
    void Sync() {
        if (timer.restarts == restartsSeen) return;
        restartsSeen = timer.restarts;
        armedAt = now;
    }

    std::int64_t now = kStart;
    std::int64_t armedAt = kStart;
    int restartsSeen = 0;
    ManualTimer timer;
    ValveRegistry reg;
    RunTimeLimit limit;
    Signal<const ValvePtr&>::Connection watch;
    std::vector<long> switchedOff;
};

TEST_F(Limit, LimitsFromTheSettings) {
    const struct {
        const char* general;
        const char* perValve;
        long valve01, valve09, valve0A;
    } cases[] = {
        {"", "", 0, 0, 0},          {"0", "", 0, 0, 0},
        {"30", "", 30, 30, 30},     {"\"30\"", "", 30, 30, 30},
        {"-5", "", 0, 0, 0},        {"soon", "", 0, 0, 0},
        {"1.9", "", 1, 1, 1},       {"30", "01=45", 45, 30, 30},
        {"30", "01=0", 0, 30, 30},   // exempt from the general limit
        {"", "09=5,0a=7", 0, 5, 7},  // the case of a device code does not matter
        {"30", "01=x", 30, 30, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.general) + " / " + c.perValve);
        SetLimits(c.general, c.perValve);
        EXPECT_EQ(limit.LimitMinutes(*reg.ByCode("01")), c.valve01);
        EXPECT_EQ(limit.LimitMinutes(*reg.ByCode("09")), c.valve09);
        EXPECT_EQ(limit.LimitMinutes(*reg.ByCode("0A")), c.valve0A);
    }
    EXPECT_EQ(LogCount("MaxOnMinutes soon is not a number of minutes"), 1);
    EXPECT_EQ(LogCount("MaxOnMinutes of valve 01 (x) is not a number of minutes"), 1);
}

TEST_F(Limit, AValveOnForItsLimitIsSwitchedOffOnce) {
    SetLimits("1");
    reg.FormatSprinkler("03", "ON");
    ASSERT_TRUE(timer.Running());
    EXPECT_EQ(timer.Interval(), kMinute);
    Advance(kMinute - 1);
    EXPECT_TRUE(switchedOff.empty());
    Advance(1);
    EXPECT_EQ(switchedOff, std::vector<long>{3});
    EXPECT_EQ(LogCount("Valve 03 (NET:1:3) has been on for 1 minutes, its limit is 1: switching it off"), 1);
    // Nothing more is timed until the valve is reported on again.
    EXPECT_FALSE(timer.Running());
    Advance(10 * kMinute);
    EXPECT_EQ(switchedOff.size(), 1u);
}

TEST_F(Limit, OffEndsTheCountUnknownKeepsIt) {
    SetLimits("10", "09=2");
    reg.FormatSprinkler("01", "ON");
    reg.FormatSprinkler("09", "ON");
    Advance(kMinute);
    reg.FormatSprinkler("09", "FAIL");  // the status wait ran out: the valve may well be open
    reg.FormatSprinkler("01", "OFF");
    Advance(kMinute);
    EXPECT_EQ(switchedOff, std::vector<long>{9});
    EXPECT_EQ(limit.Watched(), 0u);
    Advance(20 * kMinute);
    EXPECT_EQ(switchedOff, std::vector<long>{9});

    // Switched on again: a new count from then.
    reg.FormatSprinkler("01", "ON");
    Advance(9 * kMinute);
    EXPECT_EQ(switchedOff.size(), 1u);
    Advance(kMinute);
    EXPECT_EQ(switchedOff, (std::vector<long>{9, 1}));
}

TEST_F(Limit, AtStartUpAValveStoredAsOnCountsFromItsLastChange) {
    Loaded("01", kStatusOn, 2 * 3600);
    Loaded("02", kStatusOn, 10 * 60);
    Loaded("03", kStatusOff, 5 * 3600);
    ini.SaveIniSetting(kSettingsSection, kMaxOnMinutesKey, "60", kZonvelIni);
    limit.WatchLoadedValves();
    EXPECT_EQ(limit.Watched(), 2u);
    EXPECT_EQ(timer.Interval(), 1);  // overdue: at once
    Advance(1);
    EXPECT_EQ(switchedOff, std::vector<long>{1});
    EXPECT_EQ(LogCount("Valve 01 (NET:1:1) has been on for 120 minutes, its limit is 60"), 1);
    // The status reply that confirms valve 2 changes nothing: its count goes on from its last change.
    reg.FormatSprinkler("02", "ON");
    Advance(49 * kMinute);
    EXPECT_EQ(switchedOff.size(), 1u);
    Advance(kMinute);
    EXPECT_EQ(switchedOff, (std::vector<long>{1, 2}));
}

TEST_F(Limit, WithoutALimitNothingIsTimedOrSwitched) {
    SetLimits("");
    Loaded("01", kStatusOn, 3 * 24 * 3600);
    limit.WatchLoadedValves();
    reg.FormatSprinkler("05", "ON");
    EXPECT_FALSE(timer.Enabled());
    Advance(100'000 * kMinute);
    EXPECT_TRUE(switchedOff.empty());
    EXPECT_TRUE(logLines.empty());
    // A limit set later applies to the valves that are on.
    SetLimits("60");
    Advance(1);
    std::sort(switchedOff.begin(), switchedOff.end());
    EXPECT_EQ(switchedOff, (std::vector<long>{1, 5}));
}

TEST_F(Limit, TheTimerWakesAtLeastEveryMinuteWhileALimitRuns) {
    SetLimits("600");
    reg.FormatSprinkler("01", "ON");
    EXPECT_EQ(timer.Interval(), kMinute);
    now += 30 * kMinute;  // the wall clock jumps forward
    timer.Fire();
    EXPECT_TRUE(switchedOff.empty());
    now += 571 * kMinute;
    timer.Fire();
    EXPECT_EQ(switchedOff, std::vector<long>{1});
}

TEST_F(Limit, AValveWithoutADeviceCodeOfItsOwnIsReportedNotSwitched) {
    reg.AddZonvelNetUnit(40);  // every valve of module 40 has the device code 00
    SetLimits("5");
    const ValvePtr first = *reg.ValveIndex.Find("NET:40:1");
    first->SetDeviceStatus(kStatusOn);
    limit.StatusChanged(first);
    Advance(5 * kMinute);
    EXPECT_TRUE(switchedOff.empty());  // valve control would have switched another valve
    EXPECT_EQ(
        LogCount("Valve NET:40:1 has been on for 5 minutes, longer than its limit, but cannot be switched"),
        1);
}

}  // namespace zn::test
