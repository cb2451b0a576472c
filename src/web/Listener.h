// Listener: the web server's bookkeeping of connections: the socket array's growth, round robin and
// overload reset, the pending-request queue ("i~data" entries) and the per-socket binary-send state.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "app/Timer.h"
#include "app/Wait.h"
#include "web/SocketControls.h"

namespace zn {

class Log;

class Listener {
public:
    static constexpr int kSockets = SocketControls::kSockets;
    static constexpr int kMaxOpen = 24;  // a connection request that finds this many open resets them all
    static constexpr int kServerTimerMs = 50;
    static constexpr int kBinarySendTimerMs = 5000;

    Listener(SocketControls& sockets, Timer& serverTimer, std::array<Timer*, kSockets> binarySendTimers,
             Log& log);
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Listens on the port setting (double quotes removed) unless it is empty or already the listening port.
    // A port that cannot be taken is reported through error and leaves the listener as it was.
    bool StartListening(std::string_view portSetting, std::string& error);

    // Event handlers of the socket and timer arrays.
    void Socket_ConnectionRequest(std::int64_t requestId);
    void Socket_DataArrival(int index, std::string_view data);
    void Socket_SendComplete(int index);
    void socket_Close(int index);
    void TCPBinarySendTimer_Timer(int index);
    // Closes every connection (the form's unload).
    void Unload();

    // The highest loaded element; elements 1..HighestIndex() may be handed out.
    int HighestIndex() const { return highestIndex_; }
    // Changes each time an element takes a new connection, so a response can tell its client is gone.
    std::uint64_t Generation(int index) const { return generation_.at(static_cast<std::size_t>(index)); }
    // Connected, and still the connection that had the given generation.
    bool StillConnected(int index, std::uint64_t generation) const;

    SocketControls& Sockets() { return sockets_; }
    Timer& ServerTimer() { return serverTimer_; }
    Timer& TCPBinarySendTimer(int index) { return *binarySendTimers_.at(static_cast<std::size_t>(index)); }
    Log& log() { return log_; }

    // Let pending events run once, and wait (dispatching events) until done() or ms pass.
    // The real event loop by default; tests drive their own.
    std::function<void()> DispatchPending;
    Waiter WaitUntil;

    // Connection bookkeeping, changed only by the listener's event handlers.
    std::int16_t OpenSocketCount = 0;
    std::int16_t NextSocketIndex = 0;
    std::string ServerPort;
    // The root of every file the server sends.
    std::string HtmlFolder;
    // Received blocks as "index~data": the listener appends them and drops a closed connection's; the
    // dispatcher takes them from the front.
    std::deque<std::string> PendingRequests;
    // Per socket: whether the next binary chunk may go (set by send-complete and the fallback timer,
    // cleared by the response writer), and "1" while a binary transfer keeps the connection open (set by
    // the response writer).
    std::array<bool, kSockets> BinarySendReady{};
    std::array<std::string, kSockets> Tag;

private:
    static bool ValidIndex(int index) { return index >= 0 && index < kSockets; }
    void OverloadReset();

    SocketControls& sockets_;
    Timer& serverTimer_;
    std::array<Timer*, kSockets> binarySendTimers_;
    Log& log_;
    int highestIndex_ = 0;
    std::array<std::uint64_t, kSockets> generation_{};
};

}  // namespace zn
