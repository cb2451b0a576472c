#include "ini/IniTool.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/DurableFile.h"
#include "base/Text.h"
#include "process/Log.h"

namespace fs = std::filesystem;

namespace zn {

namespace {
constexpr char kKeySep = '\x03';
constexpr const char* kBackupSuffix = "_bck";

// No value or name may add lines to the file.
std::string OneLine(std::string_view s) {
    std::string r(s);
    std::replace(r.begin(), r.end(), '\r', ' ');
    std::replace(r.begin(), r.end(), '\n', ' ');
    return r;
}

// Entries are kept under "section<3>key", so the separator never stays inside a name: a damaged file's
// control character 3 reads as "?". Otherwise Save splits such an entry at the wrong place and writes a key
// line that the next load may take for a section header. (Not a blank: a key's leading blank would be
// trimmed away at the next load.)
std::string PlainName(std::string_view s) {
    std::string r(s);
    std::replace(r.begin(), r.end(), kKeySep, '?');
    return r;
}
}  // namespace

std::string IniTool::EntryKey(std::string_view header, std::string_view key) {
    std::string k = PlainName(header);
    k.push_back(kKeySep);
    k.append(PlainName(key));
    return k;
}

void IniTool::Load(const std::string& fPath) {
    entries_.Clear();
    filePath_ = fPath;
    loadedFromBackup_ = false;
    ReadFile(fPath);
    if (!entries_.Empty()) return;
    ReadFile(fPath + kBackupSuffix);
    if (entries_.Empty()) return;
    loadedFromBackup_ = true;
    if (log_)
        log_->WriteDebugLog("IniTool", " " + fPath + " is missing or empty; its copy " + fPath +
                                           kBackupSuffix + " was loaded instead");
}

void IniTool::ReadFile(const std::string& path) {
    std::string text;
    if (!ReadWholeFile(path, text)) return;
    // A line ends at CR LF, LF or a lone CR, as in any text file. Save writes a CR or LF inside a name or a
    // value as a blank, so a file the gateway saved loads back to the same entries, and so saves the same.
    std::string section;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        AddLine(std::string_view(text).substr(start, end - start), section);
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
}

void IniTool::AddLine(std::string_view raw, std::string& section) {
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == ';') return;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
        section = PlainName(line.substr(1, line.size() - 2));
        entries_.Add(section, section);
        return;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
        if (log_) log_->WriteDebugLog("IniTool", " Equal sign not found on line " + line);
        return;
    }
    entries_.Add(EntryKey(section, line.substr(0, eq)), line.substr(eq + 1));
}

std::string IniTool::Read(std::string_view header, std::string_view key,
                          std::string_view defaultValue) const {
    const std::string* v = entries_.Find(EntryKey(header, key));
    if (!v || v->empty()) return std::string(defaultValue);
    return *v;
}

void IniTool::WriteKey(std::string_view header, std::string_view key, std::string_view newValue) {
    const std::string section = PlainName(header);
    entries_.Add(section, section);
    entries_.Set(EntryKey(header, key), std::string(newValue));
}

void IniTool::RemoveKey(std::string_view header, std::string_view key) {
    entries_.Remove(EntryKey(header, key));
}

void IniTool::RemoveSection(std::string_view header) {
    for (const std::string& k : Keys(header)) RemoveKey(header, k);
}

std::vector<std::string> IniTool::Keys(std::string_view header) const {
    // The section name is matched literally (ignoring case), never as a pattern.
    const std::string prefix = EntryKey(header, "");
    std::vector<std::string> names;
    for (const auto& [key, value] : entries_) {
        if (!IStartsWith(key, prefix)) continue;
        std::string name = key.substr(prefix.size());
        if (!Trim(name).empty()) names.push_back(std::move(name));
    }
    if (names.empty()) names.emplace_back();
    return names;
}

bool IniTool::Save() {
    struct Record {
        std::string headerSort, key, keySort, value;
    };
    std::vector<Record> records;
    for (const auto& [key, value] : entries_) {
        const std::size_t sep = key.find(kKeySep);
        if (sep == std::string::npos) continue;  // a section entry
        std::string header = key.substr(0, sep);
        std::string name = key.substr(sep + 1);
        records.push_back({UCase(header), name, UCase(name), value});
    }
    std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        if (a.headerSort != b.headerSort) return a.headerSort < b.headerSort;
        return a.keySort < b.keySort;
    });
    std::string text;
    std::string lastHeader;
    for (const Record& r : records) {
        if (r.headerSort != lastHeader) {
            text.append("[").append(OneLine(r.headerSort)).append("]\r\n");
            lastHeader = r.headerSort;
        }
        text.append(OneLine(r.key)).append("=").append(OneLine(r.value)).append("\r\n");
    }

    // Write beside the file, keep the old one as _bck, then rename over it: a crash, a power cut or a full
    // disk in the middle never leaves a truncated file.
    const std::string temp = filePath_ + ".tmp";
    std::error_code ec;
    fs::remove(filePath_ + kBackupSuffix + ".tmp", ec);  // left over from a save that was cut off
    std::string error;
    bool ok = WriteSynced(temp, text, error);
    if (ok && !loadedFromBackup_ && fs::exists(filePath_, ec) && !KeepBackup(error) && log_)
        log_->Trapped("IniTool Save " + filePath_, error);
    if (ok) ok = RenameSynced(temp, filePath_, error);
    if (!ok) {
        fs::remove(temp, ec);
        if (log_) log_->Trapped("IniTool Save " + filePath_, "could not write the file (" + error + ")");
        return false;
    }
    loadedFromBackup_ = false;  // the file holds good data again
    return true;
}

bool IniTool::KeepBackup(std::string& error) const {
    const std::string backup = filePath_ + kBackupSuffix;
    const std::string temp = backup + ".tmp";
    if (!LinkOrCopySynced(filePath_, temp, error) || !RenameSynced(temp, backup, error)) return false;
    // A save cut off between its two renames leaves the copy a second name of the file itself; renaming
    // one name of a file onto another then does nothing and leaves the temporary name behind.
    std::error_code ec;
    fs::remove(temp, ec);
    return true;
}

}  // namespace zn
