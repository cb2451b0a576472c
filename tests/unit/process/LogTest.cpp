/*
 * Unit tests for the logging and echo code. Log sends debug and trapped entries to an xAP sink as
 * items separated by '\0'. It copies lines to standard error as the journal, and appends CR LF
 * lines to an error-log file that rotates into a single ".1" copy at a size limit. It also decides
 * from JOURNAL_STREAM whether standard error is the journal. Echo tests cover the entry format, a
 * window capped at kMaxChars, and when the Yield callback runs under nested Holds. Each Log is set
 * up through its setters before anything is written.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "TempDir.h"
#include "base/Text.h"
#include "process/Echo.h"
#include "process/Log.h"

namespace zn {

namespace {
// Splits an item list into name=value lines for readable assertions.
std::vector<std::string> Items(const std::string& list) {
    std::vector<std::string> out;
    // The separator is built as std::string(1, '\0') because a "\0" literal would turn into an
    // empty string. The '\x01' between each name and value becomes '=', so an entry reads as
    // {"Time=…", "Type=…", "Data=…"}.
    for (const std::string& item : Split(list, std::string(1, '\0')))
        out.push_back(ReplaceAll(item, "\x01", "="));
    return out;
}
}  // namespace

TEST(Log, DebugEntryIsTimeTypeDataAndTrappedFailuresAddLineAndDescription) {
    Log log;
    // Without the standard-error copy the entries go only to the sink, which keeps the test output
    // quiet.
    log.SetStderrCopy(false);
    std::vector<std::string> sent;
    log.SetXapSink([&](const std::string& items) { sent.push_back(items); });
    log.Trapped("GetIniSetting ", "D");
    log.WriteDebugLog("xaptvxZonvelNet", "GetIniSetting ");
    ASSERT_EQ(sent.size(), 2u);
    auto first = Items(sent[0]);
    ASSERT_EQ(first.size(), 3u);
    // rfind with start position 0 is a starts-with check; the time itself is checked only for a
    // '/'.
    EXPECT_EQ(first[0].rfind("Time=", 0), 0u);
    EXPECT_NE(first[0].find('/'), std::string::npos);  // a general date
    EXPECT_EQ(first[1], "Type=xaptvxZonvelNet");
    EXPECT_EQ(first[2], "Data=GetIniSetting  Line 0 D");  // two blanks before Line
    // A debug entry's data is passed on as given, trailing blank included.
    EXPECT_EQ(Items(sent[1])[2], "Data=GetIniSetting ");
}

TEST(Log, NoticeGoesToTheJournalOnlyNeverOnXap) {
    Log log;
    std::vector<std::string> sent;
    log.SetXapSink([&](const std::string& items) { sent.push_back(items); });
    // SetStderrCopy is not called in this test, so the copies reach standard error and the capture
    // sees both lines.
    testing::internal::CaptureStderr();
    // The CR LF inside the notice comes out as two blanks in the journal line, so one call stays
    // one line.
    log.Notice("xaptvxZonvelNet", "BSC command ignored:\r\nno valve");
    log.WriteDebugLog("xaptvxZonvelNet", "logged");
    const std::string journal = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sent.size(), 1u);  // only the debug-log entry went out
    const auto lines = Split(journal, "\n");
    ASSERT_EQ(lines.size(), 3u);  // two lines and the empty text after the last line feed
    // Only the part from " [type]" onward is matched; the text written before it is not checked
    // here.
    EXPECT_NE(lines[0].find(" [xaptvxZonvelNet] BSC command ignored:  no valve"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(" [xaptvxZonvelNet] logged"), std::string::npos) << lines[1];
}

TEST(Log, ErrorLogAppendsLinesWithCrLf) {
    test::TempDir dir;
    Log log;
    log.SetStderrCopy(false);
    // The path is set before its folder exists. The folder is made next, and EnsureErrorLogFile
    // then creates the file empty.
    log.SetErrorLogFile((dir.path() / "Data" / "xaptvxZonvelNet.txt").string());
    std::filesystem::create_directories(dir.path() / "Data");
    log.EnsureErrorLogFile();
    EXPECT_EQ(dir.Read("Data/xaptvxZonvelNet.txt"), "");
    // A line is source, description, number, a blank, the extra text and CR LF. The two-argument
    // form writes number 0 and an empty extra text, hence "… 0 \r\n".
    log.WriteErrorLog("xaptvxZonvelNet", "xAP Init Error -1 occurred");
    log.WriteErrorLog("GetIP", "lookup", 7, "Host not found");
    EXPECT_EQ(dir.Read("Data/xaptvxZonvelNet.txt"),
              "xaptvxZonvelNet xAP Init Error -1 occurred 0 \r\nGetIP lookup 7 Host not found\r\n");
}

TEST(Log, ErrorLogIntoAMissingFolderStillReachesTheJournal) {
    test::TempDir dir;
    const std::filesystem::path missing = dir.path() / "no-such-folder";
    Log log;
    log.SetErrorLogFile((missing / "x.txt").string());
    testing::internal::CaptureStderr();
    // A file that cannot be written is not reported by throwing.
    EXPECT_NO_THROW(log.WriteErrorLog("a", "b"));
    const std::string journal = testing::internal::GetCapturedStderr();
    // The file cannot be written, but the line is not lost: the standard-error copy has it, and no folder
    // is made on the way.
    EXPECT_EQ(journal, "error log: a b 0 \n");
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(Log, ErrorLogRotatesAtItsLimitKeepingOneOlderCopyAndEveryRecentLine) {
    test::TempDir dir;
    const std::string file = (dir.path() / "err.txt").string();
    Log log;
    log.SetStderrCopy(false);
    log.SetErrorLogFile(file);
    log.SetErrorLogLimit(100);
    // Each line is "s m<NN> 0 \r\n": 10 bytes, so ten fit in one file and the eleventh rotates it.
    for (int i = 0; i < 35; ++i) log.WriteErrorLog("s", "m" + std::to_string(10 + i));
    const std::string current = dir.Read("err.txt");
    const std::string older = dir.Read("err.txt.1");
    EXPECT_LE(current.size(), 100u);
    EXPECT_LE(older.size(), 100u);
    // A rotation replaces the single ".1" copy instead of shifting it, so no ".2" appears.
    EXPECT_FALSE(std::filesystem::exists(file + ".2"));
    // The older copy holds the ten lines before the current ones; nothing in between is lost.
    std::string expectOlder, expectCurrent;
    // Trace by loop index: indexes 0–9 fill 100 bytes, and index 10 moves them to ".1". Indexes 20
    // and 30 rotate again, leaving 20–29 in ".1" and 30–34 (50 bytes) current.
    for (int i = 20; i < 30; ++i) expectOlder += "s m" + std::to_string(10 + i) + " 0 \r\n";
    for (int i = 30; i < 35; ++i) expectCurrent += "s m" + std::to_string(10 + i) + " 0 \r\n";
    EXPECT_EQ(older, expectOlder);
    EXPECT_EQ(current, expectCurrent);
}

// With a limit of 8, "a first 0 \r\n" (12 bytes) still goes whole into the empty file. The 57-byte
// second line rotates it into ".1" and is written whole to the fresh file.
TEST(Log, ALineLongerThanTheLimitIsStillWrittenWhole) {
    test::TempDir dir;
    const std::string file = (dir.path() / "err.txt").string();
    Log log;
    log.SetStderrCopy(false);
    log.SetErrorLogFile(file);
    log.SetErrorLogLimit(8);
    log.WriteErrorLog("a", "first");
    log.WriteErrorLog("b", std::string(50, 'x'));
    EXPECT_EQ(dir.Read("err.txt"), "b " + std::string(50, 'x') + " 0 \r\n");
    EXPECT_EQ(dir.Read("err.txt.1"), "a first 0 \r\n");
}

TEST(Log, JournalLinesCarryTheirPriorityAndNoTimeOfTheirOwn) {
    Log log;
    // Journal mode puts a systemd priority before each line: <6> for debug, <5> for a notice, <3>
    // for trapped and error-log lines. It leaves out the text that the plain notice test shows
    // before the bracketed type.
    log.SetJournal(true);
    testing::internal::CaptureStderr();
    log.WriteDebugLog("xaptvxZonvelNet", "Using xAP port  32768");
    log.Notice("xaptvxZonvelNet", "refused");
    // "InitXap" has no trailing blank, so only one blank comes before Line.
    log.Trapped("InitXap", "broken");
    log.WriteErrorLog("xaptvxZonvelNet", "xAP Init Error -1 occurred");
    const auto lines = Split(testing::internal::GetCapturedStderr(), "\n");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "<6>[xaptvxZonvelNet] Using xAP port  32768", "<5>[xaptvxZonvelNet] refused",
                         "<3>[xaptvxZonvelNet] InitXap Line 0 broken",
                         "<3>error log: xaptvxZonvelNet xAP Init Error -1 occurred 0 ", ""}));
}

TEST(Log, StderrIsTheJournalOnlyWhenJournalStreamNamesIt) {
    struct stat st {};
    ASSERT_EQ(::fstat(2, &st), 0);
    // JOURNAL_STREAM holds "device:inode"; this builds the value that names the current standard
    // error.
    const std::string mine = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    const char* saved = std::getenv("JOURNAL_STREAM");
    // The old value is copied because setenv may overwrite the text that getenv returned.
    const std::string keep = saved ? saved : "";
    // Only an exact device and inode pair counts. An inode off by one, text that is not a number
    // pair, or an empty value each give false.
    for (const auto& [value, expected] : std::vector<std::pair<std::string, bool>>{
             {mine, true},
             {std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1), false},
             {"garbage", false},
             {"", false}}) {
        ::setenv("JOURNAL_STREAM", value.c_str(), 1);
        EXPECT_EQ(Log::StderrIsJournal(), expected) << value;
    }
    ::unsetenv("JOURNAL_STREAM");
    EXPECT_FALSE(Log::StderrIsJournal());
    // Puts the caller's value back; if there was none, the unsetenv above has already restored
    // that state.
    if (saved) ::setenv("JOURNAL_STREAM", keep.c_str(), 1);
}

TEST(Echo, EntryFormatAndTheTenThousandCharacterWindow) {
    // An entry is CR LF, "<Sent to ZonvelNet> ", the message, four blanks, then "<time value>";
    // 28801.5f prints with its single decimal.
    EXPECT_EQ(Echo::Entry("0103FE", "2026-12-12 08:00:01", 28801.5f),
              "\r\n<Sent to ZonvelNet> 0103FE    <2026-12-12 08:00:01 28801.5>");
    Echo echo;
    int yields = 0;
    echo.Yield = [&] { ++yields; };
    echo.EchoMessage("first");
    EXPECT_EQ(echo.Text().rfind("\r\n<Sent to ZonvelNet> first    <", 0), 0u);
    // EchoMessage ends the text with CR LF after the closing bracket, which Entry itself does not
    // add.
    EXPECT_EQ(echo.Text().substr(echo.Text().size() - 3), ">\r\n");
    const std::string chunk(500, 'x');
    for (int i = 0; i < 40; ++i) echo.EchoMessage(chunk + std::to_string(i));
    // Forty entries of over 500 characters exceed the window. The oldest text is cut from the
    // front down to exactly kMaxChars, so "first" is gone and the newest entry stays.
    EXPECT_EQ(echo.Text().size(), Echo::kMaxChars);
    EXPECT_NE(echo.Text().find(chunk + "39"), std::string::npos);
    EXPECT_EQ(echo.Text().find("first"), std::string::npos);
    // With no Hold active there is one yield per message: 1 + 40.
    EXPECT_EQ(yields, 41);
}

// A routine that must not be re-entered holds the echo: its lines are written at once, but the event loop
// runs only once the outermost hold has gone, and only if lines came meanwhile. Without a Yield (headless)
// nothing ever runs.
TEST(Echo, LinesWrittenUnderAHoldYieldOnceWhenTheLastHoldGoes) {
    Echo echo;
    int yields = 0;
    echo.Yield = [&] { ++yields; };
    {
        const Echo::Hold outer(echo);
        {
            const Echo::Hold inner(echo);
            echo.EchoMessage("40 05 33");
            echo.EchoMessage("Expecting 33, Received 41");
        }
        // No yield happens while a hold remains, though the lines are already in the text.
        EXPECT_EQ(yields, 0);
        EXPECT_NE(echo.Text().find("Expecting 33, Received 41"), std::string::npos);
    }
    // Leaving the outermost hold yields once for both lines.
    EXPECT_EQ(yields, 1);
    { const Echo::Hold quiet(echo); }
    EXPECT_EQ(yields, 1);  // nothing was written under it
    echo.EchoMessage("40 05 F0");
    // Outside a hold, a message yields at once.
    EXPECT_EQ(yields, 2);
    echo.Yield = nullptr;
    {
        const Echo::Hold headless(echo);
        echo.EchoMessage("40 05 43");
    }
    // A null Yield is skipped rather than called.
    EXPECT_EQ(yields, 2);
}

}  // namespace zn
