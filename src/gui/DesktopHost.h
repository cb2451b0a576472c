// DesktopHost: what the desktop shell reaches of the running gateway, and no more: the log and the echo
// text, the settings, the valve network, the web server's address and the request to end. The program
// fills it in from its Gateway; tests fill it in from their own parts.
#pragma once

#include <functional>
#include <string>

namespace zn {

class Echo;
class IniCache;
class Log;
class Settings;
class ValveNetwork;

struct DesktopHost {
    Log& log;
    Echo& echo;
    // Null when start-up failed before they existed: the setup dialog then does not open.
    IniCache* ini = nullptr;
    Settings* settings = nullptr;
    ValveNetwork* valves = nullptr;
    // Set once the end was asked for (the setup dialog then leaves the line alone).
    const bool& exiting;
    // The port the web server listens on, 0 while it listens on none.
    std::function<int()> webPort;
    std::string webAddress;  // the address it listens on (--web-address)
    // The orderly end and the end of the event loop, as SIGTERM does.
    std::function<void()> exitProgram;
};

}  // namespace zn
