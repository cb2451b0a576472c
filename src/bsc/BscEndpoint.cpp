/*
 * Turns xAP text into messages, records each one with MessagesOfInterest, and dispatches on the
 * message class. BSC queries get one xAPBSC.Info reply for each matching valve and program. BSC
 * commands switch valves through Valves->SetZonvelZone or programs through SwitchProgram. Echo,
 * time and role messages get their own handling. Query replies are paced by bscTimer_: the first
 * goes out at once and starts the timer, later ones wait in BscQueue, and each tick sends one.
 * queuedReplies_ and repliesTaken_ let a newer reply for the same valve replace one still waiting.
 * SendXapBSC and SendProgramBSC send state events on demand, without pacing.
 */
#include "bsc/BscEndpoint.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <set>
#include <vector>

#include "base/ScopedValue.h"
#include "base/Text.h"
#include "base/Timer.h"
#include "bsc/MessagesOfInterest.h"
#include "ini/Settings.h"
#include "process/Log.h"
#include "valves/ValveRegistry.h"
#include "valves/ValveSwitch.h"

namespace zn {

namespace {
// The gap between paced query replies, in milliseconds.
constexpr int kBscPaceMs = 200;

// Joins name/value pairs into an item list. Each pair is written as name, kValueSeparator, value,
// and pairs are separated by kItemSeparator.
std::string Items(std::initializer_list<std::pair<std::string_view, std::string_view>> items) {
    std::string list;
    for (const auto& [name, value] : items) {
        if (!list.empty()) list.push_back(kItemSeparator);
        list.append(name).push_back(kValueSeparator);
        list.append(value);
    }
    return list;
}

// A copy of the valves in device-code order: switching a valve runs events, which may add valves.
std::vector<ValvePtr> ValvesInCodeOrder(const ValveRegistry& registry) {
    std::vector<ValvePtr> valves;
    valves.reserve(registry.DeviceCodeIndex.Count());
    for (const auto& [dc, valve] : registry.DeviceCodeIndex) valves.push_back(valve);
    return valves;
}
}  // namespace

// No colon gives nullopt. An empty sub-address or ">" gives all wildcards. Otherwise up to three
// dot parts are lower-cased into place, and a ">" part leaves the rest as "*". For example,
// "x:Kitchen.>" gives {"kitchen", "*", "*"}.
std::optional<BscPattern> BuildBscPattern(std::string_view target) {
    const std::size_t colon = target.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    BscPattern pattern = {"*", "*", "*"};
    const std::string_view sub = target.substr(colon + 1);
    if (sub.empty() || sub == ">") return pattern;
    const std::vector<std::string> parts = Split(sub, ".");
    for (std::size_t i = 0; i < parts.size() && i < 3; ++i) {
        if (parts[i] == ">") break;
        pattern[i] = LCase(parts[i]);
    }
    return pattern;
}

std::string BscProgramName(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        // Characters outside letters, digits, '_' and '-' become '_', so "Night Run" gives
        // "Night_Run". An empty name gives "_".
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '_' || c == '-';
        if (!keep) c = '_';
    }
    return out.empty() ? std::string("_") : out;
}

std::string BscProgramUid(std::string_view uidBase, std::string_view id) {
    // The id must be 'p' or 'P' followed by one to nine decimal digits. Any other id gives an
    // empty string, which callers treat as no program UID.
    if (id.size() < 2 || (id[0] != 'p' && id[0] != 'P') || id.size() > 10) return {};
    unsigned long n = 0;
    for (char c : id.substr(1)) {
        if (c < '0' || c > '9') return {};
        n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    unsigned long device = 0xFF0002;  // the default base's
    if (uidBase.size() >= 6) {
        unsigned long v = 0;
        bool hex = true;
        // Only a base whose first six characters are all hex replaces the default device number.
        for (char c : uidBase.substr(0, 6)) {
            const int d = (c >= '0' && c <= '9')   ? c - '0'
                          : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                          : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                   : -1;
            if (d < 0) hex = false;
            v = v * 16 + static_cast<unsigned long>(d < 0 ? 0 : d);
        }
        if (hex) device = v;
    }
    char text[16];
    // The UID is device + 1, kept to 24 bits, followed by the low byte of the program number. With
    // the default device and "p12" this gives "FF00030C". "p268" and "p12" share a UID, because
    // 268 & 0xFF is 12.
    std::snprintf(text, sizeof text, "%06lX%02lX", (device + 1) & 0xFFFFFF, n & 0xFF);
    return text;
}

// Accepts exactly two hex digits of either case, so "1A" gives 26. Any other text gives -1, which
// no valve matches.
int FromHex(std::string_view id) {
    if (id.size() != 2) return -1;
    int value = 0;
    for (char c : id) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            return -1;  // "0G" must not reach valve 16
        }
        value = value * 16 + digit;
    }
    return value;
}

BscEndpoint::BscEndpoint(ValveRegistry& registry, MessagesOfInterest& interest, Timer& bscTimer, Log& log)
    : registry_(registry), interest_(interest), bscTimer_(bscTimer), log_(log) {
    // The timer stays off until the first query reply is sent.
    bscTimer_.SetEnabled(false);
    bscTimer_.OnTimer = [this] { BSCTimer_Timer(); };
}

std::string BscEndpoint::xapName(const ZonvelDevice& valve) const {
    return valve.Location.empty() ? std::string(kUnknown) : valve.Location;
}

std::string BscEndpoint::BscValveName(const ZonvelDevice& valve) const {
    // Unit and valve texts are clamped to whole numbers before the registry's ToHex formats them.
    return "ZonvelNet___" + registry_.ToHex(ClampedWholeVal(valve.Unit)) + "_V" +
           registry_.ToHex(ClampedWholeVal(valve.Valve));
}

std::string BscEndpoint::BscUid(const ZonvelDevice& valve) const {
    // The UID is the first six characters of UidBase followed by the valve's device code. A
    // shorter UidBase is used whole.
    return UidBase.substr(0, 6) + valve.DC();
}

std::string BscEndpoint::BuildBscStateData(const ZonvelDevice& valve, std::string_view stateName) const {
    return Items({{stateName, StatusCodeToWord(valve.DeviceStatus())}, {"DisplayText", valve.DeviceString}});
}

std::string BscEndpoint::StateBlock() const {
    return StateBlockSetting ? StateBlockSetting() : std::string(kBscStateBlockNumbered);
}

bool BscEndpoint::Matches(const BscPattern& pattern, const ZonvelDevice& valve) const {
    // Pattern fields are compared in order with the location, the valve name and "ZonvelNet",
    // ignoring case. A "*" field matches anything.
    const std::string names[3] = {xapName(valve), BscValveName(valve), "ZonvelNet"};
    for (int i = 0; i < 3; ++i)
        if (pattern[i] != "*" && !IEquals(pattern[i], names[i])) return false;
    return true;
}

bool BscEndpoint::Matches(const BscPattern& pattern, const BscProgram& program) const {
    const std::string names[3] = {kBscProgramsLocation, BscProgramName(program.name), "ZonvelNet"};
    for (int i = 0; i < 3; ++i)
        if (pattern[i] != "*" && !IEquals(pattern[i], names[i])) return false;
    return true;
}

std::vector<BscProgram> BscEndpoint::Programs() const {
    return ListPrograms ? ListPrograms() : std::vector<BscProgram>{};
}

std::string BscEndpoint::ProgramStateData(const BscProgram& program, std::string_view stateName) const {
    return Items({{stateName, program.on ? "ON" : "OFF"}, {"DisplayText", program.name}});
}

// Recording happens before dispatch, so every message that parses is recorded, whoever it targets.
// Any exception is logged, not thrown.
void BscEndpoint::Readmessage(const std::string& text) {
    try {
        XapMessage m(&log_);
        m.Init("");
        m.FromXap(text);
        interest_.Record(m);
        Dispatch(m);
    } catch (const std::exception& e) {
        log_.Trapped("Readmessage", e.what());
    }
}

void BscEndpoint::Dispatch(const XapMessage& m) {
    // Queries and commands are acted on only when aimed at this endpoint. Echo, time and role
    // messages are taken when aimed here or untargeted.
    const bool ours = m.CompareTarget(XapSource);
    const bool untargeted = m.CompareTarget(kUnknown);
    if (!ours && !untargeted) return;
    if (m.CompareClass("xAPBSC.query")) {
        if (ours) BSCQuery(m.MsgTarget());
    } else if (m.CompareClass("xAPBSC.cmd")) {
        if (!ours) return;
        // A command whose target has no ':' cannot form a pattern, so it is logged and dropped.
        if (!BuildBscPattern(m.MsgTarget())) {
            log_.Notice(kLogSource, "BSC command from " + std::string(m.MsgSource()) +
                                        " ignored: its target " + std::string(m.MsgTarget()) +
                                        " has no sub-address (e.g. " + XapSource + ":>)");
            return;
        }
        // Who asked, for the run history, while the command is carried out; a command taken in during
        // its status wait sets its own and gives this one back.
        const ScopedValue<std::string> sender(CommandSender, std::string(m.MsgSource()));
        const std::string id = m.GetItem("output.state", "ID");
        // A single output.state block takes precedence. Otherwise blocks output.state.1 to .5 are
        // read in order, stopping at the first one with no ID.
        if (id != kUnknown) {
            BSCCmd(m.MsgTarget(), id, m.GetItem("output.state", "State"), m.GetItem("output.state", "Level"));
            return;
        }
        for (int n = 1; n <= 5; ++n) {
            const std::string block = "output.state." + std::to_string(n);
            const std::string blockId = m.GetItem(block, "ID");
            if (blockId == kUnknown) break;
            BSCCmd(m.MsgTarget(), blockId, m.GetItem(block, "State"), m.GetItem(block, "Level"));
        }
    } else if (m.CompareClass("WDT.Echo")) {
        bool found = false;
        const std::string_view query = m.GetItemView("Echo.Query", "Query", &found);
        if (!found || !SendXap) return;
        // The echo reply goes back to the sender as its target and carries the query text in lower
        // case.
        SendXap({std::string(m.MsgSource()), "", "WDT.Echo", "Echo.Response",
                 Items({{"Response", LCase(query)}}), "", ""});
    } else if (m.CompareClass("Time.Today")) {
        Sunrise = m.GetItem("Time.Today", "Sunrise");
        Sunset = m.GetItem("Time.Today", "Sunset");
    } else if (m.CompareClass("Homeseer.Role")) {
        const std::string role = LCase(m.GetItem("Role.Query", "Role"));
        // Only the roles "application" and "any", in any case, get a notification.
        if ((role == "application" || role == "any") && SendXap)
            SendXap({"", "", "Homeseer.Role", "Role.Notification",
                     Items({{"Role", "UPB"}, {"Path", ExePath}, {"Form", "EchoWindow"}}), "", ""});
    }
}

void BscEndpoint::BSCQuery(std::string_view target) {
    try {
        const auto pattern = BuildBscPattern(target);
        if (!pattern) return;
        // Each unit's status is requested at most once per query, however many of its valves
        // match.
        std::set<std::string> unitsAsked;
        for (const ValvePtr& valve : ValvesInCodeOrder(registry_)) {
            if (!valve->InUse || !Matches(*pattern, *valve)) continue;
            if (unitsAsked.insert(valve->Unit).second && RequestZonvelStatusPaced)
                RequestZonvelStatusPaced(static_cast<int>(ClampedWholeVal(valve->Unit)));
            const std::string sub = LCase(xapName(*valve)) + "." + LCase(BscValveName(*valve)) + ".zonvelnet";
            SendReply({"", BscUid(*valve), "xAPBSC.Info", StateBlock(), BuildBscStateData(*valve, "state"),
                       sub, ""});
        }
        for (const BscProgram& program : Programs()) {
            const std::string uid = BscProgramUid(UidBase, program.id);
            // Programs whose id gives no UID cannot be addressed, so they are left out of the
            // reply.
            if (uid.empty() || !Matches(*pattern, program)) continue;
            const std::string sub =
                std::string(kBscProgramsLocation) + "." + LCase(BscProgramName(program.name)) + ".zonvelnet";
            SendReply({"", uid, "xAPBSC.Info", StateBlock(), ProgramStateData(program, "state"), sub, ""});
        }
    } catch (const std::exception& e) {
        log_.Trapped("BSCQuery", e.what());
    }
}

void BscEndpoint::SendReply(xapQueuedMessage reply) {
    // While the timer runs, replies wait in the queue. Otherwise this reply goes out at once and
    // starts the timer, so the next one waits at least kBscPaceMs.
    if (bscTimer_.Running()) {
        QueueReply(std::move(reply));
    } else {
        bscTimer_.SetInterval(kBscPaceMs);
        bscTimer_.SetEnabled(true);
        if (SendXap) SendXap(reply);
    }
}

std::string BscEndpoint::ReplyKey(const xapQueuedMessage& reply) {
    // The key is the UID and the sub-address, joined by a newline.
    return reply.MsgUID + '\n' + reply.MsgSubAddress;
}

void BscEndpoint::QueueReply(xapQueuedMessage reply) {
    // A valve already waiting gets the newer state in its place: queries never queue more replies than
    // there are valves, however many arrive.
    const auto [it, added] = queuedReplies_.try_emplace(ReplyKey(reply), repliesTaken_ + BscQueue.size());
    if (!added) {
        const std::uint64_t place = it->second - repliesTaken_;
        // A stale entry, whose position no longer holds this key, gets a fresh tail position
        // instead of a replacement.
        if (it->second >= repliesTaken_ && place < BscQueue.size() &&
            ReplyKey(BscQueue[place]) == it->first) {
            BscQueue[place] = std::move(reply);
            return;
        }
        it->second = repliesTaken_ + BscQueue.size();
    }
    BscQueue.push_back(std::move(reply));
}

void BscEndpoint::BSCCmd(std::string_view target, std::string_view id, std::string_view state,
                         std::string_view /*level: BSC levels mean nothing to an on/off valve*/) {
    try {
        const auto pattern = BuildBscPattern(target);
        if (!pattern || !Valves) return;
        // Any state other than "on", in any case and including an empty one, switches off.
        const bool on = LCase(state) == "on";
        // "*" switches every matching valve, whether or not it is InUse, and every matching
        // program. When nothing matched, the log says program or valve according to the pattern's
        // first field.
        if (id == "*") {
            bool any = false;
            for (const ValvePtr& valve : ValvesInCodeOrder(registry_)) {
                if (!Matches(*pattern, *valve)) continue;
                any = true;
                Valves->SetZonvelZone(valve->UIDValue(), on);
            }
            for (const BscProgram& program : Programs()) {
                if (BscProgramUid(UidBase, program.id).empty() || !Matches(*pattern, program)) continue;
                any = true;
                if (SwitchProgram) SwitchProgram(program.id, on);
            }
            if (!any)
                log_.Notice(kLogSource,
                            "BSC command for " + std::string(target) + " matched no " +
                                (IEquals((*pattern)[0], kBscProgramsLocation) ? "program" : "valve"));
            return;
        }
        // A hex ID switches only the first valve whose UIDValue equals it, and the target pattern
        // is not consulted for it.
        const int index = FromHex(id);
        for (const ValvePtr& valve : ValvesInCodeOrder(registry_)) {
            if (index >= 0 && valve->UIDValue() == index) {
                Valves->SetZonvelZone(valve->UIDValue(), on);
                return;
            }
        }
        log_.Notice(kLogSource, "BSC command ignored: no valve has the ID " + std::string(id) +
                                    " (two hex digits, (module - 1) * 8 + valve, or *)");
    } catch (const std::exception& e) {
        log_.Trapped("BSCCmd", e.what());
    }
}

void BscEndpoint::SendXapBSC(const std::string& dc) {
    try {
        // An unknown device code sends nothing.
        const ValvePtr* valve = registry_.DeviceCodeIndex.Find(dc);
        if (!valve || !SendXap) return;
        const ZonvelDevice& v = **valve;
        // Event sub-addresses keep their original case, whereas query replies are lower-cased.
        SendXap({"", BscUid(v), "xapBSC.Event", StateBlock(), BuildBscStateData(v, "State"),
                 xapName(v) + "." + BscValveName(v) + ".ZonvelNet", ""});
    } catch (const std::exception& e) {
        log_.Trapped("SendXapBSC " + dc, e.what());
    }
}

void BscEndpoint::SendProgramBSC(const std::string& id) {
    try {
        if (!SendXap) return;
        for (const BscProgram& program : Programs()) {
            // Only the first program with this id sends an event, and only when its id yields a
            // UID.
            if (program.id != id) continue;
            const std::string uid = BscProgramUid(UidBase, program.id);
            if (uid.empty()) return;
            SendXap({"", uid, "xapBSC.Event", StateBlock(), ProgramStateData(program, "State"),
                     std::string(kBscProgramsLocation) + "." + BscProgramName(program.name) + ".ZonvelNet",
                     ""});
            return;
        }
    } catch (const std::exception& e) {
        log_.Trapped("SendProgramBSC " + id, e.what());
    }
}

void BscEndpoint::BSCTimer_Timer() {
    try {
        // An empty queue stops the timer, so the next SendReply sends at once.
        if (BscQueue.empty()) {
            bscTimer_.SetEnabled(false);
            return;
        }
        // Setting the interval restarts the count, giving the next queued reply a full gap.
        bscTimer_.SetInterval(kBscPaceMs);
        bscTimer_.SetEnabled(true);
        xapQueuedMessage next = std::move(BscQueue.front());
        BscQueue.pop_front();
        // Erasing the key and counting the reply keep every remaining stored position equal to
        // repliesTaken_ plus that reply's queue index.
        queuedReplies_.erase(ReplyKey(next));
        ++repliesTaken_;
        // The target sub-address is cleared before a queued reply is sent.
        next.MsgTargetSubAddress.clear();
        if (SendXap) SendXap(next);
    } catch (const std::exception& e) {
        log_.Trapped("BSCTimer_Timer", e.what());
    }
}

}  // namespace zn
