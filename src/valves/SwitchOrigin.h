// SwitchOrigin: who asked for a valve switch. Each part that switches valves gets its own OriginSwitch,
// which passes every switch on to valve control unchanged and first announces it with its origin, so the
// run history can say what started or ended a run.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/Signal.h"
#include "valves/ValveSwitch.h"

namespace zn {

// What started or ended a run. Module: the valve changed without a command from the gateway (its EPROM
// timer, a button on the module). Unknown: the gateway was not running when it happened.
enum class RunSource { Page, Bsc, Mqtt, Script, Limit, Program, Api, Module, Unknown, Fail };

// "page", "xap", "mqtt", "script", "limit", "program", "api", "module", "unknown", "fail": the names the
// history stores and the API shows.
std::string_view RunSourceName(RunSource source);
// The source of a stored name; Unknown for a name that is none of them.
RunSource RunSourceFromName(std::string_view name);

struct SwitchOrigin {
    RunSource source = RunSource::Unknown;
    std::string detail;  // the page's user, the xAP sender's source, the API token's name; may be empty
};

// One switch as asked for. uid < 0: every valve (All Off).
struct SwitchCommand {
    long uid = -1;
    bool on = false;
    SwitchOrigin origin;
};

class OriginSwitch final : public ValveSwitch {
  public:
    // detail, when set, is asked at the moment of each switch (before the switch runs its nested loop).
    OriginSwitch(ValveSwitch& inner, Signal<const SwitchCommand&>& commanded, RunSource source,
                 std::function<std::string()> detail = {})
        : inner_(inner), commanded_(commanded), source_(source), detail_(std::move(detail)) {}

    void SetZonvelZone(long uid, bool on) override {
        commanded_(SwitchCommand{uid, on, Origin()});
        inner_.SetZonvelZone(uid, on);
    }
    void ZonvelAllOff() override {
        commanded_(SwitchCommand{-1, false, Origin()});
        inner_.ZonvelAllOff();
    }

  private:
    SwitchOrigin Origin() const { return {source_, detail_ ? detail_() : std::string()}; }

    ValveSwitch& inner_;
    Signal<const SwitchCommand&>& commanded_;
    RunSource source_;
    std::function<std::string()> detail_;
};

}  // namespace zn
