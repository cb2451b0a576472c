// The gateway's pages: the status page, the poll page and the run history on the web server, wired to the
// valve network, the BSC endpoint, the script host and the run recorder.
#include "gateway/Gateway.h"
#include "pages/HistoryPage.h"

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
    pageFrame_ = std::make_unique<PageFramework>(*ini_, log_, appPath_);
    pageFrame_->Sunrise = [this] { return bsc_ ? bsc_->Sunrise : std::string(); };
    pageFrame_->Sunset = [this] { return bsc_ ? bsc_->Sunset : std::string(); };
    moduleOperations_ = std::make_unique<ValveModules>(*valves_);
    statusPage_ = std::make_unique<StatusPage>(*pageFrame_, *ini_, *settings_, valves_->Registry, *interest_,
                                               *moduleOperations_, log_);
    PageActions& a = statusPage_->Actions;
    a.Valves = pageSwitch_.get();
    a.InitZonvelNet = [this] {
        valves_->InitZonvelNet();
        if (recorder_) recorder_->ReadSettings();  // the history's settings and flow rates may have changed
    };
    a.BSCQuery = [this](const std::string& target) { bsc_->BSCQuery(target); };
    // The control is reset and the main script read again (after a running script has ended).
    a.ReloadScripts = [this] {
        if (host_) host_->InitScriptControl();
    };

    RequestDispatcher& dispatcher = tcpServer_->dispatcher();
    dispatcher.StatusPage = [this](Request& request, Response& response) {
        return statusPage_->Answer(request, response);
    };
    dispatcher.PollPage = [this] { return statusPage_->PollPage(); };

    // The run history's pages.
    if (recorder_) {
        historyPage_ = std::make_unique<HistoryPage>(*pageFrame_, recorder_->Store(), recorder_->Rates(),
                                                     valves_->Registry, log_);
        historyPage_->Now = [this] { return recorder_->Now(); };
        dispatcher.HistoryPage = [this](Request& request, Response& response) {
            pageFrame_->ServerPort = settings_->ServerPort;
            historyPage_->Answer(request, response);
        };
    }
}

}  // namespace zn
