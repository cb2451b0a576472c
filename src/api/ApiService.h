// ApiService: the JSON API under /api/v1 for apps, dashboards and scripts. Every request needs a bearer
// token (see ApiTokens); a read-only token may only read. Answers are JSON, errors {"error": "..."} with
// their status (400, 401, 403, 404, 405, 409, 413, 500). A valve is switched through the same switch as the
// status page's buttons, so the ON limit and the run-time limit hold. Watering programs and the watering
// settings are read and edited through the program book; every edit is handed to the runner at once. No
// cookies; cross-origin requests only from the origin the setting "ApiCorsOrigin" (section "ZONVELNET")
// names.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "programs/Program.h"
#include "web/ApiTokens.h"

namespace zn {

class Log;
class ProgramBook;
class ProgramRunner;
class Request;
class Response;
class RunRecorder;
class ValveRegistry;
class ValveSwitch;
class ZonvelDevice;

// One request as the API sees it.
struct ApiRequest {
    std::string method;                  // "GET", "POST", ...
    std::string path;                    // "/api/v1/valves/0A", as sent
    std::string from, to, valve, limit;  // the history's query fields
    std::string authorization;           // the header's value
    std::string origin;                  // the Origin header's value
    std::string body;
};

struct ApiAnswer {
    int status = 200;
    std::string body;
    std::string headers;  // extra header lines, each ending in CR LF
};

class ApiService {
  public:
    static constexpr std::size_t kMaxBody = 16 * 1024;
    static constexpr std::size_t kDefaultRuns = 10000;
    static constexpr std::size_t kMaxRuns = 200000;

    ApiService(ValveRegistry& registry, ValveSwitch& valves, Log& log);

    // What the service needs from the rest of the gateway.
    std::function<std::optional<ApiToken>(std::string_view authorization)> CheckToken;
    std::function<bool(const ZonvelDevice& valve)> OnLimitReached;  // an ON would be refused
    std::function<bool()> LineOpen;
    std::function<std::string()> CorsOrigin;  // "" allows none
    RunRecorder* Recorder = nullptr;          // none: the history answers with no runs
    std::string Version = ZN_VERSION;
    std::int64_t StartedMs = 0;
    std::function<std::int64_t()> Now;  // ms since the epoch
    // The watering programs and their runner; without both the program resources answer 404.
    ProgramBook* Programs = nullptr;
    ProgramRunner* Runner = nullptr;

    // Answers one request. May run a nested event loop (a switch waits for its status reply).
    ApiAnswer Handle(const ApiRequest& request);
    // The web server's entry: reads the request, answers it on its connection.
    void Answer(Request& request, Response& response);

    // The name of the token whose switch is being carried out (empty outside one): the run history's
    // detail of a run the API started or ended.
    const std::string& Caller() const { return caller_; }

    // "HTTP status" texts: 200 "200 OK", 404 "404 Not Found", ...
    static std::string StatusLine(int status);

  private:
    ApiAnswer Valves() const;
    ApiAnswer Valve(std::string_view id) const;
    ApiAnswer Switch(std::string_view id, std::string_view body, const std::string& tokenName);
    ApiAnswer History(const ApiRequest& request) const;
    ApiAnswer Status() const;
    ApiAnswer ProgramRequest(const ApiRequest& request, const std::string& path, const ApiToken& token);
    ApiAnswer ProgramList() const;
    ApiAnswer AddProgram(std::string_view body);
    ApiAnswer ReplaceProgram(const std::string& id, std::string_view body);
    ApiAnswer RemoveProgram(const std::string& id);
    ApiAnswer ProgramAction(const std::string& id, std::string_view action);
    ApiAnswer StopAll();
    ApiAnswer SetWatering(std::string_view body);
    // The program as the API shows it, with what the runner knows of it.
    std::string ProgramAnswerJson(const Program& program) const;
    // The valves a program may use and their run-time limits.
    std::vector<ValveFacts> UsedValveFacts() const;
    ZonvelDevice* UsedValve(std::string_view id) const;
    std::string ValveJson(const ZonvelDevice& valve) const;

    ValveRegistry& registry_;
    ValveSwitch& valves_;
    Log& log_;
    std::string caller_;
};

}  // namespace zn
