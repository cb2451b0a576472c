// Fuzz target: the status page end to end. Whole requests (GET, and POST with forms) arrive on the listener's
// fake sockets and go through the dispatcher to the page's form handling and page building, over a fresh
// application folder with valves, messages of interest and tags. Input: one byte of options, then requests
// separated by the line "<<next>>"; the page is first built once, as the browser that posts had it.
// Whatever is posted: no crash, hang or sanitizer report; every answer framed by its Content-Length; posted
// markup never comes back as markup; the numbers the form stores are whole numbers; a valve button switches
// only a valve that exists; no request left queued.
#include <unistd.h>

#include <QDateTime>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "CallbackSwitch.h"
#include "FakeSockets.h"
#include "ResponseCheck.h"
#include "bsc/MessagesOfInterest.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "pages/ModuleOperations.h"
#include "pages/StatusPage.h"
#include "valves/ValveRegistry.h"
#include "web/PageFramework.h"
#include "web/RequestDispatcher.h"

namespace {

namespace fs = std::filesystem;
using namespace zn;

constexpr std::string_view kSeparator = "<<next>>\n";
// Posted text that must never come back unescaped.
constexpr std::string_view kMarkup = "<zz";

// The application folder, on a memory file system when there is one: a save writes and syncs the INI file.
fs::path AppFolderPath() {
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    return base / ("zn-fuzz-status-" + std::to_string(::getpid()));
}

const fs::path& AppFolder() {
    static const fs::path app = [] {
        const fs::path p = AppFolderPath();
        fs::create_directories(p / "HTML");
        // Not through app: the handler runs after the static is destroyed.
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(AppFolderPath(), ec);
        });
        return p;
    }();
    return app;
}

// The settings, valves, messages of interest and tags every input starts from; the options byte chooses
// which sections the page shows.
void WriteConfig(std::uint8_t options) {
    const fs::path config = AppFolder() / "Config";
    std::error_code ec;
    fs::remove_all(config, ec);
    fs::create_directories(config);
    const auto flag = [&](int bit) { return (options >> bit) & 1 ? "True" : "False"; };
    std::ofstream ini(config / "tvxXapZonvelNet.ini", std::ios::binary);
    ini << "[RECEIVED]\r\nacme.rain.gauge~rain.report=rain;\r\nacme.weather.roof~weather.report=roof;"
           "event\r\n"
        << "[DEVICES]\r\nroof=6/14/2024 8:00:00 AM;weather.Temp\r\n"
        << "[DEVICE MESSAGES]\r\nroof.weather.Temp=20\r\n"
        << "[ZONVELNET]\r\nServerPort=8016\r\nZonvelPort=3\r\nUID=FF000200\r\nShowSetup=" << flag(0)
        << "\r\nShowEPROM=" << flag(1) << "\r\nShowReceiveMessages=" << flag(2)
        << "\r\nShowReceiveDetail=" << flag(3) << "\r\nShowOnlyUsed=" << flag(4)
        << "\r\nShowStatus=" << ((options >> 5) & 3)
        << "\r\nZonvelEPROMHouseCode=5\r\nTimerEnable=1\r\nZonvelTimeout0=30\r\n"
        << "[ZONVELUNITS]\r\nNET:1:1=1~01~2~True~False~Front_Lawn~True~On~6/15/2024 2:05:09 PM~By the "
           "gate\r\n"
        << "NET:1:2=1~02~3~True~False~Back~False~Off~6/14/2024 9:00:00 AM~\r\n"
        << "NET:1:3=1~03~0~False~False~~False~~1/1/2000~\r\n"
        << "NET:2:8=2~10~17~True~False~Pump~False~Unknown~6/1/2024 8:00:00 AM~Shed\r\n";
}

struct FakeModules final : ModuleOperations {
    bool DiscoveryRunning() const override { return running; }
    bool AbortRequested() const override { return false; }
    int CurrentAddress() const override { return 7; }
    void StartZonvelDiscovery() override { running = true; }
    void AbortZonvelDiscovery() override { running = false; }
    void ReadTimers() override {}
    void WriteTimers(const std::string&, bool, const std::array<std::string, 8>&) override {}
    bool running = false;
};

// A whole number as the form stores it: an optional minus and digits, within the range given.
bool WholeText(const std::string& text, long long lo, long long hi) {
    const std::size_t digits = text.rfind('-', 0) == 0 ? 1 : 0;
    if (text.size() <= digits || text.size() > digits + 18) return false;
    if (text.find_first_not_of("0123456789", digits) != std::string::npos) return false;
    const long long v = std::stoll(text);
    return v >= lo && v <= hi;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 1) return 0;
    // The options byte: bits 0 to 4 the shown sections (setup, EPROM, received messages, their detail, only
    // used valves), bits 5 and 6 ShowStatus, bit 7 the client's bytes in blocks of 7 instead of one.
    const std::uint8_t options = bytes[0];
    const std::size_t block = (options & 0x80) ? 7 : 0;
    const std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    WriteConfig(options);

    test::FakeServer s;
    const std::string app = AppFolder().string();
    IniCache ini(AppFolder() / "Config", s.log);
    Settings settings(ini, s.log);
    MessagesOfInterest interest(ini, s.log);
    interest.InitFilterDictionary();
    interest.InitDeviceDictionary();
    settings.InitIniKeys();
    ValveRegistry registry(ini, s.log);
    registry.InitIniSection(kUnitsSection, kZonvelIni);
    registry.BuildTagDictionary();
    PageFramework frame(ini, s.log, app);
    FakeModules modules;
    StatusPage page(frame, ini, settings, registry, interest, modules, s.log);
    page.Now = [] { return QDateTime(QDate(2024, 6, 15), QTime(15, 0)); };
    // A switch of a valve the registry does not hold is a fault.
    test::CallbackSwitch valves;
    valves.Switched = [&registry](long uid, bool) {
        bool known = false;
        for (const auto& [dc, valve] : registry.DeviceCodeIndex) known = known || valve->UIDValue() == uid;
        if (!known) std::abort();
    };
    page.Actions.Valves = &valves;
    page.Actions.InitZonvelNet = [] {};
    page.Actions.BSCQuery = [](const std::string&) {};
    page.Actions.ReloadScripts = [] {};
    RequestDispatcher dispatcher(s.listener, s.log, app);
    dispatcher.StatusPage = [&page](Request& request, Response& response) {
        return page.Answer(request, response);
    };
    dispatcher.PollPage = [&page] { return page.PollPage(); };

    std::int64_t requestId = 1;
    const auto send = [&](std::string_view request) {
        const int client = s.Connect(requestId++);
        const std::size_t step = block ? block : request.size();
        for (std::size_t at = 0; at < request.size(); at += step) {
            s.listener.Socket_DataArrival(client, request.substr(at, step));
            if (s.serverTimer.Running()) dispatcher.ProcessRequestQueue();
            s.sockets.RunEvents();
        }
        // A request still incomplete is ended by the client's time-out.
        s.requestTimers[static_cast<std::size_t>(client)].Fire();
        if (s.serverTimer.Running()) dispatcher.ProcessRequestQueue();
        s.sockets.RunEvents();
        const std::string out = s.sockets.AllSent(client);
        if (!fuzz::FramedResponse(out)) std::abort();
        if (out.find(kMarkup) != std::string::npos) std::abort();
        s.sockets.sent[static_cast<std::size_t>(client)].clear();
        s.listener.socket_Close(client);
    };

    send("GET /status HTTP/1.1\r\nHost: 127.0.0.1:8016\r\n\r\n");
    std::size_t count = 0;
    for (std::size_t at = 0; at <= data.size() && count < 8; ++count) {
        const std::size_t end = std::min(data.find(kSeparator, at), data.size());
        send(data.substr(at, end - at));
        at = end + kSeparator.size();
    }

    if (!s.listener.PendingRequests().empty() || s.listener.PendingBytes() != 0) std::abort();
    // The numbers the form stores are whole numbers within the types the settings read them into.
    if (!WholeText(ini.GetIniSetting(kSettingsSection, "ShowStatus", "0", kZonvelIni), -32768, 32767))
        std::abort();
    if (!WholeText(ini.GetIniSetting(kSettingsSection, "ZonvelPort", "0", kZonvelIni), -2147483648LL,
                   2147483647))
        std::abort();
    return 0;
}
