/*
 * Builds the path of a module file from the running program's own folder and loads it with dlopen,
 * returning one exported entry function's address or an error text. ModulePath gives the path that
 * LoadModuleEntry then takes.
 */
#include "process/Module.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace zn {

std::string ModulePath(const std::string& file) {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    // When /proc/self/exe cannot be read, the folder becomes ".", so the path is taken relative to
    // the working directory.
    const std::filesystem::path folder = ec ? std::filesystem::path(".") : program.parent_path();
    return (folder / ZN_PRIVATE_LIBDIR_FROM_BIN / file).lexically_normal().string();
}

void* LoadModuleEntry(const std::string& path, const char* entry, std::string& error) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        error = why ? why : path + ": cannot be loaded";
        return nullptr;
    }
    void* function = ::dlsym(handle, entry);
    if (!function) {
        // The handle is closed only on this failure; a found entry keeps its module loaded.
        error = path + ": no " + entry;
        ::dlclose(handle);
    }
    return function;
}

}  // namespace zn
