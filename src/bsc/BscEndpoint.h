// BscEndpoint: where xAP meets the valves. Readmessage dispatches every received text: messages of
// interest are recorded, BSC commands switch valves, queries get paced info replies, and echo, time and
// role messages are answered; each change of a used valve goes out as an "xapBSC.Event".
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xap/MessagePump.h"
#include "xap/XapMessage.h"

namespace zn {

class Log;
class MessagesOfInterest;
class Timer;
class ValveRegistry;
class ValveSwitch;
class ZonvelDevice;

// The three name elements a BSC sub-address selects (location, valve name, "ZonvelNet"); "*" for any.
using BscPattern = std::array<std::string, 3>;
// A watering program as a BSC output: sub-address "programs.<name>.ZonvelNet", ON while it runs or waits
// its turn. The endpoint sees programs only through the hooks below (the programs build on this layer).
struct BscProgram {
    std::string id;  // "p1", "p2", ...
    std::string name;
    bool on = false;
};
inline constexpr const char* kBscProgramsLocation = "programs";
// The program's name as one element of a sub-address: every character outside A-Z a-z 0-9 _ - becomes "_"
// (a "." or ":" would split the address, a blank is not allowed in one).
std::string BscProgramName(std::string_view name);
// Program "p<n>" has the UID base's first 6 digits plus one, then n in the last two (n & 0xFF): the range
// right above the valves', which use every value of the last two digits. Empty for an id that is not p<n>.
std::string BscProgramUid(std::string_view uidBase, std::string_view id);

// The pattern of a target's sub-address; nullopt when the target has no ":".
std::optional<BscPattern> BuildBscPattern(std::string_view target);
// Two hexadecimal digits (either case) to 0..255; -1 for anything else.
int FromHex(std::string_view id);

class BscEndpoint final : public XapDispatcher {
  public:
    using Send = std::function<void(const xapQueuedMessage&)>;

    BscEndpoint(ValveRegistry& registry, MessagesOfInterest& interest, Timer& bscTimer, Log& log);
    BscEndpoint(const BscEndpoint&) = delete;
    BscEndpoint& operator=(const BscEndpoint&) = delete;

    // What the endpoint needs from the rest of the gateway.
    Send SendXap;  // xapGlobal.SendXap
    ValveSwitch* Valves = nullptr;
    std::function<void(int unit)> RequestZonvelStatusPaced;
    std::string XapSource;             // the gateway's source address
    std::string UidBase = "FF000200";  // the "Xap" section's UID; its first 6 characters start each BSC UID
    std::string ExePath;               // reported in the role notification
    // The source of the BSC command being carried out (empty outside one).
    std::string CommandSender;
    // The block info and event messages carry the state in (the setting "BscStateBlock"); read at each
    // send, so a changed setting counts from the next message. "output.state.1" when unset.
    std::function<std::string()> StateBlockSetting;
    // The watering programs; unset: there are none. SwitchProgram runs a program now (true) or stops it.
    std::function<std::vector<BscProgram>()> ListPrograms;
    std::function<void(const std::string& id, bool on)> SwitchProgram;

    // Readmessage, BSCQuery and BSCCmd may run a nested event loop: a command switches a valve and waits
    // for its status reply, a query may poll the module.
    void Readmessage(const std::string& text) override;
    void BSCQuery(std::string_view target);
    void BSCCmd(std::string_view target, std::string_view id, std::string_view state, std::string_view level);
    // Announces a valve's state; called when a used valve's status or display text changed.
    void SendXapBSC(const std::string& dc);
    // Announces a program's state; called when it began or ended.
    void SendProgramBSC(const std::string& id);
    void BSCTimer_Timer();

    std::string xapName(const ZonvelDevice& valve) const;
    std::string BscValveName(const ZonvelDevice& valve) const;
    std::string BscUid(const ZonvelDevice& valve) const;
    // "state"/"State" = ON, OFF or FAIL, then DisplayText = the valve's display string.
    std::string BuildBscStateData(const ZonvelDevice& valve, std::string_view stateName) const;
    bool Matches(const BscPattern& pattern, const ZonvelDevice& valve) const;
    bool Matches(const BscPattern& pattern, const BscProgram& program) const;

    // Info replies waiting for BSCTimer, at most one per valve; changed only by the endpoint.
    std::deque<xapQueuedMessage> BscQueue;
    std::string Sunrise;
    std::string Sunset;

  private:
    void Dispatch(const XapMessage& m);
    std::string StateBlock() const;
    static std::string ReplyKey(const xapQueuedMessage& reply);
    void QueueReply(xapQueuedMessage reply);
    void SendReply(xapQueuedMessage reply);
    std::vector<BscProgram> Programs() const;
    std::string ProgramStateData(const BscProgram& program, std::string_view stateName) const;

    ValveRegistry& registry_;
    MessagesOfInterest& interest_;
    Timer& bscTimer_;
    Log& log_;
    // Where each valve's waiting reply stands: its count of replies queued before it, so that its place in
    // BscQueue is that count minus the replies taken off since.
    std::unordered_map<std::string, std::uint64_t> queuedReplies_;
    std::uint64_t repliesTaken_ = 0;
};

}  // namespace zn
