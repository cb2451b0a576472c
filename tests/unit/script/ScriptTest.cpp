// Script: loading a file with its includes into a module, running its procedures, and the two error lines.
#include <gtest/gtest.h>

#include "ScriptFixture.h"
#include "script/Script.h"
#include "vbs/ScriptControl.h"

namespace zn {

namespace {

// The fixture keeps the control and the script as members, so a test can call Run on the same
// loaded module again after LoadAndRun.
class ScriptTest : public test::ScriptFixture {
  protected:
    // Loads a main file into module "Main" of a fresh control and runs Main(parameter).
    std::string LoadAndRun(const std::string& file, const std::string& parameter = "p") {
        // A new control on each call keeps the modules of an earlier load in the same test out of
        // the way. Adding again into an existing "Main" module would log a Script-Add line, as the
        // last test shows.
        control = std::make_unique<vbs::ScriptControl>();
        // The script reads its files from the Scripts folder below the fixture's dir, and its
        // errors go to the fixture's log, which the tests read through entries.
        script = std::make_unique<Script>(*control, dir.str(), log);
        script->Add(file, "Main");
        // An empty result, such as a Sub's or a missing procedure's, comes back from ToText as "".
        return vbs::ToText(script->Run("Main", parameter));
    }
    std::unique_ptr<vbs::ScriptControl> control;
    std::unique_ptr<Script> script;
};

}  // namespace

// Each case varies one thing: the case of the keyword, blanks inside the quotes, the case of the
// file name, a backslash as folder separator, a leading separator, or a directive behind a comment
// quote.
TEST_F(ScriptTest, IncludedFilesLoadFirstWhateverTheDirectiveLooksLike) {
    struct Case {
        const char* directive;
        const char* libPath;
    };
    const Case cases[] = {
        {"#include \"lib.txt\"", "lib.txt"},
        {"#INCLUDE \"lib.txt\"", "lib.txt"},
        {"#Include \"  lib.txt  \"", "lib.txt"},
        {"#include \"LIB.TXT\"", "Lib.txt"},           // file names match ignoring case
        {"#include \"sub\\lib.txt\"", "Sub/lib.txt"},  // "\" is a folder separator
        {"#include \"\\lib.txt\"", "lib.txt"},         // a leading separator still means the Scripts folder
        {"' #include \"lib.txt\" (kept: the rest of the line stays)", "lib.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directive);
        // Each case starts from an empty Scripts folder. Otherwise a lib.txt or Sub/lib.txt left
        // by an earlier case could satisfy the include on its own.
        std::filesystem::remove_all(dir.path() / "Scripts");
        WriteScript(c.libPath,
                    "Dim order\r\norder = \"lib\"\r\nFunction Twice(x)\r\nTwice = x & x\r\nEnd Function\r\n");
        // Worked through: lib's top-level code sets order = "lib" first, main's adds ",main", and
        // Twice("ab") gives "abab". The result "lib,main:abab" therefore shows that the included
        // file ran before main's own lines.
        WriteScript("main.txt",
                    std::string(c.directive) +
                        "\r\norder = order & \",main\"\r\nFunction Main(x)\r\nMain = order & \":\" & "
                        "Twice(x)\r\nEnd Function\r\n");
        EXPECT_EQ(LoadAndRun("main.txt", "ab"), "lib,main:abab");
        // The message after << is built only when the expectation fails, so front() is read only
        // when entries holds a line.
        EXPECT_TRUE(entries.empty()) << entries.front();
    }
}

// Traced: main includes a, a includes b, and b's include of a is skipped because a is already
// loading, so b's line runs first ("b"), then a's ("a"). c's include of b is skipped as well, then
// c adds "c" and main adds "m", giving "bacm".
TEST_F(ScriptTest, IncludesLoadDepthFirstAndEachFileOnceEvenInACycle) {
    WriteScript("a.txt", "#include \"b.txt\"\r\norder = order & \"a\"\r\n");
    WriteScript("b.txt", "#include \"a.txt\"\r\norder = order & \"b\"\r\n");  // a cycle back to a
    WriteScript("c.txt", "#include \"b.txt\"\r\norder = order & \"c\"\r\n");  // b again: already there
    WriteScript("main.txt",
                "#include \"a.txt\"\r\n#include \"c.txt\"\r\norder = order & \"m\"\r\n"
                "Function Main(x)\r\nMain = order\r\nEnd Function\r\n");
    EXPECT_EQ(LoadAndRun("main.txt"), "bacm");
    EXPECT_TRUE(entries.empty());
}

// The names cover a missing file, a climb out of Scripts with either separator, a drive path and a
// network share path.
TEST_F(ScriptTest, FilesThatAreMissingOrOutsideTheScriptsFolderLoadNothingAndSayNothing) {
    // The climbing names point at this real file, so "not loaded" shows it was refused, not merely
    // absent.
    dir.Write("Config/lib.txt", "Function Lib()\r\nLib = \"reached\"\r\nEnd Function\r\n");
    for (const char* name : {"missing.txt", "..\\Config\\lib.txt", "../Config/lib.txt",
                             "c:\\Scripts\\lib.txt", "\\\\server\\share\\lib.txt"}) {
        SCOPED_TRACE(name);
        // Lib() exists only if the include loaded. Without it the call raises, and On Error Resume
        // Next lets Main return "not loaded".
        WriteScript("main.txt", std::string("#include \"") + name +
                                    "\"\r\nFunction Main(x)\r\nOn Error Resume Next\r\nMain = Lib()\r\n"
                                    "If Err.Number <> 0 Then Main = \"not loaded\"\r\nEnd Function\r\n");
        EXPECT_EQ(LoadAndRun("main.txt"), "not loaded");
        // Loaded as the main file, no Main procedure exists, so Run gives nothing and logs
        // nothing.
        EXPECT_EQ(LoadAndRun(name), "");  // as the main file itself
    }
    EXPECT_TRUE(entries.empty()) << entries.front();
}

// The unquoted directive stays in the source, so the engine reports it as a syntax error at its
// own line.
TEST_F(ScriptTest, ADirectiveWithoutItsQuotedNameIsLeftForTheCompilerToReport) {
    WriteScript("lib.txt", "Function Lib()\r\nLib = 1\r\nEnd Function\r\n");
    WriteScript(
        "main.txt",
        "Dim x\r\n#include lib.txt\r\nx = \"a\"\r\nFunction Main(p)\r\nMain = \"b\"\r\nEnd Function\r\n");
    LoadAndRun("main.txt");
    const auto lines = Logged("Error in script syntax");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("@ Line 2 col "), std::string::npos) << lines[0];
}

// Run looks up procedures ignoring case. It passes the text as the one argument only when the
// procedure takes a parameter.
TEST_F(ScriptTest, RunFindsTheProcedureIgnoringCaseAndPassesOneTextOrNone) {
    WriteScript("main.txt",
                "Dim last\r\nSub Main(tag)\r\nlast = \"sub:\" & tag\r\nEnd Sub\r\n"
                "Function Seen(unused)\r\nSeen = last\r\nEnd Function\r\n"
                "Function NoArgs()\r\nlast = \"noargs ran\"\r\nNoArgs = 42\r\nEnd Function\r\n"
                "Function Echo(v)\r\nEcho = TypeName(v) & \"=\" & v\r\nEnd Function\r\n");
    EXPECT_EQ(LoadAndRun("main.txt"), "");  // a Sub gives nothing back
    vbs::Value r = script->Run("MAIN", "rain");
    EXPECT_TRUE(r.isEmpty());
    // "sub:rain" shows the call through "MAIN" reached the Sub with its tag.
    EXPECT_EQ(vbs::ToText(script->Run("seen", "")), "sub:rain");
    // A function without parameters runs without arguments, and its result is not returned.
    EXPECT_TRUE(script->Run("NoArgs", "ignored").isEmpty());
    EXPECT_EQ(vbs::ToText(script->Run("Seen", "")), "noargs ran");
    // The argument arrives as a String even when it looks numeric.
    EXPECT_EQ(vbs::ToText(script->Run("echo", "12")), "String=12");
    // A procedure that does not exist: nothing runs, nothing is said.
    EXPECT_TRUE(script->Run("Nope", "x").isEmpty());
    EXPECT_TRUE(entries.empty());
    // FileName keeps the name as given to Add, not the full path.
    EXPECT_EQ(script->FileName(), "main.txt");
    EXPECT_EQ(script->ModuleName(), "Main");
}

TEST_F(ScriptTest, ASyntaxErrorIsOneLogLineWithItsLineAndColumn) {
    WriteScript("broken.txt", "Dim a\r\na = 1\r\na = (2 +\r\nSub Main(x)\r\nEnd Sub\r\n");
    LoadAndRun("broken.txt");
    ASSERT_EQ(entries.size(), 1u);
    const std::string path = (dir.path() / "Scripts" / "broken.txt").string();
    EXPECT_EQ(entries[0],
              "xaptvxZonvelNet|Error in script syntax  / " + path + " Expected expression@ Line 3 col 9");
    entries.clear();
    EXPECT_EQ(control->Error().Number, 0);  // cleared after the report
}

TEST_F(ScriptTest, ARunTimeErrorIsReportedPerCallAndTheNextCallRuns) {
    WriteScript(
        "main.txt",
        "Function Main(x)\r\nIf x = \"bad\" Then\r\n  Main = 1 / 0\r\nElse\r\n  Main = \"fine \" & x\r\n"
        "End If\r\nEnd Function\r\n");
    EXPECT_EQ(LoadAndRun("main.txt", "bad"), "");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], "xaptvxZonvelNet|Script Run Error  / 11 - Division by zero@ Line 3 col 3");
    EXPECT_EQ(vbs::ToText(script->Run("Main", "again")), "fine again");
    // The second call neither fails nor adds a log line, so an error is reported only by the call
    // that raised it.
    EXPECT_EQ(entries.size(), 1u);
}

// Two Script objects share one control and both add into "M1". The second Add writes one
// Script-Add line, yet both files' functions run through the second object.
TEST_F(ScriptTest, ASecondLoadIntoAnExistingModuleIsLoggedAndAddsToThatModule) {
    WriteScript("one.txt", "Function One(x)\r\nOne = 1\r\nEnd Function\r\n");
    WriteScript("two.txt", "Function Two(x)\r\nTwo = 2\r\nEnd Function\r\n");
    vbs::ScriptControl c;
    Script first(c, dir.str(), log);
    first.Add("one.txt", "M1");
    Script second(c, dir.str(), log);
    second.Add("two.txt", "M1");
    ASSERT_EQ(entries.size(), 1u);
    // rfind with start position 0 is a starts-with check on the log line.
    EXPECT_EQ(entries[0].rfind("xaptvxZonvelNet|Script-Add ", 0), 0u) << entries[0];
    EXPECT_EQ(vbs::ToText(second.Run("One", "")), "1");
    EXPECT_EQ(vbs::ToText(second.Run("Two", "")), "2");
}

}  // namespace zn
