/*
 * Answers the JSON API below /api/v1. Answer copies a web Request into an ApiRequest (method,
 * path, query values, Authorization, Origin, body), and Handle then checks, in order, the CORS
 * preflight, the token, the body size and the prefix before routing to the valve, history, status
 * and program handlers. Each handler returns an ApiAnswer of status, body and extra headers, which
 * Answer sends with StatusLine's text. Recorder, Programs, Runner and the other hooks may be unset
 * and are checked before use. Switching a valve can let another request in during the wait, so
 * handlers look valves and programs up again after each switch.
 */
#include "api/ApiService.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>

#include "base/JsonText.h"
#include "base/ScopedValue.h"
#include "base/Text.h"
#include "history/RunRecorder.h"
#include "process/DateTexts.h"
#include "process/Log.h"
#include "process/Utf8Text.h"
#include "programs/ProgramBook.h"
#include "programs/ProgramRunner.h"
#include "valves/ValveRegistry.h"
#include "valves/ValveSwitch.h"
#include "web/Request.h"
#include "web/Response.h"

namespace zn {

namespace {

// Handle matches this prefix case-insensitively and strips it; AddProgram also uses it to build
// the Location header.
constexpr std::string_view kPrefix = "/api/v1";

// A number of litres with at most two decimals and no trailing zeros.
void AppendLitres(std::string& out, double litres) {
    char buffer[32];
    // Two decimals by rounding the hundredths: 12.345 becomes 1234.5, which std::round takes away
    // from zero to 1235, giving 12.35.
    const double rounded = std::round(litres * 100.0) / 100.0;
    // to_chars with no format writes the shortest text that reads back as the same double, so 3.10
    // comes out as "3.1" and 3.0 as "3"; if it fails, "null" is written instead.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, rounded);
    if (ec == std::errc())
        out.append(buffer, end);
    else
        out += "null";
}

ApiAnswer Error(int status, std::string_view message) {
    // Every error body is one object with an escaped "error" string and no extra headers; callers
    // add headers afterwards.
    return {status, "{\"error\":" + JsonString(message) + "}", ""};
}

ApiAnswer Ok(std::string body) {
    return {200, std::move(body), ""};
}

// 405 with the methods the resource takes ("GET, POST").
ApiAnswer NotAllowed(const std::string& method, const std::string& allowed) {
    std::string choices = allowed;
    // Only the last ", " becomes " or ", so "GET, PUT, DELETE" reads "GET, PUT or DELETE" in the
    // message, while the Allow header keeps the comma list.
    if (const auto comma = choices.rfind(", "); comma != std::string::npos) choices.replace(comma, 2, " or ");
    ApiAnswer a = Error(405, method + " is not allowed here; use " + choices);
    a.headers = "Allow: " + allowed + "\r\n";
    return a;
}

ApiAnswer NoProgram(const std::string& id) {
    return Error(404, "no program has the id " + id);
}

ApiAnswer NotSaved(const ProgramBook& book) {
    return Error(500, "the programs could not be saved to " + book.File() + "; see the gateway's log");
}

// A whole number of 1 to 7 digits.
std::optional<std::size_t> Count(std::string_view text) {
    std::size_t n = 0;
    // The limit of seven digits keeps the value below 10,000,000 whatever size_t is.
    if (text.empty() || text.size() > 7) return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // from_chars takes no sign or leading space, and a value counts only if every character is a
    // digit: "12a" fails, while "007" gives 7.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

bool ValveId(std::string_view id) {
    // Both cases of hex are accepted; UsedValve upper-cases the id before the registry lookup, so
    // "0a" and "0A" find the same valve.
    return id.size() == 2 && std::isxdigit(static_cast<unsigned char>(id[0])) &&
           std::isxdigit(static_cast<unsigned char>(id[1]));
}

}  // namespace

ApiService::ApiService(ValveRegistry& registry, ValveSwitch& valves, Log& log)
    : Now([] { return QDateTime::currentMSecsSinceEpoch(); }),
      registry_(registry),
      valves_(valves),
      log_(log) {}

std::string ApiService::StatusLine(int status) {
    switch (status) {
        case 200:
            return "200 OK";
        case 201:
            return "201 Created";
        case 204:
            return "204 No Content";
        case 400:
            return "400 Bad Request";
        case 401:
            return "401 Unauthorized";
        case 403:
            return "403 Forbidden";
        case 404:
            return "404 Not Found";
        case 405:
            return "405 Method Not Allowed";
        case 409:
            return "409 Conflict";
        case 413:
            return "413 Payload Too Large";
        // Any status not listed above goes out with the 500 text.
        default:
            return "500 Internal Server Error";
    }
}

ZonvelDevice* ApiService::UsedValve(std::string_view id) const {
    // Returns null for an id that is not two hex digits, for an unknown code and for a valve whose
    // InUse is false.
    if (!ValveId(id)) return nullptr;
    ZonvelDevice* valve = registry_.ByCode(UCase(id));
    return valve && valve->InUse ? valve : nullptr;
}

std::string ApiService::ValveJson(const ZonvelDevice& valve) const {
    std::string out = "{\"id\":";
    AppendJsonString(out, valve.DC());
    // Unit and Valve are clamped to whole numbers by ClampedWholeVal; location and tag are
    // converted to UTF-8 before JSON escaping.
    out += ",\"module\":" + std::to_string(ClampedWholeVal(valve.Unit));
    out += ",\"valve\":" + std::to_string(ClampedWholeVal(valve.Valve));
    out += ",\"location\":";
    AppendJsonString(out, ToUtf8(valve.Location));
    out += ",\"tag\":";
    AppendJsonString(out, ToUtf8(valve.Tag));
    out += ",\"state\":";
    AppendJsonString(out, StatusCodeToWord(valve.DeviceStatus()));
    out += ",\"last_change\":";
    // A last change that is not a valid date time is written as null instead of a time text.
    if (valve.DeviceLastChange.isValid())
        AppendJsonString(out, IsoLocalTime(valve.DeviceLastChange.toMSecsSinceEpoch()));
    else
        out += "null";
    out += '}';
    return out;
}

ApiAnswer ApiService::Valves() const {
    std::string out = "[";
    for (const auto& [dc, valve] : registry_.DeviceCodeIndex) {
        if (!valve->InUse) continue;
        // A size above 1 means an object already follows the "[", so this places the comma between
        // entries only.
        if (out.size() > 1) out += ',';
        out += ValveJson(*valve);
    }
    out += ']';
    return Ok(std::move(out));
}

ApiAnswer ApiService::Valve(std::string_view id) const {
    const ZonvelDevice* valve = UsedValve(id);
    if (!valve) return Error(404, "no valve in use has the id " + std::string(id));
    return Ok(ValveJson(*valve));
}

ApiAnswer ApiService::Switch(std::string_view id, std::string_view body, const std::string& tokenName) {
    ZonvelDevice* found = UsedValve(id);
    if (!found) return Error(404, "no valve in use has the id " + std::string(id));
    QJsonParseError parseError{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(body.data(), static_cast<qsizetype>(body.size())), &parseError);
    const QJsonObject object = doc.object();
    const QString state = object.value(QStringLiteral("state")).toString();
    // The body must be a JSON object with exactly one member, "state", whose value is exactly "ON"
    // or "OFF": "on", a second member or invalid JSON all get 400. The object and state are read
    // before the check, but only checked values are used.
    if (parseError.error != QJsonParseError::NoError || !doc.isObject() || object.size() != 1 ||
        (state != QStringLiteral("ON") && state != QStringLiteral("OFF")))
        return Error(400, "the body must be {\"state\": \"ON\"} or {\"state\": \"OFF\"}");
    const bool on = state == QStringLiteral("ON");
    // The code and UID are copied before the switch because the registry may change during the
    // wait, leaving found no longer valid.
    const std::string dc = found->DC();
    const long uid = found->UIDValue();
    // The on-limit hook is asked only when switching on, and before the switch changes any state;
    // an unset hook never refuses.
    const bool refused = on && OnLimitReached && OnLimitReached(*found);
    // The switch waits for the status reply; the registry may change meanwhile, so the valve is looked
    // up again afterwards.
    {
        // A request taken in during the wait sets its own caller and gives this one back.
        const ScopedValue<std::string> caller(caller_, tokenName);
        // The scope ends right after this call, so caller_ holds this token's name only while the
        // switch runs.
        valves_.SetZonvelZone(uid, on);
    }
    if (refused) return Error(409, "valve " + dc + " was not switched on: 4 valves of its module are on");
    // The lookup uses the copied code, so a valve removed or taken out of use during the wait
    // gives 404 instead of stale data.
    const ZonvelDevice* valve = UsedValve(dc);
    if (!valve) return Error(404, "valve " + dc + " is no longer in use");
    return Ok(ValveJson(*valve));
}

ApiAnswer ApiService::History(const ApiRequest& request) const {
    const std::int64_t now = Now();
    // Without from, the window starts 86,400,000 ms (24 hours) before now.
    std::optional<std::int64_t> from =
        request.from.empty() ? std::optional<std::int64_t>(now - 86400000) : ParseIsoTime(request.from);
    // Without to, the window ends at now + 1 ms, so a run that starts at this very millisecond
    // still falls inside it.
    std::optional<std::int64_t> to =
        request.to.empty() ? std::optional<std::int64_t>(now + 1) : ParseIsoTime(request.to, true);
    if (!from || !to)
        return Error(400,
                     "from and to must be ISO 8601 times (2026-12-13T06:00:00+01:00) or dates (2026-12-13)");
    // Equal from and to pass; only an end before the start is refused.
    if (*to < *from) return Error(400, "to lies before from");
    if (!request.valve.empty() && !ValveId(request.valve))
        return Error(400, "valve must be a valve id of two hex digits, e.g. 0A");
    std::size_t limit = kDefaultRuns;
    if (!request.limit.empty()) {
        const auto n = Count(request.limit);
        // With limit absent the default is used; "0", a non-number or a value above kMaxRuns gives
        // 400.
        if (!n || *n == 0 || *n > kMaxRuns)
            return Error(400, "limit must be a whole number from 1 to " + std::to_string(kMaxRuns));
        limit = *n;
    }
    std::string out = "{\"runs\":[";
    bool truncated = false;
    if (Recorder) {
        const FlowRates& rates = Recorder->Rates();
        std::size_t n = 0;
        // One row more than asked tells whether there are more.
        Recorder->Store().VisitRuns(*from, *to, UCase(request.valve), limit + 1, [&](const RunRecord& r) {
            if (++n > limit) {
                truncated = true;
                return;
            }
            if (n > 1) out += ',';
            // The buffer is reserved once, at the second row, from the limit: limit 50 reserves 64
            // + 50 × 240 = 12,064 bytes, and the 100,000 cap bounds this at about 24 MB.
            if (n == 2) out.reserve(64 + std::min(limit, std::size_t{100000}) * 240);
            // The same now that set the defaults is passed, so every row in one answer is measured
            // against one instant.
            const std::int64_t seconds = r.Seconds(now);
            out += "{\"valve\":";
            AppendJsonString(out, r.valve);
            out += ",\"start\":";
            AppendJsonString(out, IsoLocalTime(r.startMs));
            out += ",\"end\":";
            if (r.endMs)
                AppendJsonString(out, IsoLocalTime(*r.endMs));
            else
                out += "null";
            out += ",\"seconds\":" + std::to_string(seconds) + ",\"litres\":";
            // Litres are null when the flow rates give no figure for this valve and duration.
            if (const auto litres = rates.Litres(r.valve, seconds))
                AppendLitres(out, *litres);
            else
                out += "null";
            out += ",\"started_by\":";
            AppendJsonString(out, r.startedBy);
            out += ",\"started_detail\":";
            AppendJsonString(out, ToUtf8(r.startedDetail));
            out += ",\"ended_by\":";
            // ended_by is null while the run has no end time, but ended_detail is written in both
            // cases.
            if (r.endMs)
                AppendJsonString(out, r.endedBy);
            else
                out += "null";
            out += ",\"ended_detail\":";
            AppendJsonString(out, ToUtf8(r.endedDetail));
            out += ",\"end_unknown\":";
            out += r.endUnknown ? "true" : "false";
            out += '}';
        });
    }
    out += "],\"truncated\":";
    out += truncated ? "true" : "false";
    out += '}';
    return Ok(std::move(out));
}

ApiAnswer ApiService::Status() const {
    std::set<long> modules;
    // ValveIndex is read without filtering on InUse, so the set holds every distinct module
    // number, in ascending order, including modules whose valves are all out of use.
    for (const auto& [key, valve] : registry_.ValveIndex) modules.insert(ClampedWholeVal(valve->Unit));
    std::string out = "{\"version\":" + JsonString(Version);
    // Integer division truncates (1,999 ms reports 0 s), and a clock behind StartedMs reports 0
    // instead of a negative number.
    out += ",\"uptime_s\":" + std::to_string(std::max<std::int64_t>(0, (Now() - StartedMs) / 1000));
    out += ",\"line_open\":";
    // With no LineOpen hook, the line reports closed.
    out += LineOpen && LineOpen() ? "true" : "false";
    out += ",\"modules\":[";
    bool first = true;
    for (const long m : modules) {
        if (!first) out += ',';
        first = false;
        out += std::to_string(m);
    }
    out += "]}";
    return Ok(std::move(out));
}

std::vector<ValveFacts> ApiService::UsedValveFacts() const {
    std::vector<ValveFacts> facts;
    for (const auto& [dc, valve] : registry_.DeviceCodeIndex) {
        if (!valve->InUse) continue;
        // A valve gets a limit of 0 minutes when no Runner or no LimitMinutes hook is set.
        facts.push_back({valve->DC(), Runner && Runner->LimitMinutes ? Runner->LimitMinutes(*valve) : 0L});
    }
    return facts;
}

std::string ApiService::ProgramAnswerJson(const Program& program) const {
    std::string out = StoredProgramJson(program);
    // The last character of the stored JSON is dropped so that the runner's fields go inside the
    // same object, and the closing brace is written again at the end. Runner must be set; Handle
    // checks this before any program route.
    out.pop_back();
    out += ",\"running\":";
    // A queued program also reports running:true.
    out += Runner->Running(program.id) || Runner->Queued(program.id) ? "true" : "false";
    out += ",\"next_start\":";
    if (const auto next = Runner->NextStart(program.id))
        AppendJsonString(out, IsoLocalTime(*next));
    else
        out += "null";
    out += ",\"skip_reason\":";
    if (const auto reason = Runner->SkipReason(program.id))
        AppendJsonString(out, *reason);
    else
        out += "null";
    out += '}';
    return out;
}

ApiAnswer ApiService::ProgramList() const {
    std::string out = "[";
    for (const Program& program : Programs->Programs()) {
        if (out.size() > 1) out += ',';
        out += ProgramAnswerJson(program);
    }
    out += ']';
    return Ok(std::move(out));
}

ApiAnswer ApiService::AddProgram(std::string_view body) {
    const std::vector<ValveFacts> valves = UsedValveFacts();
    std::string error;
    std::optional<Program> program = ProgramFromJson(body, &valves, error);
    if (!program) return Error(400, error);
    // When saving fails, the answer is 500 and the runner is not told of the change.
    if (!Programs->Add(*program)) return NotSaved(*Programs);
    Runner->Changed();
    ApiAnswer a{201, ProgramAnswerJson(*program), ""};
    a.headers = "Location: " + std::string(kPrefix) + "/programs/" + program->id + "\r\n";
    return a;
}

ApiAnswer ApiService::ReplaceProgram(const std::string& id, std::string_view body) {
    if (!Programs->Find(id)) return NoProgram(id);
    const std::vector<ValveFacts> valves = UsedValveFacts();
    std::string error;
    std::optional<Program> program = ProgramFromJson(body, &valves, error);
    if (!program) return Error(400, error);
    // The id from the path replaces any id the body gave, so a PUT can never move a program to
    // another id.
    program->id = id;
    if (!Programs->Replace(*program)) return NotSaved(*Programs);
    Runner->Changed();
    return Ok(ProgramAnswerJson(*program));
}

ApiAnswer ApiService::RemoveProgram(const std::string& id) {
    if (!Programs->Find(id)) return NoProgram(id);
    // A program that is deleted while it waters ends first, its valve off. The switch may let another
    // request in, so the program is looked up again afterwards.
    if (Runner->Running(id) || Runner->Queued(id)) {
        Runner->Stop(id);
        // Stopping switches a valve, during which another request could delete the program, so it
        // is looked up again.
        if (!Programs->Find(id)) return NoProgram(id);
    }
    // Removal can still fail on saving, after the program has already been stopped.
    if (!Programs->Remove(id)) return NotSaved(*Programs);
    Runner->Changed();
    return Ok("{\"deleted\":" + JsonString(id) + "}");
}

ApiAnswer ApiService::ProgramAction(const std::string& id, std::string_view action) {
    if (!Programs->Find(id)) return NoProgram(id);
    const bool busy = Runner->Running(id) || Runner->Queued(id);
    // Run is refused while the program runs or is queued, stop is refused while it does neither,
    // and either is refused if the runner itself declines.
    if (action == "run") {
        if (busy || !Runner->RunNow(id)) return Error(409, "program " + id + " runs or is queued already");
    } else if (action == "stop") {
        if (!busy || !Runner->Stop(id)) return Error(409, "program " + id + " neither runs nor is queued");
    } else {
        // Only "skip" reaches here, since ProgramRequest passes no other action.
        Runner->SkipNext(id);
    }
    // Running and stopping switch valves, which may let other requests in (one could delete the program).
    const Program* program = Programs->Find(id);
    if (!program) return NoProgram(id);
    return Ok(ProgramAnswerJson(*program));
}

ApiAnswer ApiService::StopAll() {
    Runner->StopAll();
    return Ok("{\"stopped\":true}");
}

ApiAnswer ApiService::SetWatering(std::string_view body) {
    WateringSettings settings = Programs->Watering();
    std::string error;
    if (!ApplyWateringJson(body, settings, error)) return Error(400, error);
    if (!Programs->SetWatering(settings)) return NotSaved(*Programs);
    Runner->Changed();
    return Ok(WateringJson(Programs->Watering()));
}

ApiAnswer ApiService::ProgramRequest(const ApiRequest& request, const std::string& path,
                                     const ApiToken& token) {
    // The path arrives lower-cased from Handle, so program ids taken from it are lower case.
    const std::string& method = request.method;
    // The methods a resource takes decide 405 before the token's right to write decides 403.
    const auto allowed = [&](const std::string& methods) -> std::optional<ApiAnswer> {
        // Commas wrap both the list and the method so that only whole names match: "PUT" is found
        // in ", GET, PUT," but "GE" is not.
        const std::string list = ", " + methods + ",";
        if (list.find(", " + method + ",") == std::string::npos) return NotAllowed(method, methods);
        if (method != "GET" && token.readOnly) return Error(403, "the token " + token.name + " is read-only");
        return std::nullopt;
    };
    if (path == "/watering") {
        if (auto refused = allowed("GET, PUT")) return *refused;
        return method == "GET" ? Ok(WateringJson(Programs->Watering())) : SetWatering(request.body);
    }
    if (path == "/stop-all") {
        if (auto refused = allowed("POST")) return *refused;
        return StopAll();
    }
    if (path == "/programs") {
        if (auto refused = allowed("GET, POST")) return *refused;
        return method == "GET" ? ProgramList() : AddProgram(request.body);
    }
    // "/programs/{id}" and "/programs/{id}/{action}".
    const std::string rest = path.substr(10);
    const auto slash = rest.find('/');
    const std::string id = rest.substr(0, slash);
    if (slash == std::string::npos) {
        if (auto refused = allowed("GET, PUT, DELETE")) return *refused;
        if (method == "GET") {
            const Program* program = Programs->Find(id);
            return program ? Ok(ProgramAnswerJson(*program)) : NoProgram(id);
        }
        return method == "PUT" ? ReplaceProgram(id, request.body) : RemoveProgram(id);
    }
    const std::string action = rest.substr(slash + 1);
    // A trailing slash was already removed, so "/programs//run" with an empty id and any unknown
    // action are 404 before the method is checked.
    if (id.empty() || (action != "run" && action != "stop" && action != "skip"))
        return Error(404, "no such resource: " + request.path);
    if (auto refused = allowed("POST")) return *refused;
    return ProgramAction(id, action);
}

ApiAnswer ApiService::Handle(const ApiRequest& request) {
    const std::string allowed = CorsOrigin ? CorsOrigin() : std::string();
    // CORS headers are added only when Origin equals the configured origin exactly; an unset hook
    // or an empty setting adds none.
    const bool crossOrigin = !allowed.empty() && request.origin == allowed;
    std::string cors;
    if (crossOrigin) cors = "Access-Control-Allow-Origin: " + allowed + "\r\nVary: Origin\r\n";
    const auto withCors = [&](ApiAnswer a) {
        a.headers += cors;
        return a;
    };
    // A browser asks before a cross-origin request with a token; the answer carries no data.
    if (request.method == "OPTIONS") {
        // A preflight is answered before the token check, since a browser sends it without
        // credentials.
        if (!crossOrigin) return Error(405, "OPTIONS is answered only for the origin ApiCorsOrigin names");
        return {204, "",
                cors +
                    "Access-Control-Allow-Methods: GET, POST, PUT, DELETE\r\n"
                    "Access-Control-Allow-Headers: Authorization, Content-Type\r\n"
                    "Access-Control-Max-Age: 600\r\n"};
    }
    const std::optional<ApiToken> token = CheckToken ? CheckToken(request.authorization) : std::nullopt;
    if (!token) {
        ApiAnswer a = Error(401, "a valid token is needed: Authorization: Bearer <token>");
        // The challenge header replaces the error's headers, and withCors then adds the CORS lines
        // so a browser can read the 401.
        a.headers = "WWW-Authenticate: Bearer realm=\"xaptvxZonvelNet\"\r\n";
        return withCors(std::move(a));
    }
    // The size limit applies only after the token is accepted.
    if (request.body.size() > kMaxBody)
        return withCors(Error(413, "the body passes " + std::to_string(kMaxBody) + " bytes"));

    std::string_view path = request.path;
    // "/API/V1/valves" passes and "/api/v1x" does not; a bare "/api/v1" passes here, becomes an
    // empty path and ends in the final 404.
    if (path.size() < kPrefix.size() || !IEquals(path.substr(0, kPrefix.size()), kPrefix) ||
        (path.size() > kPrefix.size() && path[kPrefix.size()] != '/'))
        return withCors(Error(404, "no such resource; the API lies below /api/v1"));
    path.remove_prefix(kPrefix.size());
    // One trailing slash is stripped, so "/valves/" matches "/valves", while "/" alone is kept.
    if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    const auto onlyGet = [&](auto&& answer) -> ApiAnswer {
        if (!get) {
            ApiAnswer a = Error(405, request.method + " is not allowed here; use GET");
            a.headers = "Allow: GET\r\n";
            return withCors(std::move(a));
        }
        return withCors(answer());
    };
    const std::string lower = LCase(path);
    if (lower == "/valves") return onlyGet([&] { return Valves(); });
    if (lower == "/history") return onlyGet([&] { return History(request); });
    if (lower == "/status") return onlyGet([&] { return Status(); });
    if (lower.rfind("/valves/", 0) == 0 && lower.find('/', 8) == std::string::npos) {
        // The id is cut from the path before lower-casing, at offset 8, after "/valves/"; the
        // check above ensures it contains no further slash.
        const std::string_view id = path.substr(8);
        if (get) return withCors(Valve(id));
        if (!post) {
            ApiAnswer a = Error(405, request.method + " is not allowed here; use GET or POST");
            a.headers = "Allow: GET, POST\r\n";
            return withCors(std::move(a));
        }
        // The read-only check follows the method check, so a read-only token sending PUT gets 405,
        // not 403.
        if (token->readOnly) return withCors(Error(403, "the token " + token->name + " is read-only"));
        return withCors(Switch(id, request.body, token->name));
    }
    if (lower == "/programs" || lower.rfind("/programs/", 0) == 0 || lower == "/stop-all" ||
        lower == "/watering") {
        if (!Programs || !Runner) return withCors(Error(404, "watering programs are not available here"));
        return withCors(ProgramRequest(request, lower, *token));
    }
    return withCors(Error(404, "no such resource: " + std::string(request.path)));
}

void ApiService::Answer(Request& request, Response& response) {
    ApiRequest r;
    r.method = request.Method();
    // The request parser marks a POST that carries a body "POSTx".
    if (r.method == "POSTx") r.method = "POST";
    r.path = request.page();
    r.from = request.QueryString("from");
    r.to = request.QueryString("to");
    r.valve = request.QueryString("valve");
    r.limit = request.QueryString("limit");
    r.authorization = request.ServerVariables("Authorization");
    r.origin = request.ServerVariables("Origin");
    r.body = request.Body();
    ApiAnswer a;
    // An exception thrown anywhere in Handle is logged and answered with a 500 that hides its
    // text.
    try {
        a = Handle(r);
    } catch (const std::exception& e) {
        log_.Trapped("ApiService ", e.what());
        a = Error(500, "the request failed; see the gateway's log");
    }
    // Line feeds are removed from the path so that one refused request stays on one log line.
    if (a.status == 401)
        log_.WriteDebugLog(kLogSource, "API: " + r.method + " " + RemoveChar(r.path, '\n') + " from " +
                                           request.ServerVariables("remote_addr") +
                                           " refused: no valid token");
    response.SendAnswer(a.body, response.Index(), StatusLine(a.status), "application/json", a.headers);
}

}  // namespace zn
