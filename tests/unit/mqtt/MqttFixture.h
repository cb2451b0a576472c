// A valve registry, a broker connection that records what the bridge sends, a hand-fired retry timer
// and a clock the test moves: the MQTT bridge without a broker.
#pragma once

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <string>
#include <vector>

#include "CallbackSwitch.h"
#include "LogLines.h"
#include "ManualTimer.h"
#include "TempDir.h"
#include "ini/IniCache.h"
#include "mqtt/MqttBridge.h"
#include "process/Log.h"
#include "valves/ValveRegistry.h"

namespace zn::test {

struct Sent {
    std::string topic;
    std::string payload;
    bool retain = false;
};

class FakeClient final : public MqttClient {
  public:
    bool Connect(const MqttConnectOptions& o, std::string& error) override {
        ++connects;
        options = o;
        if (!startError.empty()) {
            error = startError;
            return false;
        }
        return true;
    }
    void Disconnect() override {
        ++disconnects;
        open = false;
    }
    void Abort() override {
        ++aborts;
        open = false;
    }
    bool Publish(const std::string& topic, const std::string& payload, bool retain) override {
        if (!open) return false;
        sent.push_back({topic, payload, retain});
        return true;
    }
    bool Subscribe(const std::string& pattern) override {
        subscribed.push_back(pattern);
        return open;
    }

    // The broker's side.
    void Accept() {
        open = true;
        OnConnected();
    }
    void Drop(const std::string& reason) {
        open = false;
        OnConnectionLost(reason);
    }
    void Receive(const std::string& topic, const std::string& payload, bool retained = false) {
        OnMessage(topic, payload, retained);
    }

    // What went to one topic, in order.
    std::vector<Sent> To(const std::string& topic) const {
        std::vector<Sent> out;
        for (const auto& s : sent)
            if (s.topic == topic) out.push_back(s);
        return out;
    }

    std::string startError;
    bool open = false;
    int connects = 0, disconnects = 0, aborts = 0;
    MqttConnectOptions options;
    std::vector<Sent> sent;
    std::vector<std::string> subscribed;
};

inline QJsonObject Json(const std::string& text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

class MqttFixture : public ::testing::Test {
  protected:
    MqttFixture() {
        // Module 1: valve 1 (tag with an underscore, on), 2 (location only, off), 3 (not in use);
        // module 2 valve 1 (no names, failed); module 33 valve 1 shares device code 00.
        registry.SetIniSectionValue("NET:1:1", "1~01~1~True~False~Front_Lawn~False~~~Garden");
        registry.SetIniSectionValue("NET:1:2", "1~02~0~True~False~~False~~~Garden");
        registry.SetIniSectionValue("NET:1:3", "1~03~0~False~False~~False~~~Garden");
        registry.SetIniSectionValue("NET:2:1", "2~09~-1~True~False~~False~~~");
        registry.SetIniSectionValue("NET:33:1", "33~00~0~True~False~~False~~~Far");
        statusWatch =
            registry.StatusChanged.Connect([this](const ValvePtr& v) { bridge.ValveStatusChanged(v->DC()); });
        valvesWatch = registry.ValvesChanged.Connect([this] { bridge.ValvesChanged(); });
        bridge.Now = [this] { return now; };
        bridge.Valves = &valves;
        valves.Switched = [this](long uid, bool on) {
            switched.push_back(std::to_string(uid) + (on ? "+" : "-"));
            if (duringSwitch) {
                auto f = std::move(duringSwitch);
                f();
            }
        };
        settings.host = "127.0.0.1";
        settings.clientId = "gw";
    }

    // Starts the bridge and lets the broker accept it; what was sent so far is cleared when asked.
    void Connect(bool clear = true) {
        bridge.Start(settings);
        client.Accept();
        if (clear) client.sent.clear();
    }

    int LogCount(const std::string& text) const { return captured.Count(text); }

    TempDir dir;
    Log log;
    LogLines captured{log, true};
    std::vector<std::string>& logLines = captured.lines;
    IniCache ini{dir.path(), log};
    ValveRegistry registry{ini, log};
    FakeClient client;
    ManualTimer timer;
    MqttBridge bridge{registry, client, timer, log};
    MqttSettings settings;
    std::int64_t now = 1'000'000;
    std::vector<std::string> switched;
    std::function<void()> duringSwitch;
    test::CallbackSwitch valves;
    Signal<const ValvePtr&>::Connection statusWatch;
    Signal<>::Connection valvesWatch;
};

}  // namespace zn::test
