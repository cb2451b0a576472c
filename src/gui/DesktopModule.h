// DesktopModule: the desktop shell as a module that the program loads at run time, only for a desktop
// run. A headless gateway never maps Qt Widgets, Qt Gui and the X11, OpenGL and font libraries behind
// them (about 7 MB of a service's resident memory); the module calls back into the program for the
// rest (the program exports its own functions for it).
#pragma once

#include <QCoreApplication>
#include <cstddef>
#include <memory>

#include "gui/DesktopHost.h"

namespace zn {

// The shell's windows for one run: made once start-up is done, unloaded by the gateway's shutdown.
class DesktopShell {
  public:
    virtual ~DesktopShell() = default;
    // The tray icon and the hidden echo window (the last start-up step).
    virtual void Load() = 0;
    // The icon goes, the setup dialog saves its boxes and closes, the echo window closes.
    virtual void Unload() = 0;
};

struct DesktopModule {
    // Both sides of the boundary must be built from the same sources; a module left from another
    // build is refused instead of being called with another layout.
    const char* version;
    std::size_t hostSize;  // sizeof(DesktopHost)
    // The application object: see MakeApplication in gui/Desktop.h.
    std::unique_ptr<QCoreApplication> (*makeApplication)(int& argc, char** argv, bool& headless);
    std::unique_ptr<DesktopShell> (*makeShell)(DesktopHost host);
};

// The module's name (it lies in the program's private library folder) and its one exported function.
inline constexpr const char* kDesktopModuleFile = "xaptvxZonvelNet-desktop.so";
inline constexpr const char* kDesktopModuleEntry = "zn_desktop_module";

}  // namespace zn

// The module's entry: its table of functions. Linked into the widget tests directly.
extern "C" __attribute__((visibility("default"))) const zn::DesktopModule* zn_desktop_module();
