/*
 * Takes the application folder's instance lock before a command-line job edits the folder's INI
 * files, and opens the Config folder for such a job. OpenOfflineConfig first calls
 * LockForOfflineChange and returns nullptr when another process holds the lock. Otherwise it moves
 * the lock into the returned OfflineConfig, so the folder stays locked for as long as that object
 * lives, while its INI cache is in use.
 */
#include "gateway/OfflineCommand.h"

#include <cstdio>

#include "ini/Settings.h"

namespace zn {

std::unique_ptr<InstanceLock> LockForOfflineChange(const std::string& appDir, std::string_view option) {
    auto lock = std::make_unique<InstanceLock>(appDir);
    const std::string what(option);
    if (lock->HeldByOther()) {
        const std::string holder =
            lock->HolderPid() > 0 ? "process " + std::to_string(lock->HolderPid()) : std::string("a process");
        std::fprintf(
            stderr,
            "xaptvxZonvelNet: a gateway (%s) is running on %s; %s changed nothing.\n"
            "Stop the gateway first (for the service: systemctl stop xaptvxzonvelnet), run %s again, then "
            "start the gateway: a running gateway writes its own copy of %s back and would undo the "
            "change.\n",
            holder.c_str(), appDir.c_str(), what.c_str(), what.c_str(), kZonvelIni);
        return nullptr;
    }
    // When the lock is held neither here nor by another process, this is only reported; the lock
    // object is still returned and the command goes on.
    if (!lock->Held())
        std::fprintf(stderr,
                     "xaptvxZonvelNet: cannot lock %s (%s); a gateway running on this folder would not be "
                     "noticed\n",
                     lock->Path().c_str(), lock->Error().c_str());
    return lock;
}

std::unique_ptr<OfflineConfig> OpenOfflineConfig(const std::string& appDir, std::string_view option) {
    auto lock = LockForOfflineChange(appDir, option);
    if (!lock) return nullptr;
    auto config = std::make_unique<OfflineConfig>();
    config->lock = std::move(lock);
    config->folder = std::filesystem::path(appDir) / "Config";
    std::error_code ec;
    // The error_code overload keeps a failure to create the folder from throwing.
    std::filesystem::create_directories(config->folder, ec);
    config->log.SetStderrCopy(false);
    config->ini = std::make_unique<IniCache>(config->folder, config->log);
    config->file = (config->folder / kZonvelIni).string();
    return config;
}

}  // namespace zn
