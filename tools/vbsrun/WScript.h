// WScript: the WScript object of the command-line runner: Echo writes a line to standard output.
// Also Arguments, Quit, Sleep, ScriptName and StdOut, enough for scripts written for cscript.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "vbs/HostObject.h"

namespace zn::vbs {

// Standard output as the script writes to it (Echo, StdOut, and the lines MsgBox writes without a user
// interface): the line and column the next character goes to, which StdOut's Line and Column report.
// Both count from 1; a line ends at "\n", and a column is one character of the script's strings (a byte
// of Windows-1252, as Len counts them).
class HostOutput {
  public:
    explicit HostOutput(std::ostream& out) : out_(out) {}
    void write(std::string_view text);
    int64_t line() const { return line_; }
    int64_t column() const { return column_; }

  private:
    std::ostream& out_;
    int64_t line_ = 1;
    int64_t column_ = 1;
};

// Echo and StdOut write values as cscript does: a Boolean is -1 or 0 (CStr and & still give "True").
// Quit stores its exit code in *quitCode and ends the script with a fatal error.
std::shared_ptr<HostObject> MakeWScript(const std::shared_ptr<HostOutput>& out, const std::string& scriptPath,
                                        const std::vector<std::string>& arguments,
                                        const std::shared_ptr<int>& quitCode);

}  // namespace zn::vbs
