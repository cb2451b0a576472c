// Request parsing: the request line, the query, the body of the first block and later blocks, headers.
#include <gtest/gtest.h>

#include "process/Log.h"
#include "web/Request.h"

namespace zn {
namespace {

Request Parsed(std::string_view data) {
    Request r;
    r.ParsePage(data);
    return r;
}

TEST(Request, RequestLineGivesMethodPageQueryAndFields) {
    const Request r = Parsed("GET /status.asp?unit=1&valve=2 HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(r.Method(), "GET");
    EXPECT_EQ(r.page(), "/status.asp");
    EXPECT_EQ(r.Query(), "?unit=1&valve=2");
    EXPECT_EQ(r.QueryString("unit"), "1");
    EXPECT_EQ(r.QueryString("VALVE"), "2");
    EXPECT_EQ(r.QueryString("missing"), "");
    EXPECT_EQ(r.header(), "HTTP/1.1\r\nHost: x");
    EXPECT_EQ(r.Payload(), "");
}

TEST(Request, TargetIsDecodedBeforeTheQueryIsSplitOff) {
    struct Case {
        const char* line;
        const char* page;
        const char* query;
    } cases[] = {
        {"GET /a+b%20c HTTP/1.1\r\n\r\n", "/a b c", ""},
        {"GET /x%3Fa=1 HTTP/1.1\r\n\r\n", "/x", "?a=1"},        // an encoded "?" starts the query too
        {"GET /x?a=1?b=2 HTTP/1.1\r\n\r\n", "/x", "?a=1?b=2"},  // only the first "?" splits
        {"GET /http/x HTTP/1.1\r\n\r\n", "", ""},               // "http" in the path is taken for the version
        {"GET  HTTP/1.1\r\n\r\n", "", ""},
    };
    for (const Case& c : cases) {
        const Request r = Parsed(c.line);
        EXPECT_EQ(r.page(), c.page) << c.line;
        EXPECT_EQ(r.Query(), c.query) << c.line;
    }
}

TEST(Request, AnAbsoluteTargetGivesThePageOfItsPath) {
    Log log;
    log.SetStderrCopy(false);
    int entries = 0;
    log.SetXapSink([&](const std::string&) { ++entries; });
    struct Case {
        const char* line;
        const char* page;
        const char* query;
    } cases[] = {
        {"GET http://host/../x.gif HTTP/1.1\r\n\r\n", "/../x.gif", ""},
        {"GET http://127.0.0.1:8016/status?unit=1 HTTP/1.1\r\n\r\n", "/status", "?unit=1"},
        {"GET HTTPS://Host/Help HTTP/1.1\r\n\r\n", "/Help", ""},
        {"GET http://host HTTP/1.1\r\n\r\n", "/", ""},
        {"GET http://host?x=1 HTTP/1.1\r\n\r\n", "/", "?x=1"},
        {"GET http://host/a%20b HTTP/1.1\r\n\r\n", "/a b", ""},
        // "http" in the path is taken for the version, as for /http/x, and leaves an empty path.
        {"GET http://host/http/x HTTP/1.1\r\n\r\n", "/", ""},
        {"GET http:/x HTTP/1.1\r\n\r\n", "", ""},  // not an absolute target: no room for one
    };
    for (const Case& c : cases) {
        Request r(&log);
        r.ParsePage(c.line);
        EXPECT_EQ(r.page(), c.page) << c.line;
        EXPECT_EQ(r.Query(), c.query) << c.line;
    }
    EXPECT_EQ(entries, 1);  // only the last, as any target that leaves no room before "HTTP"
}

TEST(Request, FieldValuesGetTheFieldReplacementsAfterDecoding) {
    // a%2Bb decodes to a+b, and the field rule turns that "+" into a blank; %253A becomes %3A, then ":".
    const Request r = Parsed("GET /s?v=a%2Bb&c=%253A&d=x=y&e&&f=%255B1%255D HTTP/1.1\r\n\r\n");
    EXPECT_EQ(r.QueryString("v"), "a b");
    EXPECT_EQ(r.QueryString("c"), ":");
    EXPECT_EQ(r.QueryString("d"), "x");
    EXPECT_TRUE(r.QueryStringCol().Exists("e"));
    EXPECT_EQ(r.QueryString("e"), "");
    EXPECT_EQ(r.QueryString("f"), "[1]");
    EXPECT_EQ(r.QueryStringCol().Keys(), (std::vector<std::string>{"v", "c", "d", "e", "f"}));
}

TEST(Request, RepeatedNamesKeepTheirFirstValueIgnoringCase) {
    const Request r = Parsed("GET /s?a=1&A=2&a=3 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(r.QueryString("a"), "1");
    EXPECT_EQ(r.QueryStringCol().Count(), 1u);
}

TEST(Request, MissingPartsLeaveFieldsEmpty) {
    Log log;
    log.SetStderrCopy(false);
    std::vector<std::string> entries;
    log.SetXapSink([&](const std::string& items) { entries.push_back(items); });

    const Request noBlank = Parsed("GARBAGE");
    EXPECT_EQ(noBlank.Method(), "");

    const Request noVersion = Parsed("GET /x");
    EXPECT_EQ(noVersion.Method(), "GET");
    EXPECT_EQ(noVersion.page(), "");
    EXPECT_EQ(noVersion.header(), "");

    // "HTTP" right after the blank leaves no room for a target: logged, and the parse stops.
    Request r(&log);
    r.ParsePage("GET HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(r.Method(), "GET");
    EXPECT_EQ(r.page(), "");
    EXPECT_FALSE(r.HeaderCol().Exists("Host"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].find("ParsePage i="), std::string::npos);
}

TEST(Request, PostBodyInTheFirstBlockOfThreeOrMoreCharactersMakesPostx) {
    struct Case {
        const char* data;
        const char* method;
        const char* payload;
    } cases[] = {
        {"POST /status HTTP/1.1\r\nHost: h\r\n\r\n", "POST", ""},
        {"POST /status HTTP/1.1\r\n\r\na=", "POST", ""},
        {"POST /status HTTP/1.1\r\n\r\na=1", "POSTx", "a=1"},
        {"POST /status HTTP/1.1\r\n\r\na=1\r\n&b=x+y%21", "POSTx", "a=1&b=x y!"},
        {"post /status HTTP/1.1\r\n\r\na=1", "post", "a=1"},  // only "POST" in that case is renamed
        {"GET /status HTTP/1.1\r\n\r\na=1", "GET", "a=1"},
    };
    for (const Case& c : cases) {
        const Request r = Parsed(c.data);
        EXPECT_EQ(r.Method(), c.method) << c.data;
        EXPECT_EQ(r.Payload(), c.payload) << c.data;
    }
    const Request r = Parsed("POST /status HTTP/1.1\r\n\r\nunit=3&clientinput=Save");
    EXPECT_EQ(r.Form("unit"), "3");
    EXPECT_EQ(r.Form("CLIENTINPUT"), "Save");
}

TEST(Request, AddPostDataAddsFieldsButNotPayload) {
    Request r;
    r.ParsePage("POST /status HTTP/1.1\r\n\r\n");
    r.AddPostData("a=1&b=%41");
    r.AddPostData("a=9&c=3\r\n");
    EXPECT_EQ(r.Method(), "POST");
    EXPECT_EQ(r.Payload(), "");
    EXPECT_EQ(r.Form("a"), "1");
    EXPECT_EQ(r.Form("b"), "A");
    EXPECT_EQ(r.Form("c"), "3\r\n");  // later blocks keep their line ends
}

TEST(Request, HeaderLinesNeedExactlyOneColonBlank) {
    const Request r = Parsed(
        "GET /s HTTP/1.1\r\nHost: 192.168.1.5:8016\r\nX-Tight:value\r\nX-Two: a: b\r\nUser-Agent: Moz/5\r\n"
        "Referer: http://h/\r\nhost: second\r\n\r\n");
    EXPECT_EQ(r.ServerVariables("Host"), "192.168.1.5:8016");
    EXPECT_EQ(r.ServerVariables("HOST"), "192.168.1.5:8016");
    EXPECT_EQ(r.ServerVariables("X-Tight"), "");
    EXPECT_EQ(r.ServerVariables("X-Two"), "");
    EXPECT_EQ(r.ServerVariables("HTTP_USER_AGENT"), "Moz/5");
    EXPECT_EQ(r.ServerVariables("Referer"), "http://h/");
    EXPECT_EQ(r.ServerVariables("PATH_INFO"), "");
    EXPECT_EQ(r.HeaderCol().Count(), 3u);
}

TEST(Request, RemoteAddrIsTheClientAddress) {
    Request r;
    r.remoteip("127.0.0.1");
    r.ParsePage("GET /s HTTP/1.1\r\n\r\n");
    EXPECT_EQ(r.ServerVariables("remote_addr"), "127.0.0.1");
}

TEST(Decode, OddInputs) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"a+b", "a b"},
        {"%41%62", "Ab"},
        {"%0D%0A", "  "},  // control codes become blanks
        {"%zz", " "},      // -1 * 16 + -1 is below 32
        {"%", " "},        // nothing after it
        {"%4", "@"},       // a missing second digit counts 0
        {"x%", "x "},
        {"%2541", "%41"},          // what decoding produced is not decoded again
        {"%%41", " 1"},            // "%", "%", "4" give -17, a blank; "1" stays
        {"%e9t%E9", "\xE9t\xE9"},  // Windows-1252 bytes pass through as bytes
        {"%FF", "\xFF"},
        {"%+A", " "},  // the "+" has become a blank first
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(Decode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zn
