#include "program/GatewayDesktop.h"

#include "gateway/Gateway.h"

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

GatewayDesktop::GatewayDesktop(Gateway& gateway, std::function<void()> exitProgram)
    : form(DesktopHostOf(gateway, std::move(exitProgram))), gateway_(gateway) {
    form.Load();
    gateway_.SetUnloadWindows([this] { form.Unload(); });
}

GatewayDesktop::~GatewayDesktop() {
    gateway_.SetUnloadWindows(nullptr);
}

}  // namespace zn
