// OfflineCommand: the rule for command-line jobs that change the application folder's INI files
// (--web-user, --remove-web-user, and any later one): they run only while no gateway runs on the folder.
// A running gateway keeps its own copy of the files and writes it back at its next save, which would undo
// the change (a removed login would come back), so such a job takes the gateway's folder lock first.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "ini/IniCache.h"
#include "process/InstanceLock.h"
#include "process/Log.h"

namespace zn {

// The exit code of a gateway, or of such a command, that found another process holding the folder.
inline constexpr int kExitFolderBusy = 3;

// Takes the folder lock of appDir (which must exist) for the command named by option ("--web-user").
// While a gateway holds it: says on standard error which process that is and what to do, and returns
// nullptr; the caller then changes nothing and exits with kExitFolderBusy. A folder that cannot be locked
// at all (no lock file possible) is reported and the command goes on, as the gateway itself does.
std::unique_ptr<InstanceLock> LockForOfflineChange(const std::string& appDir, std::string_view option);

// The Config folder of a stopped gateway's application folder, opened for such a job: the folder lock
// taken, the folder made when missing, and its INI cache (whose log keeps quiet on standard error).
struct OfflineConfig {
    std::unique_ptr<InstanceLock> lock;
    std::filesystem::path folder;
    Log log;
    std::unique_ptr<IniCache> ini;
    std::string file;  // Config/tvxXapZonvelNet.ini, for the messages
};

// nullptr while a gateway holds the folder (said on standard error, as LockForOfflineChange says it).
std::unique_ptr<OfflineConfig> OpenOfflineConfig(const std::string& appDir, std::string_view option);

}  // namespace zn
