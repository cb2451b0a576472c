// MqttBridge: every valve in use also on an MQTT broker, beside xAP. Publishes each valve's state and
// attributes and its Home Assistant discovery config, switches valves on commands through valve control,
// and reconnects with back-off when the broker is away; valve control never waits for the broker.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mqtt/MqttClient.h"
#include "mqtt/MqttSettings.h"
#include "mqtt/MqttTopics.h"

namespace zn {

class Log;
class Timer;
class ValveRegistry;
class ValveSwitch;

inline constexpr int kMqttFirstRetryMs = 1000;
inline constexpr int kMqttLastRetryMs = 60000;
// An attempt without an answer this long is given up (a silent host would take minutes to refuse).
inline constexpr int kMqttConnectDeadlineMs = 30000;
// A connection that lasted this long starts the back-off afresh when it ends.
inline constexpr std::int64_t kMqttStableMs = 60000;
// At the longest delay, one failure that repeats is logged once an hour.
inline constexpr std::int64_t kMqttRepeatLogMs = 3600000;
// Commands waiting while one runs (each takes up to a second of status wait).
inline constexpr std::size_t kMqttMaxPendingCommands = 256;

// A watering program as the bridge offers it; the bridge sees programs only through the hooks below
// (the programs build on the valve network, as the bridge does).
struct MqttProgram {
    std::string id;  // "p1", ...
    std::string name;
    bool on = false;                        // running or waiting its turn
    std::optional<std::int64_t> nextStart;  // ms since the epoch
};
// The watering settings the bridge offers as numbers.
struct MqttWatering {
    int waterLevel = 100;                        // percent
    std::optional<std::int64_t> rainDelayUntil;  // ms since the epoch
};

class MqttBridge {
  public:
    // retryTimer paces reconnects and ends attempts that hang; nothing else uses it.
    MqttBridge(ValveRegistry& registry, MqttClient& client, Timer& retryTimer, Log& log);
    MqttBridge(const MqttBridge&) = delete;
    MqttBridge& operator=(const MqttBridge&) = delete;

    // The switch BSC commands use too; returns after the valve's status wait.
    ValveSwitch* Valves = nullptr;
    // Milliseconds of a steady clock (tests set their own).
    std::function<std::int64_t()> Now;
    // The watering programs; unset or empty: nothing of them is offered.
    std::function<std::vector<MqttProgram>()> ListPrograms;
    std::function<MqttWatering()> Watering;
    // Runs a program now (true) or stops it; may run a nested event loop (a valve switched off).
    std::function<void(const std::string& id, bool on)> SwitchProgram;
    // Stores new watering settings; false when they could not be stored.
    std::function<bool(const MqttWatering&)> SetWatering;
    // Milliseconds since the epoch (the rain delay is a date); tests set their own.
    std::function<std::int64_t()> WallClock;
    // Wakes the bridge when the rain delay's hours left go down by one, so its number counts down.
    void SetRainDelayTimer(Timer& timer);

    // Connects when the settings name a host; does nothing otherwise.
    void Start(const MqttSettings& settings);
    // Publishes "offline" and disconnects (shutdown); nothing is sent afterwards.
    void Stop();

    // A valve's status or status text changed (the registry, with the device code).
    void ValveStatusChanged(const std::string& dc);
    // The valves' settings may have changed: offers new valves in use, withdraws the others.
    void ValvesChanged();
    // A program began or ended, or the programs or watering settings changed.
    void ProgramsChanged();

    // The retry timer's tick.
    void RetryTimer_Timer();

    bool Connected() const { return state_ == State::Connected; }
    const MqttSettings& Settings() const { return settings_; }

  private:
    enum class State { Off, Waiting, Connecting, Connected, Stopped };
    // What the broker holds for one offered valve.
    struct Offer {
        ValveAddress address;
        std::string config;
        std::string attributes;
        std::string state;
    };
    struct Command {
        std::string topic;
        std::string payload;
        bool retained = false;
        ValveAddress address;
        std::string program;   // a program's command
        std::string watering;  // a watering setting's command
    };
    // What the broker holds for one offered program.
    struct ProgramOffer {
        std::string config, sensorConfig, state, nextStart;
    };
    struct WateringOffer {
        std::string config, state;
    };

    void TryConnect();
    void OnConnected();
    void OnConnectionLost(const std::string& reason);
    void Retry(const std::string& reason);
    // A command switches its valve and waits for the status reply: these three run a nested event loop.
    void OnMessage(const std::string& topic, const std::string& payload, bool retained);
    void RunCommands();
    void Execute(const Command& c);
    void ExecuteProgram(const Command& c);
    void ExecuteWatering(const Command& c);
    // Publishes what changed for the programs and the watering numbers (everything when force) and
    // withdraws what is gone.
    void SyncPrograms(bool force);
    void PublishIfChanged(std::string& held, std::string now, const std::string& topic, bool force);
    void WithdrawProgram(const std::string& id);
    void WithdrawWatering(const std::string& name);
    // Publishes what changed for every offered valve (everything when force) and withdraws the rest.
    void Sync(bool force);
    void PublishValve(const ZonvelDevice& valve, bool force);
    void Withdraw(ValveAddress a);
    void Publish(const std::string& topic, const std::string& payload, bool retain);
    std::string Endpoint() const;
    bool Discovery() const { return !settings_.discoveryPrefix.empty(); }

    ValveRegistry& registry_;
    MqttClient& client_;
    Timer& retryTimer_;
    Log& log_;
    MqttSettings settings_;
    std::string node_;
    State state_ = State::Off;
    int retryMs_ = kMqttFirstRetryMs;
    std::int64_t connectedAt_ = 0;
    std::string lastReason_;
    std::int64_t lastReasonLogged_ = 0;
    int lastDelayLogged_ = 0;
    std::map<std::string, Offer> offers_;                  // by "NET:<unit>:<valve>"
    std::map<std::string, ProgramOffer> programOffers_;    // by program id
    std::map<std::string, WateringOffer> wateringOffers_;  // by kRainDelay, kWaterLevel
    bool programsSubscribed_ = false;                      // in this connection
    Timer* rainDelayTimer_ = nullptr;
    std::deque<Command> commands_;
    bool running_ = false;
};

}  // namespace zn
