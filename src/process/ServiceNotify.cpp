/*
 * Speaks the service manager's notify protocol over a Unix datagram socket. FromEnvironment reads
 * and clears the variables once. The constructor opens the socket and, when a watchdog is set,
 * arms the caller's timer to send keep-alives. Ready, Stopping and each timer tick all pass
 * through Send, which counts every success and failure.
 */
#include "process/ServiceNotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zn {

std::uint64_t ParseWatchdogUsec(std::string_view text) {
    // At most 19 digits keeps v below 10^19, inside the 64-bit range, so the loop cannot overflow.
    if (text.empty() || text.size() > 19) return 0;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

ServiceNotify::Settings ServiceNotify::FromEnvironment() {
    Settings s;
    if (const char* p = std::getenv("NOTIFY_SOCKET")) s.socketPath = p;
    if (const char* w = std::getenv("WATCHDOG_USEC")) s.watchdogUsec = ParseWatchdogUsec(w);
    // A WATCHDOG_PID that is not a number reads as 0, never the own pid, so it also turns the
    // watchdog off.
    if (const char* pid = std::getenv("WATCHDOG_PID")) {
        if (std::strtoll(pid, nullptr, 10) != static_cast<long long>(::getpid())) s.watchdogUsec = 0;
    }
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    ::unsetenv("WATCHDOG_PID");
    return s;
}

ServiceNotify::ServiceNotify(Settings settings, Timer& keepAliveTimer)
    : settings_(std::move(settings)), keepAlive_(keepAliveTimer) {
    keepAlive_.SetEnabled(false);
    if (!Enabled()) return;
    // If the socket cannot be made, fd_ stays -1 and every Send returns false.
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (settings_.watchdogUsec > 0) {
        // Half the watchdog's time, as the service manager advises; at least 1 ms, at most a day.
        const std::uint64_t ms = settings_.watchdogUsec / 2000;
        keepAliveMs_ = ms < 1 ? 1 : ms > 86400000 ? 86400000 : static_cast<int>(ms);
        keepAlive_.OnTimer = [this] { Send("WATCHDOG=1"); };
        keepAlive_.SetInterval(keepAliveMs_);
        keepAlive_.SetEnabled(true);
    }
}

ServiceNotify::~ServiceNotify() {
    keepAlive_.SetEnabled(false);
    // The callback captures this, so it is cleared before the object goes.
    keepAlive_.OnTimer = nullptr;
    if (fd_ >= 0) ::close(fd_);
}

void ServiceNotify::Ready(std::string_view status) {
    std::string m = "READY=1\nSTATUS=";
    m.append(status);
    Send(m);
}

void ServiceNotify::Stopping() {
    keepAlive_.SetEnabled(false);
    // The timer is stopped on every call, but the message goes only on the first.
    if (stopping_) return;
    stopping_ = true;
    Send("STOPPING=1\nSTATUS=Stopping: saving the valves, the tags and the settings");
}

bool ServiceNotify::Send(std::string_view message) {
    if (fd_ < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& path = settings_.socketPath;
    // A path must be absolute ("/...") or abstract ("@..."); anything else is not a notify socket.
    if (path.size() < 2 || path.size() >= sizeof addr.sun_path || (path[0] != '/' && path[0] != '@')) {
        ++failed;
        return false;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    // For an abstract name the "@" becomes a leading NUL; the length counts the path bytes only,
    // with no terminating NUL.
    if (path[0] == '@') addr.sun_path[0] = '\0';
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    ssize_t n;
    do {
        n = ::sendto(fd_, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
                     len);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(message.size())) {
        ++failed;
        return false;
    }
    ++sent;
    return true;
}

}  // namespace zn
