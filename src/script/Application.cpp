/*
 * Provides the object that scripts know as "xap" and loads and runs the scripts that use it.
 * BuildObject registers each host method on a vbs::HostObject, with lambdas that read the script
 * arguments as text or numbers and wrap the results back into script values; Configure hands that
 * object to a ScriptControl. Every load and run is wrapped in a Busy, so a reload asked for during
 * a run waits until the outermost run ends, and one asked for during a load is refused. Most
 * methods forward to an object in `links` and fall back to an empty or default result when that
 * link is absent; the device helpers find a ZonvelDevice by its device code.
 */
#include "script/Application.h"

#include <QTime>
#include <cmath>
#include <exception>
#include <filesystem>

#include "base/Text.h"
#include "base/WholeNumber.h"
#include "bsc/BscEndpoint.h"
#include "bsc/MessagesOfInterest.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "process/DateTexts.h"
#include "process/Log.h"
#include "process/Paths.h"
#include "script/ScriptObjects.h"
#include "valves/ValveRegistry.h"
#include "valves/ValveSwitch.h"
#include "valves/ZonvelDevice.h"
#include "vbs/Builtins.h"
#include "vbs/Error.h"
#include "vbs/Interp.h"
#include "xap/XapGlobal.h"
#include "xap/XapMessage.h"
#include "xap/xap.h"

namespace zn {

using vbs::Args;
using vbs::Value;

// Trims and upper-cases the text first, so "6:45 pm" parses: hour 6 % 12 + 12 = 18, giving
// (18*60+45)*60*1000 = 67,500,000 ms. "12:00 AM" maps to hour 0.
std::optional<int> TimeOfDayMs(std::string_view text) {
    const std::string t = UCase(Trim(text));
    std::size_t i = 0;
    // Up to three numbers of one or two digits separated by ":", then an optional AM or PM.
    int parts[3] = {0, 0, 0};
    int count = 0;
    while (count < 3) {
        std::size_t start = i;
        // Each number is at most two digits: for "123:00", 12 is read, then '3' is not a colon, so
        // parsing stops with one number and fails.
        while (i < t.size() && i - start < 2 && t[i] >= '0' && t[i] <= '9')
            parts[count] = parts[count] * 10 + (t[i++] - '0');
        // An empty number, as after a trailing colon in "6:", fails.
        if (i == start) return std::nullopt;
        ++count;
        if (i < t.size() && t[i] == ':')
            ++i;
        else
            break;
    }
    // Hours and minutes are both required: "6 PM" is rejected.
    if (count < 2) return std::nullopt;
    while (i < t.size() && t[i] == ' ') ++i;
    const std::string_view rest = std::string_view(t).substr(i);
    int hour = parts[0];
    if (rest == "AM" || rest == "PM") {
        // With AM or PM the hour must be 1 to 12; "13:00 PM" fails.
        if (hour < 1 || hour > 12) return std::nullopt;
        hour = hour % 12 + (rest == "PM" ? 12 : 0);
    } else if (!rest.empty()) {
        return std::nullopt;
    }
    // Seconds default to 0 when only two numbers were given.
    if (hour > 23 || parts[1] > 59 || parts[2] > 59) return std::nullopt;
    return ((hour * 60 + parts[1]) * 60 + parts[2]) * 1000;
}

// Marks a script running (or loading); a reload asked for meanwhile is carried out when the outermost one
// ends.
class Application::Busy {
  public:
    // A run inside a run or a load nests; the counters count the depth.
    Busy(Application& app, bool loading) : app_(app), loading_(loading) {
        ++app_.busy_;
        if (loading_) ++app_.loading_;
    }
    ~Busy() {
        if (loading_) --app_.loading_;
        // Only the outermost Busy, the one that takes busy_ to 0, carries out the reload. pending_
        // is cleared before the call, so the reload's own Busy (the one in ReadScript) does not
        // start it a second time.
        if (--app_.busy_ > 0 || app_.pending_ == Reload::None) return;
        const Reload kind = app_.pending_;
        app_.pending_ = Reload::None;
        if (kind == Reload::Init)
            app_.InitScriptControl();
        else
            app_.ReadScript();
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

  private:
    Application& app_;
    bool loading_;
};

Application::Application(std::string appPath, std::string exeDir, Log& log)
    : appPath_(std::move(appPath)),
      exeDir_(std::move(exeDir)),
      log_(log),
      spawned_(log),
      control_(std::make_unique<vbs::ScriptControl>()) {
    // The control is not configured here; InitScriptControl gives it the language, timeout and
    // "xap" object.
    BuildObject();
}

Application::~Application() {
    // Scripts go before the object they were given: a class terminating now may still call "xap".
    mainScript_.reset();
    control_.reset();
}

void Application::Configure(vbs::ScriptControl& control) {
    control.SetLanguage("VBScript");
    control.SetAllowUI(true);
    control.AddObject("xap", object_, true);
    control.SetTimeout(TimeoutMs);
    // A script is asked to stop only when the StopRequested hook is set and returns true.
    control.Engine().stopRequested = [this] { return StopRequested && StopRequested(); };
    // Without a desktop, a message box's text goes to the log.
    control.SetLog([this](const std::string& text) { log_.WriteDebugLog(kLogSource, text); });
}

bool Application::ReloadRefused(Reload kind) {
    // A reload asked for during a load is dropped, not deferred; only the log records it.
    if (loading_ > 0) {
        log_.WriteDebugLog(kLogSource, "InitScriptControl: scripts are not reloaded while a script loads");
        return true;
    }
    if (busy_ > 0) {
        // Taking the control from under a running script would pull its code away; the run ends first.
        if (pending_ != Reload::Init) pending_ = kind;
        return true;
    }
    return false;
}

void Application::InitScriptControl() {
    if (ReloadRefused(Reload::Init)) return;
    try {
        // The main script goes before the control's Reset because it was loaded into that control.
        mainScript_.reset();
        control_->Reset();
        Configure(*control_);
        ReadScript();
    } catch (const std::exception& e) {
        log_.Trapped("InitScriptControl", e.what());
    }
}

void Application::ReadScript() {
    if (ReloadRefused(Reload::Read)) return;
    try {
        // The old script is dropped even when no file follows, so RunMain does nothing until a
        // later read finds one.
        mainScript_.reset();
        const auto path = ScriptFilePath(appPath_, kMainScriptFile);
        std::error_code ec;
        // The error_code overload does not throw; a file that cannot be checked counts as missing.
        if (!path || !std::filesystem::is_regular_file(*path, ec)) return;
        mainScript_ = std::make_unique<Script>(*control_, appPath_, log_);
        // While the main script loads, any InitScriptControl or ReadScript it calls is refused.
        Busy busy(*this, true);
        mainScript_->Add(kMainScriptFile, "Main");
    } catch (const std::exception& e) {
        log_.Trapped("InitScriptControl", e.what());
    }
}

void Application::RunMain(const std::string& entry) {
    if (!mainScript_) return;
    // A reload asked for by Main waits until this run returns.
    Busy busy(*this, false);
    mainScript_->Run("Main", entry);
}

vbs::Value Application::RunInM1(const std::string& file, const std::string& procedure,
                                const std::string& parameter) {
    // Every load adds to the one "M1" module of ScriptControl1, so scripts can build it up over several
    // calls and an object made by code loaded earlier keeps working.
    Script script(*control_, appPath_, log_);
    {
        Busy busy(*this, true);
        script.AddTo(file, "M1");
    }
    Busy busy(*this, false);
    return script.Run(procedure, parameter);
}

void Application::Run(const std::string& sFilename) {
    // The procedure "main" is called with an empty parameter, and its result is discarded.
    RunInM1(sFilename, "main", "");
}

vbs::Value Application::RunEx(const std::string& sFilename, const std::string& sProcedure,
                              const std::string& sParameter) {
    return RunInM1(sFilename, sProcedure, sParameter);
}

void Application::SendUDPMessage(const std::string& sData) {
    // With no transport the data is dropped without a log entry.
    if (links.transport) links.transport->SendRawXap(sData);
}

void Application::SendXapMessage(const std::string& sTarget, const std::string& sClass,
                                 const std::string& sSection, const std::string& sData,
                                 const std::string& sSubaddress, const std::string& sUIDIn,
                                 const std::string& sTargetSubaddress) {
    try {
        if (links.xapGlobal)
            links.xapGlobal->SendXap(sTarget, sClass, sSection, sData, sSubaddress, sUIDIn,
                                     sTargetSubaddress);
    } catch (const std::exception& e) {
        log_.Trapped("SendXapMessage", e.what());
    }
}

namespace {
// A script name as a subscription stores it: with its full path below the executable's Scripts folder
// unless it names a full path itself.
std::string SubscriptionScript(const std::string& exeDir, const std::string& script) {
    // Backslashes become slashes. A name with a drive colon, a leading double backslash, or a
    // leading slash after folding is kept as a full path. "alarm.vbs" becomes exeDir +
    // "/Scripts/alarm.vbs", and "C:\x\y.vbs" becomes "C:/x/y.vbs".
    std::string folded = ReplaceAll(script, "\\", "/");
    if (script.find(':') != std::string::npos || script.find("\\\\") != std::string::npos ||
        folded.starts_with("/"))
        return folded;
    return exeDir + "/Scripts/" + folded;
}
}  // namespace

long Application::SelectXapMessage(const std::string& sTarget, const std::string& sClass,
                                   const std::string& sSection, const std::string& sSource,
                                   const std::string& sScriptIn) {
    try {
        // Any exception is logged and the script gets 0 instead.
        return subscriptions_.SelectXapMessage(sTarget, sClass, sSection, sSource,
                                               SubscriptionScript(exeDir_, sScriptIn));
    } catch (const std::exception& e) {
        log_.Trapped("ReceiveXapMessage", e.what());
        return 0;
    }
}

std::shared_ptr<vbs::Object> Application::GetXapMessage(const vbs::Value& sScriptHandle) {
    double handle = 0;
    // A string handle must parse as a number; any other handle must be numeric; anything else
    // gives Nothing.
    if (sScriptHandle.isString() ? !vbs::ParseNumber(sScriptHandle.s, handle) : !sScriptHandle.isNumeric())
        return nullptr;
    if (!sScriptHandle.isString()) handle = vbs::ToDouble(sScriptHandle);
    // Written as a negated range so NaN fails as well; 0, negatives and values past 2147483647
    // give Nothing.
    if (!(handle >= 1 && handle <= 2147483647.0)) return nullptr;
    // Rounds half away from zero: 2.5 selects subscription 3.
    const auto id = WholeNumber<long>(handle, Rounding::HalfAwayFromZero);
    return id ? subscriptions_.GetXapMessage(*id) : nullptr;
}

void Application::DeSelectXapMessage(const std::string& sTarget, const std::string& sClass,
                                     const std::string& sSection, const std::string&,
                                     const std::string& sScript) {
    try {
        // The fourth argument is ignored; the script name only has its backslashes turned into
        // slashes.
        subscriptions_.DeSelectXapMessage(sTarget, sClass, sSection, ReplaceAll(sScript, "\\", "/"));
    } catch (const std::exception& e) {
        log_.Trapped("RemoveXapMessage", e.what());
    }
}

void Application::WriteLog(const std::string& c, const std::string& message) {
    log_.WriteDebugLog(c, message);
}

void Application::FlushIniCache() {
    if (links.ini) links.ini->FlushIniCache();
}

void Application::ClearINISection(const std::string& group, const std::string& sFile) {
    if (links.ini) links.ini->ClearINISection(group, sFile);
}

std::string Application::GetINISection(const std::string& group, const std::string& sFile) {
    return links.ini ? links.ini->GetINISection(group, sFile) : std::string();
}

std::string Application::GetIniSetting(const std::string& group, const std::string& key,
                                       const std::string& dflt, const std::string& sFile) {
    // With no INI link the caller's default comes back.
    return links.ini ? links.ini->GetIniSetting(group, key, dflt, sFile) : dflt;
}

void Application::SaveIniSetting(const std::string& group, const std::string& key, const std::string& value,
                                 const std::string& sFile) {
    if (links.ini) links.ini->SaveIniSetting(group, key, value, sFile);
}

std::shared_ptr<vbs::Object> Application::Spawn(const std::string& sScriptName, const std::string& sProcedure,
                                                const std::string& sScriptParm) {
    // An empty job name means there is no job to start, so Nothing is returned.
    const std::string job = WrapWSF(appPath_, sScriptName, sProcedure, sScriptParm, log_);
    if (job.empty()) return nullptr;
    const auto jobPath = ResolveBelow(appPath_, "Scripts/" + job);
    const auto scripts = ResolveBelow(appPath_, "Scripts");
    // Both paths must resolve below the application path, or nothing is spawned.
    if (!jobPath || !scripts) return nullptr;
    std::string program = GetIniSetting("ZONVELNET", kScriptHostKey, "", kZonvelIni);
    // A blank host setting falls back to the vbsrun program beside the executable.
    if (Trim(program).empty()) program = exeDir_ + "/vbsrun";
    return spawned_.Start(program, jobPath->string(), scripts->string());
}

std::shared_ptr<vbs::Object> Application::TagList(const std::string& sTag) {
    const auto* record = links.interest ? links.interest->DeviceDictionary.Find(sTag) : nullptr;
    if (!record || !*record) return nullptr;
    std::vector<std::pair<std::string, std::string>> keys;
    // Each message key becomes an item with an empty name.
    for (const auto& k : (*record)->MessageKeyList) keys.emplace_back(std::string(), k);
    return MakeCollection(std::move(keys));
}

std::shared_ptr<vbs::Object> Application::Request(const std::string& sTag) {
    if (links.registry) {
        // A valve's tag is answered from the registry with its status and last change; any other
        // tag is answered from the device dictionary's message list.
        if (const auto* valve = links.registry->TagIndex.Find(sTag); valve && *valve) {
            return MakeCollection({{"value", std::to_string((*valve)->Status)},
                                   {"lastchange", FormatGeneralDate((*valve)->DeviceLastChange)}});
        }
    }
    const auto* record = links.interest ? links.interest->DeviceDictionary.Find(sTag) : nullptr;
    if (!record || !*record) return nullptr;
    std::vector<std::pair<std::string, std::string>> values;
    for (const auto& [key, value] : (*record)->MessageList) values.emplace_back(key, value);
    return MakeCollection(std::move(values));
}

QDateTime Application::LastChange(const std::string& sTag) {
    const auto* record = links.interest ? links.interest->DeviceDictionary.Find(sTag) : nullptr;
    if (!record || !*record) return Now();
    const DeviceClass& r = **record;
    // A record linked to a valve reports the valve's last change.
    return r.Link ? r.Link->DeviceLastChange : r.LastChange;
}

std::int32_t Application::Sequence(const std::string& sTag) {
    const auto* record = links.interest ? links.interest->DeviceDictionary.Find(sTag) : nullptr;
    // A valve's tag has no sequence of its own.
    if (!record || !*record || (*record)->Link) return -1;
    return (*record)->Sequence;
}

std::string Application::Sunrise() const {
    return links.bsc ? links.bsc->Sunrise : std::string();
}
std::string Application::Sunset() const {
    return links.bsc ? links.bsc->Sunset : std::string();
}

void Application::X10(const std::string& sDevice, const std::string& sCommand,
                      const std::optional<std::string>& sBrightness) {
    std::vector<std::pair<std::string, std::string>> items{{"device", sDevice}, {"command", sCommand}};
    if (sBrightness) items.emplace_back("count", *sBrightness);
    if (links.xapGlobal)
        links.xapGlobal->SendXap("", "xap-x10.request", "xap-x10.request", MakeItemList(items), "", "", "");
}

void Application::Response(const std::string& sTag, const std::string& sValue) {
    try {
        const auto* valve = links.registry ? links.registry->TagIndex.Find(sTag) : nullptr;
        if (!valve || !*valve) {
            log_.WriteDebugLog(kLogSource, "Tag " + sTag + " not recognized");
            return;
        }
        const long uid = (*valve)->UIDValue();
        // Case-insensitive: only "ON" switches on, and every other value, "1" included, switches
        // off.
        const bool on = UCase(sValue) == "ON";
        if (links.valves) links.valves->SetZonvelZone(uid, on);
    } catch (const std::exception&) {
        log_.WriteDebugLog(kLogSource, "Response " + sTag + "=" + sValue);
    }
}

// Example: sunrise 06:00 and sunset 20:00 with an offset of 30 give a morning of 05:30
// (19,800,000) and an evening of 20:30 (73,800,000). At 21:00 (75,600,000) this returns true; at
// 05:45 it returns false. A time exactly on a bound counts as night, and a negative offset widens
// the night. Empty or unparsable sun times give false.
bool Application::NightTime(double minutesOffset) {
    const auto sunrise = TimeOfDayMs(Sunrise());
    const auto sunset = TimeOfDayMs(Sunset());
    if (!sunrise || !sunset) return false;
    // In milliseconds of the day, so the bounds meet the clock's whole seconds exactly. The bounds are not
    // wrapped at midnight.
    const QTime now = Now().time();
    // Rebuilding the time from hours, minutes and seconds drops the milliseconds.
    const double t = QTime(now.hour(), now.minute(), now.second()).msecsSinceStartOfDay();
    const double evening = *sunset + minutesOffset * 60000.0;
    const double morning = *sunrise - minutesOffset * 60000.0;
    return !(t > morning && t < evening);
}

ZonvelDevice* Application::Valve(const std::string& dc) const {
    // Null when there is no registry or the code is unknown; the device helpers below then do
    // nothing or return a default.
    return links.registry ? links.registry->ByCode(dc) : nullptr;
}

std::int32_t Application::DeviceValue(const std::string& sDC) {
    const ZonvelDevice* v = Valve(sDC);
    return v ? v->Status : 0;
}

void Application::SetDeviceValue(const std::string& sDC, std::int32_t iValue) {
    ZonvelDevice* v = Valve(sDC);
    if (!v) return;
    // A value outside the int16 range is logged as "Overflow", and Status stays unchanged.
    if (iValue < -32768 || iValue > 32767) {
        log_.Trapped("SetDeviceValue", "Overflow");
        return;
    }
    v->Status = static_cast<std::int16_t>(iValue);
}

std::string Application::DeviceString(const std::string& sDC) {
    const ZonvelDevice* v = Valve(sDC);
    return v ? v->DeviceString : std::string();
}

void Application::SetDeviceString(const std::string& sDC, const std::string& s) {
    if (ZonvelDevice* v = Valve(sDC)) v->DeviceString = s;
}

void Application::SetDeviceStatus(const std::string& sDC, std::int16_t iStatus) {
    if (ZonvelDevice* v = Valve(sDC)) v->SetDeviceStatus(iStatus);
}

bool Application::IsOn(const std::string& sDC) {
    return DeviceStatus(sDC) == kStatusOn;
}
bool Application::IsOff(const std::string& sDC) {
    return DeviceStatus(sDC) == kStatusOff;
}

std::int16_t Application::DeviceStatus(const std::string& sDC) {
    const ZonvelDevice* v = Valve(sDC);
    return static_cast<std::int16_t>(v ? v->DeviceStatus() : kStatusUnknown);
}

QDateTime Application::DeviceLastChange(const std::string& sDC) {
    const ZonvelDevice* v = Valve(sDC);
    return v ? v->DeviceLastChange : Now();
}

void Application::SetDeviceLastChange(const std::string& sDC, const QDateTime& dDate) {
    if (ZonvelDevice* v = Valve(sDC)) v->DeviceLastChange = dDate;
}

void Application::BuildObject() {
    // Each method names its minimum and maximum argument count. `obj` turns a null result into
    // Nothing, and `date` turns a QDateTime into a script date serial.
    auto o = std::make_shared<vbs::HostObject>("Application");
    const auto text = [](const Args& a, std::size_t i) { return ArgText(a, i); };
    const auto str = [](std::string s) { return Value::Str(std::move(s)); };
    const auto obj = [](std::shared_ptr<vbs::Object> p) {
        return p ? Value::Obj(std::move(p)) : Value::Nothing();
    };
    const auto date = [](const QDateTime& t) { return Value::Date(ToDateSerial(t)); };
    const auto none = [] { return Value(); };

    o->addMethod("SendUDPMessage", 1, 1, [=, this](const Args& a) {
        SendUDPMessage(text(a, 0));
        return none();
    });
    o->addMethod("SendXapMessage", 7, 7, [=, this](const Args& a) {
        SendXapMessage(text(a, 0), text(a, 1), text(a, 2), text(a, 3), text(a, 4), text(a, 5), text(a, 6));
        return none();
    });
    o->addMethod("SelectXapMessage", 5, 5, [=, this](const Args& a) {
        return Value::Lng(static_cast<std::int32_t>(
            SelectXapMessage(text(a, 0), text(a, 1), text(a, 2), text(a, 3), text(a, 4))));
    });
    o->addMethod("GetXapMessage", 1, 1,
                 [=, this](const Args& a) { return obj(GetXapMessage(vbs::Arg(a, 0))); });
    o->addMethod("DeSelectXapMessage", 5, 5, [=, this](const Args& a) {
        DeSelectXapMessage(text(a, 0), text(a, 1), text(a, 2), text(a, 3), text(a, 4));
        return none();
    });
    o->addMethod("InitScriptControl", 0, 0, [=, this](const Args&) {
        InitScriptControl();
        return none();
    });
    o->addMethod("ReadScript", 0, 0, [=, this](const Args&) {
        ReadScript();
        return none();
    });
    o->addMethod("WriteLog", 2, 2, [=, this](const Args& a) {
        WriteLog(text(a, 0), text(a, 1));
        return none();
    });
    o->addMethod("FlushIniCache", 0, 0, [=, this](const Args&) {
        FlushIniCache();
        return none();
    });
    o->addMethod("ClearINISection", 2, 2, [=, this](const Args& a) {
        ClearINISection(text(a, 0), text(a, 1));
        return none();
    });
    o->addMethod("GetINISection", 1, 2,
                 [=, this](const Args& a) { return str(GetINISection(text(a, 0), text(a, 1))); });
    o->addMethod("GetIniSetting", 3, 4, [=, this](const Args& a) {
        return str(GetIniSetting(text(a, 0), text(a, 1), text(a, 2), text(a, 3)));
    });
    o->addMethod("SaveIniSetting", 3, 4, [=, this](const Args& a) {
        SaveIniSetting(text(a, 0), text(a, 1), text(a, 2), text(a, 3));
        return none();
    });
    o->addProperty("GetAppPath", [=, this](const Args&) { return str(GetAppPath()); });
    o->addMethod("Spawn", 3, 3,
                 [=, this](const Args& a) { return obj(Spawn(text(a, 0), text(a, 1), text(a, 2))); });
    o->addMethod("Run", 1, 1, [=, this](const Args& a) {
        Run(text(a, 0));
        return none();
    });
    o->addMethod("RunEx", 3, 3,
                 [=, this](const Args& a) { return RunEx(text(a, 0), text(a, 1), text(a, 2)); });
    o->addMethod("TagList", 1, 1, [=, this](const Args& a) { return obj(TagList(text(a, 0))); });
    o->addMethod("Request", 1, 1, [=, this](const Args& a) { return obj(Request(text(a, 0))); });
    o->addMethod("LastChange", 1, 1, [=, this](const Args& a) { return date(LastChange(text(a, 0))); });
    o->addMethod("Sequence", 1, 1, [=, this](const Args& a) {
        const std::int32_t s = Sequence(text(a, 0));
        // The "not found" value -1 goes back as an Int; any real sequence goes back as a Lng.
        return s == -1 ? Value::Int(-1) : Value::Lng(s);
    });
    o->addMethod("Sunrise", 0, 0, [=, this](const Args&) { return str(Sunrise()); });
    o->addMethod("Sunset", 0, 0, [=, this](const Args&) { return str(Sunset()); });
    o->addMethod("X10", 2, 3, [=, this](const Args& a) {
        X10(text(a, 0), text(a, 1), a.has(2) ? std::optional<std::string>(text(a, 2)) : std::nullopt);
        return none();
    });
    o->addMethod("Response", 2, 2, [=, this](const Args& a) {
        Response(text(a, 0), text(a, 1));
        return none();
    });
    o->addMethod("NightTime", 1, 1, [=, this](const Args& a) {
        double offset = 0;
        try {
            offset = vbs::ToDouble(vbs::Arg(a, 0));
        } catch (const vbs::ScriptError&) {
            return Value::Bool(false);  // an offset that is no number: the error path, false
        }
        return Value::Bool(NightTime(offset));
    });
    o->addMethod("DeviceValue", 1, 1,
                 [=, this](const Args& a) { return Value::Lng(DeviceValue(text(a, 0))); });
    o->addMethod("SetDeviceValue", 2, 2, [=, this](const Args& a) {
        // The argument is read as a Long; SetDeviceValue then checks whether it fits an int16.
        SetDeviceValue(text(a, 0), vbs::ToLong(vbs::Arg(a, 1)));
        return none();
    });
    o->addMethod("DeviceString", 1, 1, [=, this](const Args& a) { return str(DeviceString(text(a, 0))); });
    o->addMethod("SetDeviceString", 2, 2, [=, this](const Args& a) {
        SetDeviceString(text(a, 0), text(a, 1));
        return none();
    });
    o->addMethod("SetDeviceStatus", 2, 2, [=, this](const Args& a) {
        SetDeviceStatus(text(a, 0), vbs::ToInteger(vbs::Arg(a, 1)));
        return none();
    });
    o->addMethod("IsOn", 1, 1, [=, this](const Args& a) { return Value::Bool(IsOn(text(a, 0))); });
    o->addMethod("IsOff", 1, 1, [=, this](const Args& a) { return Value::Bool(IsOff(text(a, 0))); });
    o->addMethod("DeviceStatus", 1, 1,
                 [=, this](const Args& a) { return Value::Int(DeviceStatus(text(a, 0))); });
    o->addMethod("DeviceLastChange", 1, 1,
                 [=, this](const Args& a) { return date(DeviceLastChange(text(a, 0))); });
    o->addMethod("SetDeviceLastChange", 2, 2, [=, this](const Args& a) {
        SetDeviceLastChange(text(a, 0), FromDateSerial(vbs::ToDate(vbs::Arg(a, 1))));
        return none();
    });
    object_ = std::move(o);
}

}  // namespace zn
