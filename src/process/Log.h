// Log: the debug log (one xAP "Homeseer.Event" per entry, with a copy on standard error) and the
// error log file Data/xaptvxZonvelNet.txt for failures of the xAP set-up, which is kept to a bounded size.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zn {

inline constexpr const char* kLogSource = "xaptvxZonvelNet";
inline constexpr const char* kDebugSource = "xaptvxZonvelNet Debug";

class Log {
  public:
    // Receives the item list Time, Type, Data of each debug-log entry; the xAP layer sends it.
    using XapSink = std::function<void(const std::string& itemList)>;

    Log() = default;
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    void SetXapSink(XapSink sink) { xapSink_ = std::move(sink); }
    void SetErrorLogFile(std::string path) { errorLogFile_ = std::move(path); }
    const std::string& ErrorLogFile() const { return errorLogFile_; }
    // The local copy on standard error (on by default; tests turn it off to keep their output clean).
    void SetStderrCopy(bool on) { stderrCopy_ = on; }
    // Standard error goes to the systemd journal: each line starts with its syslog priority ("<3>" for
    // failures) and leaves the time out, as the journal stamps every line itself.
    void SetJournal(bool on) { journal_ = on; }
    // True when standard error is the journal stream that JOURNAL_STREAM names.
    static bool StderrIsJournal();
    // The error log file is rotated before a line would take it past this size: the full file becomes
    // ErrorLogFile() + ".1" (replacing the older copy) and a new file is started.
    static constexpr std::uintmax_t kErrorLogLimit = 1024 * 1024;
    void SetErrorLogLimit(std::uintmax_t bytes) { errorLogLimit_ = bytes; }

    void WriteDebugLog(std::string_view source, std::string_view message);
    // A line for the journal only (the standard-error copy, in the debug log's form), never sent on xAP:
    // why a request from outside did nothing, without answering outside traffic with more traffic.
    void Notice(std::string_view source, std::string_view message);
    // Also hands each notice's message to a sink (tests read them back).
    void SetNoticeSink(std::function<void(std::string_view message)> sink) { noticeSink_ = std::move(sink); }
    // A trapped failure: the routine's fixed text, then " Line ", the line (0 in C++ code), a blank and
    // the description, always with the source "xaptvxZonvelNet".
    void Trapped(std::string_view routineText, std::string_view description, long line = 0);
    // Appends source, message, line and description to the error log file, creating it when missing.
    void WriteErrorLog(std::string_view source, std::string_view message, long line = 0,
                       std::string_view description = {});
    // Creates the error log file empty when it is missing.
    void EnsureErrorLogFile() const;

    // The item list of one entry, as sent on xAP.
    static std::string DebugItems(std::string_view time, std::string_view source, std::string_view data);

    long entriesWritten = 0;
    long noticesWritten = 0;

  private:
    void Write(std::string_view source, std::string_view message, int priority);
    void StderrLine(std::string_view source, std::string_view message, int priority,
                    const std::string& time) const;
    void RotateErrorLog(std::uintmax_t adding) const;

    XapSink xapSink_;
    std::function<void(std::string_view message)> noticeSink_;
    std::string errorLogFile_;
    bool stderrCopy_ = true;
    bool journal_ = false;
    std::uintmax_t errorLogLimit_ = kErrorLogLimit;
};

}  // namespace zn
