// The JSON API's test fixture: the real registry and run history, a valve line that obeys at once and
// tokens given by the test ("rw-token", "ro-token").
#pragma once

#include <QJsonDocument>

#include "CallbackSwitch.h"
#include "api/ApiService.h"
#include "history/RunRecorder.h"
#include "valves/ValveFixture.h"

namespace zn::test {

class Api : public ValveFixture {
  protected:
    // A fixed clock in milliseconds, shared by the recorder, the API and the runner fixture, so
    // every time in an answer is predictable.
    static constexpr std::int64_t kNow = 1'765'000'000'000;

    // ini and log come from ValveFixture. The members are built in their declaration order: reg,
    // store, recorder, line, api. recorder needs store and reg already built, and api needs reg
    // and line.
    Api()
        : reg(ini, log),
          store(log),
          recorder(store, reg, ini, log, [] { return kNow; }),
          api(reg, line, log) {
        reg.AddZonvelNetUnit(1);
        reg.AddZonvelNetUnit(2);
        // Only these eight codes are in use, so a request naming another code, such as 07, finds
        // no valve in use.
        for (const char* dc : {"01", "02", "03", "04", "05", "06", "09", "0A"}) reg.ByCode(dc)->InUse = true;
        // The text mixes a Windows-1252 byte, quotes, a newline and markup, which any answer
        // carrying it must convert and escape.
        reg.ByCode("01")->Location = "Caf\xE9 \"lawn\"\n<b>";  // the INI file's Windows-1252
        reg.ByCode("01")->Tag = "lawn";
        // The line obeys at once. It records each request and sets the valve's shown status
        // through FormatSprinkler, so the registry reads back ON or OFF with no real line.
        line.Switched = [this](long uid, bool on) {
            switched.emplace_back(uid, on);
            reg.FormatSprinkler(reg.ToHex(uid), on ? "ON" : "OFF");
        };
        // The second ApiToken field marks read-only access. Any other Authorization value,
        // including none, gives nullopt.
        api.CheckToken = [](std::string_view auth) -> std::optional<ApiToken> {
            if (auth == "Bearer rw-token") return ApiToken{"phone", false};
            if (auth == "Bearer ro-token") return ApiToken{"dashboard", true};
            return std::nullopt;
        };
        // The limit counts only the other valves of the same unit that are ON. With three of them
        // on it returns false; with four it returns true.
        api.OnLimitReached = [this](const ZonvelDevice& v) {
            int on = 0;
            for (const auto& [dc, other] : reg.DeviceCodeIndex)
                if (other->Unit == v.Unit && other.get() != &v && other->DeviceStatus() == kStatusOn) ++on;
            return on >= 4;
        };
        api.LineOpen = [] { return true; };
        api.Now = [] { return kNow; };
        // Started 3,723,000 ms before kNow, which is an uptime of 1 h 2 min 3 s.
        api.StartedMs = kNow - 3'723'000;
        api.Version = "9.8.7";
    }
    // An empty token sends no Authorization header at all, which is the unauthenticated case.
    ApiAnswer Call(std::string method, std::string path, std::string body = "",
                   std::string token = "rw-token") {
        ApiRequest r;
        r.method = std::move(method);
        r.path = std::move(path);
        r.body = std::move(body);
        if (!token.empty()) r.authorization = "Bearer " + token;
        return api.Handle(r);
    }
    // A body that is not JSON parses to a null document, and the tests check for that with isNull.
    static QJsonDocument Json(const ApiAnswer& a) {
        return QJsonDocument::fromJson(QByteArray::fromStdString(a.body));
    }

    ValveRegistry reg;
    RunStore store;
    RunRecorder recorder;
    CallbackSwitch line;
    ApiService api;
    std::vector<std::pair<long, bool>> switched;
};

}  // namespace zn::test
