#include "valves/Discovery.h"

#include "base/Text.h"
#include "base/Timer.h"
#include "process/Log.h"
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
    // The valves stay in all three indexes until the scan has asked their module: scripts, pages and
    // status polls reach them meanwhile, and a module that answers keeps what the user set.
    known_ = registry_.ValveIndex;
    waiting_ = registry_.ValveIndex;
    found_.reset();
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
    DropUnanswered();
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
    if (unit < 0 || unit > kLastModuleAddress || found_.test(static_cast<std::size_t>(unit))) return;
    found_.set(static_cast<std::size_t>(unit));
    for (int v = 1; v <= 8; ++v) {
        const std::string key = ValveKey(unit, v);
        if (waiting_.Remove(key)) {
            // Still listed from before the scan: it moves behind the modules found so far, so that a
            // finished scan lists its modules in the order it found them.
            if (const ValvePtr* listed = registry_.ValveIndex.Find(key)) {
                const ValvePtr valve = *listed;
                registry_.ValveIndex.Remove(key);
                registry_.AddValve(key, valve);
                continue;
            }
        }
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

void ModuleDiscovery::DropUnanswered() {
    bool dropped = false;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (Val(it->second->Unit) >= currentAddress_) {
            ++it;
            continue;
        }
        // DeviceCodeIndex keeps the valve, as it does for every module a scan does not find.
        const ValvePtr* listed = registry_.ValveIndex.Find(it->first);
        if (listed && *listed == it->second) registry_.ValveIndex.Remove(it->first);
        it = waiting_.Erase(it);
        dropped = true;
    }
    if (dropped) registry_.BuildTagDictionary();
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
    // A scan that ended early did not ask the addresses from the current one on: their modules stay,
    // listed after the modules found.
    bool moved = false;
    for (const auto& [key, valve] : waiting_) {
        const ValvePtr* listed = registry_.ValveIndex.Find(key);
        if (listed && *listed != valve) continue;  // replaced while the scan ran
        registry_.ValveIndex.Remove(key);
        registry_.AddValve(key, valve);
        moved = true;
    }
    waiting_.Clear();
    known_.Clear();
    found_.reset();
    if (moved) registry_.BuildTagDictionary();
}

}  // namespace zn
