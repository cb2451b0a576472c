// ZonvelProtocol: the 3-byte command protocol of the valve modules: a send queue with one command in
// flight, a 500 ms reply time-out with up to 3 transmissions, reply framing and status polling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "base/Signal.h"

namespace zn {

class CommLink;
class DiscoveryListener;
class Echo;
class Log;
class StatusReceiver;
class Timer;
class ValveRegistry;

// One command of the send queue with the transmissions it has left.
class Queue {
  public:
    void Add(std::string command) {
        data_ = std::move(command);
        count_ = 3;
    }
    // The command while transmissions are left, then "".
    std::string Retry() {
        --count_;
        return count_ >= 0 ? data_ : std::string();
    }
    void RetryCount(int n) { count_ = n; }
    int Count() const { return count_; }
    const std::string& data() const { return data_; }

  private:
    std::string data_;
    int count_ = 0;
};

inline constexpr unsigned char kCommandByte = 0x40;
inline constexpr unsigned char kStatusRequest = 0xF0;
inline constexpr int kAckStatus = 240;
inline constexpr int kAckAllOff = 32;
inline constexpr int kReplyTimeoutMs = 500;
// More commands than normal use ever queues (with merging, at most two entries per valve and module);
// beyond it new commands are dropped, reported once.
inline constexpr std::size_t kSendQueueLimit = 10000;

std::string OnCommand(int unit, int valve);
std::string OffCommand(int unit, int valve);
std::string StatusCommand(int unit);
std::string AllOffCommand();

class ZonvelProtocol {
  public:
    ZonvelProtocol(CommLink& link, Timer& zonvelSendTimer, ValveRegistry& registry, Echo& echo, Log& log);
    ZonvelProtocol(const ZonvelProtocol&) = delete;
    ZonvelProtocol& operator=(const ZonvelProtocol&) = delete;

    void SetStatusReceiver(StatusReceiver* receiver) { receiver_ = receiver; }
    void SetDiscoveryListener(DiscoveryListener* discovery) { discovery_ = discovery; }

    // Every operation that sends may run a nested event loop: PortOpen reconnects a lost bridge and waits,
    // and on the desktop each echo line lets the echo window repaint.

    // Queues a command ("" only kicks the queue) and transmits the head when nothing is in flight. May run
    // a nested event loop.
    void ZonvelSend(const std::string& command);
    // May run a nested event loop.
    void AdvanceSendQueue();
    // Reply time-out (tick of ZonvelSendTimer) or a wrong reply: the head goes out again. May run a nested
    // event loop.
    void ZonvelSendTimeout();
    // Every arrival of the link; event code 2 is received data. May run a nested event loop.
    void ProcessCommData(const std::string& data, int eventCode);
    // Judges one reply; never re-entered (a debug build stops if it is). Echo lines wait for its end to let
    // the window repaint; sending the next command may still reconnect a lost bridge (a nested event loop).
    void ProcessZonvelResponse(const std::string& reply);
    // Status requests to every module (0) or to the module of the valve key at that position. May run a
    // nested event loop.
    void RequestZonvelStatus(int index);
    // Polls the given module once every StatusInterval calls. May run a nested event loop.
    void RequestZonvelStatusPaced(int unit);
    // Shows a command in the echo window: runs a nested event loop on the desktop.
    void EchoHex(const std::string& command);
    // Shows an arrival in the echo window's receive box (the valve line and the programming port share it).
    void ShowReceived(const std::string& data);

    // Start of the valve network: no last command.
    void ClearLastCommand() { LastCommand.clear(); }
    void SetStatusInterval(std::int32_t interval) {
        StatusInterval = interval;
        StatusCountdown = interval;
    }

    // The commands waiting for the line, head in flight. Changed only by the protocol's own operations
    // (ZonvelSend, AdvanceSendQueue, the reply and time-out handlers); others read it.
    std::deque<Queue> SendQueue;
    std::string LastCommand;
    std::string ReceiveBuffer;
    std::int16_t LastAcknowledgedCommand = 0;
    std::int32_t StatusInterval = 0;
    std::int32_t StatusCountdown = 0;

    // The reply time-out of every transmission: kReplyTimeoutMs. Tests of long sequences (a scan of 256
    // addresses) shorten it, in the gateway through the test-only ZONVELNET_TEST_REPLY_TIMEOUT_MS.
    int ReplyTimeoutMs = kReplyTimeoutMs;

    // The receive box of the echo window: every arrival as hex, the last 10000 characters.
    const std::string& ReceiveText() const { return receiveText_; }
    // Every arrival as hex (the echo window's receive box, --echo's copy on standard error).
    Signal<const std::string&> Received;

  private:
    void Transmit();
    // Folds a command into a waiting entry that it makes pointless; true when nothing needs queueing.
    bool MergeIntoWaiting(const std::string& command);
    void Enqueue(const std::string& command);

    CommLink& link_;
    Timer& sendTimer_;
    ValveRegistry& registry_;
    Echo& echo_;
    Log& log_;
    StatusReceiver* receiver_ = nullptr;      // valve control; not owned
    DiscoveryListener* discovery_ = nullptr;  // module discovery; not owned
    std::string receiveText_;
    bool sendQueueFull_ = false;  // dropping was reported; again only after the queue emptied
    bool replying_ = false;       // ProcessZonvelResponse runs
};

}  // namespace zn
