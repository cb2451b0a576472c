// ZonvelDevice: one valve of the valve network (module address, valve number, status, tag, status text)
// with its status code for scripts and pages and its record text in section "ZonvelUnits".
#pragma once

#include <QDateTime>
#include <cstdint>
#include <string>
#include <string_view>

namespace zn {

// Status codes shared with scripts and pages.
inline constexpr int kStatusOn = 2;
inline constexpr int kStatusOff = 3;
inline constexpr int kStatusUnknown = 17;

// "on" -> 2, "off" -> 3 (any case), anything else -> 17.
int StatusWordToCode(std::string_view word);
// 2 -> "ON", 3 -> "OFF", anything else -> "FAIL".
std::string StatusCodeToWord(int code);

class ZonvelDevice {
  public:
    std::string Unit;          // module address in decimal, "1".."255"
    std::int16_t Status = 0;   // 1 on, 0 off, -1 unknown or failed
    std::int16_t Timeout = 0;  // minutes; informational only
    std::string Version;       // "NET" for every valve of the network
    std::string Valve;         // "1".."8"
    bool InUse = false;
    bool Pump = false;
    std::string Color;  // not persisted
    std::string Tag;
    bool EventNotification = false;
    std::string Location;
    std::string DeviceString;  // HTML status fragment
    QDateTime DeviceLastChange;

    const std::string& DC() const { return dc_; }
    void SetDC(std::string_view dc);

    // (Unit - 1) * 8 + Valve.
    long UIDValue() const;
    std::string UID() const { return std::to_string(UIDValue()); }

    int DeviceStatus() const;
    void SetDeviceStatus(int code);

    // Ten fields joined with "~": Unit, DC, Status, InUse, Pump, Tag, EventNotification, DeviceString,
    // DeviceLastChange (general date), Location.
    std::string Properties() const;
    // Reads a record; missing fields are empty, an unreadable date is now. Returns false when the status
    // field does not fit a 16-bit number (the status then stays as it was).
    bool SetProperties(std::string_view record);

  private:
    std::string dc_;
};

}  // namespace zn
