/*
 * Writes the gateway's journal. A debug entry is counted, copied to standard error when that copy
 * is on, and handed to the debug sink as a list of name/value items. A notice is counted, copied
 * the same way and passed to its own sink. An error-log line is appended to the error log file,
 * when one is named. Trapped turns a routine, a line number and a description into one debug
 * entry.
 */
#include "app/Log.h"

#include <QDateTime>
#include <cstdio>
#include <fstream>

#include "app/Dates.h"

namespace zn {

namespace {
// Keeps one journal line per entry.
std::string OneLine(std::string_view s) {
    // Copies the text and turns each CR and LF into a blank, so one entry makes exactly one line
    // on standard error.
    std::string r(s);
    for (char& c : r)
        if (c == '\r' || c == '\n') c = ' ';
    return r;
}
}  // namespace

// Each item is its name, byte 1 and its value, and items are separated by a NUL byte. With source
// "Net" and data "x" the result is "Time", byte 1, the time, NUL, "Type", byte 1, "Net", NUL,
// "Data", byte 1, "x".
std::string Log::DebugItems(std::string_view time, std::string_view source, std::string_view data) {
    std::string items;
    items.reserve(time.size() + source.size() + data.size() + 16);
    items.append("Time\x01").append(time);
    items.append(1, '\0').append("Type\x01").append(source);
    items.append(1, '\0').append("Data\x01").append(data);
    return items;
}

void Log::WriteDebugLog(std::string_view source, std::string_view message) {
    const std::string time = FormatGeneralDate(QDateTime::currentDateTime());
    // The counter goes up even when neither the standard error copy nor the sink is set.
    ++entriesWritten;
    StderrLine(time, source, message);
    if (xapSink_) xapSink_(DebugItems(time, source, message));
}

void Log::Notice(std::string_view source, std::string_view message) {
    ++noticesWritten;
    StderrLine(FormatGeneralDate(QDateTime::currentDateTime()), source, message);
    if (noticeSink_) noticeSink_(message);
}

void Log::StderrLine(const std::string& time, std::string_view source, std::string_view message) const {
    // With the copy off, nothing is written.
    if (!stderrCopy_) return;
    std::fprintf(stderr, "%s [%s] %s\n", time.c_str(), OneLine(source).c_str(), OneLine(message).c_str());
    std::fflush(stderr);
}

void Log::Trapped(std::string_view routineText, std::string_view description, long line) {
    std::string data(routineText);
    data.append(" Line ").append(std::to_string(line)).append(" ").append(description);
    WriteDebugLog(kLogSource, data);
}

void Log::EnsureErrorLogFile() const {
    if (errorLogFile_.empty()) return;
    // Opening for append creates a missing file without writing anything to it. The stream closes
    // when the function returns.
    std::ofstream f(errorLogFile_, std::ios::binary | std::ios::app);
}

void Log::WriteErrorLog(std::string_view source, std::string_view message, long line,
                        std::string_view description) {
    std::string text(source);
    // The line is the source, message, line number and description, joined by single blanks. For
    // example, "Net Timeout 12 no reply".
    text.append(" ").append(message).append(" ").append(std::to_string(line)).append(" ").append(description);
    if (stderrCopy_) {
        std::fprintf(stderr, "error log: %s\n", OneLine(text).c_str());
        std::fflush(stderr);
    }
    if (errorLogFile_.empty()) return;
    std::ofstream f(errorLogFile_, std::ios::binary | std::ios::app);
    if (f) f << text << "\r\n";  // a failed write is ignored, as the log has nowhere else to go
}

}  // namespace zn
