// ValveNetwork: the valve network of the gateway put together: registry, serial link, command protocol,
// valve control, module discovery, EPROM programming and the run-time limit over the timers and controls
// of CommAndTimer; the start-up steps and the pages call into it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "valves/CommAndTimer.h"
#include "valves/Discovery.h"
#include "valves/Programming.h"
#include "valves/RunTimeLimit.h"
#include "valves/SerialLink.h"
#include "valves/SwitchOrigin.h"
#include "valves/ValveControl.h"
#include "valves/ValveRegistry.h"
#include "valves/ZonvelProtocol.h"

namespace zn {

class Echo;
class IniCache;
class Log;
class Settings;

inline constexpr const char* kComPortsSection = "COMPORTS";

// The device of serial port number n: key n of section COMPORTS, else /dev/ttyS<n-1>.
std::string DeviceForPort(IniCache& ini, int n);

// The status poll interval of a "ZonvelStatusInterval" text: a numeric text (quotes removed) rounded half
// to even like every numeric setting; 0 (no polling) for any other text, and for one beyond 32 bits,
// which is logged as an overflow.
std::int32_t StatusPollInterval(std::string_view text, Log& log);

class ValveNetwork {
  public:
    ValveNetwork(Settings& settings, IniCache& ini, Log& log, Echo& echo, const bool& exiting);
    ValveNetwork(const ValveNetwork&) = delete;
    ValveNetwork& operator=(const ValveNetwork&) = delete;

    // Prepares the network after start-up and after a settings change: opens the port once and reads
    // the status poll interval and the run-time limits. Runs a nested event loop over a bridge.
    void InitZonvelNet();
    // The line moved (another port or bridge was set while running): opens it with the settings now in
    // force and, once open, asks every module for its state as start-up does. False when no port is set
    // or the open failed. Runs a nested event loop over a bridge.
    bool ReopenLink();

    ValveRegistry Registry;
    CommAndTimer Form;
    SerialLink Link;
    ZonvelProtocol Protocol;
    ValveControl Control;
    // Every switch asked for through an OriginSwitch, with who asked (the run history listens).
    Signal<const SwitchCommand&> Commanded;
    // The run-time limit's own way to switch valves.
    OriginSwitch LimitSwitch;
    ModuleDiscovery Discovery;
    ZonvelProgramming Programming;
    RunTimeLimit Limit;

  private:
    Settings& settings_;
    IniCache& ini_;
    Log& log_;
    Signal<const ValvePtr&>::Connection limitWatch_;  // the run-time limit sees every status change
};

}  // namespace zn
