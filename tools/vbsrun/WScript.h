// WScript: the WScript object of the command-line runner: Echo writes a line to standard output.
// Also Arguments, Quit, Sleep, ScriptName and StdOut, enough for scripts written for cscript.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "vbs/HostObject.h"

namespace zn::vbs {

// Quit stores its exit code in *quitCode and ends the script with a fatal error.
std::shared_ptr<HostObject> MakeWScript(std::ostream& out, const std::string& scriptPath,
                                        const std::vector<std::string>& arguments,
                                        const std::shared_ptr<int>& quitCode);

}  // namespace zn::vbs
