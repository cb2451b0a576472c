// RequestDispatcher: works off the queue of whole requests on the server timer's tick: parses each one
// and answers it by the routing table on the connection it came on; also builds the help page.
#pragma once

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

    // The tick of the server timer: answers every queued request, then disables the timer. Runs a nested
    // event loop (every send lets events run; a page may switch valves and wait).
    void ProcessRequestQueue();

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

  private:
    void Answer(Request& request, Response& response, int index);

    Listener& listener_;
    Log& log_;
    std::string appPath_;
};

}  // namespace zn
