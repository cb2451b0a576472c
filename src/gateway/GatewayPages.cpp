// The gateway's pages: the status page and the poll page on the web server, wired to the valve network,
// the BSC endpoint and the script host.
#include "app/Log.h"
#include "gateway/Gateway.h"

namespace zn {

namespace {

// Module discovery and EPROM programming as the pages see them.
class ValveModules final : public ModuleOperations {
public:
    explicit ValveModules(Log& log) : log_(log) {}
    bool DiscoveryRunning() const override { return false; }
    bool AbortRequested() const override { return false; }
    int CurrentAddress() const override { return 0; }
    void StartZonvelDiscovery() override { Missing("FindZonvelModules"); }
    void AbortZonvelDiscovery() override { Missing("AbortZonvelDiscovery"); }
    void ReadTimers() override { Missing("ReadZonvelTimers"); }
    void WriteTimers(const std::string&, bool, const std::array<std::string, 8>&) override {
        Missing("DownloadZonvelTimers");
    }

private:
    void Missing(const char* what) { log_.WriteDebugLog(kLogSource, std::string(what) + " is not available"); }
    Log& log_;
};

}  // namespace

void Gateway::InitPages() {
    pageFrame = std::make_unique<PageFramework>(*ini, log, appPath);
    pageFrame->Sunrise = [this] { return bsc ? bsc->Sunrise : std::string(); };
    pageFrame->Sunset = [this] { return bsc ? bsc->Sunset : std::string(); };
    moduleOperations = std::make_unique<ValveModules>(log);
    statusPage = std::make_unique<StatusPage>(*pageFrame, *ini, *settings, valves->Registry, *interest,
                                              *moduleOperations, log);
    PageActions& a = statusPage->Actions;
    a.SetZonvelZone = [this](long uid, bool on) { valves->Control.SetZonvelZone(uid, on); };
    a.ZonvelAllOff = [this] { valves->Control.ZonvelAllOff(); };
    a.InitZonvelNet = [this] { valves->InitZonvelNet(); };
    a.BSCQuery = [this](const std::string& target) { bsc->BSCQuery(target); };
    a.ReloadScripts = [this] { log.WriteDebugLog(kLogSource, "Script reload is not available"); };

    RequestDispatcher& dispatcher = tcpServer->dispatcher();
    dispatcher.StatusPage = [this](Request& request, Response& response) {
        return statusPage->Answer(request, response);
    };
    dispatcher.PollPage = [this] { return statusPage->PollPage(); };
}

}  // namespace zn
