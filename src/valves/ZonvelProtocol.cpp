#include "valves/ZonvelProtocol.h"

#include "base/ReentryGuard.h"
#include "base/Text.h"
#include "base/Timer.h"
#include "base/WholeNumber.h"
#include "process/Echo.h"
#include "process/Log.h"
#include "valves/CommLink.h"
#include "valves/Hex.h"
#include "valves/ValveRegistry.h"

namespace zn {

namespace {
std::string Command(int b1, int b2, int b3) {
    return {static_cast<char>(b1), static_cast<char>(b2), static_cast<char>(b3)};
}
constexpr std::size_t kReceiveTextMax = 10000;
}  // namespace

std::string OnCommand(int unit, int valve) {
    return Command(kCommandByte, unit, 0x30 + valve);
}
std::string OffCommand(int unit, int valve) {
    return Command(kCommandByte, unit, 0x40 + valve);
}
std::string StatusCommand(int unit) {
    return Command(kCommandByte, unit, kStatusRequest);
}
std::string AllOffCommand() {
    return Command(0x20, 0x55, 0x55);
}

ZonvelProtocol::ZonvelProtocol(CommLink& link, Timer& zonvelSendTimer, ValveRegistry& registry, Echo& echo,
                               Log& log)
    : link_(link), sendTimer_(zonvelSendTimer), registry_(registry), echo_(echo), log_(log) {}

void ZonvelProtocol::ZonvelSend(const std::string& command) {
    if (!link_.PortOpen()) return;  // a closed line keeps nothing
    if (!command.empty() && !MergeIntoWaiting(command)) Enqueue(command);
    Transmit();
}

namespace {
bool IsValveCommand(unsigned char b3) {
    return (b3 >= 0x31 && b3 <= 0x38) || (b3 >= 0x41 && b3 <= 0x48);
}
}  // namespace

bool ZonvelProtocol::MergeIntoWaiting(const std::string& command) {
    // A module that does not answer costs 1.5 s per queued entry, so work that a later entry makes
    // pointless must not wait on the line: a newer command for a valve replaces one for the same valve that
    // has not gone out yet, and a status request is not queued when one for the module already waits after
    // every waiting command for it. Entries that went out, and any other command (all-off), are never passed.
    if (command.size() != 3 || static_cast<unsigned char>(command[0]) != kCommandByte) return false;
    const auto unit = static_cast<unsigned char>(command[1]);
    const auto b3 = static_cast<unsigned char>(command[2]);
    const bool status = b3 == kStatusRequest;
    if (!status && !IsValveCommand(b3)) return false;
    for (auto it = SendQueue.rbegin(); it != SendQueue.rend(); ++it) {
        const std::string& waiting = it->data();
        if (it->Count() < 3 || waiting.size() != 3 || static_cast<unsigned char>(waiting[0]) != kCommandByte)
            return false;
        if (static_cast<unsigned char>(waiting[1]) != unit) continue;
        const auto w3 = static_cast<unsigned char>(waiting[2]);
        if (status) return w3 == kStatusRequest;
        if (IsValveCommand(w3) && (w3 & 0x0F) == (b3 & 0x0F)) {
            it->Add(command);
            return true;
        }
    }
    return false;
}

void ZonvelProtocol::Enqueue(const std::string& command) {
    if (SendQueue.empty()) sendQueueFull_ = false;  // emptied since a drop was reported
    if (SendQueue.size() >= kSendQueueLimit) {
        if (!sendQueueFull_) {
            sendQueueFull_ = true;
            log_.WriteDebugLog(kLogSource, "ZonvelSend: " + std::to_string(SendQueue.size()) +
                                               " commands wait for the line; new ones are dropped until it "
                                               "is empty");
        }
        return;
    }
    SendQueue.emplace_back();
    SendQueue.back().Add(command);
}

void ZonvelProtocol::Transmit() {
    // Bounded: every pass either transmits or drops the head.
    for (;;) {
        if (sendTimer_.Running()) return;  // one command in flight
        if (SendQueue.empty()) return;
        LastCommand = SendQueue.front().Retry();
        if (!LastCommand.empty()) {
            // The time-out runs before the bytes go out, so nothing that runs meanwhile sends a second
            // command.
            sendTimer_.SetInterval(ReplyTimeoutMs);
            sendTimer_.SetEnabled(true);
            link_.Write(LastCommand);
            EchoHex(LastCommand);
            return;
        }
        // Three transmissions without an answer.
        const std::string dropped = SendQueue.front().data();
        SendQueue.pop_front();
        if (discovery_ && discovery_->DiscoveryRunning()) discovery_->CommandDropped(dropped);
        if (SendQueue.empty()) return;
        if (!link_.PortOpen()) return;
    }
}

void ZonvelProtocol::AdvanceSendQueue() {
    if (SendQueue.empty()) return;
    SendQueue.pop_front();
    ZonvelSend("");
}

void ZonvelProtocol::ZonvelSendTimeout() {
    sendTimer_.SetEnabled(false);
    echo_.EchoMessage("ZonvelNet Timeout of 500 milliseconds");
    if (!SendQueue.empty()) ZonvelSend("");
}

void ZonvelProtocol::ShowReceived(const std::string& data) {
    const std::string hex = HexBytes(data, ", ");
    receiveText_.append(hex).append("\r\n");
    if (receiveText_.size() > kReceiveTextMax) receiveText_.erase(0, receiveText_.size() - kReceiveTextMax);
    Received(hex);
}

void ZonvelProtocol::ProcessCommData(const std::string& data, int eventCode) {
    ShowReceived(data);
    if (eventCode != 2) return;
    ReceiveBuffer.append(data);
    while (ReceiveBuffer.size() >= 3) {
        // Bytes leave the buffer before they are handled: handlers may dispatch further arrivals.
        if (static_cast<unsigned char>(ReceiveBuffer[0]) == kCommandByte) {
            const std::string reply = ReceiveBuffer.substr(0, 3);
            ReceiveBuffer.erase(0, 3);
            ProcessZonvelResponse(reply);
        } else {
            const auto stray = static_cast<unsigned char>(ReceiveBuffer[0]);
            ReceiveBuffer.erase(0, 1);
            echo_.EchoMessage("Discarded Response " + ByteHex(stray));
        }
    }
}

void ZonvelProtocol::ProcessZonvelResponse(const std::string& reply) {
    // A second reply judged inside this one would be matched against the command this one is answering.
    const ReentryGuard guard(replying_, "ProcessZonvelResponse");
    const Echo::Hold hold(echo_);
    if (LastCommand.size() < 3 || reply.size() < 3) return;
    const auto r = [&](int i) { return static_cast<unsigned char>(reply[i]); };
    const auto c = [&](int i) { return static_cast<unsigned char>(LastCommand[i]); };
    // A reply of another module or garbage: the command in flight keeps its time-out and is sent again
    // when the right reply does not come.
    if (r(0) != c(0)) {
        echo_.EchoMessage("Expecting " + ByteHex(c(0)) + ", Received " + ByteHex(r(0)));
        return;
    }
    if (r(1) != c(1)) {
        echo_.EchoMessage("Expecting " + ByteHex(c(1)) + ", Received " + ByteHex(r(1)));
        return;
    }
    sendTimer_.SetEnabled(false);
    const bool headAnswered =
        !SendQueue.empty() && SendQueue.front().data() == LastCommand && SendQueue.front().Count() < 3;
    if (c(2) == kStatusRequest) {
        const int unit = r(1);
        const int status = r(2);
        // The answered request leaves the queue first, so commands queued by the status update go out
        // next instead of a second copy of the request.
        if (headAnswered) SendQueue.pop_front();
        if (discovery_ && discovery_->DiscoveryRunning()) {
            discovery_->DiscoveryReply(unit, status);
        } else if (receiver_) {
            receiver_->ReleaseZonvelStatusTimer();
            receiver_->UpdateZonvelStatus(unit, status);
        }
        LastAcknowledgedCommand = kAckStatus;
        ZonvelSend("");
        return;
    }
    if (r(2) == c(2)) {
        if ((r(2) >= 0x31 && r(2) <= 0x38) || (r(2) >= 0x41 && r(2) <= 0x48)) LastAcknowledgedCommand = r(2);
        if (headAnswered) SendQueue.pop_front();
        ZonvelSend("");
        return;
    }
    echo_.EchoMessage("Expecting " + ByteHex(c(2)) + ", Received " + ByteHex(r(2)));
    ZonvelSendTimeout();
}

void ZonvelProtocol::RequestZonvelStatus(int index) {
    const std::vector<std::string> keys = registry_.ValveIndex.Keys();
    std::vector<std::string> walk;
    if (index == 0) {
        walk = keys;
    } else if (index > 0 && static_cast<std::size_t>(index) < keys.size()) {
        walk.push_back(keys[static_cast<std::size_t>(index)]);
    }
    for (const std::string& key : walk) {
        if (!IStartsWith(key, "NET:") || key.size() < 2 || key.compare(key.size() - 2, 2, ":1") != 0)
            continue;
        const ZonvelDevice* valve = registry_.ByKey(key);
        if (!valve) continue;
        const auto unit = WholeNumber(Val(valve->Unit), 0, 255, Rounding::TowardZero);
        if (!unit) {
            log_.Trapped("RequestZonvelStatus ", "Module address out of range in " + key);
            continue;
        }
        ZonvelSend(StatusCommand(*unit));
    }
}

void ZonvelProtocol::RequestZonvelStatusPaced(int unit) {
    if (StatusInterval == 0) return;
    if (--StatusCountdown > 0) return;
    StatusCountdown = StatusInterval;
    if (unit < 0 || unit > 255) {
        log_.Trapped("RequestZonvelStatus ", "Module address out of range: " + std::to_string(unit));
        return;
    }
    ZonvelSend(StatusCommand(unit));
}

void ZonvelProtocol::EchoHex(const std::string& command) {
    echo_.EchoMessage(HexBytes(command, " "));
}

}  // namespace zn
