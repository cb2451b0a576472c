// WScript: the runner's host object.
#include "WScript.h"

#include <chrono>
#include <thread>

#include "vbs/Builtins.h"
#include "vbs/Error.h"
#include "vbs/Operators.h"

namespace zn::vbs {

namespace {
std::string EchoText(const Args& a) {
    std::string line;
    for (size_t i = 0; i < a.size(); ++i) {
        if (i) line += ' ';
        Value v = Arg(a, i);
        line += ToText(v);
    }
    return line;
}
}  // namespace

std::shared_ptr<HostObject> MakeWScript(std::ostream& out, const std::string& scriptPath,
                                        const std::vector<std::string>& arguments,
                                        const std::shared_ptr<int>& quitCode) {
    auto w = std::make_shared<HostObject>("IHost");
    std::ostream* o = &out;
    w->addMethod("Echo", 0, -1, [o](const Args& a) {
        *o << EchoText(a) << '\n';
        return Value();
    });
    w->addMethod("Quit", 0, 1, [quitCode](const Args& a) -> Value {
        *quitCode = static_cast<int>(ArgLong(a, 0, 0));
        ScriptError e;
        e.fatal = true;
        e.description = "Quit";
        throw e;
    });
    w->addMethod("Sleep", 1, 1, [](const Args& a) {
        int64_t ms = ArgLong(a, 0);
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return Value();
    });
    std::string name = scriptPath.substr(
        scriptPath.find_last_of("/\\") == std::string::npos ? 0 : scriptPath.find_last_of("/\\") + 1);
    w->addProperty("ScriptName", [name](const Args&) { return Value::Str(name); });
    w->addProperty("ScriptFullName", [scriptPath](const Args&) { return Value::Str(scriptPath); });
    w->addProperty("Name", [](const Args&) { return Value::Str("Windows Script Host"); });
    w->setDefault("Name");
    auto args = std::make_shared<HostObject>("IArguments2");
    auto list = std::make_shared<std::vector<std::string>>(arguments);
    args->addMethod("Item", 1, 1, [list](const Args& a) {
        int64_t i = ArgLong(a, 0);
        if (i < 0 || i >= static_cast<int64_t>(list->size())) Throw(err::Subscript);
        return Value::Str((*list)[static_cast<size_t>(i)]);
    });
    args->addProperty("Count",
                      [list](const Args&) { return Value::Lng(static_cast<int32_t>(list->size())); });
    args->addMethod("Length", 0, 0,
                    [list](const Args&) { return Value::Lng(static_cast<int32_t>(list->size())); });
    args->setDefault("Item");
    args->setItems([list] {
        std::vector<Value> v;
        for (auto& s : *list) v.push_back(Value::Str(s));
        return v;
    });
    w->addProperty("Arguments", [args](const Args&) { return Value::Obj(args); });
    auto stdOut = std::make_shared<HostObject>("TextStream");
    stdOut->addMethod("Write", 1, 1, [o](const Args& a) {
        *o << ArgStr(a, 0);
        return Value();
    });
    stdOut->addMethod("WriteLine", 0, 1, [o](const Args& a) {
        *o << ArgStr(a, 0) << '\n';
        return Value();
    });
    w->addProperty("StdOut", [stdOut](const Args&) { return Value::Obj(stdOut); });
    return w;
}

}  // namespace zn::vbs
