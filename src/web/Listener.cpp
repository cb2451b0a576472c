#include "web/Listener.h"

#include "app/Log.h"
#include "app/Text.h"
#include "app/Wait.h"

namespace zn {

Listener::Listener(SocketControls& sockets, Timer& serverTimer, std::array<Timer*, kSockets> binarySendTimers,
                   Log& log)
    : DispatchPending([] { zn::DispatchPending(); }),
      WaitUntil(WaitWhileDispatching),
      sockets_(sockets),
      serverTimer_(serverTimer),
      binarySendTimers_(binarySendTimers),
      log_(log) {
    serverTimer_.SetEnabled(false);
    serverTimer_.SetInterval(0);
    for (Timer* t : binarySendTimers_) t->SetEnabled(false);
}

bool Listener::StartListening(std::string_view portSetting, std::string& error) {
    ServerPort = RemoveChar(portSetting, '"');
    const double port = Val(ServerPort);
    if (!ServerPort.empty() && port != sockets_.LocalPort()) {
        if (port < 0 || port > 65535 || port != static_cast<double>(static_cast<int>(port))) {
            error = "Invalid argument";
            return false;
        }
        if (!sockets_.Listen(static_cast<int>(port), error)) return false;
        highestIndex_ = 5;
        OpenSocketCount = 0;
        NextSocketIndex = 0;
    }
    serverTimer_.SetEnabled(false);
    serverTimer_.SetInterval(0);
    return true;
}

void Listener::OverloadReset() {
    for (int i = 1; i <= highestIndex_; ++i)
        if (sockets_.State(i) != SocketControls::kClosed) sockets_.Close(i);
    highestIndex_ = 5;
    OpenSocketCount = 0;
}

void Listener::Socket_ConnectionRequest(std::int64_t requestId) {
    if (OpenSocketCount >= kMaxOpen) OverloadReset();
    // Keep at least five free elements while the array can still grow.
    while (OpenSocketCount >= highestIndex_ - 4 && highestIndex_ < kSockets - 1) ++highestIndex_;

    // The rules above leave a closed element; the bound only guards against a socket that lies about its
    // state.
    int tries = 0;
    do {
        NextSocketIndex = static_cast<std::int16_t>((NextSocketIndex + 1) % (highestIndex_ + 1));
        if (NextSocketIndex == 0) NextSocketIndex = 1;
        if (++tries > kSockets) {
            log_.Trapped("socket_ConnectionRequest ", "no closed socket to accept the connection on");
            return;
        }
    } while (sockets_.State(NextSocketIndex) != SocketControls::kClosed);

    ++OpenSocketCount;
    ++generation_[static_cast<std::size_t>(NextSocketIndex)];
    sockets_.Accept(NextSocketIndex, requestId);
}

void Listener::Socket_DataArrival(int index, std::string_view data) {
    std::string entry = std::to_string(index);
    entry.push_back('~');
    entry.append(data);
    PendingRequests.push_back(std::move(entry));
    // The dispatcher runs a little later, so the blocks of one request that follow quickly are queued by
    // then.
    if (!serverTimer_.Enabled()) {
        serverTimer_.SetInterval(kServerTimerMs);
        serverTimer_.SetEnabled(true);
    }
}

void Listener::Socket_SendComplete(int index) {
    if (!ValidIndex(index)) return;
    const auto i = static_cast<std::size_t>(index);
    binarySendTimers_[i]->SetEnabled(false);
    BinarySendReady[i] = true;
    // Only the chunks of a binary transfer keep the connection; every other response ends it here.
    if (Tag[i] != "1") socket_Close(index);
}

void Listener::socket_Close(int index) {
    if (!ValidIndex(index)) return;
    if (sockets_.State(index) != SocketControls::kClosed) {
        --OpenSocketCount;
        sockets_.Close(index);
    }
    const std::string prefix = std::to_string(index) + "~";
    for (auto it = PendingRequests.begin(); it != PendingRequests.end(); ++it) {
        if (it->compare(0, prefix.size(), prefix) == 0) {
            PendingRequests.erase(it);
            break;
        }
    }
}

void Listener::TCPBinarySendTimer_Timer(int index) {
    if (!ValidIndex(index)) return;
    const auto i = static_cast<std::size_t>(index);
    binarySendTimers_[i]->SetEnabled(false);
    BinarySendReady[i] = true;
}

void Listener::Unload() {
    for (int i = 0; i < kSockets; ++i)
        if (sockets_.State(i) != SocketControls::kClosed) sockets_.Close(i);
    for (Timer* t : binarySendTimers_) t->SetEnabled(false);
    serverTimer_.SetEnabled(false);
    PendingRequests.clear();
    OpenSocketCount = 0;
}

bool Listener::StillConnected(int index, std::uint64_t generation) const {
    return ValidIndex(index) && sockets_.State(index) == SocketControls::kConnected &&
           generation_[static_cast<std::size_t>(index)] == generation;
}

}  // namespace zn
