// Paths: the application folder rules, folder creation, the computer name, and the one resolver
// through which every file below the application folder is opened (case-insensitive, never leaves its root).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zn {

// The machine's network name (at most 128 characters); the Gateway reads it once and keeps it.
std::string ComputerName();

// A folder path containing "\VB\" (any case) is the development tree: the application folder moves
// to "d:\Program Files\xap\xaptvxZonvelNet" on TVX6 and "c:\Program Files\xap\xaptvxZonvelNet" elsewhere.
std::string ApplyDevelopmentTreeRule(std::string_view appPath, std::string_view computerName);

// \\host\share\rest becomes share:\rest; a path without both backslashes after the host stays unchanged.
std::string UncToDrivePath(std::string_view exePath);

// The folders CreateFolders would create for path, in order (the last component is a file-name dummy).
// Windows-form paths (with ":" or "\\") follow the drive and UNC rules; POSIX absolute paths have the root
// "/".
std::vector<std::string> FoldersToCreate(std::string_view path);
// Creates each missing folder of FoldersToCreate(path). Failures are silent.
void CreateFolders(std::string_view path);

// Resolves a relative path below root: each component matches exactly or, when missing, ignoring case.
// Components that do not exist are taken as written (for files about to be created); a leading separator
// still means below root. Returns nullopt for ".." components or a result outside root (through links).
std::optional<std::filesystem::path> ResolveBelow(const std::filesystem::path& root,
                                                  std::string_view relative);

}  // namespace zn
