#include "program/GatewayDesktop.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <system_error>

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

std::string DesktopModulePath() {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path folder = ec ? std::filesystem::path(".") : program.parent_path();
    return (folder / ZN_PRIVATE_LIBDIR_FROM_BIN / kDesktopModuleFile).lexically_normal().string();
}

const DesktopModule* LoadDesktopModule(const std::string& file, std::string& error) {
    // RTLD_NOW: a symbol the program lacks fails here, with its name, instead of at a click later.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        error = why ? why : file + ": cannot be loaded";
        return nullptr;
    }
    using Entry = const DesktopModule* (*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, kDesktopModuleEntry));
    const DesktopModule* module = entry ? entry() : nullptr;
    if (!module) {
        error = file + ": no " + kDesktopModuleEntry;
    } else if (std::strcmp(module->version, ZN_VERSION) != 0 || module->hostSize != sizeof(DesktopHost)) {
        error = file + " belongs to another build (version " + module->version + ", this program " +
                ZN_VERSION + ")";
        module = nullptr;
    }
    if (!module) ::dlclose(handle);
    return module;
}

GatewayDesktop::GatewayDesktop(Gateway& gateway, std::function<void()> exitProgram,
                               const DesktopModule& module)
    : gateway_(gateway), shell_(module.makeShell(DesktopHostOf(gateway, std::move(exitProgram)))) {
    shell_->Load();
    gateway_.SetUnloadWindows([this] { shell_->Unload(); });
}

GatewayDesktop::~GatewayDesktop() {
    gateway_.SetUnloadWindows(nullptr);
}

}  // namespace zn
