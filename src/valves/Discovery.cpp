#include "valves/Discovery.h"

#include "app/Log.h"
#include "app/Text.h"
#include "app/Timer.h"
#include "valves/ZonvelProtocol.h"

namespace zn {

namespace {
// The abort wait ends with PollAbortTimer's tick; this bound only guards against a timer that never ticks.
constexpr int kPollAbortBoundMs = kPollAbortMs + 1000;
}  // namespace

ModuleDiscovery::ModuleDiscovery(ValveRegistry& registry, ZonvelProtocol& protocol, StatusReceiver& control,
                                 Timer& pollAbortTimer, Waiter wait, Log& log)
    : registry_(registry),
      protocol_(protocol),
      control_(control),
      pollAbortTimer_(pollAbortTimer),
      wait_(std::move(wait)),
      log_(log) {}

void ModuleDiscovery::FindZonvelModulesPressed() {
    if (running_) {
        AbortZonvelDiscovery();
    } else {
        StartZonvelDiscovery();
    }
}

void ModuleDiscovery::StartZonvelDiscovery() {
    abortRequested_ = false;
    // DeviceCodeIndex, TagIndex and the INI file keep their entries; the valves of ValveIndex are kept
    // aside so that a module that answers again keeps what the user set.
    known_ = registry_.TakeValveIndex();
    FindZonvelModules();
}

void ModuleDiscovery::FindZonvelModules() {
    running_ = true;
    currentAddress_ = 0;
    Ask(0);
}

void ModuleDiscovery::Ask(int address) {
    protocol_.ZonvelSend(StatusCommand(address));
    // A closed line keeps nothing, and no reply or time-out would ever move the scan on. (A reply handled
    // while the request was written has already moved it on or ended it.)
    if (running_ && protocol_.SendQueue.empty()) {
        log_.WriteDebugLog(kLogSource, "Module discovery stopped at address " + std::to_string(address) +
                                           ": the ZonvelNet port is not open");
        running_ = false;
        EndScan();
    }
}

void ModuleDiscovery::FindNextZonvelModule() {
    if (!running_) return;
    ++currentAddress_;
    if (currentAddress_ <= kLastModuleAddress && !abortRequested_) {
        Ask(currentAddress_);
    } else {
        running_ = false;
        EndScan();
    }
}

void ModuleDiscovery::DiscoveryReply(int unit, int status) {
    RegisterModule(unit);
    if (unit == currentAddress_) {
        control_.UpdateZonvelStatus(unit, status);
        FindNextZonvelModule();
    } else {
        // The reply to a valve command given during the scan: it ends that command's status wait.
        control_.ReleaseZonvelStatusTimer();
        control_.UpdateZonvelStatus(unit, status);
    }
}

void ModuleDiscovery::CommandDropped(const std::string& command) {
    // Only the scan's own request moves it on; other commands given meanwhile do not skip an address.
    if (command == StatusCommand(currentAddress_)) FindNextZonvelModule();
}

void ModuleDiscovery::RegisterModule(int unit) {
    if (unit < 0 || unit > kLastModuleAddress) return;
    if (registry_.ValveIndex.Exists(ValveKey(unit, 1))) return;
    for (int v = 1; v <= 8; ++v) {
        const std::string key = ValveKey(unit, v);
        if (registry_.ValveIndex.Exists(key)) continue;
        if (const ValvePtr* valve = known_.Find(key)) {
            registry_.AddValve(key, *valve);
        } else {
            registry_.LoadStoredValve(key);
        }
    }
    // Creates what is still missing, rebuilds the tag index and flushes the INI cache.
    registry_.AddZonvelNetUnit(unit);
}

void ModuleDiscovery::AbortZonvelDiscovery() {
    abortRequested_ = true;
    pollAbortTimer_.SetInterval(kPollAbortMs);
    pollAbortTimer_.SetEnabled(true);
    if (wait_) wait_([this] { return !pollAbortTimer_.Running() || !running_; }, kPollAbortBoundMs);
    pollAbortTimer_.SetEnabled(false);
    if (running_) {
        running_ = false;
        EndScan();
    }
}

void ModuleDiscovery::PollAbortTimer_Timer() {
    pollAbortTimer_.SetEnabled(false);
}

void ModuleDiscovery::EndScan() {
    // A scan that ended early did not ask the addresses from the current one on: their modules stay.
    bool restored = false;
    for (const auto& [key, valve] : known_) {
        const double unit = Val(valve->Unit);
        if (unit < currentAddress_ || registry_.ValveIndex.Exists(key)) continue;
        registry_.AddValve(key, valve);
        restored = true;
    }
    known_.Clear();
    if (restored) registry_.BuildTagDictionary();
}

}  // namespace zn
