/*
 * Exports the module's function table: the build version and DesktopHost size the loader checks,
 * MakeApplication, and a factory wrapping the host in a xapZonvelNetForm.
 */
#include "gui/DesktopModule.h"

#include "gui/Desktop.h"
#include "gui/xapZonvelNetForm.h"

namespace {

std::unique_ptr<zn::DesktopShell> MakeShell(zn::DesktopHost host) {
    return std::make_unique<zn::xapZonvelNetForm>(std::move(host));
}

}  // namespace

const zn::DesktopModule* zn_desktop_module() {
    static const zn::DesktopModule module{ZN_VERSION, sizeof(zn::DesktopHost), zn::MakeApplication,
                                          MakeShell};
    return &module;
}
