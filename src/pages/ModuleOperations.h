// ModuleOperations: what the pages ask of module discovery and EPROM programming: the scan's state for the
// device and poll pages, and the buttons that start or abort a scan and read or write a module's EPROM.
#pragma once

#include <array>
#include <string>

namespace zn {

class ModuleOperations {
  public:
    virtual ~ModuleOperations() = default;

    virtual bool DiscoveryRunning() const = 0;
    virtual bool AbortRequested() const = 0;
    // The module address asked last (0 to 255).
    virtual int CurrentAddress() const = 0;
    // Clears the abort flag and asks address 0 first; ValveIndex keeps each known module until its address
    // is asked. May run a nested event loop.
    virtual void StartZonvelDiscovery() = 0;
    // Asks the running scan to end and waits for it (at most 5 s): runs a nested event loop.
    virtual void AbortZonvelDiscovery() = 0;

    // Loads the 8 timers from the settings and reads the module on the programming port: runs a nested
    // event loop (up to 10 s).
    virtual void ReadTimers() = 0;
    // Stores the posted module address, timer switch and timers and writes the image. May run a nested
    // event loop.
    virtual void WriteTimers(const std::string& houseCode, bool timerEnable,
                             const std::array<std::string, 8>& timers) = 0;
};

}  // namespace zn
