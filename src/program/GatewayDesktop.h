// GatewayDesktop: the desktop shell on top of the running gateway. It gives the shell its view of the
// gateway, loads the tray icon and the windows, and lets the gateway's shutdown remove them. The shell
// comes from its module, which the program loads for a desktop run only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "gui/DesktopModule.h"

namespace zn {

class Gateway;

// The shell's view of the gateway: its log and echo, settings, valve network, web server and the end.
DesktopHost DesktopHostOf(Gateway& gateway, std::function<void()> exitProgram);

// Loads the shell's module (see process/Module.h) and returns its table; null, with the reason in error,
// when it is missing, does not load or comes from another build.
const DesktopModule* LoadDesktopModule(const std::string& file, std::string& error);

class GatewayDesktop {
  public:
    // exitProgram runs the orderly shutdown and ends the event loop, as SIGTERM does. module: the loaded
    // shell's table (the widget tests pass the one they link).
    GatewayDesktop(Gateway& gateway, std::function<void()> exitProgram, const DesktopModule& module);
    ~GatewayDesktop();
    GatewayDesktop(const GatewayDesktop&) = delete;
    GatewayDesktop& operator=(const GatewayDesktop&) = delete;

    DesktopShell& shell() { return *shell_; }

  private:
    Gateway& gateway_;
    std::unique_ptr<DesktopShell> shell_;
};

}  // namespace zn
