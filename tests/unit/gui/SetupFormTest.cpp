/*
 * Tests for the setup dialog and the functions behind it: LoadSetupBoxes reads the settings into
 * the box array, and SaveSetupBoxes writes them back, updates Settings and, when the valve port
 * changed, moves the valve line. The fixture holds what start-up would leave: an IniCache over the
 * temporary Config folder, Settings, Echo, Log and an exiting flag, and StartValves builds the
 * ValveNetwork and opens its line. Tests that move the line use PtyPeer and BridgePeer as far ends
 * and wait, dispatching events, for the status request to arrive there.
 */
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>

#include "LinePeers.h"
#include "TempDir.h"
#include "base/Text.h"
#include "gui/SetupForm.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "process/Echo.h"
#include "process/Log.h"
#include "process/Wait.h"
#include "valves/Hex.h"
#include "valves/ValveNetwork.h"

namespace zn::test {

namespace {
// One configured unit, module 01, so opening the line on a new port leaves a module to ask for
// status.
constexpr const char* kUnit = "[ZONVELUNITS]\r\nNET:1:1=1~01~0~True~False~Rose~False~~~Garden\r\n";
const std::string kStatusRequest = "\x40\x01\xF0";  // module 1, status
}  // namespace

class SetupFormTest : public ::testing::Test {
  protected:
    // ini and settings are built from dir and log, which are declared before them; the Config
    // folder is made afterwards, before any test writes to it.
    SetupFormTest() : ini(dir.path() / "Config", log), settings(ini, log) {
        std::filesystem::create_directories(dir.path() / "Config");
        log.SetStderrCopy(false);
        // The empty sink drops the xAP log items these tests produce.
        log.SetXapSink([](const std::string&) {});
    }
    void WriteIni(const std::string& text) const { dir.Write("Config/tvxXapZonvelNet.ini", text); }
    std::string ReadIni() const { return dir.Read("Config/tvxXapZonvelNet.ini"); }
    // The settings and the valves as start-up leaves them, the line opened on the configured port.
    std::unique_ptr<ValveNetwork> StartValves() {
        settings.InitIniKeys();
        auto valves = std::make_unique<ValveNetwork>(settings, ini, log, echo, exiting);
        // The units are loaded from [ZONVELUNITS] before the line opens on the configured port.
        valves->Registry.InitIniSection(kUnitsSection, kZonvelIni);
        EXPECT_TRUE(valves->Link.InitCommPort(settings.ZonvelPort));
        return valves;
    }

    TempDir dir;
    Log log;
    Echo echo;
    IniCache ini;
    Settings settings;
    bool exiting = false;
};

TEST_F(SetupFormTest, OpeningShowsEachKeysValueOrItsSetupDefault) {
    WriteIni(
        "[zonvelnet]\r\nzonvelport=3\r\nSerialIP=\"192.168.1.7\"\r\nDEBUGLOG=True\r\nStyleSheet=Mine.css\r\n"
        "ShowEPROM=1\r\nBackground=\r\nPeriodicScriptInterval=90\r\n");
    // Keys are found whatever their case, SerialIP keeps its quotes, the missing server port (box
    // 2) shows empty, the empty Background= shows "black", and the missing UID shows "FF000200".
    const SetupBoxes expected = {"3",    "\"192.168.1.7\"", "",  "True", "black", "Mine.css", "FF000200",
                                 "true", "false",           "1", "False"};
    EXPECT_EQ(LoadSetupBoxes(ini), expected);
}

TEST_F(SetupFormTest, TheLastFourLabelsNameTheKeysTheirBoxesEdit) {
    // For boxes 7 onward, the label with its spaces removed must equal the key it edits, ignoring
    // case.
    for (std::size_t i = 7; i < kSetupBoxCount; ++i)
        EXPECT_EQ(LCase(RemoveChar(SetupLabels()[i], ' ')), LCase(SettingKeys()[i])) << "box " << i;
}

TEST_F(SetupFormTest, ClosingUnchangedStillRewritesTheFileSortedWithABackup) {
    const std::string before =
        "[zonvelnet]\r\nUID=FF001100\r\nDebugLog=1\r\n[COMPORTS]\r\n1=/dev/ttyUSB0\r\n";
    WriteIni(before);
    settings.InitIniKeys();
    // With no valve network there is no line to move; only the file and the settings change.
    SaveSetupBoxes(LoadSetupBoxes(ini), ini, settings, nullptr, false);
    // The _bck file keeps the file's previous content byte for byte.
    EXPECT_EQ(dir.Read("Config/tvxXapZonvelNet.ini_bck"), before);
    // The rewrite sorts sections, upper-cases ZONVELNET, sorts keys ignoring case, writes every
    // box's key even when empty, and keeps the spelling of keys already present (DebugLog, UID).
    EXPECT_EQ(
        ReadIni(),
        "[COMPORTS]\r\n1=/dev/ttyUSB0\r\n[ZONVELNET]\r\nbackground=black\r\nDebugLog=1\r\nserialip=\r\n"
        "serverport=\r\nshoweprom=false\r\nshowinputlinks=false\r\nshowonlyused=False\r\nshowsetup=true\r\n"
        "styleSheet=StyleNoBody.css\r\nUID=FF001100\r\nzonvelport=\r\n");
    EXPECT_EQ(settings.ServerPort, "8016");  // an empty value reads as the default
    EXPECT_TRUE(settings.ShowSetup);         // the dialog's default for a missing key is "true"
}

TEST_F(SetupFormTest, TheDialogShowsTheFileAndSavesWhenClosedFromItsButton) {
    WriteIni("[ZONVELNET]\r\nServerPort=8020\r\nUID=FF000200\r\n");
    settings.InitIniKeys();
    SetupForm form(ini, settings, nullptr, exiting, log);
    EXPECT_EQ(form.windowTitle(), "Zonvel Net Setup");
    form.Form_Load();
    form.show();
    EXPECT_EQ(form.aIni[2]->text(), "8020");
    EXPECT_EQ(form.aIni[6]->text(), "FF000200");
    form.aIni[6]->setText("FF00AB00");
    form.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close)->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.Loaded());
    EXPECT_EQ(settings.UID, "FF00AB00");
    EXPECT_NE(ReadIni().find("UID=FF00AB00\r\n"), std::string::npos);

    // Opening again shows what was saved; closing a closed dialog saves nothing.
    WriteIni("[ZONVELNET]\r\nUID=FF00CD00\r\n");
    form.Form_Unload();
    EXPECT_EQ(ReadIni(), "[ZONVELNET]\r\nUID=FF00CD00\r\n");
    form.Form_Load();
    EXPECT_EQ(form.aIni[6]->text(), "FF00CD00");
}

TEST_F(SetupFormTest, ChangingThePortMovesTheSerialLineAndAsksTheModules) {
    PtyPeer one, two;
    ASSERT_FALSE(one.device.empty());
    ASSERT_FALSE(two.device.empty());
    WriteIni("[COMPORTS]\r\n1=" + one.device + "\r\n2=" + two.device + "\r\n[ZONVELNET]\r\nZonvelPort=1\r\n" +
             kUnit);
    auto valves = StartValves();

    SetupBoxes boxes = LoadSetupBoxes(ini);
    // Box 0 holds ZonvelPort; COMPORTS maps port 2 to the second pseudo-terminal.
    boxes[0] = "2";
    SaveSetupBoxes(boxes, ini, settings, valves.get(), exiting);
    EXPECT_EQ(settings.ZonvelPort, "2");
    EXPECT_NE(ReadIni().find("ZonvelPort=2\r\n"), std::string::npos);
    // The serial control now sits on port 2.
    EXPECT_EQ(valves->Form.MSComm1.CommPort, 2);
    EXPECT_TRUE(
        WaitWhileDispatching([&] { return two.received.find(kStatusRequest) != std::string::npos; }, 5000))
        << "received on the new port: " << HexBytes(two.received, " ");
    // Nothing reached the old port after the move.
    EXPECT_EQ(one.received, "");
}

TEST_F(SetupFormTest, ChangingTheBridgePortConnectsToTheNewBridge) {
    BridgePeer first, second;
    WriteIni("[ZONVELNET]\r\nSerialIP=127.0.0.1\r\nZonvelPort=" + std::to_string(first.port) + "\r\n" +
             kUnit);
    auto valves = StartValves();
    // The line must be connected to the first bridge before the port changes, or the move would
    // not be tested.
    ASSERT_TRUE(WaitWhileDispatching([&] { return first.connected; }, 5000));

    SetupBoxes boxes = LoadSetupBoxes(ini);
    boxes[0] = std::to_string(second.port);
    SaveSetupBoxes(boxes, ini, settings, valves.get(), exiting);
    EXPECT_TRUE(WaitWhileDispatching(
        [&] { return !first.connected && second.received.find(kStatusRequest) != std::string::npos; }, 5000))
        << "old bridge still connected: " << first.connected << ", new bridge got "
        << HexBytes(second.received, " ");
    // Exactly one connection shows the new bridge was joined once, not retried.
    EXPECT_EQ(second.connections, 1);
}

// Cases where closing the dialog leaves the line as it is.
TEST_F(SetupFormTest, TheLineStaysWhenThePortIsTheSameOrTheProgramEnds) {
    struct Case {
        const char* what;
        std::string fileValue;
        std::string boxValue;  // empty: as loaded
        bool exiting;
    };
    // The first case shows a quoted "1" counts as the same port as 1; the second shows a change
    // made while exiting moves nothing.
    const Case cases[] = {
        {"quoted port, unchanged", "\"1\"", "", false},
        {"port changed while the program ends", "1", "2", true},
    };
    for (const Case& c : cases) {
        PtyPeer one, two;
        WriteIni("[COMPORTS]\r\n1=" + one.device + "\r\n2=" + two.device +
                 "\r\n[ZONVELNET]\r\nZonvelPort=" + c.fileValue + "\r\n" + kUnit);
        // Reset so the line opens at start-up, then set to the case's value before the dialog
        // closes.
        exiting = false;
        auto valves = StartValves();
        exiting = c.exiting;
        SetupBoxes boxes = LoadSetupBoxes(ini);
        if (!c.boxValue.empty()) boxes[0] = c.boxValue;
        SaveSetupBoxes(boxes, ini, settings, valves.get(), exiting);
        EXPECT_TRUE(valves->Form.MSComm1.PortOpen()) << c.what;
        EXPECT_EQ(valves->Form.MSComm1.CommPort, 1) << c.what;
        // An empty send queue shows no status request was asked for.
        EXPECT_EQ(valves->Protocol.SendQueue.size(), 0u) << c.what << ": no status request queued";
    }
}

}  // namespace zn::test
