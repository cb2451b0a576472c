// The gateway's pages: the status page and the poll page on the web server, wired to the valve network,
// the BSC endpoint and the script host.
#include "gateway/Gateway.h"

namespace zn {

namespace {

// Module discovery and EPROM programming of the valve network, as the pages see them.
class ValveModules final : public ModuleOperations {
  public:
    explicit ValveModules(ValveNetwork& valves) : valves_(valves) {}
    bool DiscoveryRunning() const override { return valves_.Discovery.Running(); }
    bool AbortRequested() const override { return valves_.Discovery.AbortRequested(); }
    int CurrentAddress() const override { return valves_.Discovery.CurrentAddress(); }
    void StartZonvelDiscovery() override { valves_.Discovery.StartZonvelDiscovery(); }
    void AbortZonvelDiscovery() override { valves_.Discovery.AbortZonvelDiscovery(); }
    void ReadTimers() override { valves_.Programming.ReadTimersPressed(); }
    void WriteTimers(const std::string& houseCode, bool timerEnable,
                     const std::array<std::string, 8>& timers) override {
        valves_.Programming.WriteTimersPressed(houseCode, timerEnable, timers);
    }

  private:
    ValveNetwork& valves_;
};

}  // namespace

void Gateway::InitPages() {
    pageFrame = std::make_unique<PageFramework>(*ini, log, appPath);
    pageFrame->Sunrise = [this] { return bsc ? bsc->Sunrise : std::string(); };
    pageFrame->Sunset = [this] { return bsc ? bsc->Sunset : std::string(); };
    moduleOperations = std::make_unique<ValveModules>(*valves);
    statusPage = std::make_unique<StatusPage>(*pageFrame, *ini, *settings, valves->Registry, *interest,
                                              *moduleOperations, log);
    PageActions& a = statusPage->Actions;
    a.Valves = &valves->Control;
    a.InitZonvelNet = [this] { valves->InitZonvelNet(); };
    a.BSCQuery = [this](const std::string& target) { bsc->BSCQuery(target); };
    // The control is reset and the main script read again (after a running script has ended).
    a.ReloadScripts = [this] {
        if (host) host->InitScriptControl();
    };

    RequestDispatcher& dispatcher = tcpServer->dispatcher();
    dispatcher.StatusPage = [this](Request& request, Response& response) {
        return statusPage->Answer(request, response);
    };
    dispatcher.PollPage = [this] { return statusPage->PollPage(); };
}

}  // namespace zn
