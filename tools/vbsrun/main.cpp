// vbsrun: runs a VBScript file with the gateway's engine, as cscript would: WScript.Echo prints a line.
// A .wsf job file runs its script elements in order (the gateway's Spawn writes such jobs).
// Errors go to standard error as "file(line, column) Microsoft VBScript ... error: text" with exit code 1.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "JobFile.h"
#include "WScript.h"
#include "base/Text.h"
#include "vbs/Error.h"
#include "vbs/HostObject.h"
#include "vbs/ScriptControl.h"

namespace {

const char* kUsage =
    "usage: vbsrun [--timeout=MS] FILE [arguments...]\n"
    "\n"
    "Runs a VBScript file (any extension) or a Windows Script Host job file (.wsf) with the gateway's\n"
    "VBScript engine. WScript.Echo and WScript.StdOut write to standard output (a Boolean as -1 or 0, as\n"
    "cscript does); WScript.Arguments holds the arguments after FILE. --timeout=MS stops a script that runs\n"
    "longer (default: no limit).\n"
    "\n"
    "A job file runs the <script> elements of its first <job> in order: a src=\"...\" file (\"\\\" read as\n"
    "\"/\", relative to the job file's folder, names matched ignoring case; when nothing is there, the file "
    "of\n"
    "that name beside the job file) and inline script text. The gateway's jobs create the object\n"
    "\"xaptvxUPB.Application\": here it is an object without members, as a spawned script runs apart from\n"
    "the gateway.\n"
    "\n"
    "An error prints \"file(line, column) Microsoft VBScript compilation error: text\" (or runtime error) "
    "on\n"
    "standard error and ends with exit code 1; a file that cannot be read ends with 2.\n";

bool EndsWithNoCase(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() &&
           zn::IEquals(std::string_view(s).substr(s.size() - suffix.size()), suffix);
}

}  // namespace

// Options are read only until FILE. The file's text becomes one script, or the scripts of its job,
// and all of them are added in order to the global module of one ScriptControl. The first one that
// fails ends the run.
int main(int argc, char** argv) {
    using namespace zn::vbs;
    std::string file;
    std::vector<std::string> args;
    // -1 stands for no limit, the default the usage text gives.
    int64_t timeout = -1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Once FILE is set, every later word goes to the script's arguments, even "--timeout=...".
        // stoll reads a leading number, so "--timeout=5x" gives 5; only text with no number is
        // refused.
        if (file.empty() && a.rfind("--timeout=", 0) == 0) {
            try {
                timeout = std::stoll(a.substr(10));
            } catch (const std::exception&) {
                std::cerr << "vbsrun: --timeout wants milliseconds, e.g. --timeout=5000\n";
                return 2;
            }
        } else if (file.empty() && (a == "-h" || a == "--help")) {
            std::cout << kUsage;
            return 0;
        } else if (file.empty()) {
            file = a;
        } else {
            args.push_back(a);
        }
    }
    if (file.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    // Binary mode passes the bytes to the engine unchanged, "\r\n" included.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::cerr << "vbsrun: cannot read " << file << "\n";
        return 2;
    }
    std::ostringstream ss;
    ss << in.rdbuf();

    std::vector<JobScript> scripts;
    ScriptControl control;
    if (EndsWithNoCase(file, ".wsf")) {
        std::string error;
        if (!ReadJobFile(file, ss.str(), scripts, error)) {
            std::cerr << "vbsrun: " << file << ": " << error << "\n";
            return 2;
        }
        control.SetCreateObject([](const std::string& progId) -> std::shared_ptr<Object> {
            // The name is compared exactly with its lower-case form; every other name gives
            // nullptr.
            if (progId == "xaptvxupb.application") return std::make_shared<HostObject>("Application");
            return nullptr;
        });
    } else {
        scripts.push_back({ss.str(), file, 1});
    }

    control.SetTimeout(timeout);
    control.SetAllowUI(false);
    auto output = std::make_shared<HostOutput>(std::cout);
    // Lines MsgBox writes also go through the shared HostOutput, so StdOut's Line and Column count
    // them.
    control.SetLog([output](const std::string& text) { output->write(text + '\n'); });
    // Stays -1 unless Quit stores an exit code.
    auto quitCode = std::make_shared<int>(-1);
    control.AddObject("WScript", MakeWScript(output, file, args, quitCode), false);
    for (const JobScript& s : scripts) {
        const bool ok = control.Global().AddCode(s.code);
        // Flushing here makes the script's output appear before any error text on standard error.
        std::cout.flush();
        if (ok) continue;
        // Quit ends AddCode as a failure, and its code becomes the exit code; later scripts do not
        // run.
        if (*quitCode >= 0) return *quitCode;
        ControlError& e = control.Error();
        const int line = e.Line > 0 ? e.Line + s.firstLine - 1 : e.Line;
        std::cerr << s.file << "(" << line << ", " << e.Column << ") " << e.Source << ": " << e.Description
                  << "\n";
        return 1;
    }
    return 0;
}
