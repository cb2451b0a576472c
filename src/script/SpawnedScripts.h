// SpawnedScripts: the job files Spawn writes for the external script host, and the script-host processes
// started on them: never through a shell, each followed until it ends, a failure reported in the log.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <string_view>

#include "vbs/HostObject.h"

class QProcess;

namespace zn {

class Log;

// The job file's base name: the script name with every ".txt" removed, ignoring case.
std::string JobBaseName(std::string_view scriptName);
// A VBScript string literal of text: quotes doubled, and line breaks joined in as vbCr and vbLf, so the
// text (perhaps taken from a received message) stays data and can never add a line of code to the job.
std::string VbsQuoted(std::string_view text);
// The nine lines of a job file, each ended by CR LF: the script file as its source, then the procedure
// called with the parameter as a string literal.
std::string JobFileText(std::string_view base, std::string_view procedure, std::string_view parameter);

// Writes Scripts/<base>~.wsf below appPath anew; returns the job file's name (no folder), or "" after a
// failure, which is logged as "WrapWSF".
std::string WrapWSF(const std::string& appPath, std::string_view name, std::string_view procedure,
                    std::string_view parameter, Log& log);

class SpawnedScripts {
  public:
    explicit SpawnedScripts(Log& log);
    // Ends the processes still running.
    ~SpawnedScripts();
    SpawnedScripts(const SpawnedScripts&) = delete;
    SpawnedScripts& operator=(const SpawnedScripts&) = delete;

    // Starts program with the one argument jobPath in workingDir. Returns the process object scripts see
    // (Status 0 while it runs and 1 after, ProcessID, ExitCode, Terminate), or null when it did not start.
    std::shared_ptr<vbs::HostObject> Start(const std::string& program, const std::string& jobPath,
                                           const std::string& workingDir);
    std::size_t Running() const { return running_.size(); }

    // What a process wrote on standard error, kept for the log line when it fails.
    static constexpr std::size_t kErrorTextLimit = 2000;

  private:
    struct Child;
    void Finished(Child* child);

    Log& log_;
    std::list<std::unique_ptr<Child>> running_;
};

}  // namespace zn
