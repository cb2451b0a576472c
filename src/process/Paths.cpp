/*
 * Holds the application-folder path rules (development tree, UNC share to drive letter), folder
 * creation, the computer name, and a resolver that maps a relative path below a root folder.
 * FoldersToCreate only computes the folder list, and CreateFolders walks it parent first.
 * ResolveBelow matches each component exactly, or by a case-insensitive scan of its folder, and
 * checks the result against the root only when a symbolic link took part.
 */
#include "process/Paths.h"

#include <QString>
#include <QSysInfo>
#include <system_error>

#include "base/Text.h"

namespace fs = std::filesystem;

namespace zn {

std::string ComputerName() {
    std::string name = QSysInfo::machineHostName().toLatin1().toStdString();
    // Longer host names are cut to their first 128 characters.
    if (name.size() > 128) name.resize(128);
    return name;
}

std::string ApplyDevelopmentTreeRule(std::string_view appPath, std::string_view computerName) {
    if (IFind(appPath, "\\VB\\") == std::string_view::npos) return std::string(appPath);
    const std::string drive = UCase(computerName) == "TVX6" ? "d" : "c";
    return drive + ":\\Program Files\\xap\\" + "xaptvxZonvelNet";
}

// For example "\\srv\data\app\x.exe" gives hostEnd after "srv" and shareEnd after "data", so the
// result is "data:\app\x.exe"; the host name is dropped.
std::string UncToDrivePath(std::string_view exePath) {
    const std::size_t unc = exePath.find("\\\\");
    if (unc == std::string_view::npos) return std::string(exePath);
    const std::size_t hostEnd = exePath.find('\\', unc + 2);
    if (hostEnd == std::string_view::npos) return std::string(exePath);
    const std::size_t shareEnd = exePath.find('\\', hostEnd + 1);
    if (shareEnd == std::string_view::npos) return std::string(exePath);
    std::string r(exePath.substr(hostEnd + 1, shareEnd - hostEnd - 1));
    r.append(":").append(exePath.substr(shareEnd));
    return r;
}

std::vector<std::string> FoldersToCreate(std::string_view path) {
    std::vector<std::string> folders;
    std::string root;
    std::string_view rest;
    char sep = '\\';
    // A POSIX absolute path follows the "/" rule whatever it holds (a ":" is an ordinary character there).
    if (!path.empty() && path[0] == '/') {
        sep = '/';
        rest = path;
    } else if (const std::size_t colon = path.find(':'); colon != std::string_view::npos) {
        root = std::string(path.substr(0, colon + 1));
        rest = path.substr(colon + 1);
    } else if (const std::size_t unc = path.find("\\\\"); unc != std::string_view::npos) {
        const std::size_t hostEnd = path.find('\\', unc + 2);
        if (hostEnd == std::string_view::npos) return folders;
        const std::size_t shareEnd = path.find('\\', hostEnd + 1);
        if (shareEnd == std::string_view::npos) return folders;
        root = std::string(path.substr(0, shareEnd));
        rest = path.substr(shareEnd);
    } else {
        return folders;
    }
    // Piece 0, before the first separator, and the last piece, the file name, are skipped. For
    // example "c:\a\b\f.txt" has root "c:" and pieces "", "a", "b", "f.txt", giving "c:\a" and
    // then "c:\a\b".
    const std::vector<std::string> pieces = Split(rest, std::string(1, sep));
    std::string current = root;
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
        current.append(1, sep).append(pieces[i]);
        folders.push_back(current);
    }
    return folders;
}

void CreateFolders(std::string_view path) {
    // Folders arrive parent first, so the non-recursive create_directory finds each parent already
    // made.
    for (const std::string& folder : FoldersToCreate(path)) {
        if (folder.empty() || folder[0] != '/') continue;  // Windows drive and share paths do not exist here
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) fs::create_directory(folder, ec);
    }
}

std::optional<fs::path> ResolveBelow(const fs::path& root, std::string_view relative) {
    std::error_code ec;
    fs::path current = root;
    bool linked = false;  // a component below root is a symbolic link
    for (const std::string& raw : Split(ReplaceAll(relative, "\\", "/"), "/")) {
        if (raw.empty() || raw == ".") continue;
        // Any ".." refuses the whole path rather than being resolved, so a plain path can never
        // climb above root.
        if (raw == "..") return std::nullopt;
        fs::path exact = current / raw;
        const fs::file_status status = fs::symlink_status(exact, ec);
        if (fs::exists(status)) {
            linked = linked || fs::is_symlink(status);
        } else if (fs::is_directory(current, ec)) {
            for (const auto& entry : fs::directory_iterator(current, ec)) {
                if (IEquals(entry.path().filename().string(), raw)) {
                    exact = entry.path();
                    linked = linked || entry.is_symlink(ec);
                    break;
                }
            }
        }
        // With no match, the component stays as written, so later components are also missing and
        // the path names a file to be created.
        current = std::move(exact);
    }
    // Without a link below root and without "..", the path cannot leave it.
    if (!linked) return current;
    // Links must not lead out of the root.
    const fs::path canonRoot = fs::weakly_canonical(root, ec);
    const fs::path canon = fs::weakly_canonical(current, ec);
    if (ec) return std::nullopt;
    // The canonical result must start with every component of the canonical root; a shorter result
    // or a differing component is refused.
    auto r = canonRoot.begin();
    auto c = canon.begin();
    for (; r != canonRoot.end(); ++r, ++c) {
        if (r->empty()) continue;  // a trailing separator on the root
        if (c == canon.end() || *r != *c) return std::nullopt;
    }
    return current;
}

}  // namespace zn
