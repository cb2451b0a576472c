// DevicePage: the valve network's sections of the status page ("Zonvel Net" with the all-off and module
// search buttons and the known modules; "Zonvel EPROM and Timers") and the poll page of a running search.
#pragma once

#include <string>

namespace zn {

class Log;
class ModuleOperations;
class PageFramework;
class ValveRegistry;

// The poll page's address, as the dispatcher routes it.
inline constexpr const char* kPollAddress = "\\poll";

class DevicePage {
  public:
    DevicePage(PageFramework& frame, ValveRegistry& registry, ModuleOperations& modules, Log& log)
        : frame_(frame), registry_(registry), modules_(modules), log_(log) {}

    void AddZonvelNet(std::string& page);
    void AddZonvelTimers(std::string& page);
    void TimerColumn1(std::string& page);
    void TimerColumn2(std::string& page);
    // The whole poll page: reloads itself every second and shows the address being asked.
    std::string PollUpdate(const std::string& address);

  private:
    // A setting of section ZONVELNET, double quotes removed.
    std::string Setting(const char* key, const char* def = "");

    PageFramework& frame_;
    ValveRegistry& registry_;
    ModuleOperations& modules_;
    Log& log_;
};

}  // namespace zn
