// ValveRegistry: every valve of the network as one ZonvelDevice, found by "NET:unit:valve", by device
// code or by tag; loads and saves section "ZonvelUnits" and sets (and announces) each valve's status.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/OrderedMap.h"
#include "base/Signal.h"
#include "valves/ZonvelDevice.h"

namespace zn {

class IniCache;
class Log;

using ValvePtr = std::shared_ptr<ZonvelDevice>;

inline constexpr const char* kUnitsSection = "ZonvelUnits";

// Valve v of a module is bit (v - 1) of the module's status byte.
inline constexpr std::array<int, 8> UnitMasks = {1, 2, 4, 8, 16, 32, 64, 128};

// "NET:<unit>:<valve>".
std::string ValveKey(long unit, long valve);

class ValveRegistry {
  public:
    ValveRegistry(IniCache& ini, Log& log) : ini_(ini), log_(log) {}
    ValveRegistry(const ValveRegistry&) = delete;
    ValveRegistry& operator=(const ValveRegistry&) = delete;

    // One object per valve, shared by the three indexes. Only the registry's own operations add or remove
    // entries; other parts read them and change the fields of a valve through FormatSprinkler and the
    // registry's setters.
    OrderedMap<ValvePtr, true> ValveIndex;
    OrderedMap<ValvePtr, false> DeviceCodeIndex;
    OrderedMap<ValvePtr, true> TagIndex;

    // The BSC endpoint's announcement of a used valve's change, called with the device code.
    std::function<void(const std::string& dc)> SendXapBSC;
    // Every change of a valve's status or status text, used or not: the run-time limit, bridges above the
    // valve network (MQTT).
    Signal<const ValvePtr&> StatusChanged;
    // The valves' settings may have changed: at the end of every BuildTagDictionary (after loading, after a
    // new module, after the status page saved the valves).
    Signal<> ValvesChanged;

    std::string ToHex(long value);

    // Loads every valve of a section (start-up: "ZonvelUnits" of tvxXapZonvelNet.ini).
    void InitIniSection(std::string_view section, std::string_view file);
    // Creates or updates one valve from an INI entry; the key decides unit, valve and device code.
    void SetIniSectionValue(std::string_view key, std::string_view record);
    // Creates the missing valves of a newly found module, stores them and flushes the INI cache.
    void AddZonvelNetUnit(long unit);
    // Puts an existing valve object under its key and its device code (module discovery's re-found valves).
    void AddValve(std::string_view key, const ValvePtr& valve);
    // Loads the valve stored under key in section "ZonvelUnits"; false when there is no such record.
    bool LoadStoredValve(std::string_view key);
    // Rebuilds TagIndex in ValveIndex order; a tag used twice stays with its first valve.
    void BuildTagDictionary();
    // Sets the displayed status ("ON", "OFF" or "FAIL") of one valve; a used valve announces a change.
    void FormatSprinkler(std::string_view dc, std::string_view word);
    // Writes every valve's record (shutdown).
    void SaveLastChange();

    // The status text FormatSprinkler writes for a word.
    static std::string StatusText(std::string_view word);

    ZonvelDevice* ByKey(std::string_view key) const;
    ZonvelDevice* ByCode(std::string_view dc) const;

  private:
    IniCache& ini_;
    Log& log_;
};

}  // namespace zn
