// Application: the host object. Scripts reach the gateway through it as "xap" (its members are globals
// too): valves by device code and tag, tags of messages of interest, INI files, xAP, the log, other
// scripts. It owns the script control with the main script, the script subscriptions and spawned scripts.
#pragma once

#include <QDateTime>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "script/Script.h"
#include "script/ScriptSubscriptions.h"
#include "script/SpawnedScripts.h"
#include "vbs/HostObject.h"
#include "vbs/ScriptControl.h"

namespace zn {

class BscEndpoint;
class IniCache;
class Log;
class MessagesOfInterest;
class ValveRegistry;
class ValveSwitch;
class XapGlobal;
class xap;
class ZonvelDevice;

inline constexpr const char* kMainScriptFile = "xaptvxZonvelNet.txt";
// The program Spawn starts on a job file: key "ScriptHost" of section ZONVELNET; vbsrun beside the
// gateway when it is empty.
inline constexpr const char* kScriptHostKey = "ScriptHost";

// A time of day in milliseconds since midnight, from texts such as "6:05", "06:05:30" or "8:15 PM".
std::optional<int> TimeOfDayMs(std::string_view text);

class Application {
  public:
    // What the host object works on; the Gateway fills it in as start-up creates each part. A part that
    // is missing answers with the neutral values (no valves, no tags, defaults for settings).
    struct Links {
        IniCache* ini = nullptr;
        ValveRegistry* registry = nullptr;
        MessagesOfInterest* interest = nullptr;
        BscEndpoint* bsc = nullptr;  // keeps the sunrise and sunset texts
        XapGlobal* xapGlobal = nullptr;
        xap* transport = nullptr;
        ValveSwitch* valves = nullptr;  // a switch returns after the valve's status wait
    };

    // appPath holds Config, Data and Scripts; exeDir is the folder of the running executable.
    Application(std::string appPath, std::string exeDir, Log& log);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    Links links;
    // The clock NightTime and the neutral dates read; tests set their own.
    std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };
    // How long one run may take before the control stops it.
    std::int64_t TimeoutMs = 90000;
    // Asked while a script runs: true stops it at once, as the time-out would (the program is ending).
    std::function<bool()> StopRequested;

    // Every call that runs script code may run a nested event loop: a script that switches a valve
    // (Response) waits for its status reply.

    // Resets the script control, publishes "xap" again and reloads the main script. Asked for while a
    // script runs, it waits until that run has ended; asked for while scripts load, it is refused. May run a
    // nested event loop (the script's top-level code runs).
    void InitScriptControl();
    // Loads Scripts/xaptvxZonvelNet.txt into the module "Main" as a new main script (none when missing).
    // May run a nested event loop.
    void ReadScript();
    Script* MainScript() const { return mainScript_.get(); }
    // The script queue's request: Main of the main script with the entry; nothing without a main script.
    // May run a nested event loop.
    void RunMain(const std::string& entry);
    // True while a script runs or loads.
    bool Running() const { return busy_ > 0; }

    // The methods scripts see, in the order of the host object's table.
    void SendUDPMessage(const std::string& sData);
    void SendXapMessage(const std::string& sTarget, const std::string& sClass, const std::string& sSection,
                        const std::string& sData, const std::string& sSubaddress, const std::string& sUIDIn,
                        const std::string& sTargetSubaddress);
    long SelectXapMessage(const std::string& sTarget, const std::string& sClass, const std::string& sSection,
                          const std::string& sSource, const std::string& sScriptIn);
    std::shared_ptr<vbs::Object> GetXapMessage(const vbs::Value& sScriptHandle);
    void DeSelectXapMessage(const std::string& sTarget, const std::string& sClass,
                            const std::string& sSection, const std::string& sSource,
                            const std::string& sScript);
    void WriteLog(const std::string& c, const std::string& message);
    void FlushIniCache();
    void ClearINISection(const std::string& group, const std::string& sFile);
    std::string GetINISection(const std::string& group, const std::string& sFile);
    std::string GetIniSetting(const std::string& group, const std::string& key, const std::string& dflt,
                              const std::string& sFile);
    void SaveIniSetting(const std::string& group, const std::string& key, const std::string& value,
                        const std::string& sFile);
    const std::string& GetAppPath() const { return exeDir_; }
    std::shared_ptr<vbs::Object> Spawn(const std::string& sScriptName, const std::string& sProcedure,
                                       const std::string& sScriptParm);
    // Run and RunEx run script code: they may run a nested event loop.
    void Run(const std::string& sFilename);
    vbs::Value RunEx(const std::string& sFilename, const std::string& sProcedure,
                     const std::string& sParameter);
    std::shared_ptr<vbs::Object> TagList(const std::string& sTag);
    std::shared_ptr<vbs::Object> Request(const std::string& sTag);
    QDateTime LastChange(const std::string& sTag);
    std::int32_t Sequence(const std::string& sTag);
    std::string Sunrise() const;
    std::string Sunset() const;
    // An omitted count leaves the item out of the message.
    void X10(const std::string& sDevice, const std::string& sCommand,
             const std::optional<std::string>& sBrightness);
    // Switches the valve of a tag: runs a nested event loop (the status wait).
    void Response(const std::string& sTag, const std::string& sValue);
    bool NightTime(double minutesOffset);
    std::int32_t DeviceValue(const std::string& sDC);
    void SetDeviceValue(const std::string& sDC, std::int32_t iValue);
    std::string DeviceString(const std::string& sDC);
    void SetDeviceString(const std::string& sDC, const std::string& s);
    void SetDeviceStatus(const std::string& sDC, std::int16_t iStatus);
    bool IsOn(const std::string& sDC);
    bool IsOff(const std::string& sDC);
    std::int16_t DeviceStatus(const std::string& sDC);
    QDateTime DeviceLastChange(const std::string& sDC);
    void SetDeviceLastChange(const std::string& sDC, const QDateTime& dDate);

    // The object published as "xap".
    const std::shared_ptr<vbs::HostObject>& Object() const { return object_; }
    vbs::ScriptControl& ScriptControl1() { return *control_; }
    ScriptSubscriptions& Subscriptions() { return subscriptions_; }
    // Put in front of the BSC endpoint: received messages reach the subscriptions first.
    SubscriptionDispatcher& Delivery() { return delivery_; }
    SpawnedScripts& Spawned() { return spawned_; }

  private:
    // Counts the scripts running or loading; the outermost one ending carries out a reload asked for
    // meanwhile.
    class Busy;
    enum class Reload { None, Read, Init };

    void BuildObject();
    // Settings every control gets: VBScript, user interface allowed, "xap" with its members, the time-out.
    void Configure(vbs::ScriptControl& control);
    // Loads a file into the module "M1" (added by the first load) and runs one procedure of it.
    vbs::Value RunInM1(const std::string& file, const std::string& procedure, const std::string& parameter);
    bool ReloadRefused(Reload kind);
    ZonvelDevice* Valve(const std::string& dc) const;

    std::string appPath_;
    std::string exeDir_;
    Log& log_;
    ScriptSubscriptions subscriptions_;
    SubscriptionDispatcher delivery_{subscriptions_};
    std::shared_ptr<vbs::HostObject> object_;
    SpawnedScripts spawned_;
    std::unique_ptr<vbs::ScriptControl> control_;  // ScriptControl1
    std::unique_ptr<Script> mainScript_;
    int busy_ = 0;
    int loading_ = 0;
    Reload pending_ = Reload::None;
};

}  // namespace zn
