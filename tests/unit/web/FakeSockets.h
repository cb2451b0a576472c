// FakeSockets: a socket table and event queue that the web server's logic can be driven with in
// microseconds: sends complete when the test lets events run, and waits fire the binary-send timers.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ManualTimer.h"
#include "process/Log.h"
#include "web/Listener.h"
#include "web/SocketControls.h"

namespace zn::test {

class FakeSockets final : public SocketControls {
  public:
    bool Listen(int port, std::string& error) override {
        if (port == refusedPort) {
            error = "The address is in use";
            return false;
        }
        localPort = port;
        ++listenCalls;
        return true;
    }
    int LocalPort() const override { return localPort; }
    int State(int index) const override { return state.at(static_cast<std::size_t>(index)); }
    bool Accept(int index, std::int64_t requestId) override {
        if (refuseAccept) return false;
        state.at(static_cast<std::size_t>(index)) = kConnected;
        accepted.push_back({index, requestId});
        return true;
    }
    void Close(int index) override {
        state.at(static_cast<std::size_t>(index)) = kClosed;
        closed.push_back(index);
    }
    bool SendData(int index, std::string_view bytes) override {
        const auto i = static_cast<std::size_t>(index);
        if (state.at(i) != kConnected) return false;
        sent[i].emplace_back(bytes);
        ++outstanding[i];
        maxOutstanding = std::max(maxOutstanding, outstanding[i]);
        if (completeSends) {
            events.push_back([this, index, i] {
                outstanding[i] = 0;
                if (listener) listener->Socket_SendComplete(index);
            });
        }
        if (onSend) onSend(index, sent[i].size());
        return true;
    }
    std::string RemoteHostIP(int index) const override {
        return state.at(static_cast<std::size_t>(index)) == kClosed ? "" : "127.0.0.1";
    }

    // Everything sent on one socket, joined.
    std::string AllSent(int index) const {
        std::string all;
        for (const auto& s : sent.at(static_cast<std::size_t>(index))) all += s;
        return all;
    }

    // The event loop: runs the queued send completions; a wait with nothing left to run lets the
    // binary-send timers expire.
    void RunEvents() {
        while (!events.empty()) {
            auto e = std::move(events.front());
            events.pop_front();
            e();
        }
    }
    void Attach(Listener& l, std::array<ManualTimer, kSockets>& timers) {
        listener = &l;
        l.DispatchPending = [this] { RunEvents(); };
        l.WaitUntil = [this, &timers](const std::function<bool()>& done, int) {
            RunEvents();
            if (done()) return true;
            ++timerWaits;
            for (auto& t : timers) t.Fire();
            return done();
        };
    }

    int localPort = 0;
    int refusedPort = -1;
    int listenCalls = 0;
    bool completeSends = true;
    bool refuseAccept = false;
    int maxOutstanding = 0;
    int timerWaits = 0;
    std::array<int, kSockets> state{};
    std::array<int, kSockets> outstanding{};
    std::array<std::vector<std::string>, kSockets> sent;
    std::vector<std::pair<int, std::int64_t>> accepted;
    std::vector<int> closed;
    std::deque<std::function<void()>> events;
    std::function<void(int index, std::size_t sends)> onSend;
    Listener* listener = nullptr;
};

// A listener on fake sockets with manual timers, its log captured.
struct FakeServer {
    FakeServer() : listener(sockets, serverTimer, Pointers(binaryTimers), Pointers(requestTimers), log) {
        log.SetStderrCopy(false);
        log.SetXapSink([this](const std::string& items) { logged.push_back(items); });
        sockets.Attach(listener, binaryTimers);
        for (int i = 0; i < SocketControls::kSockets; ++i) {
            const auto slot = static_cast<std::size_t>(i);
            binaryTimers[slot].OnTimer = [this, i] { listener.TCPBinarySendTimer_Timer(i); };
            requestTimers[slot].OnTimer = [this, i] { listener.RequestTimer_Timer(i); };
        }
        std::string error;
        listener.StartListening("8016", error);
    }
    static std::array<Timer*, SocketControls::kSockets> Pointers(
        std::array<ManualTimer, SocketControls::kSockets>& t) {
        std::array<Timer*, SocketControls::kSockets> p{};
        for (std::size_t i = 0; i < t.size(); ++i) p[i] = &t[i];
        return p;
    }
    bool Logged(std::string_view text) const { return LoggedTimes(text) > 0; }
    int LoggedTimes(std::string_view text) const {
        int n = 0;
        for (const auto& l : logged)
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }
    // Accepts one connection and returns the socket it went to.
    int Connect(std::int64_t requestId = 100) {
        listener.Socket_ConnectionRequest(requestId);
        return sockets.accepted.back().first;
    }
    // Gives socket index a fresh connection (closing the one it has, and the others that the round robin
    // hands out on the way); false if the round robin never came to it.
    bool ConnectOn(int index) {
        listener.socket_Close(index);
        for (int n = 0; n < 2 * SocketControls::kSockets; ++n) {
            const int i = Connect();
            if (i == index) return true;
            listener.socket_Close(i);
        }
        return false;
    }

    Log log;
    std::vector<std::string> logged;
    FakeSockets sockets;
    ManualTimer serverTimer;
    std::array<ManualTimer, SocketControls::kSockets> binaryTimers;
    std::array<ManualTimer, SocketControls::kSockets> requestTimers;
    Listener listener;
};

}  // namespace zn::test
