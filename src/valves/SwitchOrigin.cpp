/*
 * Maps each run source to the name the history stores and back, with a linear search of one table,
 * so both directions use the same pairs.
 */
#include "valves/SwitchOrigin.h"

#include <array>
#include <utility>

namespace zn {

namespace {

constexpr std::array<std::pair<RunSource, std::string_view>, 10> kNames{{
    {RunSource::Page, "page"},
    {RunSource::Bsc, "xap"},
    {RunSource::Mqtt, "mqtt"},
    {RunSource::Script, "script"},
    {RunSource::Limit, "limit"},
    {RunSource::Program, "program"},
    {RunSource::Api, "api"},
    {RunSource::Module, "module"},
    {RunSource::Unknown, "unknown"},
    {RunSource::Fail, "fail"},
}};

}  // namespace

std::string_view RunSourceName(RunSource source) {
    for (const auto& [s, name] : kNames)
        if (s == source) return name;
    // A value not in the table gives "unknown".
    return "unknown";
}

RunSource RunSourceFromName(std::string_view name) {
    for (const auto& [s, n] : kNames)
        if (n == name) return s;
    return RunSource::Unknown;
}

}  // namespace zn
