// Fuzz target: the web server end to end, bytes in and response out. A client's bytes arrive in blocks on
// one connection of the listener, the dispatcher answers from an HTML folder beside a private file, and
// the response is read as a browser would. Whatever the client sends: no crash or hang, at most one
// response on its connection, that response framed exactly by its Content-Length, nothing ever sent to
// another connection, nothing from outside the HTML folder, and no request left queued at the end.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "FakeSockets.h"
#include "ResponseCheck.h"
#include "web/RequestDispatcher.h"

namespace {

namespace fs = std::filesystem;
constexpr std::string_view kSecret = "PRIVATE-SETTING-7f3a";

// The application folder: HTML with a text file, a picture and the help page; Config with a private file.
const std::string& AppFolder() {
    static const std::string app = [] {
        const fs::path p = fs::temp_directory_path() / ("zn-fuzz-http-" + std::to_string(::getpid()));
        fs::create_directories(p / "HTML" / "images");
        fs::create_directories(p / "HTML" / "Help" / "xaptvxZonvelNet");
        fs::create_directories(p / "Config");
        std::ofstream(p / "HTML" / "StyleNoBody.css") << "body { margin: 0 }\n";
        std::ofstream(p / "HTML" / "images" / "On.gif", std::ios::binary) << std::string(2500, 'G');
        std::ofstream(p / "HTML" / "Help" / "xaptvxZonvelNet" / "xaptvxZonvelNet.htm")
            << "<html><body>help</body></html>";
        std::ofstream(p / "Config" / "secret.ini") << kSecret;
        std::ofstream(p / "secret.css") << kSecret;
        std::ofstream(p / "secret.gif") << kSecret;
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(fs::temp_directory_path() / ("zn-fuzz-http-" + std::to_string(::getpid())), ec);
        });
        return p.string();
    }();
    return app;
}

// One connection's output: nothing or one framed response, and never the private file.
void CheckResponse(const std::string& out) {
    if (!zn::fuzz::FramedResponse(out)) std::abort();
    if (out.find(kSecret) != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 1) return 0;
    // The first byte: block size (0 sends the request as one block), and whether the client waits for the
    // 10 s time-out before the dispatcher runs.
    const std::size_t block = bytes[0] & 0x3F;
    const bool timeOut = (bytes[0] & 0x40) != 0;
    const std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);

    zn::test::FakeServer s;
    s.listener.HtmlFolder = AppFolder() + "/HTML";
    zn::RequestDispatcher dispatcher(s.listener, s.log, AppFolder());
    dispatcher.StatusPage = [](zn::Request&, zn::Response&) { return std::string("<html>status</html>"); };
    dispatcher.PollPage = [] { return std::string("<html>poll</html>"); };

    const int client = s.Connect(1);
    const int bystander = s.Connect(2);
    const auto serve = [&] {
        if (s.serverTimer.Running()) dispatcher.ProcessRequestQueue();
        s.sockets.RunEvents();
    };
    for (std::size_t at = 0; at < data.size(); at += block ? block : data.size()) {
        s.listener.Socket_DataArrival(client, data.substr(at, block ? block : data.size()));
        serve();
    }
    if (timeOut) s.requestTimers[static_cast<std::size_t>(client)].Fire();
    serve();

    CheckResponse(s.sockets.AllSent(client));
    if (!s.sockets.AllSent(bystander).empty()) std::abort();
    if (!s.listener.PendingRequests().empty() || s.listener.PendingBytes() != 0) std::abort();
    return 0;
}
