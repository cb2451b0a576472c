// GatewayDesktop: the desktop shell on top of the running gateway. It gives the shell its view of the
// gateway, loads the tray icon and the windows, and lets the gateway's shutdown remove them.
#pragma once

#include <functional>

#include "gui/xapZonvelNetForm.h"

namespace zn {

class Gateway;

// The shell's view of the gateway: its log and echo, settings, valve network, web server and the end.
DesktopHost DesktopHostOf(Gateway& gateway, std::function<void()> exitProgram);

class GatewayDesktop {
  public:
    // exitProgram runs the orderly shutdown and ends the event loop, as SIGTERM does.
    GatewayDesktop(Gateway& gateway, std::function<void()> exitProgram);
    ~GatewayDesktop();
    GatewayDesktop(const GatewayDesktop&) = delete;
    GatewayDesktop& operator=(const GatewayDesktop&) = delete;

    xapZonvelNetForm form;

  private:
    Gateway& gateway_;
};

}  // namespace zn
