// JobFile: the elements of a .wsf job that vbsrun runs.
#include "JobFile.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/DurableFile.h"
#include "base/Text.h"

namespace fs = std::filesystem;

namespace zn::vbs {

namespace {

// Position of needle in text ignoring ASCII case, from pos; npos when absent.
size_t FindNoCase(const std::string& text, std::string_view needle, size_t pos) {
    // An empty needle or one longer than the text gives npos at once. Otherwise each start from
    // pos is compared over the needle's length with IEquals, so "<SCRIPT" matches "<script". A pos
    // past the end fails the loop test and also gives npos.
    if (needle.empty() || text.size() < needle.size()) return std::string::npos;
    for (size_t i = pos; i + needle.size() <= text.size(); ++i)
        if (IEquals(std::string_view(text).substr(i, needle.size()), needle)) return i;
    return std::string::npos;
}

// The value of attribute name in a tag's text ("" when absent); values in single or double quotes or bare.
std::string Attribute(std::string_view tag, std::string_view name) {
    // Walks the tag one key at a time: it skips blanks, reads a key up to "=", a blank or "/",
    // then reads an optional value. The first key equal to name, ignoring case, wins. For example,
    // asking for src in ` language="VBScript" src=a.vbs/` gives "a.vbs", because a bare value
    // stops at "/".
    size_t i = 0;
    while (i < tag.size()) {
        while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\r' || tag[i] == '\n')) ++i;
        size_t start = i;
        while (i < tag.size() && tag[i] != '=' && tag[i] != ' ' && tag[i] != '\t' && tag[i] != '\r' &&
               tag[i] != '\n' && tag[i] != '/')
            ++i;
        std::string_view key = tag.substr(start, i - start);
        while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t')) ++i;
        std::string value;
        if (i < tag.size() && tag[i] == '=') {
            ++i;
            while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t')) ++i;
            if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
                const char q = tag[i++];
                size_t end = tag.find(q, i);
                // An unclosed quote takes the rest of the tag as the value. i then becomes size +
                // 1, which ends the outer loop.
                if (end == std::string_view::npos) end = tag.size();
                value = std::string(tag.substr(i, end - i));
                i = end + 1;
            } else {
                start = i;
                while (i < tag.size() && tag[i] != ' ' && tag[i] != '\t' && tag[i] != '/') ++i;
                value = std::string(tag.substr(start, i - start));
            }
        } else if (i == start) {
            // A character that starts no key leaves start == i. Without this step the outer loop
            // would never move on.
            ++i;  // a lone "/" or other mark
        }
        if (IEquals(key, name)) return value;
    }
    return {};
}

// A path written for Windows, found here: "\" as "/", each missing component matched ignoring case.
fs::path FindIgnoringCase(const fs::path& folder, const std::string& written) {
    // Builds the path one component at a time from folder, or from "/" when the written path
    // starts with a separator. A component that exists as written is kept. Otherwise the directory
    // is scanned, and an entry whose name matches ignoring case replaces it; the last match found
    // wins. A component with no match stays as written, so the result may name nothing. ".." is
    // never matched, and errors only go to ec.
    std::string rel = written;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    fs::path current = (!rel.empty() && rel[0] == '/') ? fs::path("/") : folder;
    std::error_code ec;
    size_t start = 0;
    // The test is <= so that the last component is handled too; start reaches size + 1 after it.
    // "..\lib\A.vbs" becomes the components "..", "lib" and "A.vbs".
    while (start <= rel.size()) {
        size_t end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        const std::string part = rel.substr(start, end - start);
        start = end + 1;
        // Empty components (from "//" or a trailing "/") and "." add nothing to the path.
        if (part.empty() || part == ".") continue;
        fs::path next = current / part;
        if (part != ".." && !fs::exists(next, ec) && fs::is_directory(current, ec)) {
            for (const auto& entry : fs::directory_iterator(current, ec))
                if (IEquals(entry.path().filename().string(), part)) next = entry.path();
        }
        current = next;
    }
    return current;
}

// False for anything that is not a regular file, such as a missing path or a folder. This lets
// ReadJobFile try its file-name fallback.
bool ReadFile(const fs::path& path, std::string& out) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    return ReadWholeFile(path.string(), out);
}

// 1-based line of pos: 1 plus the "\n" characters before it. pos must not pass text.size().
int LineAt(const std::string& text, size_t pos) {
    return 1 +
           static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
}

}  // namespace

bool ReadJobFile(const std::string& jobPath, const std::string& text, std::vector<JobScript>& scripts,
                 std::string& error) {
    fs::path folder = fs::path(jobPath).parent_path();
    // A job path with no folder part resolves src paths against the current directory.
    if (folder.empty()) folder = ".";
    size_t pos = 0;
    size_t end = text.size();
    // Only the first <job> is scanned, from its start up to its first </job. With no <job the
    // whole text is scanned; with no </job the scan runs to the end.
    if (const size_t job = FindNoCase(text, "<job", 0); job != std::string::npos) {
        pos = job;
        const size_t close = FindNoCase(text, "</job", job);
        if (close != std::string::npos) end = close;
    }
    // A <script found after </job ends the scan.
    while ((pos = FindNoCase(text, "<script", pos)) != std::string::npos && pos < end) {
        const size_t tagEnd = text.find('>', pos);
        if (tagEnd == std::string::npos) {
            error = "unterminated <script> element at line " + std::to_string(LineAt(text, pos));
            return false;
        }
        // 7 is the length of "<script", so tag holds only the attribute text before ">".
        const std::string tag = text.substr(pos + 7, tagEnd - pos - 7);
        // A tag ending in "/" has no body. After its src file is taken, the search moves on
        // without looking for </script.
        const bool selfClosing = !tag.empty() && tag.back() == '/';
        const std::string language = Attribute(tag, "language");
        // A missing language attribute reads as "" and is refused like any other language.
        if (!IEquals(language, "VBScript") && !IEquals(language, "VBS")) {
            error = "only VBScript runs here, not \"" + language + "\" (line " +
                    std::to_string(LineAt(text, pos)) + ")";
            return false;
        }
        const std::string src = Attribute(tag, "src");
        if (!src.empty()) {
            fs::path path = FindIgnoringCase(folder, src);
            std::string code;
            if (!ReadFile(path, code)) {
                // When the written path names no readable file, only its last component is looked
                // for beside the job. For example, "..\common\x.vbs" is tried as "x.vbs" in the
                // job's folder.
                std::string name = src;
                std::replace(name.begin(), name.end(), '\\', '/');
                path = FindIgnoringCase(folder, fs::path(name).filename().string());
                if (!ReadFile(path, code)) {
                    error = "cannot read the script file \"" + src + "\"";
                    return false;
                }
            }
            scripts.push_back({std::move(code), path.string(), 1});
        }
        pos = tagEnd + 1;
        if (selfClosing) continue;
        // An element with both src and a body runs both, the file first.
        const size_t close = FindNoCase(text, "</script", pos);
        if (close == std::string::npos) {
            error = "<script> element without </script> at line " + std::to_string(LineAt(text, pos));
            return false;
        }
        std::string code = text.substr(pos, close - pos);
        // CDATA marks enclose the code in XML-style jobs; blanking them keeps the line numbers.
        for (std::string_view mark : {std::string_view("<![CDATA["), std::string_view("]]>")}) {
            const size_t m = code.find(mark);
            if (m != std::string::npos) code.replace(m, mark.size(), std::string(mark.size(), ' '));
        }
        // A body of only blanks, as in `<script src="a.vbs"></script>`, adds no script.
        if (code.find_first_not_of(" \t\r\n") != std::string::npos)
            scripts.push_back({std::move(code), jobPath, LineAt(text, pos)});
        // 8 is the length of "</script"; the scan resumes just past it.
        pos = close + 8;
    }
    return true;
}

}  // namespace zn::vbs
