// Builtins: the table of VBScript's built-in functions and constants, found by name at compile time.
// Each function receives its evaluated arguments and the running frame.
#pragma once

#include <string_view>

#include "vbs/Ast.h"

namespace zn::vbs {

struct Builtin {
    const char* name;
    int minArgs;
    int maxArgs;
    Value (*fn)(Frame& f, const Args& a);
    bool pure;  // no side effects (lets the compiler reuse values)
};

const Builtin* FindBuiltin(std::string_view lowerName);
// The built-in constants (vbCrLf, vbTextCompare, ...); false when the name is none of them.
bool FindConstant(std::string_view lowerName, Value& out);
// The Debug object of a script run without a debugger: Write and WriteLine do nothing.
std::shared_ptr<Object> MakeDebugObject();

// Argument helpers shared by the built-in objects.
Value Arg(const Args& a, size_t i);  // dereferenced; Empty when absent
std::string ArgStr(const Args& a, size_t i, const char* dflt = "");
// The text of argument i, without copying a String argument; holder keeps converted text.
std::string_view ArgView(const Args& a, size_t i, std::string& holder, const char* dflt = "");
int64_t ArgLong(const Args& a, size_t i, int64_t dflt = 0);
bool ArgBool(const Args& a, size_t i, bool dflt = false);
// A VBScript array of the values.
Value MakeList(std::vector<Value> items);

}  // namespace zn::vbs
