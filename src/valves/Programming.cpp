#include "valves/Programming.h"

#include "base/ReentryGuard.h"
#include "base/Text.h"
#include "base/Timer.h"
#include "base/WholeNumber.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "process/Echo.h"
#include "process/Log.h"
#include "valves/Controls.h"
#include "valves/Hex.h"
#include "valves/SerialLink.h"

namespace zn {

namespace {
// The read wait ends with ReadTimeoutTimer's tick; this bound only guards against a timer that never ticks.
constexpr int kReadWaitBoundMs = kReadTimeoutMs + 1000;
constexpr int kPauseBeforeImageMs = 50;
constexpr unsigned char kTimersOnByte = 0x55;
constexpr int kDefaultTimer = 240;

std::string TimeoutKey(int k) {
    return "ZonvelTimeout" + std::to_string(k);
}

// A setting's numeric value as written: the range checks look at it before any rounding, so 0.6 and 255.4
// are refused as 0 and 256 are.
double Number(const std::string& text) {
    return Val(text);
}

bool InModuleRange(double v) {
    return v >= 1 && v <= 255;
}
}  // namespace

std::string EpromImage(int houseCode, bool timerSwitch, const std::array<int, 8>& timers) {
    std::string image(kEpromSize, '\0');
    image[0] = static_cast<char>(houseCode & 0xFF);
    image[6] = static_cast<char>(timerSwitch ? 1 : 0);
    image[7] = static_cast<char>(kTimersOnByte);
    for (std::size_t k = 0; k < timers.size(); ++k) image[24 + k] = static_cast<char>(timers[k] & 0xFF);
    return image;
}

ZonvelProgramming::ZonvelProgramming(Settings& settings, IniCache& ini, SerialLink& link,
                                     SerialControl& programmingComm, Timer& programmingTimer,
                                     Timer& readTimeoutTimer, ZonvelProtocol& protocol, Echo& echo, Log& log,
                                     Waiter wait, Pause pause, DeviceFor deviceFor)
    : settings_(settings),
      ini_(ini),
      link_(link),
      comm_(programmingComm),
      programmingTimer_(programmingTimer),
      readTimer_(readTimeoutTimer),
      protocol_(protocol),
      echo_(echo),
      log_(log),
      wait_(std::move(wait)),
      pause_(std::move(pause)),
      deviceFor_(std::move(deviceFor)) {}

std::string ZonvelProgramming::ProgrammingPort() const {
    return settings_.ZonvelProgrammingPort;
}

void ZonvelProgramming::ReadTimersPressed() {
    for (int k = 0; k < 8; ++k)
        Timers[static_cast<std::size_t>(k)] =
            RemoveChar(ini_.GetIniSetting(kSettingsSection, TimeoutKey(k), "", kZonvelIni), '"');
    ReadZonvelTimers();
}

void ZonvelProgramming::WriteTimersPressed(const std::string& houseCode, bool timerEnable,
                                           const std::array<std::string, 8>& timers) {
    TimerSwitch = timerEnable;
    ini_.SaveIniSetting(kSettingsSection, "TimerEnable", timerEnable ? "1" : "0", kZonvelIni);
    ini_.SaveIniSetting(kSettingsSection, "ZonvelEPROMHouseCode", houseCode, kZonvelIni);
    for (int k = 0; k < 8; ++k) {
        Timers[static_cast<std::size_t>(k)] = timers[static_cast<std::size_t>(k)];
        ini_.SaveIniSetting(kSettingsSection, TimeoutKey(k), timers[static_cast<std::size_t>(k)], kZonvelIni);
    }
    DownloadZonvelTimers();
}

void ZonvelProgramming::ReadZonvelTimers() {
    if (RefusedWhileBusy("Read EPROM")) return;
    operation_ = Operation::Read;
    readTimer_.SetInterval(kReadTimeoutMs);
    readTimer_.SetEnabled(true);
    if (!SendProgrammingCommand(ProgrammingStep::ReadImage)) {
        readTimer_.SetEnabled(false);
        Finish();
        return;
    }
    if (wait_) wait_([this] { return !readTimer_.Running(); }, kReadWaitBoundMs);
    readTimer_.SetEnabled(false);
    if (operation_ == Operation::Read) Fail("no EPROM image within 10 seconds");
}

bool ZonvelProgramming::RefusedWhileBusy(const char* button) {
    // A second press while the first exchange runs (its wait lets further requests in) would queue a second
    // exchange behind the first.
    if (!Busy()) return false;
    log_.WriteDebugLog(kLogSource, "ZonvelNet EPROM programming is still busy on programming port " +
                                       ProgrammingPort() + "; press " + button +
                                       " again when it has finished");
    return true;
}

double ZonvelProgramming::HouseCode() {
    return Number(
        RemoveChar(ini_.GetIniSetting(kSettingsSection, "ZonvelEPROMHouseCode", "", kZonvelIni), '"'));
}

void ZonvelProgramming::DownloadZonvelTimers() {
    if (!InModuleRange(HouseCode())) {
        log_.WriteDebugLog(kLogSource, "ZonvelNet module address must be in range 1 to 255");
        return;
    }
    std::string invalid;
    for (int k = 0; k < 8; ++k) {
        const std::string& t = Timers[static_cast<std::size_t>(k)];
        if (!InModuleRange(Number(t))) invalid += "," + std::to_string(k) + "=" + t;
    }
    if (!invalid.empty()) {
        log_.WriteDebugLog(kLogSource,
                           "Zonvel Timers must be in range 1-255, invalid are: " + invalid.substr(1));
        return;
    }
    if (RefusedWhileBusy("Write EPROM")) return;
    operation_ = Operation::Write;
    if (!SendProgrammingCommand(ProgrammingStep::WriteImage)) Finish();
}

bool ZonvelProgramming::SendProgrammingCommand(ProgrammingStep step) {
    // A port left open by an earlier exchange is the wrong one once the setting names another.
    if (comm_.PortOpen() && comm_.CommPort != PortNumber(ProgrammingPort())) CloseProgrammingPort();
    if (!comm_.PortOpen()) ProgrammingPortOpen = OpenProgrammingPort();
    if (!ProgrammingPortOpen) {
        echo_.EchoMessage("Unable to Open Comm Port for Programming Zonvel Timers");
        return false;
    }
    // Set before the bytes go out: the reply may be handled while the echo line is written.
    ExpectedLength = step == ProgrammingStep::ReadImage ? kEpromSize : 1;
    LastProgrammingCommand = step;
    SendZonvelString(step == ProgrammingStep::ReadImage ? "###" : "!!!");
    return true;
}

bool ZonvelProgramming::SamePortAsNetwork() const {
    // Over a TCP bridge the valve line is no serial port of this machine.
    if (settings_.ZonvelPort.empty() || settings_.SerialIP.find('.') != std::string::npos) return false;
    if (!deviceFor_) return settings_.ZonvelPort == ProgrammingPort();
    // Two numbers that name one device ("2" and "02", or two keys of COMPORTS) are one port.
    return deviceFor_(PortNumber(settings_.ZonvelPort)) == deviceFor_(PortNumber(ProgrammingPort()));
}

bool ZonvelProgramming::OpenProgrammingPort() {
    // The line's own device is given back at the end, even when the line itself was not open: a device
    // held open here could not be opened for the line.
    SharesLine = SamePortAsNetwork();
    ReopenNetwork = SharesLine && link_.SerialPortOpen();
    if (ReopenNetwork) link_.CloseZonvelPort();
    if (!comm_.PortOpen()) {
        SetLineProperties(comm_, PortNumber(ProgrammingPort()));
        comm_.DTREnable = true;
        comm_.RTSEnable = true;
        std::string error;
        if (!comm_.Open(error))
            log_.Trapped("Unable to open port" + ProgrammingPort() + " for programming EPROM", error);
    }
    return comm_.PortOpen();
}

void ZonvelProgramming::CloseProgrammingPort() {
    comm_.Close();
    ProgrammingPortOpen = false;
}

void ZonvelProgramming::SendZonvelString(const std::string& s, int retries) {
    if (!comm_.PortOpen()) {
        ProgrammingPortOpen = false;
        Fail("the port is not open");
        return;
    }
    if (!s.empty()) {
        ProgrammingQueue.emplace_back();
        ProgrammingQueue.back().Add(s);
        if (retries > 0) ProgrammingQueue.back().RetryCount(retries);
    }
    if (programmingTimer_.Running()) return;
    std::string next;
    while (!ProgrammingQueue.empty()) {
        next = ProgrammingQueue.front().Retry();
        if (!next.empty()) break;
        ProgrammingQueue.pop_front();  // written as often as it may be, never answered
        if (ProgrammingQueue.empty()) Fail("no answer");
    }
    if (next.empty()) return;
    // The time-out runs before the bytes go out, so nothing that runs during the echo line writes too.
    programmingTimer_.SetInterval(kProgrammingMsPerByte * static_cast<int>(next.size()));
    programmingTimer_.SetEnabled(true);
    comm_.Output(next);
    echo_.EchoMessage(HexBytes(next, ", "));
}

void ZonvelProgramming::ProcessProgrammingData(const std::string& data, int eventCode) {
    protocol_.ShowReceived(data);
    if (eventCode != SerialControl::kEventReceive) return;
    ReceiveBuffer.append(data);
    while (ExpectedLength >= 1 && ReceiveBuffer.size() >= ExpectedLength) {
        // The reply leaves the buffer before it is handled: handlers may dispatch further arrivals.
        const std::string reply = ReceiveBuffer.substr(0, ExpectedLength);
        ReceiveBuffer.erase(0, ExpectedLength);
        if (!ProgrammingQueue.empty()) ProgrammingQueue.pop_front();
        programmingTimer_.SetEnabled(false);
        ProcessProgrammingResponse(reply);
    }
}

void ZonvelProgramming::ProcessProgrammingResponse(const std::string& reply) {
    // Each reply moves the exchange one step on; a nested one would send the image twice or end it early.
    const ReentryGuard guard(responding_, "ProcessProgrammingResponse");
    const Echo::Hold hold(echo_);
    if (reply.empty()) return;
    const auto c = static_cast<unsigned char>(reply[0]);
    if (ExpectedLength == kEpromSize) {
        ShowTimerValues(reply);
        Finish();
        return;
    }
    if (operation_ == Operation::Write && LastProgrammingCommand == ProgrammingStep::WriteImage &&
        c == kImageReadyByte) {
        if (pause_) pause_(kPauseBeforeImageMs);
        ExpectedLength = 1;
        LastProgrammingCommand = ProgrammingStep::ImageSent;
        SendTimerValues();
    } else if (operation_ == Operation::Write && LastProgrammingCommand == ProgrammingStep::ImageSent) {
        Finish();  // the module took the image
    } else {
        echo_.EchoMessage("Timer setup not expecting response of " + ByteHex(c));
        Fail("unexpected answer " + ByteHex(c));
    }
}

void ZonvelProgramming::SendTimerValues() {
    // A byte of the image is the value rounded half to even, as VB converts a number to a byte.
    std::array<int, 8> timers{};
    for (std::size_t k = 0; k < Timers.size(); ++k) {
        // A timer the module cannot hold (0, negative, above 255) goes out as the default.
        if (const auto v = WholeNumber(Number(Timers[k]), 1, 255)) {
            timers[k] = *v;
        } else {
            Timers[k] = std::to_string(kDefaultTimer);
            timers[k] = kDefaultTimer;
        }
    }
    const int address = WholeNumber(HouseCode(), 0, 255).value_or(0);
    SendZonvelString(EpromImage(address, TimerSwitch, timers), 1);
}

void ZonvelProgramming::ShowTimerValues(const std::string& image) {
    if (image.size() < static_cast<std::size_t>(kEpromSize)) return;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(image[i]); };
    ini_.SaveIniSetting(kSettingsSection, "ZonvelEPROMHouseCode", std::to_string(byte(0)), kZonvelIni);
    TimerSwitch = (byte(6) & 1) != 0;
    ini_.SaveIniSetting(kSettingsSection, "TimerEnable", TimerSwitch ? "1" : "0", kZonvelIni);
    for (int k = 0; k < 8; ++k) {
        const std::string minutes = std::to_string(byte(24 + static_cast<std::size_t>(k)));
        Timers[static_cast<std::size_t>(k)] = minutes;
        ini_.SaveIniSetting(kSettingsSection, TimeoutKey(k), minutes, kZonvelIni);
    }
    readTimer_.SetEnabled(false);
}

void ZonvelProgramming::ZonvelProgrammingTimeout() {
    programmingTimer_.SetEnabled(false);
    ReceiveBuffer.clear();
    if (!ProgrammingQueue.empty()) SendZonvelString("");
}

void ZonvelProgramming::EndZonvelProgramming() {
    if (!SharesLine) return;  // a port of its own stays open
    CloseProgrammingPort();
    SharesLine = false;
    if (!ReopenNetwork) return;
    ReopenNetwork = false;
    link_.PortOpenFlag = link_.OpenZonvelPort();
}

void ZonvelProgramming::Finish() {
    operation_ = Operation::None;
    EndZonvelProgramming();
}

void ZonvelProgramming::Fail(const std::string& why) {
    if (operation_ == Operation::None) return;
    const char* what = operation_ == Operation::Read ? "read" : "write";
    log_.WriteDebugLog(kLogSource, std::string("ZonvelNet EPROM ") + what + " failed on programming port " +
                                       ProgrammingPort() + ": " + why);
    // A read that failed need not wait out its 10 s.
    readTimer_.SetEnabled(false);
    ProgrammingQueue.clear();
    ReceiveBuffer.clear();
    programmingTimer_.SetEnabled(false);
    Finish();
}

void ZonvelProgramming::ProgrammingComm_OnComm() {
    const std::string input = comm_.Input();
    const int code = comm_.CommEvent();
    if (code == SerialControl::kEventReceive && input.empty()) return;  // an earlier event read it all
    ProcessProgrammingData(input, code);
}

void ZonvelProgramming::ReadTimeoutTimer_Timer() {
    readTimer_.SetEnabled(false);
}

}  // namespace zn
