/*
 * Keeps the latest content of chosen received xAP messages as tags and carries it across runs in
 * the INI cache. InitFilterDictionary loads the source~class filters from "Received";
 * InitDeviceDictionary rebuilds the tags from "Devices" (a date and key list per tag) joined with
 * "Device Messages" (one value per "tag.key"). Record replaces a matched tag's keys and values and
 * stamps it. SaveDeviceDictionary writes both sections back in the same layouts, so a later
 * InitDeviceDictionary restores what was recorded.
 */
#include "bsc/MessagesOfInterest.h"

#include <exception>

#include "base/Text.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "process/DateTexts.h"
#include "process/Log.h"
#include "xap/XapMessage.h"

namespace zn {

std::vector<std::pair<std::string, std::string>> MessagesOfInterest::ReadSection(const char* section) {
    std::vector<std::pair<std::string, std::string>> lines;
    // The section arrives as one text with its key=value lines separated by NUL characters; every
    // double quote is removed before the split, so quoted values lose their quotes.
    const std::string text = RemoveChar(ini_.GetINISection(section, kZonvelIni), '"');
    for (const std::string& line : Split(text, std::string(1, '\0'))) {
        if (line.empty()) continue;
        // Split at the first "=" only: a stored value that holds "=" comes back whole.
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) {
            lines.emplace_back(line, "");
        } else {
            lines.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        }
    }
    return lines;
}

void MessagesOfInterest::InitFilterDictionary() {
    try {
        FilterDictionary.Clear();
        for (auto& [key, value] : ReadSection(kReceivedSection))
            if (!key.empty()) FilterDictionary.Add(key, value);
    } catch (const std::exception& e) {
        log_.Trapped("InitFilterDictionary", e.what());
    }
}

void MessagesOfInterest::InitDeviceDictionary() {
    try {
        DeviceDictionary.Clear();
        OrderedMap<std::string> messages;
        for (auto& [key, value] : ReadSection(kDeviceMessagesSection)) messages.Add(key, value);
        for (auto& [tag, value] : ReadSection(kDevicesSection)) {
            if (tag.empty() || DeviceDictionary.Exists(tag)) continue;
            auto record = std::make_shared<DeviceClass>();
            const std::vector<std::string> parts = Split(value, ";");
            // The value reads "date;key1;key2...": "Weather=<date>;Temp.C" gives key "temp.c",
            // whose value is looked up as "Weather.temp.c"; an unreadable date becomes 1 January
            // 2000, 00:00.
            const auto when = ParseGeneralDate(parts[0]);
            record->LastChange = when ? *when : QDateTime(QDate(2000, 1, 1), QTime(0, 0));
            for (std::size_t i = 1; i < parts.size(); ++i) {
                const std::string key = LCase(parts[i]);
                record->MessageKeyList.push_back(key);
                record->MessageList.Add(key, messages.Get(std::string(tag).append(".").append(key)));
            }
            DeviceDictionary.Add(tag, std::move(record));
        }
    } catch (const std::exception& e) {
        log_.Trapped("InitDeviceDictionary", e.what());
    }
}

void MessagesOfInterest::SaveDeviceDictionary() {
    try {
        // Both sections are cleared first, so a tag gone from the dictionary leaves the file; with
        // no tags the method returns before the flush.
        ini_.ClearINISection(kDevicesSection, kZonvelIni);
        ini_.ClearINISection(kDeviceMessagesSection, kZonvelIni);
        if (DeviceDictionary.Empty()) return;
        for (const auto& [tag, record] : DeviceDictionary) {
            std::string line = FormatGeneralDate(record->LastChange);
            for (const std::string& key : record->MessageKeyList) line.append(";").append(key);
            ini_.SaveIniSetting(kDevicesSection, tag, line, kZonvelIni);
            std::size_t n = 0;
            // Values pair with MessageKeyList by position, so the two must keep the same order;
            // values beyond the key list are not written.
            for (const auto& [key, value] : record->MessageList) {
                if (n >= record->MessageKeyList.size()) break;
                ini_.SaveIniSetting(kDeviceMessagesSection, tag + "." + record->MessageKeyList[n], value,
                                    kZonvelIni);
                ++n;
            }
        }
        ini_.FlushIniCache();
    } catch (const std::exception& e) {
        log_.Trapped("SaveDeviceDictionary", e.what());
    }
}

void MessagesOfInterest::Record(const XapMessage& message) {
    if (FilterDictionary.Empty()) return;
    const std::string* filter =
        FilterDictionary.Find(std::string(message.MsgSource()).append("~").append(message.MsgClass()));
    if (!filter) return;
    OrderedMap<std::string> values;
    std::vector<std::string> keys;
    std::size_t repeats = 0;
    for (const std::string& block : message.MsgSection()) {
        // By name: a repeated block name keeps pointing at its first block.
        for (const std::string& line : message.msgCollection(message.SectionIndex(block))) {
            const std::size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            std::string key = block + "." + line.substr(0, eq);
            // Add fails on a key already present (keys ignore case), so only the first value of
            // such a key is kept.
            if (!values.Add(key, line.substr(eq + 1))) {
                ++repeats;  // block "a.b" with item "c" and block "a" with item "b.c" give one key
                continue;
            }
            keys.push_back(std::move(key));
        }
    }
    if (repeats > 0) {
        // One report per message, however many keys repeat: a received message never turns into a
        // flood of debug-log messages.
        std::string description = "This key is already associated with an element of this collection";
        if (repeats > 1) description += " (" + std::to_string(repeats) + " repeated keys)";
        log_.Trapped("Readmessage", description);
    }
    // The filter value reads "tag;event": "Weather;1" records into tag "Weather" and, since the
    // event part is not empty, queues a script run with "Weather".
    const std::vector<std::string> parts = Split(*filter, ";");
    const std::string& tag = parts[0];
    const std::string event = parts.size() > 1 ? parts[1] : std::string();
    std::shared_ptr<DeviceClass>* record = DeviceDictionary.Find(tag);
    // A filter naming an unknown tag records nothing; otherwise the previous content is replaced
    // whole, and the shared MessageSequence numbers the recorded messages across all tags.
    if (!record) return;
    (*record)->MessageList = std::move(values);
    (*record)->MessageKeyList = std::move(keys);
    (*record)->LastChange = QDateTime::currentDateTime();
    (*record)->Sequence = ++MessageSequence;
    if (!event.empty() && QueueScript) QueueScript(tag);
}

}  // namespace zn
