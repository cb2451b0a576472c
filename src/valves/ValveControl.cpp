/*
 * Turns switch requests into module commands and checks each status reply against the last
 * acknowledged command. A single-valve switch sends ON or OFF, then arms the shared status timer,
 * sets AwaitedCode, requests the module's status and waits in a nested loop. A reply clears
 * AwaitedCode and may repeat the command, while a timeout marks the awaited valve FAIL.
 * RetryBudget holds one count per module address, set to 2 before each switch.
 */
#include "valves/ValveControl.h"

#include "base/ReentryGuard.h"
#include "base/Text.h"
#include "base/Timer.h"
#include "base/WholeNumber.h"
#include "process/Echo.h"
#include "process/Log.h"
#include "valves/Hex.h"
#include "valves/ValveRegistry.h"
#include "valves/ZonvelProtocol.h"

namespace zn {

namespace {
// A nested status wait may re-arm the shared timer; the outer wait still ends within this bound.
constexpr int kStatusWaitBoundMs = 3 * kStatusWaitMs;
}  // namespace

ValveControl::ValveControl(ValveRegistry& registry, ZonvelProtocol& protocol, Timer& waitForStatusTimer,
                           Waiter wait, Echo& echo, Log& log)
    : registry_(registry),
      protocol_(protocol),
      waitTimer_(waitForStatusTimer),
      wait_(std::move(wait)),
      echo_(echo),
      log_(log) {}

bool ValveControl::OnLimitReached(const ZonvelDevice& valve) const {
    // Counts the valves of the same module (keys Version:Unit:1 to 8) that are on, leaving out
    // this valve by its device code; e.g. 4 others on refuses the ON, and this valve being on
    // itself does not count.
    int othersOn = 0;
    for (int k = 1; k <= 8; ++k) {
        const ZonvelDevice* other =
            registry_.ByKey(valve.Version + ":" + valve.Unit + ":" + std::to_string(k));
        if (other && other->DC() != valve.DC() && other->DeviceStatus() == kStatusOn) ++othersOn;
    }
    return othersOn >= kOnLimit;
}

void ValveControl::SetZonvelZone(long uid, bool on) {
    const std::string dc = registry_.ToHex(uid);
    // Hold the valve: handlers that run during the wait may reload the registry.
    const ValvePtr* slot = registry_.DeviceCodeIndex.Find(dc);
    if (!slot) {
        log_.WriteDebugLog(kLogSource,
                           "SetZonvelZone: Unable to associate Device " + dc + " with a Zonvel valve");
        return;
    }
    const ValvePtr valve = *slot;
    if (LCase(valve->Version) != "net") {
        log_.WriteDebugLog(kLogSource, "SetZonvelZone: Device " + dc + " is associated with Zonvel Unit " +
                                           valve->Version + ":" + valve->Unit + " rather than a Net Device");
        return;
    }
    // Whole parts, as the valve's UID is made from them.
    const auto unitValue = WholeNumber(Val(valve->Unit), 0, 255, Rounding::TowardZero);
    const auto valveValue = WholeNumber(Val(valve->Valve), 1, 8, Rounding::TowardZero);
    if (!unitValue || !valveValue) {
        log_.Trapped("SetZonvelZone", "Device " + dc + " has no valid module address and valve number");
        return;
    }
    // The ranges checked above keep unit a valid index into the 256 budgets and number a valve
    // from 1 to 8.
    const int unit = *unitValue;
    const int number = *valveValue;
    if (!on) {
        RetryBudget[static_cast<std::size_t>(unit)] = 2;
        protocol_.ZonvelSend(OffCommand(unit, number));
        WaitForZonvelStatus(uid, unit);
    } else {
        if (!OnLimitReached(*valve)) {
            RetryBudget[static_cast<std::size_t>(unit)] = 2;
            protocol_.ZonvelSend(OnCommand(unit, number));
            WaitForZonvelStatus(uid, unit);
        } else {
            const std::string refusal = "Unable to Set " + dc + " ON due to ON limit of 4 valves";
            echo_.EchoMessage(refusal);
            log_.Notice(kLogSource, refusal);
            valve->SetDeviceStatus(kStatusOff);
            registry_.FormatSprinkler(dc, "OFF");
        }
    }
    // Whichever branch ran, a valve whose status is still unknown after the wait is shown as FAIL.
    if (valve->DeviceStatus() == kStatusUnknown) registry_.FormatSprinkler(dc, "FAIL");
}

void ValveControl::WaitForZonvelStatus(long uid, int unit) {
    // The wait ends when the timer stops running, either through ReleaseZonvelStatusTimer or
    // through WaitForStatusTimer_Timer after 1000 ms; the 3000 ms bound covers a nested wait that
    // re-arms the same timer.
    waitTimer_.SetInterval(kStatusWaitMs);
    waitTimer_.SetEnabled(true);
    AwaitedCode = registry_.ToHex(uid);
    protocol_.ZonvelSend(StatusCommand(unit));
    if (wait_) wait_([this] { return !waitTimer_.Running(); }, kStatusWaitBoundMs);
}

void ValveControl::ReleaseZonvelStatusTimer() {
    waitTimer_.SetEnabled(false);
}

void ValveControl::WaitForStatusTimer_Timer() {
    waitTimer_.SetEnabled(false);
    // UpdateZonvelStatus clears AwaitedCode, so a timer that fires after the reply was applied
    // marks nothing.
    if (!AwaitedCode.empty()) registry_.FormatSprinkler(AwaitedCode, "FAIL");
}

void ValveControl::RequeueAfterFailedCheck(int unit, const std::string& command) {
    protocol_.ZonvelSend(command);
    protocol_.ZonvelSend(StatusCommand(unit));
}

void ValveControl::UpdateZonvelStatus(int unit, int status) {
    // The checks below count down the module's retry budget against the acknowledged command: a nested
    // update would count and repeat twice.
    const ReentryGuard guard(updating_, "UpdateZonvelStatus");
    const Echo::Hold hold(echo_);
    AwaitedCode.clear();
    // Replies for an address outside 0 to 255 are ignored, which keeps the budget index in range.
    if (unit < 0 || unit > 255) return;
    std::int16_t& budget = RetryBudget[static_cast<std::size_t>(unit)];
    for (int i = 1; i <= 8; ++i) {
        const std::string key = ValveKey(unit, i);
        const ZonvelDevice* valve = registry_.ByKey(key);
        // A missing valve stops the whole reply, so the valves after it are neither updated nor
        // checked.
        if (!valve) {
            log_.WriteDebugLog(kLogSource, "UpdateZonvelStatus: Unable to associate Zonvel " + key +
                                               " with a Homeseer Device for status update");
            return;
        }
        const std::string dc = valve->DC();
        const bool bitOn = (status & UnitMasks[static_cast<std::size_t>(i - 1)]) != 0;
        registry_.FormatSprinkler(dc, bitOn ? "ON" : "OFF");

        const int ack = protocol_.LastAcknowledgedCommand;
        // After ALL-OFF any set bit counts as a failure, and the check runs in each of the 8
        // passes: from a budget of 2 the first pass drops it to 1 and requeues OFF for all 8
        // valves, the second drops it to 0, and later passes repeat nothing.
        if (ack == kAckAllOff) {
            if (status != 0) {
                log_.WriteDebugLog(kLogSource, "ZonvelNet Unit " + std::to_string(unit) +
                                                   " responded to ALL-OFF command with status of " +
                                                   ByteHex(static_cast<unsigned char>(status & 0xFF)));
                if (budget > 0) --budget;  // never below 0, so no count can wrap round
                if (budget > 0) {
                    for (int j = 1; j <= 8; ++j) RequeueAfterFailedCheck(unit, OffCommand(unit, j));
                }
            }
        } else if (ack >= 0x31 && ack <= 0x38 && i == ack - 0x30) {
            if (!bitOn) {
                log_.WriteDebugLog(kLogSource, "ZonvelNet Unit " + std::to_string(unit) +
                                                   " responded to valve " + std::to_string(i) +
                                                   " command=ON with status of OFF");
                if (budget > 0) --budget;
                if (budget >= 1) RequeueAfterFailedCheck(unit, OnCommand(unit, i));
            }
        } else if (ack >= 0x41 && ack <= 0x48 && i == ack - 0x40) {
            if (bitOn) {
                log_.WriteDebugLog(kLogSource, "ZonvelNet Unit " + std::to_string(unit) +
                                                   " responded to valve " + std::to_string(i) +
                                                   " command=OFF with status of ON");
                if (budget > 0) --budget;
                if (budget >= 1) RequeueAfterFailedCheck(unit, OffCommand(unit, i));
            }
        }
    }
}

void ValveControl::ZonvelAllOff() {
    // Every module gets a new budget, and LastAcknowledgedCommand is set to ALL-OFF so the status
    // replies requested below are checked against it.
    RetryBudget.fill(2);
    protocol_.ZonvelSend(AllOffCommand());
    protocol_.LastAcknowledgedCommand = kAckAllOff;
    for (const std::string& key : registry_.ValveIndex.Keys()) {
        // Only keys that start with NET: and end in :1 pass, so each module gets one status
        // request; the size check keeps compare inside the key.
        if (!IStartsWith(key, "NET:") || key.size() < 2 || key.compare(key.size() - 2, 2, ":1") != 0)
            continue;
        const ZonvelDevice* valve = registry_.ByKey(key);
        if (!valve) continue;
        const auto unit = WholeNumber(Val(valve->Unit), 0, 255, Rounding::TowardZero);
        if (!unit) continue;
        protocol_.ZonvelSend(StatusCommand(*unit));
    }
}

}  // namespace zn
