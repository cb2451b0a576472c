// ModuleDiscovery: finds the modules on the valve line by asking every address from 0 to 255 for its
// status, one after the other, and registers the 8 valves of each module that answers.
//
// For the pages:
//   FindZonvelModulesPressed()  the status page's "FindZonvelModules" button: starts a scan when none
//                               runs, otherwise aborts the running one (returns within 5 s).
//   Running(), AbortRequested() the device page shows the abort button while Running() && !AbortRequested().
//   CurrentAddress()            the address asked last (0..255), shown by the poll page while a scan runs.
// A scan takes up to 1.5 s per silent address (about 6.4 minutes for the whole line) and runs on the
// event loop: the pages, xAP, scripts, valve commands and status polls go on meanwhile. So the valves known
// before the scan stay listed (by key, tag and device code) until the scan has asked their module; a
// module that did not answer then leaves ValveIndex and the tags, one that answered keeps its valves.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <string>

#include "base/OrderedMap.h"
#include "process/Wait.h"
#include "valves/CommLink.h"
#include "valves/ValveRegistry.h"

namespace zn {

class Log;
class Timer;
class ZonvelProtocol;

inline constexpr int kPollAbortMs = 5000;
inline constexpr int kLastModuleAddress = 255;

class ModuleDiscovery final : public DiscoveryListener {
  public:
    ModuleDiscovery(ValveRegistry& registry, ZonvelProtocol& protocol, StatusReceiver& control,
                    Timer& pollAbortTimer, Waiter wait, Log& log);
    ModuleDiscovery(const ModuleDiscovery&) = delete;
    ModuleDiscovery& operator=(const ModuleDiscovery&) = delete;

    // The button: a scan when none runs, else AbortZonvelDiscovery. Runs a nested event loop.
    void FindZonvelModulesPressed();
    // Clears the abort flag, notes the valves of ValveIndex (they stay listed until their module is asked)
    // and starts at 0. May run a nested event loop (a bridge reconnect before the first request).
    void StartZonvelDiscovery();
    void FindZonvelModules();
    // Asks the next address, or ends the scan after 255 or when an abort was requested; known modules
    // below the next address that did not answer leave ValveIndex. May run a nested event loop (a bridge
    // reconnect before the request).
    void FindNextZonvelModule();
    // Requests the end of the running scan and waits for it, at most 5 s: runs a nested event loop.
    void AbortZonvelDiscovery();
    void PollAbortTimer_Timer();

    bool Running() const { return running_; }
    bool AbortRequested() const { return abortRequested_; }
    int CurrentAddress() const { return currentAddress_; }

    // DiscoveryListener; both may run a nested event loop (the next request may reconnect a bridge).
    bool DiscoveryRunning() const override { return running_; }
    void DiscoveryReply(int unit, int status) override;
    void CommandDropped(const std::string& command) override;

  private:
    // Lists a module that answered among the modules found: a valve known before the scan keeps its object
    // (tag, location, marks), one stored in the INI file is loaded from there, only new valves get default
    // records.
    void RegisterModule(int unit);
    // Known modules below the current address that did not answer leave ValveIndex and the tags.
    void DropUnanswered();
    void Ask(int address);
    void EndScan();

    ValveRegistry& registry_;
    ZonvelProtocol& protocol_;
    StatusReceiver& control_;
    Timer& pollAbortTimer_;
    Waiter wait_;
    Log& log_;

    bool running_ = false;
    bool abortRequested_ = false;
    std::int16_t currentAddress_ = 0;
    // ValveIndex as it was when the scan started.
    OrderedMap<ValvePtr, true> known_;
    // The known valves still listed whose module the scan has not reached yet.
    OrderedMap<ValvePtr, true> waiting_;
    // The modules that answered during this scan.
    std::bitset<kLastModuleAddress + 1> found_;
};

}  // namespace zn
