// Plain HTTP sent over to HTTPS: the address the redirect names (host of the Host header, the HTTPS port,
// the target as it came, nothing that could break the header line), its status, and the header line added
// to HTTPS answers.
#include <gtest/gtest.h>

#include "web/HttpsRedirect.h"

namespace zn {
namespace {

TEST(HttpsLocation, SameHostAndTargetOnTheHttpsPort) {
    struct Case {
        const char* requestLine;
        const char* host;
        int port;
        const char* location;
    } cases[] = {
        {"GET /status?a=1&b=%20 HTTP/1.1", "garden.local:8016", 8443,
         "https://garden.local:8443/status?a=1&b=%20"},
        {"GET /status HTTP/1.1", "Garden.Local", 8443, "https://Garden.Local:8443/status"},
        {"GET / HTTP/1.1", "192.168.1.20:8016", 443, "https://192.168.1.20/"},
        {"GET /help HTTP/1.1", "[fe80::1]:8016", 8443, "https://[fe80::1]:8443/help"},
        {"GET /help HTTP/1.1", "[::1]", 8443, "https://[::1]:8443/help"},
        // No Host header, or one that is no host: the listening address.
        {"GET /status HTTP/1.0", "", 8443, "https://127.0.0.1:8443/status"},
        {"GET /status HTTP/1.1", "evil<script>", 8443, "https://127.0.0.1:8443/status"},
        {"GET /status HTTP/1.1", "[::1<x>]:80", 8443, "https://127.0.0.1:8443/status"},
        {"GET /status HTTP/1.1", "a@b:80", 8443, "https://127.0.0.1:8443/status"},
        // An absolute target keeps its path and query only; an odd one still gives a path.
        {"GET http://other.example:8016/x.css?v=2 HTTP/1.1", "garden", 8443, "https://garden:8443/x.css?v=2"},
        {"GET http://other.example HTTP/1.1", "garden", 8443, "https://garden:8443/"},
        {"OPTIONS * HTTP/1.1", "garden", 8443, "https://garden:8443/*"},
        {"GET", "garden", 8443, "https://garden:8443/"},
        // Bytes that a header line cannot carry are percent-encoded.
        {"GET /caf\xE9\x7F HTTP/1.1", "garden", 8443, "https://garden:8443/caf%E9%7F"},
        // ... and so are the characters that could end an HTML attribute or start a tag.
        {"GET /a\"><b>?q=<i>&x=1 HTTP/1.1", "garden", 8443,
         "https://garden:8443/a%22%3E%3Cb%3E?q=%3Ci%3E&x=1"},
    };
    for (const Case& c : cases) {
        const std::string data = std::string(c.requestLine) + "\r\nHost: " + c.host + "\r\n\r\n";
        EXPECT_EQ(HttpsLocation(data, c.host, c.port, "127.0.0.1"), c.location)
            << c.requestLine << " " << c.host;
    }
}

TEST(HttpsLocation, ALoneLineEndEndsTheTargetToo) {
    EXPECT_EQ(HttpsLocation("GET /a\nX: /b HTTP/1.1\r\n\r\n", "h", 8443, "127.0.0.1"), "https://h:8443/a");
}

TEST(RedirectStatus, GetAndHeadMovePermanentlyOthersKeepTheirMethod) {
    EXPECT_EQ(RedirectStatus("GET"), "301 Moved Permanently");
    EXPECT_EQ(RedirectStatus("HEAD"), "301 Moved Permanently");
    for (const char* method : {"POST", "POSTx", "PUT", "DELETE", "OPTIONS"})
        EXPECT_EQ(RedirectStatus(method), "308 Permanent Redirect") << method;
}

TEST(WithHeaderAfterStatusLine, GoesRightAfterTheStatusLineOfAnAnswerOnly) {
    EXPECT_EQ(WithHeaderAfterStatusLine("HTTP/1.1 200 OK\r\nServer: tvx\r\n\r\nbody", "A", "b"),
              "HTTP/1.1 200 OK\r\nA: b\r\nServer: tvx\r\n\r\nbody");
    EXPECT_EQ(WithHeaderAfterStatusLine("HTTP/1.0 404 Not Found\r\n\r\n", "A", "b"),
              "HTTP/1.0 404 Not Found\r\nA: b\r\n\r\n");
    EXPECT_EQ(WithHeaderAfterStatusLine("binary chunk\r\nHTTP/1.1", "A", "b"), "binary chunk\r\nHTTP/1.1");
    EXPECT_EQ(WithHeaderAfterStatusLine("HTTP/1.1 200 OK", "A", "b"), "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace zn
