// Watering programs on MQTT: their switches, next-start sensors and the watering numbers, commands,
// bounds and withdrawal.
#include <QDateTime>
#include <QJsonArray>

#include "ManualTimer.h"
#include "MqttFixture.h"

namespace zn::test {

using Strings = std::vector<std::string>;

namespace {
// One hour in milliseconds, the unit the rain delay is counted in.
constexpr std::int64_t kHourMs = 3600000;
}

// A command topic must be the base, program or watering, one non-empty id without wildcards, and
// set. Any other topic gives nullopt. Only rain_delay and water_level are accepted as watering
// settings.
TEST(MqttProgramTopics, TopicsAndPayloadsParseStrictly) {
    const struct {
        const char* topic;
        std::optional<std::string> program;
        std::optional<std::string> watering;
    } topics[] = {
        {"zonvelnet/program/p1/set", "p1", std::nullopt},
        {"zonvelnet/program/p1/state", std::nullopt, std::nullopt},
        {"zonvelnet/program/p+1/set", std::nullopt, std::nullopt},
        {"zonvelnet/program//set", std::nullopt, std::nullopt},
        {"other/program/p1/set", std::nullopt, std::nullopt},
        {"zonvelnet/watering/rain_delay/set", std::nullopt, "rain_delay"},
        {"zonvelnet/watering/water_level/set", std::nullopt, "water_level"},
        {"zonvelnet/watering/pause/set", std::nullopt, std::nullopt},
    };
    for (const auto& t : topics) {
        EXPECT_EQ(ParseProgramCommandTopic("zonvelnet", t.topic), t.program) << t.topic;
        EXPECT_EQ(ParseWateringCommandTopic("zonvelnet", t.topic), t.watering) << t.topic;
    }
    // The discovery parser returns the id after program_ and rejects valve configs.
    EXPECT_EQ(ParseProgramDiscoveryTopic("homeassistant", "zonvelnet",
                                         "homeassistant/switch/zonvelnet/program_p7/config"),
              "p7");
    EXPECT_FALSE(ParseProgramDiscoveryTopic("homeassistant", "zonvelnet",
                                            "homeassistant/switch/zonvelnet/valve_1_1/config"));

    // Text is trimmed and exponents are accepted ("1e1" is 10). Fractions pass while inside 0 to
    // 168, and out of range values, negatives, empty text, words and nan give nullopt.
    const struct {
        const char* payload;
        std::optional<double> value;
    } numbers[] = {{"12", 12},           {" 2.5 ", 2.5},          {"0", 0},
                   {"168", 168},         {"168.5", std::nullopt}, {"-1", std::nullopt},
                   {"", std::nullopt},   {"ten", std::nullopt},   {"1e1", 10},
                   {"nan", std::nullopt}};
    for (const auto& n : numbers) EXPECT_EQ(ParseNumberPayload(n.payload, 0, 168), n.value) << n.payload;

    // Hours left are the remaining time rounded up to whole hours, and 0 when there is no delay or
    // it ends at or before now. With now at 1000, an end 1 ms later gives 1, one hour later still
    // 1, and one hour plus 1 ms gives 2.
    const struct {
        std::optional<std::int64_t> until;
        int hours;
    } left[] = {{std::nullopt, 0}, {999, 0}, {1000, 0}, {1001, 1}, {1000 + kHourMs, 1}, {1001 + kHourMs, 2}};
    for (const auto& l : left) EXPECT_EQ(RainDelayHoursLeft(l.until, 1000), l.hours);

    // No start reads unknown. A start is written as ISO date text that parses back to the same
    // milliseconds.
    EXPECT_EQ(NextStartPayload(std::nullopt), "unknown");
    const std::int64_t start = 1'780'000'000'000;
    const QDateTime read =
        QDateTime::fromString(QString::fromStdString(NextStartPayload(start)), Qt::ISODate);
    ASSERT_TRUE(read.isValid());
    EXPECT_EQ(read.toMSecsSinceEpoch(), start);
}

// Hooks the bridge to local program and watering data. SwitchProgram records id plus + or - and
// updates the program's on flag, so the bridge reads the new state back. SetWatering stores the
// values and reports success. WallClock gives the time used for rain delays, apart from the
// back-off clock `now`.
class Programs : public MqttFixture {
  protected:
    Programs() {
        bridge.ListPrograms = [this] { return programs; };
        bridge.Watering = [this] { return watering; };
        bridge.SwitchProgram = [this](const std::string& id, bool on) {
            ran.push_back(id + (on ? "+" : "-"));
            for (auto& p : programs)
                if (p.id == id) p.on = on;
        };
        bridge.SetWatering = [this](const MqttWatering& w) {
            watering = w;
            return true;
        };
        bridge.WallClock = [this] { return wall; };
    }
    // Back to the programs and settings above, connected afresh, nothing sent or logged yet.
    void Fresh(std::optional<std::int64_t> rainDelayUntil = std::nullopt) {
        // Programs are id, name, on flag and next start; p2 runs and has no known next start.
        programs = {{"p1", "Front lawn", false, 1'780'000'000'000}, {"p2", "Roses", true, std::nullopt}};
        // The water level 80 comes first, then the rain delay's end time.
        watering = {80, rainDelayUntil};
        ran.clear();
        // Reconnecting before clearing the log keeps connect-time lines out of the counts.
        Connect();
        logLines.clear();
    }
    std::vector<MqttProgram> programs{{"p1", "Front lawn", false, 1'780'000'000'000},
                                      {"p2", "Roses", true, std::nullopt}};
    MqttWatering watering{80, std::nullopt};
    std::int64_t wall = 1'770'000'000'000;
    Strings ran;
};

TEST_F(Programs, ConnectingOffersEveryProgramAndTheWateringNumbers) {
    Connect(false);
    // With programs there are two more subscriptions: program switches and watering settings.
    EXPECT_EQ(client.subscribed, (Strings{"zonvelnet/valve/+/+/set", "homeassistant/status",
                                          "homeassistant/switch/zonvelnet/+/config",
                                          "zonvelnet/program/+/set", "zonvelnet/watering/+/set"}));
    const struct {
        const char* topic;
        const char* payload;
    } states[] = {
        {"zonvelnet/program/p1/state", "OFF"},          {"zonvelnet/program/p2/state", "ON"},
        {"zonvelnet/program/p2/next_start", "unknown"}, {"zonvelnet/watering/rain_delay/state", "0"},
        {"zonvelnet/watering/water_level/state", "80"},
    };
    // Rain delay reads 0 with no delay set; p2's next start is unknown.
    for (const auto& s : states) {
        const auto got = client.To(s.topic);
        ASSERT_EQ(got.size(), 1u) << s.topic;
        EXPECT_EQ(got[0].payload, s.payload) << s.topic;
        EXPECT_TRUE(got[0].retain) << s.topic;
    }
    EXPECT_EQ(client.To("zonvelnet/program/p1/next_start").at(0).payload,
              NextStartPayload(1'780'000'000'000));

    const QJsonObject sw = Json(client.To("homeassistant/switch/zonvelnet/program_p1/config").at(0).payload);
    EXPECT_EQ(sw["name"].toString(), "Front lawn");
    EXPECT_EQ(sw["unique_id"].toString(), "zonvelnet_program_p1");
    EXPECT_EQ(sw["command_topic"].toString(), "zonvelnet/program/p1/set");
    EXPECT_EQ(sw["state_topic"].toString(), "zonvelnet/program/p1/state");
    EXPECT_EQ(sw["availability_topic"].toString(), "zonvelnet/status");
    // All program switches share one device, apart from the valve modules.
    EXPECT_EQ(sw["device"].toObject()["identifiers"].toArray().at(0).toString(), "zonvelnet_programs");

    // Each program also has a timestamp sensor named after it with " next start".
    const QJsonObject sensor =
        Json(client.To("homeassistant/sensor/zonvelnet/program_p2_next_start/config").at(0).payload);
    EXPECT_EQ(sensor["device_class"].toString(), "timestamp");
    EXPECT_EQ(sensor["state_topic"].toString(), "zonvelnet/program/p2/next_start");
    EXPECT_EQ(sensor["name"].toString(), "Roses next start");

    // Rain delay runs from 0 to 168 hours and water level from 0 to 300 percent.
    const struct {
        const char* topic;
        double max;
        const char* unit;
    } numbers[] = {{"homeassistant/number/zonvelnet/rain_delay/config", 168, "h"},
                   {"homeassistant/number/zonvelnet/water_level/config", 300, "%"}};
    for (const auto& n : numbers) {
        const QJsonObject c = Json(client.To(n.topic).at(0).payload);
        EXPECT_EQ(c["min"].toDouble(), 0) << n.topic;
        EXPECT_EQ(c["max"].toDouble(), n.max) << n.topic;
        EXPECT_EQ(c["unit_of_measurement"].toString(), n.unit) << n.topic;
        EXPECT_FALSE(c["command_topic"].toString().isEmpty()) << n.topic;
    }
}

// With no programs, no program or watering topic, no number and no subscription for them appears.
TEST_F(Programs, WithoutProgramsNothingOfThemIsSaid) {
    programs.clear();
    Connect(false);
    bridge.ProgramsChanged();
    EXPECT_EQ(client.subscribed, (Strings{"zonvelnet/valve/+/+/set", "homeassistant/status",
                                          "homeassistant/switch/zonvelnet/+/config"}));
    for (const auto& s : client.sent) {
        EXPECT_EQ(s.topic.find("program"), std::string::npos) << s.topic;
        EXPECT_EQ(s.topic.find("watering"), std::string::npos) << s.topic;
        EXPECT_EQ(s.topic.find("/number/"), std::string::npos) << s.topic;
    }
    // A program added later is offered then, with its subscriptions.
    programs.push_back({"p3", "Hedge", false, std::nullopt});
    bridge.ProgramsChanged();
    EXPECT_EQ(client.To("zonvelnet/program/p3/state").size(), 1u);
    EXPECT_EQ(client.To("homeassistant/number/zonvelnet/water_level/config").size(), 1u);
    EXPECT_EQ(client.subscribed.back(), "zonvelnet/watering/+/set");
}

// A valid ON or OFF runs or stops the program. Unknown ids, other payloads and retained commands
// are logged once and run nothing.
TEST_F(Programs, SwitchCommandsRunOrStopAProgram) {
    const struct {
        const char* topic;
        const char* payload;
        bool retained;
        Strings ran;
        const char* notice;
    } cases[] = {
        {"zonvelnet/program/p1/set", "ON", false, {"p1+"}, nullptr},
        {"zonvelnet/program/p2/set", "off", false, {"p2-"}, nullptr},
        {"zonvelnet/program/p9/set", "ON", false, {}, "unknown program"},
        {"zonvelnet/program/p1/set", "run", false, {}, "neither ON nor OFF"},
        {"zonvelnet/program/p1/set", "ON", true, {}, "retained command for program p1"},
    };
    for (const auto& c : cases) {
        Fresh();
        client.Receive(c.topic, c.payload, c.retained);
        EXPECT_EQ(ran, c.ran) << c.topic << " " << c.payload;
        if (c.notice) {
            EXPECT_EQ(LogCount(c.notice), 1) << c.topic << " " << c.payload;
        } else {
            EXPECT_TRUE(logLines.empty()) << c.topic << " " << c.payload;
        }
    }
    // The new state goes out at once, as the program now stands (a queued program is ON already).
    Fresh();
    client.Receive("zonvelnet/program/p1/set", "ON");
    ASSERT_EQ(client.To("zonvelnet/program/p1/state").size(), 1u);
    EXPECT_EQ(client.To("zonvelnet/program/p1/state")[0].payload, "ON");
}

TEST_F(Programs, NumbersStoreTheWateringSettingsWithinTheirBounds) {
    const struct {
        const char* topic;
        const char* payload;
        std::optional<std::int64_t> rainDelayUntil;  // after the command
        int waterLevel;
        const char* state;  // published on the setting's state topic; nullptr: nothing
    } cases[] = {
        {"zonvelnet/watering/rain_delay/set", "12", 1'770'000'000'000 + 12 * kHourMs, 80, "12"},
        {"zonvelnet/watering/rain_delay/set", "2.5", 1'770'000'000'000 + 5 * kHourMs / 2, 80, "3"},
        {"zonvelnet/watering/rain_delay/set", "168", 1'770'000'000'000 + 168 * kHourMs, 80, "168"},
        {"zonvelnet/watering/rain_delay/set", "169", 1'769'999'000'000, 80, nullptr},
        {"zonvelnet/watering/rain_delay/set", "-1", 1'769'999'000'000, 80, nullptr},
        {"zonvelnet/watering/rain_delay/set", "0", std::nullopt, 80, "0"},
        {"zonvelnet/watering/water_level/set", "150", 1'769'999'000'000, 150, "150"},
        {"zonvelnet/watering/water_level/set", "0", 1'769'999'000'000, 0, "0"},
        {"zonvelnet/watering/water_level/set", "299.6", 1'769'999'000'000, 300, "300"},
        {"zonvelnet/watering/water_level/set", "300.4", 1'769'999'000'000, 80, nullptr},
        {"zonvelnet/watering/water_level/set", "301", 1'769'999'000'000, 80, nullptr},
        {"zonvelnet/watering/water_level/set", "lots", 1'769'999'000'000, 80, nullptr},
    };
    for (const auto& c : cases) {
        // A rain delay that passed a while ago: reads 0 hours, and stays stored unless the command is taken.
        Fresh(1'769'999'000'000);
        // The state topic replaces the trailing set with state.
        const std::string stateTopic =
            std::string(c.topic).replace(std::string(c.topic).size() - 3, 3, "state");
        client.Receive(c.topic, c.payload);
        EXPECT_EQ(watering.rainDelayUntil, c.rainDelayUntil) << c.topic << " " << c.payload;
        EXPECT_EQ(watering.waterLevel, c.waterLevel) << c.topic << " " << c.payload;
        const auto published = client.To(stateTopic);
        if (c.state) {
            ASSERT_EQ(published.size(), 1u) << c.topic << " " << c.payload;
            EXPECT_EQ(published[0].payload, c.state);
        } else {
            EXPECT_TRUE(published.empty()) << c.topic << " " << c.payload;
            EXPECT_EQ(LogCount("is not a number from 0 to"), 1) << c.topic << " " << c.payload;
        }
    }
}

// The countdown is due when the hours shown drop. From 2.5 h away it shows 3, so the first tick
// comes after half an hour with 2. Every hour after that it drops by one, until it reaches 0 and
// stops.
TEST_F(Programs, TheRainDelayCountsDownHourByHour) {
    ManualTimer countdown;
    bridge.SetRainDelayTimer(countdown);
    watering.rainDelayUntil = wall + 5 * kHourMs / 2;
    Connect();
    EXPECT_TRUE(countdown.Running());
    EXPECT_EQ(countdown.Interval(), kHourMs / 2);  // 3 hours left until then, 2 from then on
    const struct {
        std::int64_t after;  // ms after the start
        const char* state;   // published at the tick; nullptr: nothing new
        bool running;
    } ticks[] = {{kHourMs / 2, "2", true}, {3 * kHourMs / 2, "1", true}, {5 * kHourMs / 2, "0", false}};
    const std::int64_t start = wall;
    for (const auto& t : ticks) {
        client.sent.clear();
        wall = start + t.after;
        countdown.Fire();
        const auto got = client.To("zonvelnet/watering/rain_delay/state");
        ASSERT_EQ(got.size(), 1u) << t.after;
        EXPECT_EQ(got[0].payload, t.state);
        EXPECT_EQ(countdown.Running(), t.running) << t.after;
    }
}

// Only changes since the last publish go out. The second call finds none.
TEST_F(Programs, ChangesArePublishedOnceAndDeletedProgramsWithdrawn) {
    Connect();
    programs[0].on = true;
    programs[1].nextStart = 1'790'000'000'000;
    bridge.ProgramsChanged();
    bridge.ProgramsChanged();  // nothing new
    Strings topics;
    for (const auto& s : client.sent) topics.push_back(s.topic + " " + s.payload);
    EXPECT_EQ(topics, (Strings{"zonvelnet/program/p1/state ON",
                               "zonvelnet/program/p2/next_start " + NextStartPayload(1'790'000'000'000)}));

    client.sent.clear();
    programs.erase(programs.begin());
    bridge.ProgramsChanged();
    // A deleted program loses its switch config, sensor config, state and next start to empty
    // retained messages.
    const Strings withdrawn = {"homeassistant/switch/zonvelnet/program_p1/config",
                               "homeassistant/sensor/zonvelnet/program_p1_next_start/config",
                               "zonvelnet/program/p1/state", "zonvelnet/program/p1/next_start"};
    for (const auto& t : withdrawn) {
        const auto got = client.To(t);
        ASSERT_EQ(got.size(), 1u) << t;
        EXPECT_EQ(got[0].payload, "");
        EXPECT_TRUE(got[0].retain);
    }
    // The watering numbers stay while any program remains.
    EXPECT_TRUE(client.To("homeassistant/number/zonvelnet/rain_delay/config").empty()) << "p2 is still there";

    // The last program gone: the watering numbers go too.
    client.sent.clear();
    programs.clear();
    bridge.ProgramsChanged();
    for (const char* t : {"homeassistant/number/zonvelnet/rain_delay/config",
                          "homeassistant/number/zonvelnet/water_level/config",
                          "zonvelnet/watering/rain_delay/state", "zonvelnet/program/p2/state"}) {
        const auto got = client.To(t);
        ASSERT_EQ(got.size(), 1u) << t;
        EXPECT_EQ(got[0].payload, "");
    }
}

// A retained config for a program that does not exist gets the same four withdrawals as a deleted
// one. It is handled as a program and never as an unknown valve. Offered programs and configs that
// are already empty are left alone.
TEST_F(Programs, ConfigsLeftFromEarlierRunsForDeletedProgramsAreRemoved) {
    Connect();
    client.Receive("homeassistant/switch/zonvelnet/program_p5/config", "{\"name\":\"old\"}", true);
    client.Receive("homeassistant/switch/zonvelnet/program_p1/config", "{\"name\":\"x\"}", true);  // offered
    client.Receive("homeassistant/switch/zonvelnet/program_p6/config", "", true);  // removed already
    Strings topics;
    for (const auto& s : client.sent) topics.push_back(s.topic + "=" + s.payload);
    EXPECT_EQ(topics, (Strings{"homeassistant/switch/zonvelnet/program_p5/config=",
                               "homeassistant/sensor/zonvelnet/program_p5_next_start/config=",
                               "zonvelnet/program/p5/state=", "zonvelnet/program/p5/next_start="}));
    EXPECT_EQ(LogCount("unknown valve"), 0);
}

// With no program left, removing an old config also withdraws both watering numbers.
TEST_F(Programs, WithNoProgramLeftAnOldConfigTakesTheWateringNumbersWithIt) {
    programs.clear();
    Connect();
    client.Receive("homeassistant/switch/zonvelnet/program_p1/config", "{\"name\":\"x\"}", true);
    for (const char* t : {"homeassistant/switch/zonvelnet/program_p1/config",
                          "homeassistant/number/zonvelnet/rain_delay/config",
                          "homeassistant/number/zonvelnet/water_level/config"}) {
        const auto got = client.To(t);
        ASSERT_EQ(got.size(), 1u) << t;
        EXPECT_EQ(got[0].payload, "");
    }
}

}  // namespace zn::test
