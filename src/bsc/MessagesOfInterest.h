// MessagesOfInterest: received xAP messages chosen by source and class, flattened into tags
// (DeviceClass records) with their last change and sequence; saved in tvxXapZonvelNet.ini.
#pragma once

#include <QDateTime>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/OrderedMap.h"

namespace zn {

class IniCache;
class Log;
class XapMessage;
class ZonvelDevice;

// One tag: the values and keys of the last matching message, or a valve's tag (Link set).
class DeviceClass {
  public:
    std::int32_t Sequence = 0;
    std::string Tag;
    std::string Value;
    std::shared_ptr<ZonvelDevice> Link;
    QDateTime LastChange;
    OrderedMap<std::string> MessageList;      // value by message key ("block.item"), keys ignore case
    std::vector<std::string> MessageKeyList;  // the message keys, in the order of MessageList
};

inline constexpr const char* kReceivedSection = "Received";
inline constexpr const char* kDevicesSection = "Devices";
inline constexpr const char* kDeviceMessagesSection = "Device Messages";

class MessagesOfInterest {
  public:
    MessagesOfInterest(IniCache& ini, Log& log) : ini_(ini), log_(log) {}
    MessagesOfInterest(const MessagesOfInterest&) = delete;
    MessagesOfInterest& operator=(const MessagesOfInterest&) = delete;

    // source + "~" + class → tag + ";" + event. Loaded by InitFilterDictionary; the tags change only
    // through Record and InitDeviceDictionary; others read them.
    OrderedMap<std::string> FilterDictionary;
    OrderedMap<std::shared_ptr<DeviceClass>> DeviceDictionary;
    std::int32_t MessageSequence = 0;

    void InitFilterDictionary();
    void InitDeviceDictionary();
    // Rewrites "Devices" and "Device Messages" and writes the file.
    void SaveDeviceDictionary();
    // The step every received message passes: a message of interest replaces its tag's values.
    void Record(const XapMessage& message);

    // Asks for a run of the main script with the tag (when the filter names an event).
    std::function<void(const std::string& tag)> QueueScript;

    // The key/value lines of an INI section, double quotes removed, split at the first "=".
    std::vector<std::pair<std::string, std::string>> ReadSection(const char* section);

  private:
    IniCache& ini_;
    Log& log_;
};

}  // namespace zn
