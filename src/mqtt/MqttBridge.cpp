/*
 * Keeps the valve registry, the watering programs and the watering settings in step with an MQTT
 * broker through an MqttClient, and turns broker messages back into valve, program and watering
 * commands. Start stores the settings and calls TryConnect; one retry timer then serves as both
 * the connect deadline and the back-off wait, and state_ decides which of the two a tick means.
 * Once connected, Sync and SyncPrograms publish discovery configs, attributes and states, and the
 * offer maps remember the last payload on each topic so later calls publish only what differs and
 * withdraw what is gone. Incoming commands go into a queue that RunCommands works through one at a
 * time, even when a handler re-enters OnMessage. Stop publishes offline, ends the connection and
 * drops queued commands.
 */
#include "mqtt/MqttBridge.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "base/Text.h"
#include "base/Timer.h"
#include "process/Log.h"
#include "process/Trap.h"
#include "valves/Hex.h"
#include "valves/ValveRegistry.h"
#include "valves/ValveSwitch.h"

namespace zn {

namespace {

// The key of offers_ and of log lines; two spellings of one module and valve give the same key
// here.
std::string KeyOf(ValveAddress a) {
    return ValveKey(a.unit, a.valve);
}

// A payload as a log line may show it: at most 40 characters, control characters as "?".
std::string Shown(const std::string& payload) {
    // substr copes with short payloads: "ON" stays "ON", while a 50-character payload keeps its
    // first 40 characters and gains "...".
    std::string s = payload.substr(0, 40);
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return payload.size() > 40 ? s + "..." : s;
}

// Matches "localhost" in any case, any host beginning "127." and the literal "::1"; every other
// name counts as remote for the password warning.
bool IsLoopbackHost(const std::string& host) {
    return IEquals(host, "localhost") || host.rfind("127.", 0) == 0 || host == "::1";
}

}  // namespace

// The callbacks capture this, so the client and both timers must not fire once the bridge is gone.
// Now uses the steady clock for intervals (back-off, log throttling, stable connection), while
// WallClock gives epoch milliseconds for the rain delay's end.
MqttBridge::MqttBridge(ValveRegistry& registry, MqttClient& client, Timer& retryTimer, Log& log)
    : registry_(registry), client_(client), retryTimer_(retryTimer), log_(log) {
    Now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    WallClock = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // The timer is armed only by TryConnect (deadline) or Retry (back-off).
    retryTimer_.SetEnabled(false);
    retryTimer_.OnTimer = [this] { RetryTimer_Timer(); };
    client_.OnConnected = [this] { OnConnected(); };
    client_.OnConnectionLost = [this](const std::string& reason) { OnConnectionLost(reason); };
    client_.OnMessage = [this](const std::string& topic, const std::string& payload, bool retained) {
        OnMessage(topic, payload, retained);
    };
}

std::string MqttBridge::Endpoint() const {
    return settings_.host + ":" + std::to_string(settings_.port);
}

void MqttBridge::Start(const MqttSettings& settings) {
    settings_ = settings;
    // node_ is derived from the base topic before the Enabled check, so it is set even when the
    // bridge stays Off.
    node_ = NodeId(settings_.baseTopic);
    if (!settings_.Enabled()) {
        state_ = State::Off;
        return;
    }
    log_.WriteDebugLog(kLogSource,
                       "MQTT bridge to " + Endpoint() + (settings_.tls ? " with TLS" : "") + ", base topic " +
                           settings_.baseTopic +
                           (Discovery() ? ", Home Assistant discovery below " + settings_.discoveryPrefix
                                        : ", no Home Assistant discovery"));
    // Warns only when all three hold: a password is set, TLS is off and the host is not loopback.
    if (!settings_.password.empty() && !settings_.tls && !IsLoopbackHost(settings_.host))
        log_.WriteDebugLog(kLogSource, "MQTT the broker password goes to " + settings_.host +
                                           " unencrypted; set TLS=True in section MQTT to protect it");
    TryConnect();
}

// The last will is the availability topic with kOffline, which the broker publishes if the
// connection ends without a clean disconnect.
void MqttBridge::TryConnect() {
    state_ = State::Connecting;
    MqttConnectOptions o;
    o.host = settings_.host;
    o.port = settings_.port;
    o.clientId = settings_.clientId;
    o.user = settings_.user;
    o.password = settings_.password;
    o.tls = settings_.tls;
    o.caFile = settings_.caFile;
    o.keepAlive = settings_.keepAlive;
    o.willTopic = AvailabilityTopic(settings_.baseTopic);
    o.willPayload = kOffline;
    std::string error;
    // A Connect that fails at once goes straight to the back-off; otherwise the deadline starts,
    // and OnConnected disarms it.
    if (!client_.Connect(o, error)) {
        Retry(error);
        return;
    }
    retryTimer_.SetInterval(kMqttConnectDeadlineMs);
    retryTimer_.SetEnabled(true);
}

// Disabled first so each arming gives one tick. In Waiting the back-off has run out; in Connecting
// no CONNACK came within the deadline, so the attempt is aborted and the back-off continues. Any
// other state leaves the timer off.
void MqttBridge::RetryTimer_Timer() {
    retryTimer_.SetEnabled(false);
    if (state_ == State::Waiting) {
        TryConnect();
    } else if (state_ == State::Connecting) {
        client_.Abort();
        Retry("MQTT broker " + Endpoint() + " did not answer within " +
              std::to_string(kMqttConnectDeadlineMs / 1000) + " s");
    }
}

// Waits retryMs_ and only then doubles it up to kMqttLastRetryMs: a first delay d gives d, 2d, 4d
// and so on until the cap, which then repeats.
void MqttBridge::Retry(const std::string& reason) {
    state_ = State::Waiting;
    const int delay = retryMs_;
    // Each step of the back-off is logged; at the longest delay a failure that repeats once an hour.
    const std::int64_t now = Now();
    // A new reason or a new delay is logged at once; the same reason at an unchanged delay is
    // repeated only after kMqttRepeatLogMs.
    if (reason != lastReason_ || delay != lastDelayLogged_ || now - lastReasonLogged_ >= kMqttRepeatLogMs) {
        // Whole seconds, truncated: a delay of 2500 ms shows as "2 s".
        log_.WriteDebugLog(kLogSource, reason + "; next try in " + std::to_string(delay / 1000) + " s");
        lastReason_ = reason;
        lastDelayLogged_ = delay;
        lastReasonLogged_ = now;
    }
    retryTimer_.SetInterval(delay);
    retryTimer_.SetEnabled(true);
    retryMs_ = std::min(retryMs_ * 2, kMqttLastRetryMs);
}

void MqttBridge::OnConnected() {
    // A CONNACK after an abort, a Stop or a deadline is ignored, so a late answer cannot revive a
    // connection the bridge gave up.
    if (state_ != State::Connecting) return;
    retryTimer_.SetEnabled(false);
    state_ = State::Connected;
    connectedAt_ = Now();
    // Clearing lastReason_ makes the next failure log even if it repeats the one before this
    // connection.
    lastReason_.clear();
    log_.WriteDebugLog(kLogSource, "MQTT connected to " + Endpoint() + " as " + settings_.clientId);
    Publish(AvailabilityTopic(settings_.baseTopic), kOnline, true);
    // A new session starts without the earlier subscriptions, so SyncPrograms must subscribe to
    // program and watering commands again.
    programsSubscribed_ = false;
    client_.Subscribe(CommandSubscription(settings_.baseTopic));
    if (Discovery()) {
        client_.Subscribe(HomeAssistantStatusTopic(settings_.discoveryPrefix));
        client_.Subscribe(DiscoverySubscription(settings_.discoveryPrefix, node_));
    }
    // Forced: everything is published again, whether or not the held payloads match.
    Sync(true);
}

void MqttBridge::OnConnectionLost(const std::string& reason) {
    // Losses in Waiting, Off or Stopped are ignored; the back-off is already running or the bridge
    // is idle.
    if (state_ != State::Connecting && state_ != State::Connected) return;
    // A connection that held for a while starts the back-off afresh; one the broker keeps dropping
    // (another client with the same id) does not.
    if (state_ == State::Connected && Now() - connectedAt_ >= kMqttStableMs) retryMs_ = kMqttFirstRetryMs;
    // The deadline timer is stopped before Retry arms it for the back-off.
    retryTimer_.SetEnabled(false);
    Retry(reason);
}

void MqttBridge::OnMessage(const std::string& topic, const std::string& payload, bool retained) {
    if (Discovery()) {
        if (topic == HomeAssistantStatusTopic(settings_.discoveryPrefix)) {
            // Home Assistant came (back) online and forgot what it was told.
            if (!retained && payload == kOnline) Sync(true);
            return;
        }
        if (const auto id = ParseProgramDiscoveryTopic(settings_.discoveryPrefix, node_, topic)) {
            // A program deleted while the gateway was away.
            if (retained && !payload.empty() && !programOffers_.count(*id)) {
                log_.WriteDebugLog(kLogSource, "MQTT withdraws the Home Assistant entities of program " +
                                                   *id + ", which no longer exists");
                WithdrawProgram(*id);
                // The last program went while the gateway was away: the watering numbers go too.
                if (!ListPrograms || ListPrograms().empty()) {
                    for (const char* name : {kRainDelay, kWaterLevel}) WithdrawWatering(name);
                    wateringOffers_.clear();
                }
            }
            return;
        }
        if (const auto a = ParseDiscoveryTopic(settings_.discoveryPrefix, node_, topic)) {
            // A config left on the broker from an earlier run for a valve that is no longer offered.
            if (retained && !payload.empty() && !offers_.count(KeyOf(*a))) {
                log_.WriteDebugLog(kLogSource, "MQTT withdraws the Home Assistant entity of " + KeyOf(*a) +
                                                   ", which is no longer in use");
                Withdraw(*a);
            }
            return;
        }
    }
    // The three target fields start empty; exactly one is set below, tried in the order program,
    // watering, valve.
    Command command{topic, payload, retained, {}, {}, {}};
    if (const auto id = ParseProgramCommandTopic(settings_.baseTopic, topic)) {
        command.program = *id;
    } else if (const auto name = ParseWateringCommandTopic(settings_.baseTopic, topic)) {
        command.watering = *name;
    } else if (const auto a = ParseCommandTopic(settings_.baseTopic, topic)) {
        command.address = *a;
    } else {
        log_.Notice(kLogSource, "MQTT command for an unknown valve ignored: " + Shown(topic));
        return;
    }
    // The queue can grow while a command waits for a valve's status and messages keep arriving;
    // past kMqttMaxPendingCommands new commands are dropped and logged.
    if (commands_.size() >= kMqttMaxPendingCommands) {
        log_.Notice(kLogSource, "MQTT command on " + Shown(topic) + " dropped: " +
                                    std::to_string(commands_.size()) + " commands are waiting already");
        return;
    }
    commands_.push_back(std::move(command));
    RunCommands();
}

void MqttBridge::RunCommands() {
    // Each command waits for its valve's status; commands that arrive meanwhile run after it, in order.
    if (running_) return;
    // A nested call returns at the guard above after queueing; the outer loop then runs its
    // command.
    running_ = true;
    while (!commands_.empty()) {
        // Moved out and popped before running, so commands pushed during Execute do not disturb
        // the one in hand.
        const Command c = std::move(commands_.front());
        commands_.pop_front();
        Trap(log_, "MqttBridge Command ", [&] { Execute(c); });
    }
    running_ = false;
}

void MqttBridge::Execute(const Command& c) {
    const std::string key = !c.program.empty()    ? "program " + c.program
                            : !c.watering.empty() ? c.watering
                                                  : KeyOf(c.address);
    // Retained commands are refused before any lookup, so a command left on the broker cannot
    // switch anything when the bridge reconnects.
    if (c.retained) {
        log_.Notice(kLogSource, "MQTT retained command for " + key +
                                    " ignored: it would act again at every reconnect; "
                                    "clear it by publishing an empty retained message to " +
                                    Shown(c.topic));
        return;
    }
    if (!c.program.empty()) {
        ExecuteProgram(c);
        return;
    }
    if (!c.watering.empty()) {
        ExecuteWatering(c);
        return;
    }
    // Found by device code: unique for every valve the bridge offers, whatever the spelling of its key.
    const long uid = (c.address.unit - 1) * 8L + c.address.valve;
    const ValvePtr* slot = uid <= 255
                               ? registry_.DeviceCodeIndex.Find(ByteHex(static_cast<unsigned char>(uid)))
                               : registry_.ValveIndex.Find(key);
    const ValvePtr valve = slot ? *slot : nullptr;  // held: the status wait runs other handlers
    // The valve found must carry the command's own address; a device code that belongs to another
    // valve is treated as unknown.
    if (!valve || AddressOf(*valve) != c.address) {
        log_.Notice(kLogSource, "MQTT command for an unknown valve ignored: " + Shown(c.topic));
        return;
    }
    if (!Offered(*valve)) {
        log_.Notice(kLogSource,
                    "MQTT command for " + key + " ignored: " +
                        (valve->InUse ? std::string("modules above 32 cannot be switched by their index")
                                      : std::string("the valve is not in use")));
        return;
    }
    const std::optional<bool> on = ParseSwitchPayload(c.payload);
    if (!on) {
        log_.Notice(kLogSource, "MQTT command for " + key + " ignored: payload \"" + Shown(c.payload) +
                                    "\" is neither ON nor OFF");
        return;
    }
    // Without Valves nothing is switched, yet the state is still published below.
    if (Valves) Valves->SetZonvelZone(uid, *on);
    // The state as it now stands, also when nothing changed (a fifth valve refused by the ON limit).
    if (Connected() && Offered(*valve)) {
        // Updating offers_ here means a later PublishValve does not send the same state again.
        Offer& o = offers_[key];
        o.address = c.address;
        o.state = StatePayload(*valve);
        Publish(ValveTopic(settings_.baseTopic, c.address, "state"), o.state, settings_.retain);
    }
}

void MqttBridge::ExecuteProgram(const Command& c) {
    bool known = false;
    // With no ListPrograms callback every program counts as unknown.
    if (ListPrograms)
        for (const MqttProgram& p : ListPrograms()) known = known || p.id == c.program;
    if (!known) {
        log_.Notice(kLogSource, "MQTT command for an unknown program ignored: " + Shown(c.topic));
        return;
    }
    const std::optional<bool> on = ParseSwitchPayload(c.payload);
    if (!on) {
        log_.Notice(kLogSource, "MQTT command for program " + c.program + " ignored: payload \"" +
                                    Shown(c.payload) + "\" is neither ON nor OFF");
        return;
    }
    if (SwitchProgram) SwitchProgram(c.program, *on);
    // The state as it now stands, also when nothing changed: a program that waits its turn is ON before
    // it begins, one that ran already stays ON.
    if (const auto o = programOffers_.find(c.program); o != programOffers_.end()) o->second.state.clear();
    SyncPrograms(false);
}

void MqttBridge::ExecuteWatering(const Command& c) {
    // A watering value is accepted only when all three callbacks exist and at least one program
    // does.
    if (!Watering || !SetWatering || !ListPrograms || ListPrograms().empty()) {
        log_.Notice(kLogSource, "MQTT command for " + c.watering + " ignored: there is no watering program");
        return;
    }
    const bool rain = c.watering == kRainDelay;
    const double hi = rain ? kMaxRainDelayHours : kMaxWaterLevel;
    const std::optional<double> value = ParseNumberPayload(c.payload, 0, hi);
    if (!value) {
        log_.Notice(kLogSource, "MQTT command for " + c.watering + " ignored: payload \"" + Shown(c.payload) +
                                    "\" is not a number from 0 to " + std::to_string(static_cast<int>(hi)));
        return;
    }
    MqttWatering w = Watering();
    if (rain) {
        // Hours become milliseconds from now: 1.5 gives 5400000 ms; 0 clears the delay instead of
        // setting an end in the past.
        const auto ms = static_cast<std::int64_t>(std::llround(*value * 3600000.0));
        w.rainDelayUntil = ms > 0 ? std::optional<std::int64_t>(WallClock() + ms) : std::nullopt;
    } else {
        // Rounded to a whole number: 72.6 is stored as 73.
        w.waterLevel = static_cast<int>(std::lround(*value));
    }
    // A failed store is only logged; the state below is still sent, so Home Assistant sees the
    // value as it stands.
    if (!SetWatering(w)) log_.Notice(kLogSource, "MQTT command for " + c.watering + " could not be stored");
    // The value as it now stands, also when nothing changed (Home Assistant waits for it).
    if (const auto o = wateringOffers_.find(c.watering); o != wateringOffers_.end()) o->second.state.clear();
    SyncPrograms(false);
}

// The timer stays off until SyncPrograms arms it for a running rain delay.
void MqttBridge::SetRainDelayTimer(Timer& timer) {
    rainDelayTimer_ = &timer;
    timer.SetEnabled(false);
    timer.OnTimer = [this] { SyncPrograms(false); };
}

void MqttBridge::ProgramsChanged() {
    SyncPrograms(false);
}

void MqttBridge::PublishIfChanged(std::string& held, std::string now, const std::string& topic, bool force) {
    // The held payload is updated after publishing, whatever the publish returned.
    if (!force && held == now) return;
    Publish(topic, now, settings_.retain);
    held = std::move(now);
}

void MqttBridge::SyncPrograms(bool force) {
    if (!Connected()) return;
    const std::vector<MqttProgram> programs = ListPrograms ? ListPrograms() : std::vector<MqttProgram>{};
    const std::string& base = settings_.baseTopic;
    // Subscribes once per connection, when the first program appears.
    if (!programs.empty() && !programsSubscribed_) {
        client_.Subscribe(ProgramCommandSubscription(base));
        client_.Subscribe(WateringCommandSubscription(base));
        programsSubscribed_ = true;
    }
    std::set<std::string> current;
    for (const MqttProgram& p : programs) {
        // A duplicate program id is published only once, from its first entry.
        if (!current.insert(p.id).second) continue;
        ProgramOffer& o = programOffers_[p.id];
        if (Discovery()) {
            const std::string& prefix = settings_.discoveryPrefix;
            PublishIfChanged(o.config, ProgramDiscoveryConfig(p.id, p.name, base, node_),
                             ProgramDiscoveryTopic(prefix, node_, p.id), force);
            PublishIfChanged(o.sensorConfig, NextStartDiscoveryConfig(p.id, p.name, base, node_),
                             NextStartDiscoveryTopic(prefix, node_, p.id), force);
        }
        PublishIfChanged(o.state, p.on ? "ON" : "OFF", ProgramTopic(base, p.id, "state"), force);
        PublishIfChanged(o.nextStart, NextStartPayload(p.nextStart), ProgramTopic(base, p.id, "next_start"),
                         force);
    }
    // Programs not listed any more are withdrawn and forgotten.
    for (auto it = programOffers_.begin(); it != programOffers_.end();) {
        if (current.count(it->first)) {
            ++it;
        } else {
            WithdrawProgram(it->first);
            it = programOffers_.erase(it);
        }
    }
    // With no programs or no Watering callback, the watering numbers are withdrawn and the rain
    // delay timer is stopped.
    if (programs.empty() || !Watering) {
        for (const auto& [name, offer] : wateringOffers_) WithdrawWatering(name);
        wateringOffers_.clear();
        if (rainDelayTimer_) rainDelayTimer_->SetEnabled(false);
        return;
    }
    const MqttWatering w = Watering();
    // Without WallClock, now is 0.
    const std::int64_t now = WallClock ? WallClock() : 0;
    for (const char* name : {kRainDelay, kWaterLevel}) {
        WateringOffer& o = wateringOffers_[name];
        if (Discovery())
            PublishIfChanged(o.config, WateringDiscoveryConfig(name, base, node_),
                             WateringDiscoveryTopic(settings_.discoveryPrefix, node_, name), force);
        const int value =
            name == std::string_view(kRainDelay) ? RainDelayHoursLeft(w.rainDelayUntil, now) : w.waterLevel;
        PublishIfChanged(o.state, std::to_string(value), WateringTopic(base, name, "state"), force);
    }
    if (rainDelayTimer_) {
        // Next wake-up: when the hours left go down by one (just after the full hour of the delay).
        constexpr std::int64_t kHourMs = 3600000;
        const bool counting = w.rainDelayUntil && *w.rainDelayUntil > now;
        if (counting)
            rainDelayTimer_->SetInterval(static_cast<int>((*w.rainDelayUntil - now - 1) % kHourMs + 1));
        rainDelayTimer_->SetEnabled(counting);
    }
}

// Only publishes the empty retained messages; callers remove the programOffers_ entry themselves.
void MqttBridge::WithdrawProgram(const std::string& id) {
    if (Discovery()) {
        Publish(ProgramDiscoveryTopic(settings_.discoveryPrefix, node_, id), "", true);
        Publish(NextStartDiscoveryTopic(settings_.discoveryPrefix, node_, id), "", true);
    }
    Publish(ProgramTopic(settings_.baseTopic, id, "state"), "", true);
    Publish(ProgramTopic(settings_.baseTopic, id, "next_start"), "", true);
}

void MqttBridge::WithdrawWatering(const std::string& name) {
    if (Discovery()) Publish(WateringDiscoveryTopic(settings_.discoveryPrefix, node_, name), "", true);
    Publish(WateringTopic(settings_.baseTopic, name, "state"), "", true);
}

void MqttBridge::ValveStatusChanged(const std::string& dc) {
    // Unknown device codes and valves not offered are ignored; an offered valve sends only the
    // parts that differ from what was held.
    if (!Connected()) return;
    const ZonvelDevice* valve = registry_.ByCode(dc);
    if (valve && Offered(*valve)) PublishValve(*valve, false);
}

void MqttBridge::ValvesChanged() {
    Sync(false);
}

void MqttBridge::Sync(bool force) {
    if (!Connected()) return;
    std::set<std::string> current;
    for (const auto& [key, valve] : registry_.ValveIndex) {
        if (!Offered(*valve)) continue;
        // Two keys of one module and valve ("NET:1:2", "NET:01:2") are one valve on the broker.
        if (!current.insert(KeyOf(*AddressOf(*valve))).second) continue;
        PublishValve(*valve, force);
    }
    // Offers whose address no longer appears are withdrawn at that address and dropped, so a later
    // return publishes everything afresh.
    for (auto it = offers_.begin(); it != offers_.end();) {
        if (current.count(it->first)) {
            ++it;
        } else {
            Withdraw(it->second.address);
            it = offers_.erase(it);
        }
    }
    SyncPrograms(force);
}

void MqttBridge::PublishValve(const ZonvelDevice& valve, bool force) {
    const ValveAddress a = *AddressOf(valve);
    // Creates the entry on first sight, so every offered valve has one to compare against.
    Offer& o = offers_[KeyOf(a)];
    o.address = a;
    const std::string& base = settings_.baseTopic;
    if (Discovery()) {
        std::string config = DiscoveryConfig(valve, base, node_);
        // Config, attributes and state are compared and held separately, so one change sends one
        // message.
        if (force || config != o.config) {
            Publish(DiscoveryTopic(settings_.discoveryPrefix, node_, a), config, settings_.retain);
            o.config = std::move(config);
        }
    }
    std::string attributes = AttributesPayload(valve);
    if (force || attributes != o.attributes) {
        Publish(ValveTopic(base, a, "attributes"), attributes, settings_.retain);
        o.attributes = std::move(attributes);
    }
    std::string state = StatePayload(valve);
    if (force || state != o.state) {
        Publish(ValveTopic(base, a, "state"), state, settings_.retain);
        o.state = std::move(state);
    }
}

void MqttBridge::Withdraw(ValveAddress a) {
    // An empty retained message removes what the broker holds.
    if (Discovery()) Publish(DiscoveryTopic(settings_.discoveryPrefix, node_, a), "", true);
    Publish(ValveTopic(settings_.baseTopic, a, "state"), "", true);
    Publish(ValveTopic(settings_.baseTopic, a, "attributes"), "", true);
}

void MqttBridge::Publish(const std::string& topic, const std::string& payload, bool retain) {
    // A failed publish means the connection is going; everything is published again on reconnecting.
    client_.Publish(topic, payload, retain);
}

void MqttBridge::Stop() {
    // The offline message goes first because a clean disconnect leaves the last will unsent; a
    // connection still being made is aborted instead.
    if (state_ == State::Connected) {
        Publish(AvailabilityTopic(settings_.baseTopic), kOffline, true);
        client_.Disconnect();
    } else if (state_ == State::Connecting) {
        client_.Abort();
    }
    retryTimer_.SetEnabled(false);
    if (rainDelayTimer_) rainDelayTimer_->SetEnabled(false);
    // Queued commands are dropped, and the Stopped state makes OnConnected and OnConnectionLost
    // ignore any later callback.
    commands_.clear();
    state_ = State::Stopped;
}

}  // namespace zn
