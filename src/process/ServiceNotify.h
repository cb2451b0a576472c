// ServiceNotify: tells the service manager how the program is doing through its notify socket
// (NOTIFY_SOCKET, one datagram per message): start-up done, stopping, and, when a watchdog is asked for
// (WATCHDOG_USEC), a keep-alive from the event loop at half the watchdog's time, so a hung loop is restarted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/Timer.h"

namespace zn {

class ServiceNotify {
  public:
    struct Settings {
        std::string socketPath;          // NOTIFY_SOCKET: a path, or "@name" for the abstract namespace
        std::uint64_t watchdogUsec = 0;  // WATCHDOG_USEC, 0 when no watchdog is asked for
    };
    // Reads the service manager's variables and removes them from the environment, so that programs the
    // gateway starts never talk to the service manager in its name. A WATCHDOG_PID naming another process
    // (the variables were inherited) turns the watchdog off.
    static Settings FromEnvironment();

    // The keep-alive timer starts at once when a watchdog is asked for: start-up itself is watched.
    ServiceNotify(Settings settings, Timer& keepAliveTimer);
    ~ServiceNotify();
    ServiceNotify(const ServiceNotify&) = delete;
    ServiceNotify& operator=(const ServiceNotify&) = delete;

    bool Enabled() const { return !settings_.socketPath.empty(); }
    // Milliseconds between keep-alives, 0 without a watchdog.
    int KeepAliveMs() const { return keepAliveMs_; }

    // "READY=1" with a status line for `systemctl status`.
    void Ready(std::string_view status);
    // "STOPPING=1": the orderly end has begun; keep-alives stop. Sent once, however many ways the end is
    // asked for.
    void Stopping();
    // Sends one message ("KEY=value" lines); false when there is no socket or the send failed.
    bool Send(std::string_view message);

    long sent = 0;
    long failed = 0;

  private:
    Settings settings_;
    Timer& keepAlive_;
    int keepAliveMs_ = 0;
    int fd_ = -1;
    bool stopping_ = false;
};

// The watchdog interval of WATCHDOG_USEC's text: 0 for text that is not a positive number of microseconds.
std::uint64_t ParseWatchdogUsec(std::string_view text);

}  // namespace zn
