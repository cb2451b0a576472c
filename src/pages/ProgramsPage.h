// ProgramsPage: the watering programs on the web server: each program with its steps, starts, days and
// what it does now; its form (create, edit, delete, run now, stop, skip next), and the watering settings.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "programs/Program.h"

namespace zn {

class Log;
class PageFramework;
class ProgramBook;
class Request;
class Response;
class ValveRegistry;
class ZonvelDevice;

// A program that runs now, as the runner reports it.
struct RunningStep {
    std::string program;  // id
    std::string valve;    // device code; empty while the program waits for room
    std::size_t step = 0;
    std::int64_t endMs = 0;  // when the step ends
};

// What the page asks of the runner; the gateway binds them to its ProgramRunner. Unset ones do nothing
// and report nothing.
struct ProgramControls {
    std::function<bool(const std::string& id)> RunNow;
    std::function<bool(const std::string& id)> Stop;
    std::function<bool(const std::string& id)> SkipNext;
    std::function<void()> StopAll;
    // The book was edited (a program or the watering settings).
    std::function<void()> Changed;
    std::function<bool(const std::string& id)> Running;
    std::function<bool(const std::string& id)> Queued;
    std::function<std::vector<RunningStep>()> Active;
    std::function<std::optional<std::int64_t>(const std::string& id)> NextStart;
    std::function<std::optional<std::string>(const std::string& id)> SkipReason;
    std::function<std::optional<std::string>()> GlobalSkipReason;
    // A valve's run-time limit in minutes (0: none).
    std::function<long(const ZonvelDevice& valve)> LimitMinutes;
};

// A form's fields by name, as posted or as a program fills them in.
using FormFields = std::map<std::string, std::string>;

// One answer of the programs page, before it is sent.
struct ProgramsAnswer {
    std::string status = "200 OK";
    std::string body;
};

// The form fields of a program and of the watering settings, and back. Reading checks every field and
// collects one message a fault; a program is returned only without any.
FormFields ProgramFields(const Program& program);
std::optional<Program> ProgramFromFields(const FormFields& fields, const std::vector<ValveFacts>& valves,
                                         std::vector<std::string>& errors);
FormFields WateringFields(const WateringSettings& settings, std::int64_t nowMs);
std::optional<WateringSettings> WateringFromFields(const FormFields& fields, const WateringSettings& current,
                                                   std::int64_t nowMs, std::vector<std::string>& errors);

// The fields of a form body as a browser posts it (application/x-www-form-urlencoded): each name and value
// decoded on its own, so a "&" or "=" typed into a field stays in it.
FormFields ParseFormBody(std::string_view body);

// "10:00" for 600 seconds, "1:02:03" from an hour on.
std::string RunTimeText(int seconds);
// The seconds of "10", "10:30", "1.5" (minutes) or "1:02:03"; none for anything else or nothing.
std::optional<int> ParseRunTime(const std::string& text);

class ProgramsPage {
  public:
    static constexpr int kMaxSteps = 8;
    static constexpr int kFormStarts = kMaxStarts;

    ProgramsPage(PageFramework& frame, ProgramBook& book, ValveRegistry& registry, Log& log);

    // The entry for "/programs": the status page's security, then the answer (a post is carried out
    // first), sent on the request's connection. Runs a nested event loop (the send, and a run or stop).
    void Answer(Request& request, Response& response);
    // The answer for a request that may see the programs.
    ProgramsAnswer Build(const Request& request);

    // The status page's lines: what runs now and each program's next start or skip; empty when there is
    // no program.
    std::string StatusSection();

    ProgramControls Controls;
    // Milliseconds since the epoch.
    std::function<std::int64_t()> Now;

  private:
    std::string Page(const std::string& notice, const std::vector<std::string>& errors,
                     const std::optional<FormFields>& form, const std::string& formId,
                     const std::string& confirmDelete);
    void ProgramList(std::string& page);
    void ProgramForm(std::string& page, const FormFields& fields, const std::string& id,
                     const std::vector<std::string>& errors);
    void WateringForm(std::string& page);
    std::string StepText(const ProgramStep& step);
    // "running: 03 Front lawn, 4:10 left", "queued", "next 2026-05-02 06:30", "skipped: ...".
    std::string StateText(const Program& program, bool html);
    std::vector<ValveFacts> ValvesInUse();

    PageFramework& frame_;
    ProgramBook& book_;
    ValveRegistry& registry_;
    Log& log_;
};

}  // namespace zn
