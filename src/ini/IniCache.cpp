/*
 * Keeps one IniTool per file name of the Config folder in a vector, with entry 0 as a placeholder,
 * and hands out positions in that vector as file numbers. Every operation starts with GetIniIndex.
 * It turns a bare file name into a path, creates the file if it is missing, and reloads the entry
 * when the file's write time is newer than the one recorded. Writes and section clears change only
 * the in-memory tool and set the entry's modified flag. FlushIniCache later saves those entries
 * and records their new write times.
 */
#include "ini/IniCache.h"

#include <fstream>
#include <system_error>

#include "base/Text.h"
#include "process/Log.h"
#include "process/Paths.h"

namespace fs = std::filesystem;

namespace zn {

IniCache::IniCache(fs::path configDir, Log& log) : configDir_(std::move(configDir)), log_(log) {
    // Entry 0 is a placeholder that is never loaded.
    Entry placeholder;
    placeholder.name = "xap_ini_file";
    // The oldest possible time, which is the same value a file gets below when its time cannot be
    // read.
    placeholder.fileTime = fs::file_time_type::min();
    placeholder.tool = std::make_unique<IniTool>(&log_);
    entries_.push_back(std::move(placeholder));
}

// Entries are matched on the lower-cased name, so "Settings.INI" and "settings.ini" share one
// entry.
int IniCache::GetIniIndex(std::string_view file, bool noReload, const char* routine) {
    const std::string fileName = file.empty() ? std::string(kDefaultFile) : std::string(file);
    // A cache name is a plain file name inside Config: no folders, no way out of it.
    if (fileName.find('/') != std::string::npos || fileName.find('\\') != std::string::npos ||
        Trim(fileName).empty() || fileName == "." || fileName == "..")
        return -1;
    const std::string name = LCase(fileName);
    const auto resolved = ResolveBelow(configDir_, fileName);
    // A name for which ResolveBelow yields no path is treated like a bad name, and the caller logs
    // the -1.
    if (!resolved) return -1;
    const fs::path& path = *resolved;
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        std::ofstream create(path, std::ios::binary);
        // The file then reads as empty; the failure is worth a line (a read-only or missing Config folder).
        if (!create) log_.Trapped(routine, "Permission denied: cannot create " + path.string());
    }
    const fs::file_time_type now = fs::last_write_time(path, ec);
    // An unreadable time counts as the oldest possible one, so it never looks newer than a
    // recorded time and never causes a reload.
    const fs::file_time_type fileTime = ec ? fs::file_time_type::min() : now;

    for (std::size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = entries_[i];
        if (e.name != name) continue;
        // Only a strictly newer file reloads. With noReload the new time is recorded but the tool
        // keeps its in-memory entries, so writes not yet flushed are not replaced by the file's
        // contents.
        if (fileTime > e.fileTime) {
            e.fileTime = fileTime;
            if (!noReload) e.tool->Load(path.string());
        }
        return static_cast<int>(i);
    }
    // A name seen for the first time is loaded whatever noReload says, and is appended, so its
    // index equals the previous entry count.
    Entry e;
    e.name = name;
    e.fileTime = fileTime;
    e.tool = std::make_unique<IniTool>(&log_);
    e.tool->Load(path.string());
    entries_.push_back(std::move(e));
    return static_cast<int>(entries_.size() - 1);
}

IniTool* IniCache::ToolFor(std::string_view file, bool noReload, const char* routine) {
    const int index = GetIniIndex(file, noReload, routine);
    if (index < 0) {
        log_.Trapped(routine, "Bad file name or number: " + std::string(file));
        return nullptr;
    }
    return entries_[static_cast<std::size_t>(index)].tool.get();
}

std::string IniCache::GetIniSetting(std::string_view group, std::string_view key,
                                    std::string_view defaultValue, std::string_view file) {
    IniTool* tool = ToolFor(file, false, "GetIniSetting ");
    return tool ? tool->Read(group, key, defaultValue) : std::string();
}

void IniCache::SaveIniSetting(std::string_view group, std::string_view key, std::string_view value,
                              std::string_view file) {
    const int index = GetIniIndex(file, true, "SaveIniSetting ");
    if (index < 0) {
        log_.Trapped("SaveIniSetting ", "Bad file name or number: " + std::string(file));
        return;
    }
    Entry& e = entries_[static_cast<std::size_t>(index)];
    e.tool->WriteKey(group, key, value);
    e.modified = true;
}

// Each pair gets a 0 in front of it and the first 0 is dropped. Keys a and b with values 1 and 2
// build "\0a=1\0b=2", which is returned as "a=1\0b=2".
std::string IniCache::GetINISection(std::string_view group, std::string_view file) {
    IniTool* tool = ToolFor(file, false, "GetINISection ");
    if (!tool) return {};
    const std::vector<std::string> keys = tool->Keys(group);
    // Keys gives a single empty name for a section without keys, and that case yields "".
    if (keys.size() == 1 && keys[0].empty()) return {};
    std::string result;
    for (const std::string& k : keys) {
        result.push_back('\0');
        result.append(k).append("=").append(tool->Read(group, k, ""));
    }
    return result.substr(1);
}

void IniCache::ClearINISection(std::string_view group, std::string_view file) {
    // With noReload false, a file changed on disk is read again before the section is removed from
    // memory.
    const int index = GetIniIndex(file, false, "ClearINISection ");
    if (index < 0) {
        log_.Trapped("ClearINISection ", "Bad file name or number: " + std::string(file));
        return;
    }
    Entry& e = entries_[static_cast<std::size_t>(index)];
    e.tool->RemoveSection(group);
    // Marked modified so the cleared section reaches the disk at the next flush.
    e.modified = true;
}

// Saves each entry marked modified. A successful save clears the flag and takes the file's new
// write time, so the next read sees no change.
void IniCache::FlushIniCache() {
    for (Entry& e : entries_) {
        // A failed save stays modified, so the next flush tries again.
        if (!e.modified || !e.tool->Save()) continue;
        std::error_code ec;
        const fs::file_time_type t = fs::last_write_time(e.tool->FilePath(), ec);
        if (!ec) e.fileTime = t;  // our own write is not a change made by hand
        e.modified = false;
    }
}

}  // namespace zn
