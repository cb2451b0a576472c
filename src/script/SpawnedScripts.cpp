/*
 * Builds the job files that load a script as their source and call one of its procedures with a
 * quoted text parameter. It also starts external script-host processes on such job files through
 * QProcess and keeps each one in running_ until its finished signal. Standard error is collected
 * up to a limit, and a non-zero exit is written to the debug log. The object handed to scripts
 * reads a shared ProcessState, so it keeps working after the child's bookkeeping is gone.
 */
#include "script/SpawnedScripts.h"

#include <QProcess>
#include <algorithm>
#include <exception>
#include <fstream>
#include <stdexcept>

#include "base/Text.h"
#include "process/Log.h"
#include "process/Paths.h"
#include "process/Trap.h"

namespace zn {

std::string JobBaseName(std::string_view scriptName) {
    std::string base(scriptName);
    // For example, "Valve.TXT" becomes "Valve"; the search resumes at the erase position.
    for (std::size_t p = IFind(base, ".txt"); p != std::string::npos; p = IFind(base, ".txt", p))
        base.erase(p, 4);
    return base;
}

std::string VbsQuoted(std::string_view text) {
    // For example, the text a"b followed by LF becomes "a""b" & vbLf & "", with the quote doubled
    // and the break turned into an expression.
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"')
            out += "\"\"";
        else if (c == '\r')
            out += "\" & vbCr & \"";
        else if (c == '\n')
            out += "\" & vbLf & \"";
        else
            out += c;
    }
    return out + "\"";
}

std::string JobFileText(std::string_view base, std::string_view procedure, std::string_view parameter) {
    const std::string b(base);
    // The src path is relative: it names base.txt one folder above the folder holding the job
    // file.
    const std::string lines[] = {
        "<job id=\"" + b + "\">",
        "<script language=\"VBScript\" src=\"..\\" + b + ".txt\"/>",
        "<script language=\"VBScript\">",
        "Dim xap",
        "Set xap = createobject(\"xaptvxUPB.Application\")",
        Trim(std::string(procedure) + " " + VbsQuoted(parameter)),
        "Set xap = Nothing",
        "</Script>",
        "</Job>",
    };
    std::string text;
    for (const auto& l : lines) text.append(l).append("\r\n");
    return text;
}

std::string WrapWSF(const std::string& appPath, std::string_view name, std::string_view procedure,
                    std::string_view parameter, Log& log) {
    try {
        const std::string base = JobBaseName(name);
        std::string job = base + "~.wsf";
        const auto path = ResolveBelow(appPath, "Scripts/" + job);
        if (!path) throw std::runtime_error("Path not found: " + job);
        // Binary mode keeps the CR LF endings exactly as written, and trunc replaces any earlier
        // job of the same name.
        std::ofstream out(*path, std::ios::binary | std::ios::trunc);
        out << JobFileText(base, procedure, parameter);
        out.close();
        // Checking the stream after close catches a failed open as well as a failed write.
        if (!out) throw std::runtime_error("Path not found: " + path->string());
        return job;
    } catch (const std::exception& e) {
        log.Trapped("WrapWSF", e.what());
        return {};
    }
}

namespace {
// What a script's process object reads; it outlives the child when a script keeps the object.
struct ProcessState {
    bool finished = false;
    long pid = 0;
    long exitCode = 0;
    // Terminate kills only while this is set.
    QProcess* process = nullptr;  // null once the process has ended
};
}  // namespace

struct SpawnedScripts::Child {
    std::unique_ptr<QProcess> process;
    std::string job;
    std::string errorText;
    std::shared_ptr<ProcessState> state;
};

namespace {

// Each member captures the shared state rather than the child, so a script can keep the object
// after the child is deleted.
std::shared_ptr<vbs::HostObject> MakeProcessObject(const std::shared_ptr<ProcessState>& state) {
    auto p = std::make_shared<vbs::HostObject>("WshScriptExec");
    p->addProperty("Status", [state](const vbs::Args&) { return vbs::Value::Int(state->finished ? 1 : 0); });
    p->addProperty("ProcessID",
                   [state](const vbs::Args&) { return vbs::Value::Lng(static_cast<int32_t>(state->pid)); });
    p->addProperty("ExitCode", [state](const vbs::Args&) {
        return vbs::Value::Lng(static_cast<int32_t>(state->exitCode));
    });
    p->addMethod("Terminate", 0, 0, [state](const vbs::Args&) {
        if (state->process) state->process->kill();
        return vbs::Value();
    });
    return p;
}

}  // namespace

SpawnedScripts::SpawnedScripts(Log& log) : log_(log) {}

SpawnedScripts::~SpawnedScripts() {
    // The state's pointer is cleared first so that a kept object's Terminate cannot reach the
    // QProcess. Disconnecting keeps Finished from erasing entries from running_ while this loop
    // walks it. Each child then gets up to 2000 ms to end after the kill.
    for (auto& child : running_) {
        child->state->process = nullptr;
        child->process->disconnect();
        child->process->kill();
        child->process->waitForFinished(2000);
    }
}

std::shared_ptr<vbs::HostObject> SpawnedScripts::Start(const std::string& program, const std::string& jobPath,
                                                       const std::string& workingDir) {
    auto child = std::make_unique<Child>();
    child->process = std::make_unique<QProcess>();
    child->job = jobPath;
    child->state = std::make_shared<ProcessState>();
    QProcess& p = *child->process;
    p.setProgram(QString::fromLocal8Bit(program.c_str()));
    p.setArguments({QString::fromLocal8Bit(jobPath.c_str())});
    p.setWorkingDirectory(QString::fromLocal8Bit(workingDir.c_str()));
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardInputFile(QProcess::nullDevice());
    Child* c = child.get();
    QObject::connect(&p, &QProcess::readyReadStandardError, [this, c] {
        Trap(log_, "Spawn_StandardError ", [c] {
            const QByteArray more = c->process->readAllStandardError();
            // For example, with 1990 bytes kept and a 50-byte chunk, room is 10 and only 10 bytes
            // are appended.
            const std::size_t room = kErrorTextLimit - std::min(kErrorTextLimit, c->errorText.size());
            c->errorText.append(more.constData(), std::min(room, static_cast<std::size_t>(more.size())));
        });
    });
    QObject::connect(&p, &QProcess::finished,
                     [this, c] { Trap(log_, "Spawn_Finished ", [&] { Finished(c); }); });
    p.start();
    // If the process has not started within 5000 ms, its signals are cut and the child is
    // destroyed on return, along with its QProcess.
    if (!p.waitForStarted(5000)) {
        log_.WriteDebugLog(kLogSource, "Spawn " + program + " could not start on " + jobPath + ": " +
                                           p.errorString().toLocal8Bit().toStdString());
        p.disconnect();
        return nullptr;
    }
    // The pid and process pointer are set only once the start has succeeded.
    c->state->pid = static_cast<long>(p.processId());
    c->state->process = &p;
    auto object = MakeProcessObject(c->state);
    // The Child stays at the same address inside its unique_ptr, so the pointer c captured by the
    // signal handlers stays valid.
    running_.push_back(std::move(child));
    return object;
}

void SpawnedScripts::Finished(Child* child) {
    QProcess& p = *child->process;
    child->errorText += p.readAllStandardError().left(static_cast<qsizetype>(kErrorTextLimit)).toStdString();
    child->state->finished = true;
    child->state->process = nullptr;
    // An abnormal exit, such as a crash or kill, is reported as -1.
    child->state->exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    if (child->state->exitCode != 0) {
        // CRs are dropped and LFs become " | ", so a multi-line error fits one log line.
        std::string detail = Trim(ReplaceAll(ReplaceAll(child->errorText, "\r", ""), "\n", " | "));
        if (!detail.empty()) detail = ": " + detail;
        log_.WriteDebugLog(kLogSource, "Spawn " + child->job + " ended with exit code " +
                                           std::to_string(child->state->exitCode) + detail);
    }
    for (auto it = running_.begin(); it != running_.end(); ++it) {
        if (it->get() != child) continue;
        // The process object is inside its own signal: it goes once the event loop is back.
        it->get()->process.release()->deleteLater();
        running_.erase(it);
        break;
    }
}

}  // namespace zn
