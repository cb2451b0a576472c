// FileSystem: Scripting.FileSystemObject with the parts scripts use: existence tests, text streams,
// GetFile, DeleteFile, CopyFile and the path helpers. Paths may use either slash.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "vbs/Builtins.h"
#include "vbs/Error.h"
#include "vbs/HostObject.h"
#include "vbs/Objects.h"
#include "vbs/VbsLib.h"

namespace zn::vbs {

namespace fs = std::filesystem;

namespace {

// Every path argument of the FileSystemObject methods comes through here. Each backslash is turned
// into a forward slash before the fs::path is built, so "C:\dir\a.txt" and "C:/dir/a.txt" name the
// same file.
fs::path PathOf(const std::string& s) {
    std::string p = s;
    for (char& c : p)
        if (c == '\\') c = '/';
    return fs::path(p);
}

// Any error reading the last write time throws FileNotFound. The time goes from file_clock to
// system_clock to time_t, and then to lib::LocalDate. When LocalDate yields no value, the date is
// 0.
double FileDate(const fs::path& p) {
    std::error_code ec;
    auto ft = fs::last_write_time(p, ec);
    if (ec) Throw(err::FileNotFound);
    auto sys = std::chrono::file_clock::to_sys(ft);
    auto r = lib::LocalDate(std::chrono::system_clock::to_time_t(sys));
    return r ? *r : 0;
}

// A text stream: reading works on the file's whole text, writing appends to an open file.
class TextStream : public HostObject {
  public:
    // Mode 1 reads the whole file into text_ at once, so later changes to the file are not seen.
    // Any other mode opens out_ for writing: it appends for 8 and truncates otherwise. Modes are
    // not checked here; OpenTextFile checks them, OpenAsTextStream does not.
    TextStream(const fs::path& path, int mode) : HostObject("TextStream") {
        if (mode == 1) {
            std::ifstream in(path, std::ios::binary);
            if (!in) Throw(err::FileNotFound);
            std::ostringstream ss;
            ss << in.rdbuf();
            text_ = ss.str();
        } else {
            out_.open(path, std::ios::binary | (mode == 8 ? std::ios::app : std::ios::trunc));
            if (!out_) Throw(err::PathNotFound);
        }
        // reading_ is fixed for the stream's life. needRead and needWrite check it, so read
        // members on a writing stream throw BadFileMode, and the reverse.
        reading_ = mode == 1;
        addMethod("ReadLine", 0, 0, [this](const Args&) {
            needRead();
            // A line ends at CR or LF. Then one CR and one LF are skipped. Example "a\r\nb": e=1,
            // line "a", pos goes 1 to 2 to 3. The next call finds no end, returns "b" and sets pos
            // to 4, the end.
            if (pos_ >= text_.size()) Throw(err::PastEnd);
            size_t e = text_.find_first_of("\r\n", pos_);
            std::string line = text_.substr(pos_, e == std::string::npos ? std::string::npos : e - pos_);
            pos_ = e == std::string::npos ? text_.size() : e;
            if (pos_ < text_.size() && text_[pos_] == '\r') ++pos_;
            if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
            ++line_;
            return Value::Str(line);
        });
        addMethod("ReadAll", 0, 0, [this](const Args&) {
            needRead();
            // On an empty or fully read file this throws PastEnd; it does not return an empty
            // string.
            if (pos_ >= text_.size()) Throw(err::PastEnd);
            std::string rest = text_.substr(pos_);
            pos_ = text_.size();
            return Value::Str(rest);
        });
        addMethod("Read", 1, 1, [this](const Args& a) {
            needRead();
            // n counts bytes. substr clamps, so asking for more than remains returns only the
            // rest. At the end even n=0 throws PastEnd.
            int64_t n = ArgLong(a, 0);
            if (n < 0) Throw(err::InvalidCall);
            if (pos_ >= text_.size()) Throw(err::PastEnd);
            std::string part = text_.substr(pos_, static_cast<size_t>(n));
            pos_ += part.size();
            return Value::Str(part);
        });
        addMethod("SkipLine", 0, 0, [this](const Args&) {
            needRead();
            if (pos_ >= text_.size()) Throw(err::PastEnd);
            // Only LF ends the skipped line here, while ReadLine also ends one at a lone CR. A
            // CR-only file is skipped to its end in one call.
            size_t e = text_.find('\n', pos_);
            pos_ = e == std::string::npos ? text_.size() : e + 1;
            ++line_;
            return Value();
        });
        addProperty("AtEndOfStream", [this](const Args&) {
            needRead();
            return Value::Bool(pos_ >= text_.size());
        });
        addProperty("AtEndOfLine", [this](const Args&) {
            needRead();
            return Value::Bool(pos_ >= text_.size() || text_[pos_] == '\r' || text_[pos_] == '\n');
        });
        // line_ starts at 1. Only ReadLine, SkipLine and WriteLine raise it; Read, ReadAll, Write
        // and WriteBlankLines leave it.
        addProperty("Line", [this](const Args&) { return Value::Lng(line_); });
        addMethod("Write", 1, 1, [this](const Args& a) {
            needWrite();
            out_ << ArgStr(a, 0);
            return Value();
        });
        addMethod("WriteLine", 0, 1, [this](const Args& a) {
            needWrite();
            // Lines always end in CR LF, whatever the platform.
            out_ << ArgStr(a, 0) << "\r\n";
            ++line_;
            return Value();
        });
        addMethod("WriteBlankLines", 1, 1, [this](const Args& a) {
            needWrite();
            // A count of zero or less writes nothing.
            for (int64_t i = ArgLong(a, 0); i > 0; --i) out_ << "\r\n";
            return Value();
        });
        addMethod("Close", 0, 0, [this](const Args&) {
            // closed_ is set for both modes, so every later read or write throws BadFileMode. A
            // reading stream keeps its text_ in memory.
            closed_ = true;
            if (out_.is_open()) out_.close();
            return Value();
        });
    }

  private:
    void needRead() {
        if (!reading_ || closed_) Throw(err::BadFileMode);
    }
    void needWrite() {
        if (reading_ || closed_) Throw(err::BadFileMode);
    }
    std::string text_;
    size_t pos_ = 0;
    int32_t line_ = 1;
    std::ofstream out_;
    bool reading_ = true;
    bool closed_ = false;
};

// shown is the path text as the script gave it, and Path (also the default member) returns it
// unchanged. p is the slash-normalised path used for the filesystem queries. Size and
// DateLastModified query the disk on each read.
std::shared_ptr<Object> MakeFile(const fs::path& p, const std::string& shown) {
    auto f = std::make_shared<HostObject>("File");
    f->addProperty("Path", [shown](const Args&) { return Value::Str(shown); });
    f->addProperty("Name", [p](const Args&) { return Value::Str(p.filename().string()); });
    f->setDefault("Path");
    f->addProperty("Size", [p](const Args&) {
        std::error_code ec;
        auto n = fs::file_size(p, ec);
        if (ec) Throw(err::FileNotFound);
        // Sizes up to 2147483647 come back as Long; larger ones come back as Double, so they never
        // overflow int32.
        return n <= 2147483647u ? Value::Lng(static_cast<int32_t>(n)) : Value::Dbl(static_cast<double>(n));
    });
    f->addProperty("DateLastModified", [p](const Args&) { return Value::Date(FileDate(p)); });
    f->addMethod("OpenAsTextStream", 0, 2, [p](const Args& a) {
        // The mode defaults to 1 (reading). The second argument is accepted but not read.
        int mode = static_cast<int>(ArgLong(a, 0, 1));
        return Value::Obj(std::make_shared<TextStream>(p, mode));
    });
    return f;
}

// Trailing slashes are dropped first, then the text after the last \, / or : is taken.
// "C:\dir\a.txt\" gives "a.txt", and "C:" gives "". A path of only slashes makes e 0, and s>=e
// returns "".
std::string BaseName(const std::string& path) {
    size_t e = path.size();
    while (e > 0 && (path[e - 1] == '\\' || path[e - 1] == '/')) --e;
    size_t s = path.find_last_of("\\/:", e == 0 ? 0 : e - 1);
    s = s == std::string::npos ? 0 : s + 1;
    return s >= e ? std::string() : path.substr(s, e - s);
}

}  // namespace

std::shared_ptr<Object> MakeFileSystem() {
    auto o = std::make_shared<HostObject>("FileSystemObject");
    o->addMethod("FileExists", 1, 1, [](const Args& a) {
        std::error_code ec;
        // The error_code overload makes unreadable or malformed paths give False instead of
        // throwing. A folder also gives False.
        return Value::Bool(fs::is_regular_file(PathOf(ArgStr(a, 0)), ec));
    });
    o->addMethod("FolderExists", 1, 1, [](const Args& a) {
        std::error_code ec;
        return Value::Bool(fs::is_directory(PathOf(ArgStr(a, 0)), ec));
    });
    o->addMethod("OpenTextFile", 1, 4, [](const Args& a) {
        fs::path p = PathOf(ArgStr(a, 0));
        // The mode defaults to 1 and create defaults to False. Only 1 (read), 2 (write) and 8
        // (append) are accepted.
        int mode = static_cast<int>(ArgLong(a, 1, 1));
        bool create = ArgBool(a, 2, false);
        if (mode != 1 && mode != 2 && mode != 8) Throw(err::InvalidCall);
        std::error_code ec;
        bool exists = fs::is_regular_file(p, ec);
        // For a missing file: reading with create makes an empty file, so the first ReadLine
        // throws PastEnd. Reading, writing or appending without create throws FileNotFound.
        // Writing or appending with create falls through, and TextStream creates the file.
        if (!exists && (mode == 1 || !create)) {
            if (mode == 1 && create) {
                std::ofstream touch(p, std::ios::binary);
                if (!touch) Throw(err::PathNotFound);
            } else {
                Throw(err::FileNotFound);
            }
        }
        return Value::Obj(std::make_shared<TextStream>(p, mode));
    });
    o->addMethod("CreateTextFile", 1, 3, [](const Args& a) {
        fs::path p = PathOf(ArgStr(a, 0));
        // overwrite defaults to True. With False, any existing entry, a file or a folder, throws
        // FileExists. The stream always opens in mode 2, which truncates.
        bool overwrite = ArgBool(a, 1, true);
        std::error_code ec;
        if (!overwrite && fs::exists(p, ec)) Throw(err::FileExists);
        return Value::Obj(std::make_shared<TextStream>(p, 2));
    });
    o->addMethod("GetFile", 1, 1, [](const Args& a) {
        std::string s = ArgStr(a, 0);
        fs::path p = PathOf(s);
        std::error_code ec;
        if (!fs::is_regular_file(p, ec)) Throw(err::FileNotFound);
        return Value::Obj(MakeFile(p, s));
    });
    o->addMethod("DeleteFile", 1, 2, [](const Args& a) {
        fs::path p = PathOf(ArgStr(a, 0));
        std::error_code ec;
        if (!fs::is_regular_file(p, ec)) Throw(err::FileNotFound);
        // remove returns false when nothing was removed. That case and any error both become
        // PermissionDenied.
        if (!fs::remove(p, ec) || ec) Throw(err::PermissionDenied);
        return Value();
    });
    o->addMethod("CopyFile", 2, 3, [](const Args& a) {
        fs::path from = PathOf(ArgStr(a, 0));
        std::string toText = ArgStr(a, 1);
        fs::path to = PathOf(toText);
        bool overwrite = ArgBool(a, 2, true);
        std::error_code ec;
        if (!fs::is_regular_file(from, ec)) Throw(err::FileNotFound);
        // The slash test runs on the raw text. A destination ending in a slash is a folder, and
        // the source file name is appended: ("a/x.txt", "b/") copies to "b/x.txt".
        if (!toText.empty() && (toText.back() == '\\' || toText.back() == '/')) to /= from.filename();
        if (fs::exists(to, ec) && !overwrite) Throw(err::FileExists);
        // The overwrite=False case has already thrown, so overwrite_existing is always passed. Any
        // copy failure is reported as PathNotFound: a missing folder, a directory as the target,
        // or denied access.
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        if (ec) Throw(err::PathNotFound);
        return Value();
    });
    o->addMethod("CreateFolder", 1, 1, [](const Args& a) {
        fs::path p = PathOf(ArgStr(a, 0));
        std::error_code ec;
        if (fs::exists(p, ec)) Throw(err::FileExists);
        // Only the last level is created. A missing parent makes create_directory return false,
        // and that becomes PathNotFound.
        if (!fs::create_directory(p, ec)) Throw(err::PathNotFound);
        return Value();
    });
    o->addMethod("BuildPath", 2, 2, [](const Args& a) {
        std::string p = ArgStr(a, 0), n = ArgStr(a, 1);
        // The separator is '/' only when the first part has a '/' and no '\'; otherwise it is '\'.
        // ("a/b","c") gives "a/b/c", and ("a","c") gives "a\c".
        char sep = p.find('/') != std::string::npos && p.find('\\') == std::string::npos ? '/' : '\\';
        // A separator is added only when both parts are non-empty and neither side already
        // supplies one. After a trailing ':' as in "C:", none is added.
        if (!p.empty() && p.back() != '\\' && p.back() != '/' && p.back() != ':' && !n.empty() &&
            n[0] != '\\' && n[0] != '/')
            p += sep;
        return Value::Str(p + n);
    });
    o->addMethod("GetFileName", 1, 1, [](const Args& a) { return Value::Str(BaseName(ArgStr(a, 0))); });
    o->addMethod("GetBaseName", 1, 1, [](const Args& a) {
        std::string b = BaseName(ArgStr(a, 0));
        // The split is at the last dot: "arc.tar.gz" gives the base "arc.tar" and the extension
        // "gz". A name without a dot has the extension "".
        size_t dot = b.rfind('.');
        return Value::Str(dot == std::string::npos ? b : b.substr(0, dot));
    });
    o->addMethod("GetExtensionName", 1, 1, [](const Args& a) {
        std::string b = BaseName(ArgStr(a, 0));
        size_t dot = b.rfind('.');
        return Value::Str(dot == std::string::npos ? "" : b.substr(dot + 1));
    });
    o->addMethod("GetParentFolderName", 1, 1, [](const Args& a) {
        std::string p = ArgStr(a, 0);
        size_t e = p.size();
        while (e > 0 && (p[e - 1] == '\\' || p[e - 1] == '/')) --e;
        size_t s = p.find_last_of("\\/", e == 0 ? 0 : e - 1);
        if (s == std::string::npos || e == 0) return Value::Str("");
        return Value::Str(p.substr(0, s == 0 ? 1 : s));
    });
    return o;
}

}  // namespace zn::vbs
