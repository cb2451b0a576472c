/*
 * Keeps the table of plain HTTP connections on the SocketControls elements.
 * Socket_ConnectionRequest picks a closed element round robin below highestIndex_, and
 * Socket_DataArrival feeds the element's RequestFramer until a request is complete. A complete
 * request is queued in pending_ with the element's generation, bounded by kMaxPendingBytes, and
 * the server timer lets a dispatcher drain the queue through TakeRequest. StillConnected lets the
 * answer check that the same connection is still there. Forget is the one place where a connection
 * stops being counted and its queued requests are dropped; socket_Close, Refuse and the reset
 * paths all go through it.
 */
#include "web/Listener.h"

#include <algorithm>

#include "base/Text.h"
#include "base/WholeNumber.h"
#include "process/Log.h"
#include "process/Wait.h"

namespace zn {

namespace {

// Elements 1..25 carry connections; element 0 listens.
bool ConnectionIndex(int index) {
    // Index 0 and out-of-range indexes are rejected, so the handlers below ignore events for the
    // listening element.
    return index >= 1 && index < SocketControls::kSockets;
}

}  // namespace

Listener::Listener(SocketControls& sockets, Timer& serverTimer, TimerArray binarySendTimers,
                   TimerArray requestTimers, Log& log)
    : DispatchPending([] { zn::DispatchPending(); }),
      WaitUntil(WaitWhileDispatching),
      sockets_(sockets),
      serverTimer_(serverTimer),
      binarySendTimers_(binarySendTimers),
      requestTimers_(requestTimers),
      log_(log) {
    serverTimer_.SetEnabled(false);
    serverTimer_.SetInterval(0);
    for (Timer* t : binarySendTimers_) t->SetEnabled(false);
    for (Timer* t : requestTimers_) t->SetEnabled(false);
}

bool Listener::StartListening(std::string_view portSetting, std::string& error) {
    ServerPort = RemoveChar(portSetting, '"');
    const double value = Val(ServerPort);
    // An empty setting, or the port already listened on, leaves the sockets alone; only the timer
    // reset below runs.
    if (!ServerPort.empty() && value != sockets_.LocalPort()) {
        // Only a whole number is a port: 80.5 is refused, not rounded.
        const auto port = WholeNumber(value, 0, 65535, Rounding::TowardZero);
        if (!port || *port != value) {
            error = "Invalid argument";
            return false;
        }
        if (!sockets_.Listen(*port, error)) return false;
        // After a new listen the table starts small again, and the search restarts from element 1.
        highestIndex_ = 5;
        NextSocketIndex = 0;
    }
    serverTimer_.SetEnabled(false);
    serverTimer_.SetInterval(0);
    return true;
}

void Listener::OverloadReset() {
    for (int i = 1; i < kSockets; ++i) {
        // Elements that are neither counted open nor in a socket state other than closed are
        // skipped.
        if (!At(i).open && sockets_.State(i) == SocketControls::kClosed) continue;
        Forget(i);
        sockets_.Close(i);
    }
    highestIndex_ = 5;
}

void Listener::Socket_ConnectionRequest(std::int64_t requestId) {
    // At kMaxOpen every connection is dropped and the table shrinks back, so the new one still
    // gets an element.
    if (openCount_ >= kMaxOpen) OverloadReset();
    // Keep at least five free elements while the array can still grow.
    while (openCount_ >= highestIndex_ - 4 && highestIndex_ < kSockets - 1) ++highestIndex_;

    // The rules above leave a closed element; the bound only guards against a socket that lies about its
    // state.
    int tries = 0;
    do {
        // The search steps past the last element used and wraps past highestIndex_ to 1; with
        // highestIndex_ 8 and last index 8, 9 % 9 is 0, which becomes 1.
        NextSocketIndex = static_cast<std::int16_t>((NextSocketIndex + 1) % (highestIndex_ + 1));
        if (NextSocketIndex == 0) NextSocketIndex = 1;
        if (++tries > kSockets) {
            log_.Trapped("socket_ConnectionRequest ", "no closed socket to accept the connection on");
            return;
        }
    } while (sockets_.State(NextSocketIndex) != SocketControls::kClosed);

    const int index = NextSocketIndex;
    Forget(index);  // a socket that closed without telling us: its connection is over
    Connection& c = At(index);
    c.open = true;
    // A new generation tells requests queued for an earlier connection on this element apart in
    // StillConnected.
    ++c.generation;
    ++openCount_;
    if (!sockets_.Accept(index, requestId)) Forget(index);  // no connection came of it
}

void Listener::Socket_DataArrival(int index, std::string_view data) {
    if (!ConnectionIndex(index)) return;
    Connection& c = At(index);
    if (!c.open) return;  // a connection already closed: nothing of it is answered
    const RequestFramer::State before = c.framer.state();
    // Once a request is complete, later bytes on the connection are not looked at.
    if (before == RequestFramer::State::Complete) return;  // one request per connection
    switch (c.framer.Add(data)) {
        case RequestFramer::State::Empty:
            break;
        case RequestFramer::State::Incomplete:
            // The timer starts only with the first partial chunk, so it measures from the start of
            // the request, not from its latest bytes.
            if (before == RequestFramer::State::Empty) {
                RequestTimer(index).SetInterval(kRequestTimerMs);
                RequestTimer(index).SetEnabled(true);
            }
            break;
        case RequestFramer::State::Complete:
            Queue(index);
            break;
        case RequestFramer::State::TooLarge:
            Refuse(index, "request over " + std::to_string(RequestFramer::kMaxRequestBytes) + " bytes");
            break;
        case RequestFramer::State::Unreadable:
            Refuse(index, "request length unreadable (Transfer-Encoding or a bad Content-Length)");
            break;
    }
}

void Listener::Queue(int index) {
    Connection& c = At(index);
    RequestTimer(index).SetEnabled(false);
    std::string data = c.framer.Take();
    // A request that would take the queue past its byte limit costs its connection; one line is
    // logged until TakeRequest or Forget empties the queue.
    if (pendingBytes_ + data.size() > kMaxPendingBytes) {
        if (!queueFullLogged_) {
            log_.WriteDebugLog(kLogSource, "TCPServer request queue full (" + std::to_string(pendingBytes_) +
                                               " bytes waiting): requests are dropped until it empties");
            queueFullLogged_ = true;
        }
        socket_Close(index);
        return;
    }
    pendingBytes_ += data.size();
    pending_.push_back({index, c.generation, std::move(data)});
    // The dispatcher runs a little later; requests that come meanwhile are taken in the same run.
    if (!serverTimer_.Enabled()) {
        serverTimer_.SetInterval(kServerTimerMs);
        serverTimer_.SetEnabled(true);
    }
    if (RequestQueued) RequestQueued();
}

void Listener::Refuse(int index, std::string_view why) {
    log_.WriteDebugLog(kLogSource, "TCPServer socket " + std::to_string(index) + ": " + std::string(why) +
                                       "; connection closed");
    socket_Close(index);
}

bool Listener::TakeRequest(PendingRequest& out) {
    if (pending_.empty()) return false;
    out = std::move(pending_.front());
    pending_.pop_front();
    pendingBytes_ -= out.data.size();
    if (pending_.empty()) queueFullLogged_ = false;
    return true;
}

void Listener::Socket_SendComplete(int index) {
    if (!ValidIndex(index)) return;
    const auto i = static_cast<std::size_t>(index);
    binarySendTimers_[i]->SetEnabled(false);
    BinarySendReady[i] = true;
    // Only the chunks of a binary transfer keep the connection; every other response ends it here.
    if (Tag[i] != "1") socket_Close(index);
}

void Listener::Forget(int index) {
    Connection& c = At(index);
    if (c.open) {
        c.open = false;
        --openCount_;
    }
    c.framer.Clear();
    RequestTimer(index).SetEnabled(false);
    // Besides picking this element's queued requests, the predicate takes their sizes off
    // pendingBytes_, keeping that total equal to what stays queued.
    const auto gone = std::remove_if(pending_.begin(), pending_.end(), [&](const PendingRequest& r) {
        if (r.index != index) return false;
        pendingBytes_ -= r.data.size();
        return true;
    });
    pending_.erase(gone, pending_.end());
    if (pending_.empty()) queueFullLogged_ = false;
}

void Listener::socket_Close(int index) {
    if (!ConnectionIndex(index)) return;
    const bool counted = At(index).open;
    Forget(index);
    // The socket is closed if it was counted open or still reports a state other than closed.
    if (counted || sockets_.State(index) != SocketControls::kClosed) sockets_.Close(index);
}

void Listener::TCPBinarySendTimer_Timer(int index) {
    if (!ValidIndex(index)) return;
    const auto i = static_cast<std::size_t>(index);
    binarySendTimers_[i]->SetEnabled(false);
    // A time-out marks the element ready as Socket_SendComplete does, but never closes it.
    BinarySendReady[i] = true;
}

void Listener::RequestTimer_Timer(int index) {
    if (!ConnectionIndex(index)) return;
    RequestTimer(index).SetEnabled(false);
    // Only an open connection left with a partial request is refused; an empty or already queued
    // one is left as it is.
    if (At(index).open && At(index).framer.state() == RequestFramer::State::Incomplete)
        Refuse(index, "request incomplete after " + std::to_string(kRequestTimerMs / 1000) + " s");
}

void Listener::Unload() {
    for (int i = 0; i < kSockets; ++i) {
        // Element 0 carries no connection and is not forgotten, but it is closed too, which ends
        // the listening.
        if (i > 0) Forget(i);
        if (sockets_.State(i) != SocketControls::kClosed) sockets_.Close(i);
    }
    for (Timer* t : binarySendTimers_) t->SetEnabled(false);
    serverTimer_.SetEnabled(false);
    pending_.clear();
    pendingBytes_ = 0;
}

bool Listener::StillConnected(int index, std::uint64_t generation) const {
    // A request queued at generation 4 on an element that has since taken a new connection
    // (generation 5) gets false, so its answer does not go to the new client.
    return ConnectionIndex(index) && At(index).open && At(index).generation == generation &&
           sockets_.State(index) == SocketControls::kConnected;
}

}  // namespace zn
