// ZonvelProgramming: reads and writes the 32-byte EPROM image of one module (its address, the switch of
// its built-in valve timers and the 8 timers in minutes) over the programming port, 4800 8N1 with DTR and
// RTS on. When that port is the valve line's own, the line is closed for the exchange and opened again.
//
// For the pages:
//   ReadTimersPressed()         the "ReadTimers" button: loads the timers from the settings and reads the
//                               module; returns when the image is in (or the read failed, at most 10 s).
//   WriteTimersPressed(...)     the "WriteTimers" button: stores the posted address, switch and timers and
//                               writes the image; returns at once, the exchange runs on the event loop.
//   Busy()                      a read or write is under way.
// Results live in section "ZONVELNET" of tvxXapZonvelNet.ini: "ZonvelEPROMHouseCode", "TimerEnable"
// ("1"/"0"), "ZonvelTimeout0".."ZonvelTimeout7". A refused write or a failed exchange is one debug-log line.
//
// The exchange: "###" is answered with the image; "!!!" with 0x22, after which the image is written and
// answered with one byte. Commands are written up to 3 times (100 ms per byte apart), the image once.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "process/Wait.h"
#include "valves/ZonvelProtocol.h"

namespace zn {

class Echo;
class IniCache;
class Log;
class SerialControl;
class SerialLink;
class Settings;
class Timer;

inline constexpr int kEpromSize = 32;
inline constexpr int kProgrammingMsPerByte = 100;
inline constexpr int kReadTimeoutMs = 10000;
inline constexpr int kImageReadyByte = 0x22;

// Builds the image: position 1 the module address, 7 the timer switch, 8 0x55, 25..32 the timers.
std::string EpromImage(int houseCode, bool timerSwitch, const std::array<int, 8>& timers);

class ZonvelProgramming {
  public:
    // A short pause between commands (CWaitNDispatch in the gateway): it blocks and runs no event loop.
    using Pause = std::function<void(int ms)>;
    // The device a serial port number maps to (section COMPORTS).
    using DeviceFor = std::function<std::string(int port)>;

    ZonvelProgramming(Settings& settings, IniCache& ini, SerialLink& link, SerialControl& programmingComm,
                      Timer& programmingTimer, Timer& readTimeoutTimer, ZonvelProtocol& protocol, Echo& echo,
                      Log& log, Waiter wait, Pause pause, DeviceFor deviceFor);
    ZonvelProgramming(const ZonvelProgramming&) = delete;
    ZonvelProgramming& operator=(const ZonvelProgramming&) = delete;

    // Every operation that writes to the port shows the bytes in the echo window: on the desktop that runs
    // a nested event loop.

    // The buttons of the device page: both may run a nested event loop; a read waits in one (up to 10 s).
    void ReadTimersPressed();
    void WriteTimersPressed(const std::string& houseCode, bool timerEnable,
                            const std::array<std::string, 8>& timers);
    bool Busy() const { return operation_ != Operation::None; }

    // Runs a nested event loop until the image is in, at most 10 s.
    void ReadZonvelTimers();
    // May run a nested event loop.
    void DownloadZonvelTimers();
    // The exchange's last step: what was sent, so what the next reply answers.
    enum class ProgrammingStep {
        None,
        ReadImage,   // "###": the module answers with its image
        WriteImage,  // "!!!": the module answers that it is ready for the image
        ImageSent,   // the image went out: the module answers that it took it
    };
    // Opens the port when needed and sends the step's command byte three times; false when the port could
    // not be opened. May run a nested event loop.
    bool SendProgrammingCommand(ProgrammingStep step);
    // Queues s (3 transmissions, or retries when above 0) and writes the head when nothing is in flight.
    // May run a nested event loop.
    void SendZonvelString(const std::string& s, int retries = 0);
    // May run a nested event loop.
    void SendTimerValues();
    void ShowTimerValues(const std::string& image);
    // May run a nested event loop.
    void ProcessProgrammingData(const std::string& data, int eventCode);
    // Moves the exchange on by one reply; never re-entered (a debug build stops if it is). Echo lines wait
    // for its end to let the window repaint (a nested event loop on the desktop).
    void ProcessProgrammingResponse(const std::string& reply);
    // May run a nested event loop.
    void ZonvelProgrammingTimeout();
    bool OpenProgrammingPort();
    void CloseProgrammingPort();
    // Reopens the line on its serial port; may run a nested event loop only if the line's settings were
    // changed to a bridge meanwhile.
    void EndZonvelProgramming();

    // Events of ProgrammingComm and the read time-out; OnComm may run a nested event loop.
    void ProgrammingComm_OnComm();
    void ReadTimeoutTimer_Timer();

    // The timers as texts (valve 1 to 8) and the timer switch, as the pages and the last read left them.
    std::array<std::string, 8> Timers;
    bool TimerSwitch = false;

    bool ProgrammingPortOpen = false;
    bool SharesLine = false;     // the programming port is the line's own device
    bool ReopenNetwork = false;  // the line was open and is opened again at the end
    std::size_t ExpectedLength = 0;
    ProgrammingStep LastProgrammingCommand = ProgrammingStep::None;
    std::string ReceiveBuffer;
    std::deque<Queue> ProgrammingQueue;

  private:
    enum class Operation { None, Read, Write };
    // Ends the operation under way: the line comes back when it was closed for it.
    void Finish();
    // Reports once which operation failed on which port, then ends it.
    void Fail(const std::string& why);
    bool SamePortAsNetwork() const;
    // Logs and returns true when an exchange is under way.
    bool RefusedWhileBusy(const char* button);
    // The numeric value of "ZonvelEPROMHouseCode", not rounded.
    double HouseCode();
    std::string ProgrammingPort() const;

    Settings& settings_;
    IniCache& ini_;
    SerialLink& link_;
    SerialControl& comm_;
    Timer& programmingTimer_;
    Timer& readTimer_;
    ZonvelProtocol& protocol_;
    Echo& echo_;
    Log& log_;
    Waiter wait_;
    Pause pause_;
    DeviceFor deviceFor_;
    Operation operation_ = Operation::None;
    bool responding_ = false;  // ProcessProgrammingResponse runs
};

}  // namespace zn
