// Scripting.FileSystemObject as scripts use it: text files written and read back, file facts, copies,
// deletion and the path helpers, with the errors of missing files.
#include <gtest/gtest.h>

#include "TempDir.h"
#include "vbs/HostObject.h"
#include "vbs/ScriptControl.h"

namespace zn::vbs {
namespace {

// Wraps the code in Function Test inside module "Main", with a module variable dir set to the
// folder, and returns Test's result as text. When error is given, it receives the control's error
// state after the run, so callers can check the number and description.
std::string RunWithFolder(const std::string& folder, const std::string& code, ControlError* error = nullptr) {
    ScriptControl c;
    ScriptModule* m = c.AddModule("Main");
    std::string text = "Dim dir : dir = \"" + folder + "\"\nFunction Test()\n" + code + "\nEnd Function\n";
    EXPECT_TRUE(m->AddCode(text)) << c.Error().Description;
    Value r = m->Run("Test", {});
    if (error) *error = c.Error();
    return ToText(r);
}

// Write "two" followed by WriteLine "" ends that same line, so reading back gives four lines. Mode
// 8 appends "four" rather than overwriting. Lines end in CRLF, so ReadAll's length is 5+5+7+6 =
// 23. FileExists on a folder is False.
TEST(FileSystem, WritesAndReadsTextFiles) {
    test::TempDir dir;
    std::string out = RunWithFolder(
        dir.str(),
        "Set fso = CreateObject(\"Scripting.FileSystemObject\")\n"
        "p = fso.BuildPath(dir, \"a.txt\")\n"
        "Set f = fso.CreateTextFile(p, True)\n"
        "f.WriteLine \"one\" : f.Write \"two\" : f.WriteLine \"\" : f.WriteLine \"three\"\n"
        "f.Close\n"
        "Set f = fso.OpenTextFile(p, 8)\n"
        "f.WriteLine \"four\" : f.Close\n"
        "Set f = fso.OpenTextFile(p)\n"
        "r = \"\"\n"
        "Do Until f.AtEndOfStream : r = r & f.ReadLine & \"|\" : Loop\n"
        "f.Close\n"
        "Set f = fso.OpenTextFile(p, 1)\n"
        "all = f.ReadAll : f.Close\n"
        "Test = r & Len(all) & \"|\" & fso.FileExists(p) & fso.FolderExists(dir) & fso.FileExists(dir)");
    EXPECT_EQ(out, "one|two|three|four|" +
                       std::to_string(std::string("one\r\ntwo\r\nthree\r\nfour\r\n").size()) +
                       "|TrueTrueFalse");
}

// Size is 5 from "12345", and the modification time must be within 5 minutes of Now. The copy
// exists after CopyFile, and the source is gone after DeleteFile. GetFileName and BuildPath take
// backslash as the separator, and BuildPath inserts one between "C:\x" and "f.txt".
TEST(FileSystem, FileFactsCopiesAndDeletion) {
    test::TempDir dir;
    dir.Write("src.txt", "12345");
    std::string out = RunWithFolder(
        dir.str(),
        "Set fso = CreateObject(\"Scripting.FileSystemObject\")\n"
        "Set f = fso.GetFile(dir & \"/src.txt\")\n"
        "s = f.Size & \",\" & f.Name & \",\" & (Abs(DateDiff(\"n\", f.DateLastModified, Now)) < 5)\n"
        "fso.CopyFile dir & \"/src.txt\", dir & \"/copy.txt\"\n"
        "s = s & \",\" & fso.FileExists(dir & \"/copy.txt\")\n"
        "fso.DeleteFile dir & \"/src.txt\"\n"
        "s = s & \",\" & fso.FileExists(dir & \"/src.txt\")\n"
        "s = s & \",\" & fso.GetFileName(\"C:\\x\\y\\name.ext\") & \",\" & fso.BuildPath(\"C:\\x\", "
        "\"f.txt\")\n"
        "Test = s");
    EXPECT_EQ(out, "5,src.txt,True,True,False,name.ext,C:\\x\\f.txt");
}

TEST(FileSystem, MissingFilesRaiseFileNotFound) {
    test::TempDir dir;
    // Opening a missing file and getting one both raise error 53 with the same description.
    for (const char* call : {"fso.OpenTextFile(dir & \"/none.txt\")", "fso.GetFile(dir & \"/none.txt\")"}) {
        ControlError e;
        RunWithFolder(dir.str(),
                      std::string("Set fso = CreateObject(\"Scripting.FileSystemObject\")\nSet x = ") + call,
                      &e);
        EXPECT_EQ(e.Number, 53) << call;
        EXPECT_EQ(e.Description, "File not found");
    }
    ControlError e;
    // Reading a line from a freshly created empty file raises 62.
    RunWithFolder(dir.str(),
                  "Set fso = CreateObject(\"Scripting.FileSystemObject\")\nSet f = fso.CreateTextFile(dir & "
                  "\"/e.txt\")\n"
                  "f.Close\nSet f = fso.OpenTextFile(dir & \"/e.txt\")\nx = f.ReadLine",
                  &e);
    EXPECT_EQ(e.Number, 62);
}

}  // namespace
}  // namespace zn::vbs
