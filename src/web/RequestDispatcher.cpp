#include "web/RequestDispatcher.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "base/DurableFile.h"
#include "base/Text.h"
#include "process/Log.h"
#include "process/Paths.h"
#include "process/Trap.h"
#include "web/Html.h"
#include "web/HttpsRedirect.h"
#include "web/Listener.h"
#include "web/Request.h"
#include "web/Response.h"

namespace zn {

namespace {

constexpr const char* kAppName = "xaptvxZonvelNet";
}  // namespace

std::string NormalisePath(std::string_view page) {
    return ReplaceAll(LCase(page), "/", "\\");
}

Route RouteFor(std::string_view path) {
    const std::string_view ext = path.size() >= 4 ? path.substr(path.size() - 4) : path;
    for (const char* binary : {".jpg", ".gif", ".png", ".wmz", ".pdf"})
        if (ext == binary) return Route::BinaryFile;
    if (ext == ".css") return Route::TextFile;
    if (path.substr(0, 6) == "\\statu") return Route::StatusPage;
    if (path == "\\poll") return Route::PollPage;
    if (path == "\\help") return Route::HelpPage;
    if (path.substr(0, 5) == "\\api\\") return Route::Api;
    if (path == "\\history" || path.substr(0, 9) == "\\history." || path.substr(0, 9) == "\\history\\")
        return Route::HistoryPage;
    if (path == "\\programs" || path.substr(0, 10) == "\\programs." || path.substr(0, 10) == "\\programs\\")
        return Route::ProgramsPage;
    return Route::None;
}

std::string HelpFilePath(const std::string& appPath) {
    return appPath + "/HTML/Help/" + kAppName + "/" + kAppName + ".htm";
}

namespace {

std::optional<std::filesystem::path> HelpFile(const std::string& appPath) {
    return FileBelow(appPath + "/HTML", std::string("/Help/") + kAppName + "/" + kAppName + ".htm");
}

std::string MissingHelp(const std::string& appPath) {
    return "Sorry, Help from " + HelpFilePath(appPath) + " is not available";
}

// The page made of the help file's text.
std::string HelpPageOf(const std::string& text) {
    // The help file's pictures lie beside it; from the page's address /help they are found below help/.
    const std::string folder = std::string(kAppName) + "_files";
    const std::string replacement = std::string("help/") + kAppName + "/" + folder;
    std::string out;
    out.reserve(text.size() + 1024);
    std::size_t start = 0;
    for (std::size_t p = IFind(text, folder); p != std::string::npos; p = IFind(text, folder, start)) {
        out.append(text, start, p - start).append(replacement);
        start = p + folder.size();
    }
    out.append(text, start);
    return out;
}

}  // namespace

std::string HelpPage(const std::string& appPath) {
    const auto file = HelpFile(appPath);
    if (!file) return MissingHelp(appPath);
    std::string text;
    ReadWholeFile(file->string(), text);
    return HelpPageOf(text);
}

const std::string& RequestDispatcher::CachedHelpPage() {
    const auto file = HelpFile(appPath_);
    struct stat info {};
    if (!file || ::stat(file->c_str(), &info) != 0) {
        help_ = {};
        help_.page = MissingHelp(appPath_);
        return help_.page;
    }
    const HelpStamp stamp{file->string(),       info.st_ino,         info.st_size,        info.st_mtim.tv_sec,
                          info.st_mtim.tv_nsec, info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
    if (stamp != help_.stamp) {
        std::string text;
        ReadWholeFile(stamp.file, text);
        help_.page = HelpPageOf(text);
        // File times move in steps of a few milliseconds: a file written in the last two seconds may
        // change again without a new stamp, so it is read anew each time until it has settled.
        const bool settled = HelpClock() - std::max(info.st_mtim.tv_sec, info.st_ctim.tv_sec) >= 2;
        help_.stamp = settled ? stamp : HelpStamp{};
    }
    return help_.page;
}

RequestDispatcher::RequestDispatcher(Listener& listener, Log& log, std::string appPath)
    : listener_(listener), log_(log), appPath_(std::move(appPath)) {}

void RequestDispatcher::ProcessRequestQueue() {
    if (running_) return;
    Timer& timer = listener_.ServerTimer();
    timer.SetInterval(0);  // never re-entered by its own tick while the queue is worked off
    running_ = true;
    // Requests come whole (the listener gathers a request's blocks, a POST's body included), each tied to
    // the connection it came on; requests that arrive while one is answered are taken in this run.
    PendingRequest entry;
    while (listener_.TakeRequest(entry)) {
        // Whatever one request throws, the queue goes on and the timer is left as the listener expects it.
        Trap(log_, "ProcessRequestQueue ", [&] {
            Request request(&log_);
            request.remoteip(listener_.Sockets().RemoteHostIP(entry.index));
            request.Secure(listener_.Sockets().Encrypted(entry.index));
            request.ParsePage(entry.data);
            Response response(listener_);
            response.Index(static_cast<std::int16_t>(entry.index), entry.generation);
            if (HttpsRedirectPort != 0 && !request.Secure())
                RedirectToHttps(request, response, entry.data, entry.index);
            else
                Answer(request, response, entry.index);
        });
    }
    running_ = false;
    timer.SetEnabled(false);
}

void RequestDispatcher::RedirectToHttps(const Request& request, Response& response, std::string_view data,
                                        int index) {
    const std::string location =
        HttpsLocation(data, request.ServerVariables("Host"), HttpsRedirectPort, HttpsHost);
    const std::string shown = HtmlEscape(location);
    const std::string body = "<html><a href=\"" + shown + "\">" + shown + "</a></html>";
    response.SendAnswer(body, index, RedirectStatus(request.Method()), "text/html",
                        "Location: " + location + "\r\n");
}

void RequestDispatcher::Answer(Request& request, Response& response, int index) {
    const std::string path = NormalisePath(request.page());
    switch (RouteFor(path)) {
        case Route::BinaryFile:
            response.SendBinaryFile(path, index);
            break;
        case Route::TextFile:
            response.SendTextFile(path, index);
            break;
        case Route::StatusPage:
            if (StatusPage)
                if (const std::optional<std::string> page = StatusPage(request, response))
                    response.SendTextString(*page, index);
            break;
        case Route::PollPage:
            if (PollPage) response.SendTextString(PollPage(), index);
            break;
        case Route::HelpPage:
            response.SendTextString(CachedHelpPage(), index);
            break;
        case Route::Api:
            if (Api) Api(request, response);
            break;
        case Route::HistoryPage:
            if (HistoryPage) HistoryPage(request, response);
            break;
        case Route::ProgramsPage:
            if (ProgramsPage) ProgramsPage(request, response);
            break;
        case Route::None:
            break;  // unknown paths get no answer; the connection ends when the client closes it
    }
}

}  // namespace zn
