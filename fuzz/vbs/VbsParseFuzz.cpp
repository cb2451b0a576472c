// Fuzz target: compiles arbitrary text as a VBScript module. Syntax errors are expected; crashes, hangs
// and sanitizer reports are not. The code is compiled only, never run.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vbs/Error.h"
#include "vbs/Interp.h"
#include "vbs/Parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zn::vbs;
    Interp in;
    Module m;
    m.in = &in;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        CompileModule(in, m, text);
    } catch (const ScriptError&) {
    }
    try {
        CompileExpression(in, m, nullptr, nullptr, text);
    } catch (const ScriptError&) {
    }
    return 0;
}
