// WScript: the runner's host object.
#include "WScript.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "vbs/Builtins.h"
#include "vbs/Error.h"
#include "vbs/Operators.h"

namespace zn::vbs {

namespace {
// The host converts a value to text without the option that spells Booleans out: True is "-1".
std::string HostText(const Value& v) {
    if (v.type == VType::Boolean) return v.b ? "-1" : "0";
    return ToText(v);
}

// Joins the arguments with single spaces, each through HostText. For example, Echo True, "a" gives
// "-1 a". With no arguments the text is empty, so Echo writes an empty line.
std::string EchoText(const Args& a) {
    std::string line;
    for (size_t i = 0; i < a.size(); ++i) {
        if (i) line += ' ';
        line += HostText(Arg(a, i));
    }
    return line;
}

// StdOut's Write and WriteLine: as ArgStr, but with the host's Booleans.
std::string WriteText(const Args& a) {
    // Only a Boolean first argument needs the host's spelling; every other value goes through
    // ArgStr.
    if (a.has(0) && Arg(a, 0).type == VType::Boolean) return HostText(Arg(a, 0));
    return ArgStr(a, 0);
}

// Line and Column are Longs; they stop at the largest.
Value LongOf(int64_t n) {
    // line and column start at 1 and only grow, so only the upper end needs clamping.
    return Value::Lng(static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX)));
}
}  // namespace

void HostOutput::write(std::string_view text) {
    out_ << text;
    for (char c : text) {
        if (c == '\n') {
            ++line_;
            column_ = 1;
        } else {
            ++column_;
        }
    }
}

std::shared_ptr<HostObject> MakeWScript(const std::shared_ptr<HostOutput>& out, const std::string& scriptPath,
                                        const std::vector<std::string>& arguments,
                                        const std::shared_ptr<int>& quitCode) {
    auto w = std::make_shared<HostObject>("IHost");
    w->addMethod("Echo", 0, -1, [out](const Args& a) {
        out->write(EchoText(a) + '\n');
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
        // Zero or negative delays return at once.
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return Value();
    });
    // The text after the last "/" or "\", or the whole path when it has neither. For example,
    // "jobs\run.wsf" gives "run.wsf".
    std::string name = scriptPath.substr(
        scriptPath.find_last_of("/\\") == std::string::npos ? 0 : scriptPath.find_last_of("/\\") + 1);
    w->addProperty("ScriptName", [name](const Args&) { return Value::Str(name); });
    w->addProperty("ScriptFullName", [scriptPath](const Args&) { return Value::Str(scriptPath); });
    w->addProperty("Name", [](const Args&) { return Value::Str("Windows Script Host"); });
    w->setDefault("Name");
    auto args = std::make_shared<HostObject>("IArguments2");
    // Item, Count, Length and the item list all capture this one shared copy of the arguments.
    auto list = std::make_shared<std::vector<std::string>>(arguments);
    args->addMethod("Item", 1, 1, [list](const Args& a) {
        int64_t i = ArgLong(a, 0);
        // Indexes count from 0; any index outside the list raises the Subscript error.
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
    stdOut->addMethod("Write", 1, 1, [out](const Args& a) {
        out->write(WriteText(a));
        return Value();
    });
    stdOut->addMethod("WriteLine", 0, 1, [out](const Args& a) {
        out->write(WriteText(a) + '\n');
        return Value();
    });
    stdOut->addMethod("WriteBlankLines", 1, 1, [out](const Args& a) {
        const int64_t n = ArgLong(a, 0);
        // n line breaks in one write, so Line grows by n and Column goes back to 1.
        if (n > 0) out->write(std::string(static_cast<size_t>(n), '\n'));
        return Value();
    });
    // Where the next character goes: 1 + the characters written since the last line break, and 1 + the
    // line breaks written, counting everything the script wrote to standard output.
    stdOut->addProperty("Column", [out](const Args&) { return LongOf(out->column()); });
    stdOut->addProperty("Line", [out](const Args&) { return LongOf(out->line()); });
    w->addProperty("StdOut", [stdOut](const Args&) { return Value::Obj(stdOut); });
    return w;
}

}  // namespace zn::vbs
