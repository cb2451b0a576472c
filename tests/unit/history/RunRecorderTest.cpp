// The run recorder over the real registry and a real SQLite file, with a clock the test moves by hand and
// a valve line that obeys (or not) at once.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "CallbackSwitch.h"
#include "history/RunRecorder.h"
#include "valves/SwitchOrigin.h"
#include "valves/ValveFixture.h"

namespace zn::test {

class Recorder : public ValveFixture {
  protected:
    static constexpr std::int64_t kStart = 1'700'000'000'000;

    Recorder() : reg(ini, log), store(log), recorder(store, reg, ini, log, [this] { return now; }) {
        reg.AddZonvelNetUnit(1);
        reg.AddZonvelNetUnit(2);
        line.Switched = [this](long uid, bool on) {
            if (obey) reg.FormatSprinkler(Code(uid), on ? "ON" : "OFF");
        };
        line.AllOff = [this] {
            for (const auto& [key, v] : reg.ValveIndex) reg.FormatSprinkler(v->DC(), "OFF");
        };
        Connect();
    }
    void Connect() {
        commands = commanded.Connect([this](const SwitchCommand& c) { recorder.Commanded(c); });
        statuses = reg.StatusChanged.Connect([this](const ValvePtr& v) { recorder.StatusChanged(v); });
    }
    std::string File() const { return (dir.path() / "History.db").string(); }
    void OpenAndStart() {
        ASSERT_TRUE(store.Open(File()));
        recorder.Start();
    }
    std::string Code(long uid) const {
        for (const auto& [key, v] : reg.ValveIndex)
            if (v->UIDValue() == uid) return v->DC();
        return "";
    }
    std::vector<RunRecord> All() { return store.Runs(0, kStart * 2); }

    std::int64_t now = kStart;
    bool obey = true;
    ValveRegistry reg;
    RunStore store;
    RunRecorder recorder;
    CallbackSwitch line;
    Signal<const SwitchCommand&> commanded;
    Signal<const SwitchCommand&>::Connection commands;
    Signal<const ValvePtr&>::Connection statuses;
};

TEST_F(Recorder, EachSourceStartsAndEndsRunsUnderItsOwnName) {
    OpenAndStart();
    struct Case {
        RunSource source;
        const char* detail;
        const char* name;
    };
    const Case cases[] = {{RunSource::Page, "alice", "page"}, {RunSource::Bsc, "acme.ctl.host", "xap"},
                          {RunSource::Mqtt, "", "mqtt"},      {RunSource::Script, "", "script"},
                          {RunSource::Limit, "", "limit"},    {RunSource::Program, "lawn", "program"}};
    long uid = 1;
    for (const Case& c : cases) {
        OriginSwitch sw(line, commanded, c.source, [&c] { return std::string(c.detail); });
        sw.SetZonvelZone(uid, true);
        now += 90'000;
        sw.SetZonvelZone(uid, false);
        now += 1000;
        ++uid;
    }
    const std::vector<RunRecord> runs = All();
    ASSERT_EQ(runs.size(), std::size(cases));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(runs[i].valve, Code(static_cast<long>(i) + 1));
        EXPECT_EQ(runs[i].startedBy, cases[i].name);
        EXPECT_EQ(runs[i].startedDetail, cases[i].detail);
        EXPECT_EQ(runs[i].endedBy, cases[i].name);
        EXPECT_EQ(runs[i].endedDetail, cases[i].detail);
        ASSERT_TRUE(runs[i].endMs);
        EXPECT_EQ(runs[i].Seconds(now), 90);
        EXPECT_FALSE(runs[i].endUnknown);
    }
}

TEST_F(Recorder, AChangeWithoutACommandIsTheModulesAndAStaleCommandExplainsNothing) {
    OpenAndStart();
    // The module's EPROM timer turns valve 01 on and off.
    reg.FormatSprinkler("01", "ON");
    now += 60'000;
    reg.FormatSprinkler("01", "OFF");
    // A page command that the module did not obey at once; the valve turns on by itself much later.
    obey = false;
    OriginSwitch page(line, commanded, RunSource::Page, [] { return std::string("bob"); });
    page.SetZonvelZone(2, true);
    now += RunRecorder::kCommandWindowMs + 1;
    reg.FormatSprinkler(Code(2), "ON");
    // A command for the other state does not explain a change either.
    page.SetZonvelZone(2, true);
    reg.FormatSprinkler(Code(2), "OFF");
    const std::vector<RunRecord> runs = All();
    ASSERT_EQ(runs.size(), 2U);
    EXPECT_EQ(runs[0].startedBy, "module");
    EXPECT_EQ(runs[0].endedBy, "module");
    EXPECT_EQ(runs[0].Seconds(now), 60);
    EXPECT_EQ(runs[1].startedBy, "module");
    EXPECT_EQ(runs[1].endedBy, "module");
}

TEST_F(Recorder, AllOffEndsEveryOpenRunUnderItsSource) {
    OpenAndStart();
    OriginSwitch mqtt(line, commanded, RunSource::Mqtt);
    OriginSwitch page(line, commanded, RunSource::Page, [] { return std::string("carol"); });
    mqtt.SetZonvelZone(1, true);
    mqtt.SetZonvelZone(9, true);
    now += 5000;
    page.ZonvelAllOff();
    const std::vector<RunRecord> runs = All();
    ASSERT_EQ(runs.size(), 2U);
    for (const RunRecord& r : runs) {
        EXPECT_EQ(r.startedBy, "mqtt");
        EXPECT_EQ(r.endedBy, "page");
        EXPECT_EQ(r.endedDetail, "carol");
        EXPECT_EQ(r.Seconds(now), 5);
    }
}

TEST_F(Recorder, AFailIsARowOfItsOwnAndLeavesTheRunOpen) {
    OpenAndStart();
    OriginSwitch bsc(line, commanded, RunSource::Bsc, [] { return std::string("acme.ctl.host"); });
    bsc.SetZonvelZone(3, true);
    now += 10'000;
    obey = false;
    bsc.SetZonvelZone(3, false);
    reg.FormatSprinkler(Code(3), "FAIL");  // the status wait ran out
    now += 2000;
    reg.FormatSprinkler(Code(3), "OFF");  // a late reply: the OFF did arrive
    const std::vector<RunRecord> runs = All();
    ASSERT_EQ(runs.size(), 2U);
    EXPECT_FALSE(runs[0].Failure());
    EXPECT_EQ(runs[0].endedBy, "xap");
    EXPECT_EQ(runs[0].Seconds(now), 12);
    EXPECT_TRUE(runs[1].Failure());
    EXPECT_EQ(runs[1].startedBy, "xap");
    EXPECT_EQ(runs[1].startedDetail, "acme.ctl.host");
    EXPECT_EQ(runs[1].Seconds(now), 0);
}

TEST_F(Recorder, ARunLeftOpenByAStopEndsAtTheLastSignOfLifeAndAValveStillOnStartsAgain) {
    OpenAndStart();
    OriginSwitch script(line, commanded, RunSource::Script);
    script.SetZonvelZone(4, true);
    script.SetZonvelZone(5, true);
    now += 3 * RunRecorder::kAliveEveryMs;
    recorder.Tick();
    const std::int64_t lastSign = now;
    now += 45'000;  // the gateway dies here without another sign
    store.Close();

    // The next start, an hour later, finds valve 4 stored as on; valve 5's state was not stored, and the
    // first status shows it on.
    now += 3'600'000;
    reg.ByCode(Code(5))->SetDeviceStatus(kStatusOff);
    RunStore again(log);
    RunRecorder next(again, reg, ini, log, [this] { return now; });
    statuses = reg.StatusChanged.Connect([&next](const ValvePtr& v) { next.StatusChanged(v); });
    ASSERT_TRUE(again.Open(File()));
    next.Start();
    reg.FormatSprinkler(Code(5), "ON");
    const std::vector<RunRecord> runs = again.Runs(0, kStart * 2);
    ASSERT_EQ(runs.size(), 4U);
    for (int i : {0, 1}) {
        EXPECT_TRUE(runs[i].endUnknown);
        EXPECT_EQ(runs[i].endedBy, "unknown");
        EXPECT_EQ(runs[i].endMs, lastSign);
    }
    for (int i : {2, 3}) {
        EXPECT_EQ(runs[i].startedBy, "unknown");
        EXPECT_EQ(runs[i].startedDetail, "on at start");
        EXPECT_EQ(runs[i].startMs, now);
        EXPECT_FALSE(runs[i].endMs);
    }
    EXPECT_NE(next.OpenRun(Code(4)), 0);
    EXPECT_NE(next.OpenRun(Code(5)), 0);
}

TEST_F(Recorder, AKilledProcessLosesNoCommittedRun) {
    // A child records a run's start and end and the start of a second run, then is killed; the parent
    // opens the same file and finds all of it.
    const std::string file = File();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Log childLog;
        RunStore s(childLog);
        if (!s.Open(file)) _exit(2);
        const std::int64_t id = s.Begin("01", kStart, "page", "alice");
        s.End(id, kStart + 1000, "page", "alice");
        s.Begin("02", kStart + 2000, "xap", "acme.ctl.host");
        s.MarkAlive(kStart + 3000);
        raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    now = kStart + 60'000;
    OpenAndStart();
    const std::vector<RunRecord> runs = All();
    ASSERT_EQ(runs.size(), 2U);
    EXPECT_EQ(runs[0].Seconds(0), 1);
    EXPECT_EQ(runs[1].valve, "02");
    EXPECT_EQ(runs[1].endMs, kStart + 3000);
    EXPECT_TRUE(runs[1].endUnknown);
}

TEST_F(Recorder, ACommandStillExplainsItsStateAfterAFailAndAStatusOfTheOldState) {
    OpenAndStart();
    obey = false;
    OriginSwitch api(line, commanded, RunSource::Api, [] { return std::string("phone"); });
    api.SetZonvelZone(8, true);
    reg.FormatSprinkler(Code(8), "FAIL");  // the reply came late
    reg.FormatSprinkler(Code(8), "OFF");   // a status poll before the module acted
    now += 2000;
    reg.FormatSprinkler(Code(8), "ON");
    const std::vector<RunRecord> runs = All();
    ASSERT_EQ(runs.size(), 2U);
    EXPECT_TRUE(runs[0].Failure());
    EXPECT_EQ(runs[1].startedBy, "api");
    EXPECT_EQ(runs[1].startedDetail, "phone");
}

TEST_F(Recorder, RetentionAndTheSizeCapRemoveTheOldestClosedRuns) {
    ASSERT_TRUE(store.Open(File()));
    constexpr std::int64_t kDay = 86'400'000;
    // 400 days of closed runs, one a day, and one run still open from long ago.
    for (int d = 400; d >= 1; --d) {
        const std::int64_t id = store.Begin("01", kStart - d * kDay, "module", "");
        store.End(id, kStart - d * kDay + 60'000, "module", "");
    }
    const std::int64_t open = store.Begin("02", kStart - 500 * kDay, "module", "");
    ini.SaveIniSetting(kSettingsSection, kHistoryDaysKey, "30", kZonvelIni);
    recorder.Start();  // closes the open run (no sign of life: at its start), then prunes
    std::vector<RunRecord> runs = All();
    ASSERT_EQ(runs.size(), 30U);  // the old open run was closed, so it is pruned too
    EXPECT_EQ(runs.front().startMs, kStart - 30 * kDay);
    EXPECT_TRUE(std::none_of(runs.begin(), runs.end(), [&](const RunRecord& r) { return r.id == open; }));

    // A cap of 1 MB over 20000 runs: the oldest go until the used pages fit.
    for (int i = 0; i < 20000; ++i)
        store.End(store.Begin("03", kStart + i, "module", std::string(40, 'x')), kStart + i + 1, "module",
                  "");
    ASSERT_GT(store.UsedBytes(), 1024 * 1024);
    ini.SaveIniSetting(kSettingsSection, kHistoryDaysKey, "0", kZonvelIni);
    ini.SaveIniSetting(kSettingsSection, kHistoryMaxMBKey, "1", kZonvelIni);
    recorder.ReadSettings();
    now += RunRecorder::kPruneEveryMs;
    recorder.Tick();
    EXPECT_LE(store.UsedBytes(), 1024 * 1024);
    runs = store.LastRuns(1);
    ASSERT_EQ(runs.size(), 1U);
    EXPECT_EQ(runs[0].startMs, kStart + 19999);  // the newest stays
}

TEST_F(Recorder, BadSettingsAndFlowRatesAreLoggedAndIgnored) {
    ini.SaveIniSetting(kSettingsSection, kHistoryDaysKey, "lots", kZonvelIni);
    ini.SaveIniSetting(kFlowRatesSection, "0A", "12.5", kZonvelIni);
    ini.SaveIniSetting(kFlowRatesSection, "0b", "\"6\"", kZonvelIni);
    ini.SaveIniSetting(kFlowRatesSection, "0C", "-3", kZonvelIni);
    ini.SaveIniSetting(kFlowRatesSection, "0D", "fast", kZonvelIni);
    recorder.ReadSettings();
    EXPECT_EQ(LogCount("HistoryDays lots is not a whole number"), 1);
    EXPECT_EQ(recorder.Rates().Litres("0A", 120), 25.0);
    EXPECT_EQ(recorder.Rates().Litres("0B", 30), 3.0);
    EXPECT_FALSE(recorder.Rates().Of("0C"));
    EXPECT_FALSE(recorder.Rates().Of("0D"));
    EXPECT_FALSE(recorder.Rates().Litres("01", 60));
    EXPECT_EQ(LogCount("is not a positive number of litres per minute"), 2);
}

TEST_F(Recorder, AFileThatIsNoDatabaseIsReportedAndNothingIsRecorded) {
    dir.Write("History.db", std::string(4096, 'z'));
    EXPECT_FALSE(store.Open(File()));
    recorder.Start();
    reg.FormatSprinkler("01", "ON");
    EXPECT_EQ(recorder.OpenRun("01"), 0);
    EXPECT_GE(LogCount("is not usable"), 1);
}

}  // namespace zn::test
