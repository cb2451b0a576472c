// FakeSockets: a socket table and event queue that the web server's logic can be driven with in
// microseconds: sends complete when the test lets events run, and waits fire the binary-send timers.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Log.h"
#include "app/Timer.h"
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
    void Accept(int index, std::int64_t requestId) override {
        state.at(static_cast<std::size_t>(index)) = kConnected;
        accepted.push_back({index, requestId});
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
    FakeServer() : listener(sockets, serverTimer, Pointers(binaryTimers), log) {
        log.SetStderrCopy(false);
        log.SetXapSink([this](const std::string& items) { logged.push_back(items); });
        sockets.Attach(listener, binaryTimers);
        for (int i = 0; i < SocketControls::kSockets; ++i)
            binaryTimers[static_cast<std::size_t>(i)].OnTimer = [this, i] {
                listener.TCPBinarySendTimer_Timer(i);
            };
        std::string error;
        listener.StartListening("8016", error);
    }
    static std::array<Timer*, SocketControls::kSockets> Pointers(
        std::array<ManualTimer, SocketControls::kSockets>& t) {
        std::array<Timer*, SocketControls::kSockets> p{};
        for (std::size_t i = 0; i < t.size(); ++i) p[i] = &t[i];
        return p;
    }
    bool Logged(std::string_view text) const {
        for (const auto& l : logged)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    Log log;
    std::vector<std::string> logged;
    FakeSockets sockets;
    ManualTimer serverTimer;
    std::array<ManualTimer, SocketControls::kSockets> binaryTimers;
    Listener listener;
};

}  // namespace zn::test
