// Spawn: the job file it writes, the script host it starts on it (vbsrun, reading the job), and failures.
#include <gtest/gtest.h>

#include "JobFile.h"
#include "ScriptFixture.h"
#include "ini/IniCache.h"
#include "process/Wait.h"
#include "script/Application.h"

namespace zn {

namespace {

// The fixture connects the application to an INI cache in Config. Spawn finds the host program
// through that cache, so UseHost's setting reaches it.
class SpawnTest : public test::ScriptFixture {
  protected:
    SpawnTest() {
        app.links.ini = &ini;
        app.InitScriptControl();
    }
    std::string Eval(const std::string& expression) { return test::EvalIn(app.ScriptControl1(), expression); }
    bool Statement(const std::string& code) { return test::RunIn(app.ScriptControl1(), code); }
    void UseHost(const std::string& program) {
        // The host program is stored under kScriptHostKey in the ZONVELNET section of
        // tvxXapZonvelNet.ini.
        ini.SaveIniSetting("ZONVELNET", kScriptHostKey, program, "tvxXapZonvelNet.ini");
    }
    // Waits (dispatching events, at most 20 s) until the spawned process held in p has ended.
    bool Ended() {
        // p is the object a statement stored in the control's global "p"; the wait gives up and
        // returns false after 20000 ms.
        return WaitWhileDispatching([&] { return Eval("p.Status") == "1"; }, 20000);
    }

    IniCache ini{dir.path() / "Config", log};
    Application app{dir.str(), "/opt/zn", log};
};

}  // namespace

// JobBaseName drops the ".txt" ending in any case and keeps a folder part, so "Garden.TXT.txt"
// gives "Garden" and "sub\plan.Txt" gives "sub\plan". JobFileText names the script by the base
// name plus ".txt".
TEST(JobFile, TheTextNamesTheScriptOneFolderUpAndCallsTheProcedure) {
    EXPECT_EQ(JobBaseName("garden.txt"), "garden");
    EXPECT_EQ(JobBaseName("Garden.TXT.txt"), "Garden");
    EXPECT_EQ(JobBaseName("sub\\plan.Txt"), "sub\\plan");
    EXPECT_EQ(JobFileText("garden", "Main", "x"),
              "<job id=\"garden\">\r\n"
              "<script language=\"VBScript\" src=\"..\\garden.txt\"/>\r\n"
              "<script language=\"VBScript\">\r\n"
              "Dim xap\r\n"
              "Set xap = createobject(\"xaptvxUPB.Application\")\r\n"
              "Main \"x\"\r\n"
              "Set xap = Nothing\r\n"
              "</Script>\r\n"
              "</Job>\r\n");
    // A parameter is always data: its quotes and line breaks cannot end the literal or start a new line.
    EXPECT_EQ(VbsQuoted("plain"), "\"plain\"");
    // A quote inside the text is doubled, as a VBScript literal needs.
    EXPECT_EQ(VbsQuoted("a\"b"), "\"a\"\"b\"");
    // CR and LF each become a vbCr or vbLf joined with &, which leaves an empty literal between
    // them: "x" & vbCr & "" & vbLf & "Kill".
    EXPECT_EQ(VbsQuoted("x\r\nKill"), "\"x\" & vbCr & \"\" & vbLf & \"Kill\"");
    // The parameter holds a quote, a colon and a line break. Because the quote is doubled and the
    // break is turned into constants, the call stays one line, and the text still splits into nine
    // lines plus the empty piece after the last CRLF.
    EXPECT_EQ(Split(JobFileText("g", "Main", "\" : Evil \"\r\nEvil"), "\r\n").size(),
              10u);  // nine lines and the end
    // The call line is trimmed: a procedure written with blanks around it still starts the line.
    EXPECT_NE(JobFileText("g", "  Water ", "").find("\r\nWater  \"\"\r\n"), std::string::npos);
}

// Spawn writes the job beside the scripts and starts the host on it. The script's Main writes
// out.txt, which proves the procedure ran with its parameter.
TEST_F(SpawnTest, SpawnWritesTheJobAndTheScriptHostRunsTheProcedure) {
    UseHost(ZN_VBSRUN);
    const std::string out = (dir.path() / "out.txt").string();
    WriteScript("Garden.txt",
                "Sub Main(x)\r\nDim f\r\nSet f = CreateObject(\"Scripting.FileSystemObject\")"
                ".CreateTextFile(\"" +
                    out + "\", True)\r\nf.Write \"ran with \" & x\r\nf.Close\r\nEnd Sub\r\n");
    ASSERT_TRUE(Statement("Dim p\nSet p = Spawn(\"garden.txt\", \"Main\", \"x\")\n"));
    // The job file is named from the argument "garden.txt" plus "~.wsf", not from the stored
    // file's case "Garden.txt".
    const std::string job = dir.Read("Scripts/garden~.wsf");
    // Line index 5 of the job text is the call line.
    EXPECT_EQ(Split(job, "\r\n").at(5), "Main \"x\"");
    EXPECT_EQ(Eval("TypeName(p)"), "WshScriptExec");
    EXPECT_NE(Eval("p.ProcessID"), "0");
    ASSERT_TRUE(Ended());
    EXPECT_EQ(Eval("p.ExitCode"), "0");
    EXPECT_EQ(dir.Read("out.txt"), "ran with x");
    // After the process has ended, none is counted as running.
    EXPECT_EQ(app.Spawned().Running(), 0u);
    // A parameter with quotes and a line break arrives as it was sent.
    ASSERT_TRUE(
        Statement("Set p = Spawn(\"garden.txt\", \"Main\", \"a\"\"b\" & vbCrLf & \"WScript.Quit 3\")\n"));
    ASSERT_TRUE(Ended());
    EXPECT_EQ(Eval("p.ExitCode"), "0");
    EXPECT_EQ(dir.Read("out.txt"), "ran with a\"b\r\nWScript.Quit 3");
    // A successful spawn writes no log line containing "Spawn".
    EXPECT_TRUE(Logged("Spawn").empty()) << Logged("Spawn").front();
}

TEST_F(SpawnTest, AFailingJobIsReportedWithWhatTheScriptHostSaid) {
    UseHost(ZN_VBSRUN);
    WriteScript("broken.txt", "Sub Main(x)\r\nx = (1 +\r\nEnd Sub\r\n");
    ASSERT_TRUE(Statement("Dim p\nSet p = Spawn(\"broken.txt\", \"Main\", \"\")\n"));
    ASSERT_TRUE(Ended());
    EXPECT_EQ(Eval("p.ExitCode"), "1");
    const auto lines = Logged("Spawn ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("broken~.wsf ended with exit code 1: "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("broken.txt(2, 9) Microsoft VBScript compilation error: Expected expression"),
              std::string::npos)
        << lines[0];
}

// Each failure gives Nothing to the script and writes exactly one log line naming the cause.
TEST_F(SpawnTest, AMissingHostProgramOrScriptsFolderGivesNothingAndALogLine) {
    UseHost((dir.path() / "no-such-host").string());
    WriteScript("garden.txt", "Sub Main(x)\r\nEnd Sub\r\n");
    EXPECT_EQ(Eval("Spawn(\"garden.txt\", \"Main\", \"x\") Is Nothing"), "True");
    EXPECT_EQ(Logged("could not start").size(), 1u);
    EXPECT_EQ(app.Spawned().Running(), 0u);

    // Without the Scripts folder the job file cannot be written, and the log line comes from
    // WrapWSF.
    std::filesystem::remove_all(dir.path() / "Scripts");
    EXPECT_EQ(Eval("Spawn(\"garden.txt\", \"Main\", \"x\") Is Nothing"), "True");
    EXPECT_EQ(Logged("WrapWSF Line 0 ").size(), 1u);
    // A name that climbs out of the Scripts folder writes nothing.
    std::filesystem::create_directories(dir.path() / "Scripts");
    EXPECT_EQ(Eval("Spawn(\"..\\Config\\evil.txt\", \"Main\", \"x\") Is Nothing"), "True");
    // The job would have been named evil~.wsf beside the climbed-to file, and it does not exist
    // there.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Config/evil~.wsf"));
}

// ReadJobFile gives the VBScript elements in order, each with its origin file and the job line
// where its text begins. It fails with a message on another language, an unreadable src or an
// unclosed element.
TEST(JobFileReading, ScriptElementsComeInOrderWithTheirOrigin) {
    test::TempDir dir;
    dir.Write("Scripts/Lib.TXT", "Dim fromLib\r\n");
    dir.Write("Scripts/sub/inner.txt", "Dim inner\r\n");
    const std::string job = (dir.path() / "Scripts/job~.wsf").string();
    struct Case {
        const char* text;
        std::vector<std::string> files;  // the origin of each script, "job" for inline text
        std::vector<int> lines;
        const char* error;
    };
    // The second case shows that tags and attributes are matched in any case, with single quotes
    // or no quotes, that "vbs" counts as VBScript, that CDATA is read, and that a second job is
    // ignored.
    const Case cases[] = {
        {"<job id=\"j\">\r\n<script language=\"VBScript\" src=\"..\\lib.txt\"/>\r\n<script "
         "language=\"VBScript\">\r\n"
         "Main \"x\"\r\n</Script>\r\n</Job>\r\n",
         {"Lib.TXT", "job"},
         {1, 3},
         ""},
        {"<JOB><SCRIPT LANGUAGE='vbscript' SRC='sub/INNER.txt'></SCRIPT><script language=vbs><![CDATA[\nx = "
         "1\n]]>"
         "</script></JOB><job><script language=\"VBScript\">never</script></job>",
         {"inner.txt", "job"},
         {1, 1},
         ""},
        {"<job><script language=\"JScript\">var x;</script></job>", {}, {}, "only VBScript runs here"},
        {"<job><script language=\"VBScript\" src=\"nothing.txt\"/></job>",
         {},
         {},
         "cannot read the script file"},
        {"<job><script language=\"VBScript\">x = 1\r\n</job>", {}, {}, "without </script>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<vbs::JobScript> scripts;
        std::string error;
        const bool ok = vbs::ReadJobFile(job, c.text, scripts, error);
        EXPECT_EQ(ok, std::string(c.error).empty());
        // find("") returns 0, so in the success cases this check passes whatever error holds.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        ASSERT_EQ(scripts.size(), c.files.size());
        for (std::size_t i = 0; i < scripts.size(); ++i) {
            const std::string name = std::filesystem::path(scripts[i].file).filename().string();
            // Inline scripts carry the job file's own path as their origin.
            EXPECT_EQ(name == "job~.wsf" ? "job" : name, c.files[i]);
            EXPECT_EQ(scripts[i].firstLine, c.lines[i]);
        }
    }
}

}  // namespace zn
