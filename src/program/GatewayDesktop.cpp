/*
 * Joins the running gateway to the desktop shell module. DesktopHostOf bundles the gateway's parts
 * for the shell, and LoadDesktopModule fetches the module's table and checks that it matches this
 * build. GatewayDesktop makes the shell, loads it, and gives the gateway a hook that unloads it;
 * the destructor takes that hook back.
 */
#include "program/GatewayDesktop.h"

#include <cstring>

#include "gateway/Gateway.h"
#include "process/Module.h"

namespace zn {

DesktopHost DesktopHostOf(Gateway& gateway, std::function<void()> exitProgram) {
    return DesktopHost{
        .log = gateway.log(),
        .echo = gateway.echo(),
        .ini = gateway.ini(),
        .settings = gateway.settings(),
        .valves = gateway.valves(),
        .exiting = gateway.exiting(),
        .webPort = [&gateway] { return gateway.tcpServer() ? gateway.tcpServer()->LocalPort() : 0; },
        .webAddress = gateway.options().webAddress,
        .exitProgram = std::move(exitProgram),
    };
}

const DesktopModule* LoadDesktopModule(const std::string& file, std::string& error) {
    using Entry = const DesktopModule* (*)();
    const auto entry = reinterpret_cast<Entry>(LoadModuleEntry(file, kDesktopModuleEntry, error));
    if (!entry) return nullptr;
    const DesktopModule* module = entry();
    // The version text and DesktopHost's size must both match. Otherwise the table and the host it
    // receives could disagree in layout.
    if (std::strcmp(module->version, ZN_VERSION) != 0 || module->hostSize != sizeof(DesktopHost)) {
        error = file + " belongs to another build (version " + module->version + ", this program " +
                ZN_VERSION + ")";
        return nullptr;
    }
    return module;
}

GatewayDesktop::GatewayDesktop(Gateway& gateway, std::function<void()> exitProgram,
                               const DesktopModule& module)
    : gateway_(gateway), shell_(module.makeShell(DesktopHostOf(gateway, std::move(exitProgram)))) {
    shell_->Load();
    gateway_.SetUnloadWindows([this] { shell_->Unload(); });
}

GatewayDesktop::~GatewayDesktop() {
    // The hook captured this, so it is cleared before the shell is destroyed and the gateway never
    // calls into a dead shell.
    gateway_.SetUnloadWindows(nullptr);
}

}  // namespace zn
