// Listener: the web server's bookkeeping of connections: the socket array's growth, round robin and
// overload reset, the framing of each connection's request, the queue of whole requests waiting for the
// dispatcher, and the per-socket binary-send state.
//
// Requests reach the queue whole. The blocks a connection sends are gathered (RequestFramer says when
// they hold one request: the header up to its empty line and, with Content-Length, the whole body), and
// only then is the request queued, once, tied to the connection it came on. So the dispatcher never
// sees half a request: a header cut into two TCP segments is one request, and a form whose body was
// cut off is never handled as a shorter form. A connection carries one request; what it sends after
// that is dropped. A connection is closed, its data dropped and one line logged when its request
// passes 1 MB, cannot be framed (Transfer-Encoding, a bad Content-Length), or is still incomplete
// 10 s after its first block. Closing a connection, for any reason, drops everything it left queued.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "base/Timer.h"
#include "process/Wait.h"
#include "web/RequestFramer.h"
#include "web/SocketControls.h"

namespace zn {

class Log;

// One whole request waiting for the dispatcher, tied to the connection it came on.
struct PendingRequest {
    int index = 0;                 // the socket it came on
    std::uint64_t generation = 0;  // that socket's generation (see Listener::Generation) when it came
    std::string data;              // the request's bytes as received
};

class Listener {
  public:
    static constexpr int kSockets = SocketControls::kSockets;
    static constexpr int kMaxOpen = 24;  // a connection request that finds this many open resets them all
    static constexpr int kServerTimerMs = 50;
    static constexpr int kBinarySendTimerMs = 5000;
    // A request must be whole this long after its first block arrived.
    static constexpr int kRequestTimerMs = 10000;
    // The queue holds at most one request per open connection; this bounds its bytes as well, far
    // above any normal use, for when the dispatcher is held in a long wait.
    static constexpr std::size_t kMaxPendingBytes = 8 * RequestFramer::kMaxRequestBytes;

    using TimerArray = std::array<Timer*, kSockets>;
    Listener(SocketControls& sockets, Timer& serverTimer, TimerArray binarySendTimers,
             TimerArray requestTimers, Log& log);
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
    void RequestTimer_Timer(int index);
    // Closes every connection (the form's unload).
    void Unload();

    // The dispatcher's end of the queue: moves the oldest request into out; false when there is none.
    bool TakeRequest(PendingRequest& out);
    const std::deque<PendingRequest>& PendingRequests() const { return pending_; }
    std::size_t PendingBytes() const { return pendingBytes_; }

    // Connections accepted and not yet closed.
    std::int16_t OpenSocketCount() const { return openCount_; }
    // The highest loaded element; elements 1..HighestIndex() may be handed out.
    int HighestIndex() const { return highestIndex_; }
    // Changes each time an element takes a new connection, so a response can tell its client is gone.
    std::uint64_t Generation(int index) const { return At(index).generation; }
    // Open, connected, and still the connection that had the given generation.
    bool StillConnected(int index, std::uint64_t generation) const;

    SocketControls& Sockets() { return sockets_; }
    Timer& ServerTimer() { return serverTimer_; }
    Timer& TCPBinarySendTimer(int index) { return *binarySendTimers_.at(static_cast<std::size_t>(index)); }
    Log& log() { return log_; }

    // Let pending events run once, and wait (dispatching events) until done() or ms pass.
    // The real event loop by default; tests drive their own.
    std::function<void()> DispatchPending;
    // Called each time a whole request joins the queue. The server runs the dispatcher from here as
    // soon as the event loop is free, so an answer does not wait for the server timer; the timer still
    // runs it should that call not come. Empty: the timer alone runs it.
    std::function<void()> RequestQueued;
    Waiter WaitUntil;

    // The round robin's last pick; changed only by the connection-request handler.
    std::int16_t NextSocketIndex = 0;
    std::string ServerPort;
    // The root of every file the server sends.
    std::string HtmlFolder;
    // Per socket: whether the next binary chunk may go (set by send-complete and the fallback timer,
    // cleared by the response writer), and "1" while a binary transfer keeps the connection open (set by
    // the response writer).
    std::array<bool, kSockets> BinarySendReady{};
    std::array<std::string, kSockets> Tag;

  private:
    // What the listener knows of the connection on one socket.
    struct Connection {
        bool open = false;             // accepted and not yet closed: counted in OpenSocketCount
        std::uint64_t generation = 0;  // bumped at each accept
        RequestFramer framer;          // its request while it is being gathered
    };

    static bool ValidIndex(int index) { return index >= 0 && index < kSockets; }
    const Connection& At(int index) const { return connections_.at(static_cast<std::size_t>(index)); }
    Connection& At(int index) { return connections_.at(static_cast<std::size_t>(index)); }
    Timer& RequestTimer(int index) { return *requestTimers_.at(static_cast<std::size_t>(index)); }
    void OverloadReset();
    // Forgets the connection on index: uncounts it, stops its request timer, drops its data and its
    // queued request. Closing the socket itself is the caller's.
    void Forget(int index);
    // Closes a connection whose request is refused, with one log line saying why.
    void Refuse(int index, std::string_view why);
    // Queues the whole request of the connection on index.
    void Queue(int index);

    SocketControls& sockets_;
    Timer& serverTimer_;
    TimerArray binarySendTimers_;
    TimerArray requestTimers_;
    Log& log_;
    int highestIndex_ = 0;
    std::int16_t openCount_ = 0;
    std::array<Connection, kSockets> connections_;
    std::deque<PendingRequest> pending_;
    std::size_t pendingBytes_ = 0;
    bool queueFullLogged_ = false;
};

}  // namespace zn
