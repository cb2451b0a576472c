// vbsrun: runs a VBScript file with the gateway's engine, as cscript would: WScript.Echo prints a line.
// Errors go to standard error as "file(line, column) Microsoft VBScript ... error: text" with exit code 1.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "WScript.h"
#include "vbs/Error.h"
#include "vbs/ScriptControl.h"

int main(int argc, char** argv) {
    using namespace zn::vbs;
    std::string file;
    std::vector<std::string> args;
    int64_t timeout = -1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (file.empty() && a.rfind("--timeout=", 0) == 0) {
            timeout = std::stoll(a.substr(10));
        } else if (file.empty() && (a == "-h" || a == "--help")) {
            std::cout << "usage: vbsrun [--timeout=MS] file.vbs [arguments...]\n";
            return 0;
        } else if (file.empty()) {
            file = a;
        } else {
            args.push_back(a);
        }
    }
    if (file.empty()) {
        std::cerr << "usage: vbsrun [--timeout=MS] file.vbs [arguments...]\n";
        return 2;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::cerr << "vbsrun: cannot read " << file << "\n";
        return 2;
    }
    std::ostringstream ss;
    ss << in.rdbuf();

    ScriptControl control;
    control.SetTimeout(timeout);
    control.SetAllowUI(false);
    control.SetLog([](const std::string& text) { std::cout << text << '\n'; });
    auto quitCode = std::make_shared<int>(-1);
    control.AddObject("WScript", MakeWScript(std::cout, file, args, quitCode), false);
    bool ok = control.Global().AddCode(ss.str());
    std::cout.flush();
    if (!ok) {
        if (*quitCode >= 0) return *quitCode;
        ControlError& e = control.Error();
        std::cerr << file << "(" << e.Line << ", " << e.Column << ") " << e.Source << ": " << e.Description << "\n";
        return 1;
    }
    return 0;
}
