/*
 * Maps status words and the script codes 2, 3 and 17 onto the stored Status 1, 0 and -1, and turns
 * a valve into a ten-field "~" record and back.
 */
#include "valves/ZonvelDevice.h"

#include <vector>

#include "base/Text.h"
#include "base/WholeNumber.h"
#include "process/DateTexts.h"

namespace zn {

int StatusWordToCode(std::string_view word) {
    // Matching ignores case, so "On" gives 2.
    const std::string w = LCase(word);
    if (w == "on") return kStatusOn;
    if (w == "off") return kStatusOff;
    return kStatusUnknown;
}

std::string StatusCodeToWord(int code) {
    if (code == kStatusOn) return "ON";
    if (code == kStatusOff) return "OFF";
    return "FAIL";
}

void ZonvelDevice::SetDC(std::string_view dc) {
    dc_ = UCase(dc);
}

long ZonvelDevice::UIDValue() const {
    // Unit 2, valve 3 gives 11, the same number the registry turns into the device code.
    return (ClampedWholeVal(Unit) - 1) * 8 + ClampedWholeVal(Valve);
}

int ZonvelDevice::DeviceStatus() const {
    if (Status == 1) return kStatusOn;
    if (Status == 0) return kStatusOff;
    // Any Status other than 0 or 1 reads as unknown.
    if (Status < 0) return kStatusUnknown;
    return kStatusUnknown;
}

void ZonvelDevice::SetDeviceStatus(int code) {
    if (code == kStatusOff) {
        Status = 0;
    } else if (code == kStatusOn) {
        Status = 1;
    } else {
        // Any code other than 2 or 3 stores -1.
        Status = -1;
    }
}

namespace {
const char* BoolText(bool b) {
    return b ? "True" : "False";
}
bool ReadBool(const std::string& s) {
    // Only "true" in any case reads as true, and all other text reads as false.
    return LCase(s) == "true";
}
}  // namespace

std::string ZonvelDevice::Properties() const {
    std::string r;
    // The field order must match the indexes read in SetProperties.
    r.append(Unit).append("~").append(dc_).append("~").append(std::to_string(Status)).append("~");
    r.append(BoolText(InUse)).append("~").append(BoolText(Pump)).append("~").append(Tag).append("~");
    r.append(BoolText(EventNotification)).append("~").append(DeviceString).append("~");
    r.append(FormatGeneralDate(DeviceLastChange)).append("~").append(Location);
    return r;
}

bool ZonvelDevice::SetProperties(std::string_view record) {
    std::vector<std::string> f = Split(record, "~");
    f.resize(10);  // missing trailing fields are empty, fields after the tenth are ignored
    Unit = f[0];
    SetDC(f[1]);
    bool ok = true;
    // An unreadable or oversized status keeps the old Status and returns false, while the other
    // fields are still read.
    if (const auto status = WholeNumber<std::int16_t>(Val(f[2]))) {
        Status = *status;
    } else {
        ok = false;
    }
    InUse = ReadBool(f[3]);
    Pump = ReadBool(f[4]);
    Tag = f[5];
    EventNotification = ReadBool(f[6]);
    DeviceString = f[7];
    // An unparseable or empty date becomes the current time.
    DeviceLastChange = ParseGeneralDate(f[8]).value_or(QDateTime::currentDateTime());
    Location = f[9];
    return ok;
}

}  // namespace zn
