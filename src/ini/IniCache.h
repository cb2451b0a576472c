// IniCache: the process-wide table of loaded INI files in the Config folder. Reads reload a file that
// changed on disk; writes stay in memory until FlushIniCache saves every modified file.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ini/IniTool.h"

namespace zn {

class Log;

class IniCache {
  public:
    // configDir is AppPath/Config; the file names passed to the operations are names inside it.
    IniCache(std::filesystem::path configDir, Log& log);
    IniCache(const IniCache&) = delete;
    IniCache& operator=(const IniCache&) = delete;

    static constexpr const char* kDefaultFile = "settings.ini";

    std::string GetIniSetting(std::string_view group, std::string_view key, std::string_view defaultValue,
                              std::string_view file = {});
    void SaveIniSetting(std::string_view group, std::string_view key, std::string_view value,
                        std::string_view file = {});
    // "key=value" pairs of a section separated by the character 0, in file order; "" when it has none.
    std::string GetINISection(std::string_view group, std::string_view file = {});
    void ClearINISection(std::string_view group, std::string_view file);
    void FlushIniCache();

    // Finds or loads the entry of a file; -1 when the name is not a file inside the Config folder.
    // A missing file is created empty; when that fails the failure is logged under routine.
    int GetIniIndex(std::string_view file, bool noReload, const char* routine = "GetIniSetting ");
    std::size_t EntryCount() const { return entries_.size(); }
    bool Modified(int index) const { return entries_.at(static_cast<std::size_t>(index)).modified; }
    const std::filesystem::path& ConfigDir() const { return configDir_; }

  private:
    struct Entry {
        std::string name;
        std::filesystem::file_time_type fileTime;
        bool modified = false;
        std::unique_ptr<IniTool> tool;
    };
    IniTool* ToolFor(std::string_view file, bool noReload, const char* routine);

    std::filesystem::path configDir_;
    Log& log_;
    std::vector<Entry> entries_;
};

}  // namespace zn
