/*
 * Writes the debug log, journal notices and the error log file. Debug and trapped entries get a
 * general-date stamp, a standard-error line and, when a sink is set, an xAP item list. Notices go
 * only to standard error and the notice sink. Error-log lines go to standard error and are
 * appended to the file, which is rotated first when the line would push it past the limit.
 */
#include "process/Log.h"

#include <sys/stat.h>

#include <QDateTime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "process/DateTexts.h"

namespace zn {

namespace {
// Keeps one journal line per entry.
std::string OneLine(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c == '\r' || c == '\n') c = ' ';
    return r;
}

// syslog priorities, as the journal reads them at the start of a line
constexpr int kErr = 3;
constexpr int kNotice = 5;
constexpr int kInfo = 6;
}  // namespace

bool Log::StderrIsJournal() {
    // JOURNAL_STREAM holds "dev:ino". Standard error counts as the journal only when file
    // descriptor 2 still matches both numbers, not merely when the variable was inherited.
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream) return false;
    struct stat st {};
    if (::fstat(2, &st) != 0) return false;
    unsigned long long dev = 0, ino = 0;
    if (std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2) return false;
    return dev == static_cast<unsigned long long>(st.st_dev) &&
           ino == static_cast<unsigned long long>(st.st_ino);
}

std::string Log::DebugItems(std::string_view time, std::string_view source, std::string_view data) {
    std::string items;
    items.reserve(time.size() + source.size() + data.size() + 16);
    // Each item is a key, a \x01 byte and its value, and the items are separated by NUL bytes.
    items.append("Time\x01").append(time);
    items.append(1, '\0').append("Type\x01").append(source);
    items.append(1, '\0').append("Data\x01").append(data);
    return items;
}

void Log::WriteDebugLog(std::string_view source, std::string_view message) {
    Write(source, message, kInfo);
}

void Log::Write(std::string_view source, std::string_view message, int priority) {
    const std::string time = FormatGeneralDate(QDateTime::currentDateTime());
    ++entriesWritten;
    StderrLine(source, message, priority, time);
    if (xapSink_) xapSink_(DebugItems(time, source, message));
}

void Log::Notice(std::string_view source, std::string_view message) {
    ++noticesWritten;
    StderrLine(source, message, kNotice, FormatGeneralDate(QDateTime::currentDateTime()));
    if (noticeSink_) noticeSink_(message);
}

void Log::StderrLine(std::string_view source, std::string_view message, int priority,
                     const std::string& time) const {
    if (!stderrCopy_) return;
    if (journal_) {
        std::fprintf(stderr, "<%d>[%s] %s\n", priority, OneLine(source).c_str(), OneLine(message).c_str());
    } else {
        std::fprintf(stderr, "%s [%s] %s\n", time.c_str(), OneLine(source).c_str(), OneLine(message).c_str());
    }
    std::fflush(stderr);
}

void Log::Trapped(std::string_view routineText, std::string_view description, long line) {
    std::string data(routineText);
    data.append(" Line ").append(std::to_string(line)).append(" ").append(description);
    Write(kLogSource, data, kErr);
}

void Log::EnsureErrorLogFile() const {
    if (errorLogFile_.empty()) return;
    // Opening for append creates a missing file without truncating an existing one.
    std::ofstream f(errorLogFile_, std::ios::binary | std::ios::app);
}

void Log::WriteErrorLog(std::string_view source, std::string_view message, long line,
                        std::string_view description) {
    std::string text(source);
    text.append(" ").append(message).append(" ").append(std::to_string(line)).append(" ").append(description);
    if (stderrCopy_) {
        std::fprintf(stderr, journal_ ? "<3>error log: %s\n" : "error log: %s\n", OneLine(text).c_str());
        std::fflush(stderr);
    }
    if (errorLogFile_.empty()) return;
    text.append("\r\n");
    // Rotation is checked against the size of the line about to be added, CR LF included.
    RotateErrorLog(text.size());
    std::ofstream f(errorLogFile_, std::ios::binary | std::ios::app);
    if (f) f << text;  // a failed write is ignored, as the log has nowhere else to go
}

void Log::RotateErrorLog(std::uintmax_t adding) const {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(errorLogFile_, ec);
    // A missing file, an unreadable size or an empty file never rotates. With the 1048576-byte
    // limit, a 1048000-byte file plus a 600-byte line makes 1048600 and rotates, while a 500-byte
    // line does not.
    if (ec || size == 0 || size + adding <= errorLogLimit_) return;
    // One older copy is kept; a failed rename leaves the file growing rather than losing lines.
    std::filesystem::rename(errorLogFile_, errorLogFile_ + ".1", ec);
}

}  // namespace zn
