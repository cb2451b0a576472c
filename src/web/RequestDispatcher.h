// RequestDispatcher: works off the queue of whole requests on the server timer's tick: parses each one
// and answers it by the routing table on the connection it came on; also builds the help page.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zn {

class Listener;
class Log;
class Request;
class Response;

// What the routing table answers for a normalised path (lower case, "\" separators).
enum class Route {
    BinaryFile,
    TextFile,
    StatusPage,
    PollPage,
    HelpPage,
    Api,
    HistoryPage,
    ProgramsPage,
    None
};
Route RouteFor(std::string_view path);
// The page of a request as the routing table sees it: lower case, every "/" turned into "\".
std::string NormalisePath(std::string_view page);

// The help file below the application folder, and the help page built from it.
std::string HelpFilePath(const std::string& appPath);
std::string HelpPage(const std::string& appPath);

class RequestDispatcher {
  public:
    RequestDispatcher(Listener& listener, Log& log, std::string appPath);

    // The tick of the server timer, or a call as soon as a request is queued: answers every queued
    // request, then disables the timer. Runs a nested event loop (every send lets events run; a page may
    // switch valves and wait); a call that comes meanwhile returns at once, and the running loop takes
    // the requests queued in between.
    void ProcessRequestQueue();
    bool Running() const { return running_; }

    // The status page ("\statu..."): given the request and its response, returns the page text, or
    // nullopt when it has answered the request itself (a refusal).
    // The poll page ("\poll"): the progress page of a running module search.
    // Until a page is attached its requests stay unanswered, like any unknown path.
    std::function<std::optional<std::string>(Request&, Response&)> StatusPage;
    std::function<std::string()> PollPage;
    // The JSON API (below "/api/") and the run history's pages ("/history", "/history.csv", ...): each
    // answers the request itself (a refusal, a not-found or an error included).
    std::function<void(Request&, Response&)> Api;
    std::function<void(Request&, Response&)> HistoryPage;
    // The watering programs' page ("/programs", and what lies below it, which it answers as not found).
    std::function<void(Request&, Response&)> ProgramsPage;
    // The time the help page's cache reckons with (seconds since 1970); tests move it.
    std::function<std::time_t()> HelpClock = [] { return std::time(nullptr); };
    // When not 0, every request that came over plain HTTP is answered with a redirect to this HTTPS port.
    int HttpsRedirectPort = 0;
    // The host the redirect names when a request has no usable Host header.
    std::string HttpsHost = "localhost";

  private:
    // What tells one state of the help file from another: its name, file number, size and times.
    struct HelpStamp {
        std::string file;
        std::uint64_t inode = 0;
        std::int64_t size = -1;
        std::int64_t modified = 0, modifiedNs = 0, changed = 0, changedNs = 0;
        bool operator==(const HelpStamp&) const = default;
    };
    // The help page as last built; built anew when the file changes (a different stamp) and never
    // kept for a missing file.
    struct HelpCache {
        HelpStamp stamp;
        std::string page;
    };

    void Answer(Request& request, Response& response, int index);
    const std::string& CachedHelpPage();
    void RedirectToHttps(const Request& request, Response& response, std::string_view data, int index);

    Listener& listener_;
    Log& log_;
    std::string appPath_;
    bool running_ = false;
    HelpCache help_;
};

}  // namespace zn
