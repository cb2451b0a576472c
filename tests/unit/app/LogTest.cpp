/*
 * Checks the logging paths and the echo window. Debug and trapped entries leave through the xAP
 * sink as item lists of Time, Type and Data, and may be copied to standard error. A notice goes to
 * standard error only. The error log appends CRLF-ended lines to a file and falls back to a
 * standard-error line when the file cannot be written. Echo builds one entry per message, keeps a
 * text bounded by kMaxChars and calls Yield once per message.
 */
#include <gtest/gtest.h>

#include "TempDir.h"
#include "app/Echo.h"
#include "app/Log.h"
#include "app/Text.h"

namespace zn {

namespace {
// Splits an item list into name=value lines for readable assertions.
std::vector<std::string> Items(const std::string& list) {
    std::vector<std::string> out;
    // Items are split at NUL bytes, and each item's name and value are split by byte 0x01, shown
    // here as '=' so the assertions read name=value.
    for (const std::string& item : Split(list, std::string(1, '\0'))) out.push_back(ReplaceAll(item, "\x01", "="));
    return out;
}
}  // namespace

TEST(Log, DebugEntryIsTimeTypeDataAndTrappedFailuresAddLineAndDescription) {
    Log log;
    // Keeps standard error quiet so only the sink output is checked.
    log.SetStderrCopy(false);
    std::vector<std::string> sent;
    log.SetXapSink([&](const std::string& items) { sent.push_back(items); });
    log.Trapped("GetIniSetting ", "D");
    log.WriteDebugLog("xaptvxZonvelNet", "GetIniSetting ");
    ASSERT_EQ(sent.size(), 2u);
    auto first = Items(sent[0]);
    ASSERT_EQ(first.size(), 3u);
    // rfind with start 0 is a starts-with test: the Time item comes first.
    EXPECT_EQ(first[0].rfind("Time=", 0), 0u);
    EXPECT_NE(first[0].find('/'), std::string::npos);  // a general date
    EXPECT_EQ(first[1], "Type=xaptvxZonvelNet");
    EXPECT_EQ(first[2], "Data=GetIniSetting  Line 0 D");  // two blanks before Line
    EXPECT_EQ(Items(sent[1])[2], "Data=GetIniSetting ");
}

TEST(Log, NoticeGoesToTheJournalOnlyNeverOnXap) {
    Log log;
    std::vector<std::string> sent;
    log.SetXapSink([&](const std::string& items) { sent.push_back(items); });
    // Standard error is captured because this Log keeps its default copy there, the only place a
    // notice goes.
    testing::internal::CaptureStderr();
    log.Notice("xaptvxZonvelNet", "BSC command ignored:\r\nno valve");
    log.WriteDebugLog("xaptvxZonvelNet", "logged");
    const std::string journal = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sent.size(), 1u);  // only the debug-log entry went out
    const auto lines = Split(journal, "\n");
    ASSERT_EQ(lines.size(), 3u);  // two lines and the empty text after the last line feed
    EXPECT_NE(lines[0].find(" [xaptvxZonvelNet] BSC command ignored:  no valve"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" [xaptvxZonvelNet] logged"), std::string::npos) << lines[1];
}

TEST(Log, ErrorLogAppendsLinesWithCrLf) {
    test::TempDir dir;
    Log log;
    log.SetStderrCopy(false);
    // The path is set before its folder exists. Only EnsureErrorLogFile, called after the folder
    // is made, creates the empty file.
    log.SetErrorLogFile((dir.path() / "Data" / "xaptvxZonvelNet.txt").string());
    std::filesystem::create_directories(dir.path() / "Data");
    log.EnsureErrorLogFile();
    EXPECT_EQ(dir.Read("Data/xaptvxZonvelNet.txt"), "");
    // The two-argument form writes the number 0 and an empty description. That leaves "0 "
    // followed by CRLF.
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
    EXPECT_NO_THROW(log.WriteErrorLog("a", "b"));
    const std::string journal = testing::internal::GetCapturedStderr();
    // The file cannot be written, but the line is not lost: the standard-error copy has it, and no folder
    // is made on the way.
    EXPECT_EQ(journal, "error log: a b 0 \n");
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(Echo, EntryFormatAndTheTenThousandCharacterWindow) {
    EXPECT_EQ(Echo::Entry("0103FE", "2026-12-12 08:00:01", 28801.5f),
              "\r\n<Sent to ZonvelNet> 0103FE    <2026-12-12 08:00:01 28801.5>");
    Echo echo;
    int yields = 0;
    echo.Yield = [&] { ++yields; };
    echo.EchoMessage("first");
    // EchoMessage wraps the message as Entry does, and the text then ends with CRLF after the
    // closing bracket.
    EXPECT_EQ(echo.Text().rfind("\r\n<Sent to ZonvelNet> first    <", 0), 0u);
    EXPECT_EQ(echo.Text().substr(echo.Text().size() - 3), ">\r\n");
    const std::string chunk(500, 'x');
    // Forty entries of over 500 characters each pass kMaxChars, so the oldest text, "first"
    // included, is cut and the newest is kept.
    for (int i = 0; i < 40; ++i) echo.EchoMessage(chunk + std::to_string(i));
    EXPECT_EQ(echo.Text().size(), Echo::kMaxChars);
    EXPECT_NE(echo.Text().find(chunk + "39"), std::string::npos);
    EXPECT_EQ(echo.Text().find("first"), std::string::npos);
    // One Yield per EchoMessage: 1 + 40 = 41.
    EXPECT_EQ(yields, 41);
}

}  // namespace zn
