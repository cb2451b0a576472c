// Watering programs as BSC outputs: names and UIDs, query replies, commands and events.
#include "BscFixture.h"
#include "LogLines.h"

namespace zn {

using test::ItemLines;
using test::XapText;
using V = std::vector<std::string>;

namespace {

// The endpoint of BscFixture with two programs: "Front lawn" running, "Roses" idle.
struct ProgramsFixture : test::BscFixture {
    // ListPrograms returns the programs vector as it is at each call, so a test can change a
    // program's on flag between calls.
    ProgramsFixture() {
        endpoint.ListPrograms = [this] { return programs; };
        endpoint.SwitchProgram = [this](const std::string& id, bool on) {
            ran.push_back(id + (on ? "+" : "-"));
        };
    }
    // Every reply a query sends, the paced ones included.
    void DrainReplies() {
        // The 100-tick bound keeps a timer that never stops from hanging the test.
        for (int i = 0; i < 100 && bscTimer.Running(); ++i) bscTimer.Fire();
    }
    std::vector<BscProgram> programs{{"p1", "Front lawn", true}, {"p2", "Roses", false}};
    V ran;
    test::LogLines notices{log, true};
};

}  // namespace

// BscProgramName keeps letters, digits, '-' and '_', turns '.', ':', '>', '*' and blanks into '_',
// and gives "_" for an empty name.
TEST(BscPrograms, NamesAndUidsLieApartFromTheValves) {
    const struct {
        const char* name;
        const char* expected;
    } names[] = {{"Roses", "Roses"},
                 {"Front lawn", "Front_lawn"},
                 {"a.b:c>*", "a_b_c__"},
                 {"x-y_z9", "x-y_z9"},
                 {"", "_"}};
    for (const auto& n : names) EXPECT_EQ(BscProgramName(n.name), n.expected) << n.name;

    const struct {
        const char* base;
        const char* id;
        const char* expected;
    } uids[] = {
        {"FF000200", "p1", "FF000301"},   {"FF000200", "p255", "FF0003FF"},
        {"FF000200", "p256", "FF000300"}, {"ab12cd00", "p2", "AB12CE02"},
        {"FF0002", "p10", "FF00030A"},    {"zz", "p1", "FF000301"},
        {"FF000200", "x1", ""},           {"FF000200", "p", ""},
        {"FF000200", "p1a", ""},
    };
    // BscProgramUid reads the base's first six digits as hex, adds 1 and appends the low byte of
    // the number after 'p'. FF0002 becomes FF0003, p255 gives FF and p256 wraps to 00. The result
    // is uppercase, a base that is not hex gives FF0003 as with FF0002, and an id that is not 'p'
    // plus digits gives an empty UID.
    for (const auto& u : uids) EXPECT_EQ(BscProgramUid(u.base, u.id), u.expected) << u.base << " " << u.id;
    // No program UID is one a valve can have: valves keep the base's first 6 digits.
    for (int n = 1; n <= 300; ++n)
        EXPECT_NE(BscProgramUid("FF000200", "p" + std::to_string(n)).substr(0, 6), "FF0002");
}

// Program replies use the sub-address "programs.", the lowercased name and ".zonvelnet", with the
// name as written for DisplayText. ":>" answers both programs and the three valves in use, while a
// valve pattern such as garden.> answers no program.
TEST(BscPrograms, QueriesAnswerTheProgramsThatMatch) {
    const struct {
        const char* target;
        V programReplies;  // uid sub-address state DisplayText
        std::size_t valveReplies;
    } cases[] = {
        {"tvx.ZonvelNet.HOST:programs.*",
         {"FF000301 programs.front_lawn.zonvelnet state=ON DisplayText=Front lawn",
          "FF000302 programs.roses.zonvelnet state=OFF DisplayText=Roses"},
         0},
        {"tvx.ZonvelNet.HOST:Programs.ROSES",
         {"FF000302 programs.roses.zonvelnet state=OFF DisplayText=Roses"},
         0},
        {"tvx.ZonvelNet.HOST:*.front_lawn.zonvelnet",
         {"FF000301 programs.front_lawn.zonvelnet state=ON DisplayText=Front lawn"},
         0},
        {"tvx.ZonvelNet.HOST:>",
         {"FF000301 programs.front_lawn.zonvelnet state=ON DisplayText=Front lawn",
          "FF000302 programs.roses.zonvelnet state=OFF DisplayText=Roses"},
         3},
        {"tvx.ZonvelNet.HOST:garden.>", {}, 1},
        {"tvx.ZonvelNet.HOST:programs.tulips", {}, 0},
    };
    for (const auto& c : cases) {
        ProgramsFixture f;
        f.endpoint.Readmessage(XapText("xAPBSC.query", c.target, {{"request", {}}}));
        f.DrainReplies();
        V programReplies;
        std::size_t valveReplies = 0;
        for (const auto& m : f.sent) {
            EXPECT_EQ(m.MsgClass, "xAPBSC.Info");
            EXPECT_EQ(m.MsgSection, "output.state.1");
            // rfind from position 0 is a prefix test for "programs.".
            if (m.MsgSubAddress.rfind("programs.", 0) != 0) {
                ++valveReplies;
                continue;
            }
            std::string line = m.MsgUID + " " + m.MsgSubAddress;
            for (const auto& item : ItemLines(m.MsgData)) line += " " + item;
            programReplies.push_back(line);
        }
        EXPECT_EQ(programReplies, c.programReplies) << c.target;
        EXPECT_EQ(valveReplies, c.valveReplies) << c.target;
    }
}

// With an empty program list, the endpoint must send the same replies in the same order as a
// fixture that never set ListPrograms.
TEST(BscPrograms, WithoutProgramsQueriesAreAnsweredAsBefore) {
    test::BscFixture plain;
    ProgramsFixture none;
    none.programs.clear();
    // The cast gives both pointers in the initializer list one type.
    for (auto* f : {&plain, static_cast<test::BscFixture*>(&none)}) {
        f->endpoint.Readmessage(XapText("xAPBSC.query", "tvx.ZonvelNet.HOST:>", {{"request", {}}}));
        for (int i = 0; i < 100 && f->bscTimer.Running(); ++i) f->bscTimer.Fire();
    }
    ASSERT_EQ(plain.sent.size(), none.sent.size());
    for (std::size_t i = 0; i < plain.sent.size(); ++i) {
        EXPECT_EQ(plain.sent[i].MsgUID, none.sent[i].MsgUID);
        EXPECT_EQ(plain.sent[i].MsgSubAddress, none.sent[i].MsgSubAddress);
    }
}

// Program patterns ignore case. Toggle, like off, stops Roses although it is idle, and a pattern
// that matches no program logs one notice. Under ":>", both programs stop and every valve is
// switched off.
TEST(BscPrograms, CommandsRunAndStopPrograms) {
    const struct {
        const char* target;
        const char* id;
        const char* state;
        V ran;
        V valves;
        int notices;  // "matched no program"
    } cases[] = {
        {"tvx.ZonvelNet.HOST:programs.front_lawn", "*", "on", {"p1+"}, {}, 0},
        {"tvx.ZonvelNet.HOST:PROGRAMS.Roses.ZonvelNet", "*", "ON", {"p2+"}, {}, 0},
        {"tvx.ZonvelNet.HOST:programs.roses", "*", "off", {"p2-"}, {}, 0},
        {"tvx.ZonvelNet.HOST:programs.roses", "*", "toggle", {"p2-"}, {}, 0},
        {"tvx.ZonvelNet.HOST:programs.*", "*", "off", {"p1-", "p2-"}, {}, 0},
        {"tvx.ZonvelNet.HOST:>", "*", "off", {"p1-", "p2-"}, {"1-", "2-", "3-", "10-", "11-"}, 0},
        {"tvx.ZonvelNet.HOST:programs.tulips", "*", "on", {}, {}, 1},
        {"tvx.ZonvelNet.HOST:programs.roses", "0A", "on", {}, {"10+"}, 0},  // an ID names a valve
    };
    for (const auto& c : cases) {
        ProgramsFixture f;
        f.endpoint.Readmessage(
            XapText("xAPBSC.cmd", c.target,
                    {{"output.state.1", {std::string("ID=") + c.id, std::string("State=") + c.state}}}));
        EXPECT_EQ(f.ran, c.ran) << c.target << " " << c.state;
        EXPECT_EQ(f.switched, c.valves) << c.target << " " << c.state;
        EXPECT_EQ(f.notices.Count("matched no program"), c.notices) << c.target;
    }
}

// SendProgramBSC reads the program's state from ListPrograms at each call, so clearing the on flag
// between calls turns ON into OFF. Event sub-addresses keep the case of the converted name, unlike
// Info replies.
TEST(BscPrograms, EventsAnnounceAProgramBeginningAndEnding) {
    ProgramsFixture f;
    f.endpoint.SendProgramBSC("p1");
    f.programs[0].on = false;
    f.endpoint.SendProgramBSC("p1");
    f.endpoint.SendProgramBSC("p9");  // gone meanwhile: nothing
    ASSERT_EQ(f.sent.size(), 2u);
    for (const auto& m : f.sent) {
        EXPECT_EQ(m.MsgClass, "xapBSC.Event");
        EXPECT_EQ(m.MsgTarget, "");
        EXPECT_EQ(m.MsgUID, "FF000301");
        EXPECT_EQ(m.MsgSubAddress, "programs.Front_lawn.ZonvelNet");
        EXPECT_EQ(m.MsgSection, "output.state.1");
    }
    EXPECT_EQ(ItemLines(f.sent[0].MsgData), (V{"State=ON", "DisplayText=Front lawn"}));
    EXPECT_EQ(ItemLines(f.sent[1].MsgData), (V{"State=OFF", "DisplayText=Front lawn"}));

    // The state block setting counts for programs as for valves.
    f.endpoint.StateBlockSetting = [] { return std::string("output.state"); };
    // p2 gives UID FF000302.
    f.endpoint.SendProgramBSC("p2");
    ASSERT_EQ(f.sent.size(), 3u);
    EXPECT_EQ(f.sent[2].MsgSection, "output.state");
    EXPECT_EQ(f.sent[2].MsgUID, "FF000302");
}

}  // namespace zn
