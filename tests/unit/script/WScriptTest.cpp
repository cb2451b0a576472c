// vbsrun's WScript object: what Echo and StdOut write, and where StdOut's Line and Column stand.
#include <gtest/gtest.h>

#include <sstream>

#include "WScript.h"
#include "vbs/ScriptControl.h"

namespace zn::vbs {

namespace {

// Runs code with the WScript object on a fresh control; returns what went to standard output, and an
// error as "error NUMBER DESCRIPTION" after it.
std::string RunWithHost(const std::string& code) {
    std::ostringstream text;
    auto out = std::make_shared<HostOutput>(text);
    ScriptControl control;
    control.SetTimeout(20000);
    control.SetLog([out](const std::string& line) { out->write(line + '\n'); });
    control.AddObject("WScript", MakeWScript(out, "/s/test.vbs", {}, std::make_shared<int>(-1)), false);
    if (!control.Global().AddCode(code))
        text << "error " << control.Error().Number << " " << control.Error().Description;
    return text.str();
}

}  // namespace

TEST(WScript, EchoAndStdOutWriteBooleansAsNumbersWhileTheEngineSpellsThemOut) {
    struct Case {
        const char* code;
        const char* out;
    };
    const Case cases[] = {
        {"WScript.Echo True, False, 1 = 1", "-1 0 -1\n"},
        {"WScript.StdOut.Write True : WScript.StdOut.WriteLine False", "-10\n"},
        {"WScript.Echo CStr(True), True & \"\", CStr(False) & \"|\" & (2 > 1)", "True True False|True\n"},
        {"WScript.StdOut.WriteLine CStr(True) & \" \" & 5 & \" \" & CCur(1.5)", "True 5 1.5\n"},
        {"WScript.Echo 3, \"x\", Null, Empty, 0.5", "3 x   0.5\n"},
        {"Dim b : b = Array(True)\nWScript.Echo b(0), TypeName(b(0))", "-1 Boolean\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(RunWithHost(c.code), c.out) << c.code;
}

TEST(WScript, StdOutColumnAndLineFollowEverythingWrittenToStandardOutput) {
    // Each step records "line,column" after it; WriteBlankLines, Echo and a MsgBox line count as well.
    const std::string out = RunWithHost(
        "Set o = WScript.StdOut\n"
        "p = o.Line & \",\" & o.Column\n"
        "o.Write \"abc\" : p = p & \" \" & o.Line & \",\" & o.Column\n"
        "o.WriteLine \"de\" : p = p & \" \" & o.Line & \",\" & o.Column\n"
        "o.WriteBlankLines 3 : p = p & \" \" & o.Line & \",\" & o.Column\n"
        "o.WriteBlankLines 0 : p = p & \" \" & o.Line & \",\" & o.Column\n"
        "o.Write \"x\" & vbLf & \"y\" & ChrW(233) & \"z\" : p = p & \" \" & o.Line & \",\" & o.Column\n"
        "o.Write vbCrLf : WScript.Echo \"echo\" : p = p & \" \" & o.Line & \",\" & o.Column\n"
        "MsgBox \"box\" : o.Write \"ab\" : p = p & \" \" & o.Line & \",\" & o.Column\n"
        "o.WriteLine : o.WriteLine p\n"
        "o.Column = 5\n");
    EXPECT_EQ(out,
              "abcde\n\n\n\nx\ny\xE9z\r\necho\nbox\nab\n"
              "1,1 1,4 2,1 5,1 5,1 6,4 8,1 9,3\n"
              "error 438 Object doesn't support this property or method");
}

}  // namespace zn::vbs
