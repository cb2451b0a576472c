// IniTool: one INI file in memory (sections and keys ignoring case, insertion order kept) with the
// gateway's load rules and its sorted, upper-case-header save.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/OrderedMap.h"

namespace zn {

class Log;

class IniTool {
  public:
    // log may be null: lines without "=" then go unreported.
    explicit IniTool(Log* log = nullptr) : log_(log) {}

    // Reads the file. A file that is missing or empty while its "_bck" copy holds entries (a crash or a
    // full disk during an earlier save) is read from the copy instead, and the debug log says so.
    void Load(const std::string& fPath);
    std::string Read(std::string_view header, std::string_view key, std::string_view defaultValue) const;
    void WriteKey(std::string_view header, std::string_view key, std::string_view newValue);
    void RemoveKey(std::string_view header, std::string_view key);
    void RemoveSection(std::string_view header);
    // Key names of a section in entry order; one empty name when it has none.
    std::vector<std::string> Keys(std::string_view header) const;
    // Writes the file: sorted, upper-case headers, CR LF, the previous file kept as FilePath + "_bck".
    // Both are replaced by renames of synced files, so a crash or a power cut leaves each whole. A file
    // that did not load (the copy was read instead) is never made the copy.
    // Returns false when the file could not be written (the old file then stays as it was).
    bool Save();

    const std::string& FilePath() const { return filePath_; }
    // The last Load read the "_bck" copy because the file itself was missing or empty.
    bool LoadedFromBackup() const { return loadedFromBackup_; }

  private:
    static std::string EntryKey(std::string_view header, std::string_view key);
    void AddLine(std::string_view line, std::string& section);
    void ReadFile(const std::string& path);
    // Keeps the file on disk as the "_bck" copy; false when it could not (the save goes on).
    bool KeepBackup(std::string& error) const;

    Log* log_;
    std::string filePath_;
    bool loadedFromBackup_ = false;
    OrderedMap<std::string, true> entries_;
};

}  // namespace zn
