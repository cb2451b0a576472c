// The gateway's pages: the status page, the poll page, the run history and the watering programs on the web
// server, wired to the valve network, the BSC endpoint, the script host, the run recorder and the runner.
#include "gateway/Gateway.h"
#include "pages/HistoryPage.h"

namespace zn {

namespace {

// Module discovery and EPROM programming of the valve network, as the pages see them.
class ValveModules final : public ModuleOperations {
  public:
    // Keeps a reference to the network; Gateway declares valves_ before moduleOperations_, so the
    // network is torn down after this adapter.
    explicit ValveModules(ValveNetwork& valves) : valves_(valves) {}
    bool DiscoveryRunning() const override { return valves_.Discovery.Running(); }
    bool AbortRequested() const override { return valves_.Discovery.AbortRequested(); }
    int CurrentAddress() const override { return valves_.Discovery.CurrentAddress(); }
    void StartZonvelDiscovery() override { valves_.Discovery.StartZonvelDiscovery(); }
    void AbortZonvelDiscovery() override { valves_.Discovery.AbortZonvelDiscovery(); }
    // Reading and writing the timers go to the programming part's Pressed handlers; a write passes
    // the house code, the enable flag and all eight timer texts unchanged.
    void ReadTimers() override { valves_.Programming.ReadTimersPressed(); }
    void WriteTimers(const std::string& houseCode, bool timerEnable,
                     const std::array<std::string, 8>& timers) override {
        valves_.Programming.WriteTimersPressed(houseCode, timerEnable, timers);
    }

  private:
    ValveNetwork& valves_;
};

}  // namespace

// Needs ini_, settings_, valves_, interest_, pageSwitch_ and tcpServer_ already made, since each
// is dereferenced here; recorder_ and host_ may still be null and are tested where they are used.
void Gateway::InitPages() {
    pageFrame_ = std::make_unique<PageFramework>(*ini_, log_, appPath_);
    // Read at each call, so the pages show an empty time while no BSC endpoint exists, and the
    // endpoint's latest value once it does.
    pageFrame_->Sunrise = [this] { return bsc_ ? bsc_->Sunrise : std::string(); };
    pageFrame_->Sunset = [this] { return bsc_ ? bsc_->Sunset : std::string(); };
    moduleOperations_ = std::make_unique<ValveModules>(*valves_);
    statusPage_ = std::make_unique<StatusPage>(*pageFrame_, *ini_, *settings_, valves_->Registry, *interest_,
                                               *moduleOperations_, log_);
    PageActions& a = statusPage_->Actions;
    a.Valves = pageSwitch_.get();
    a.InitZonvelNet = [this] {
        valves_->InitZonvelNet();
        // Skipped when the run history did not start and there is no recorder.
        if (recorder_) recorder_->ReadSettings();  // the history's settings and flow rates may have changed
    };
    a.BSCQuery = [this](const std::string& target) { bsc_->BSCQuery(target); };
    // The control is reset and the main script read again (after a running script has ended).
    a.ReloadScripts = [this] {
        // host_ stays null until InitXap has made it, so a press before then does nothing.
        if (host_) host_->InitScriptControl();
    };

    RequestDispatcher& dispatcher = tcpServer_->dispatcher();
    dispatcher.StatusPage = [this](Request& request, Response& response) {
        return statusPage_->Answer(request, response);
    };
    dispatcher.PollPage = [this] { return statusPage_->PollPage(); };

    // The run history's pages.
    if (recorder_) {
        // Only with a recorder; without one the dispatcher's HistoryPage handler is not set here.
        historyPage_ = std::make_unique<HistoryPage>(*pageFrame_, recorder_->Store(), recorder_->Rates(),
                                                     valves_->Registry, log_);
        // The page takes its clock from the recorder, so it measures against the same time the
        // runs were recorded with.
        historyPage_->Now = [this] { return recorder_->Now(); };
        dispatcher.HistoryPage = [this](Request& request, Response& response) {
            // The frame is shared with the other pages, so the current port setting is copied into
            // it before each answer instead of once at start.
            pageFrame_->ServerPort = settings_->ServerPort;
            historyPage_->Answer(request, response);
        };
    }
}

void Gateway::InitProgramsPage() {
    // Needs the book, the runner and the frame; without any one of them nothing is wired and the
    // status page gets no program lines.
    if (!programBook_ || !runner_ || !pageFrame_) return;
    programsPage_ = std::make_unique<ProgramsPage>(*pageFrame_, *programBook_, valves_->Registry, log_);
    // The controls capture the runner by reference; runner_ is declared before programsPage_, so
    // the page and its controls go first at teardown.
    ProgramRunner& runner = *runner_;
    ProgramControls& c = programsPage_->Controls;
    c.RunNow = [&runner](const std::string& id) { return runner.RunNow(id); };
    c.Stop = [&runner](const std::string& id) { return runner.Stop(id); };
    c.SkipNext = [&runner](const std::string& id) { return runner.SkipNext(id); };
    c.StopAll = [&runner] { runner.StopAll(); };
    c.Changed = [&runner] { runner.Changed(); };
    c.Running = [&runner](const std::string& id) { return runner.Running(id); };
    c.Queued = [&runner](const std::string& id) { return runner.Queued(id); };
    c.Active = [&runner] {
        std::vector<RunningStep> steps;
        // Copies each of the runner's active steps into the page's own RunningStep with program,
        // valve, step and end time in milliseconds, in the runner's order.
        for (const ActiveStep& a : runner.Active()) steps.push_back({a.program, a.valve, a.step, a.endMs});
        return steps;
    };
    c.NextStart = [&runner](const std::string& id) { return runner.NextStart(id); };
    c.SkipReason = [&runner](const std::string& id) { return runner.SkipReason(id); };
    c.GlobalSkipReason = [&runner] { return runner.GlobalSkipReason(); };
    c.LimitMinutes = [this](const ZonvelDevice& valve) { return valves_->Limit.LimitMinutes(valve); };

    tcpServer_->dispatcher().ProgramsPage = [this](Request& request, Response& response) {
        pageFrame_->ServerPort = settings_->ServerPort;
        programsPage_->Answer(request, response);
    };
    // Set only when InitPages has already made the status page, which then gets the programs'
    // section through this callback.
    if (statusPage_) statusPage_->Actions.ProgramLines = [this] { return programsPage_->StatusSection(); };
}

}  // namespace zn
