/*
 * Resolves the effective UID of each send, then either passes the message to the transport, first
 * flushing everything held back, or, while XapReady is false, holds it in PendingXapMessages; a
 * std::exception from either path is logged with the message data.
 */
#include "xap/XapGlobal.h"

#include <exception>

#include "process/Log.h"
#include "xap/xap.h"

namespace zn {

std::string EffectiveUID(std::string_view sUID, std::string_view uidSetting) {
    if (sUID.empty()) return std::string(uidSetting);
    // With the default setting "FF000200" and sUID "0A", the result is "FF0002" plus "0A", giving
    // "FF00020A".
    if (sUID.size() == 2) return std::string(uidSetting.substr(0, 6)).append(sUID);
    return std::string(sUID);
}

void XapGlobal::SendXap(std::string_view sTarget, std::string_view sClass, std::string_view sSection,
                        std::string_view sData, std::string_view sSubaddress, std::string_view sUID,
                        std::string_view sTargetSubaddress) {
    try {
        // An empty UidSetting function falls back to kDefaultUID.
        const std::string uid = EffectiveUID(sUID, UidSetting ? UidSetting() : std::string(kDefaultUID));
        if (XapReady) {
            if (!PendingXapMessages.empty()) {
                // Taken out first: a send may log, and a log entry comes back here.
                std::vector<xapQueuedMessage> held;
                held.swap(PendingXapMessages);
                // Held messages go out with the UID worked out when they were queued.
                for (const xapQueuedMessage& m : held)
                    transport_.SendXap(m.MsgTarget, m.MsgClass, m.MsgSection, m.MsgData, m.MsgSubAddress,
                                       m.MsgUID, m.MsgTargetSubAddress);
            }
            transport_.SendXap(sTarget, sClass, sSection, sData, sSubaddress, uid, sTargetSubaddress);
        } else {
            // At 1000 held messages the oldest is erased before the push, so the count stays at
            // 1000.
            if (PendingXapMessages.size() >= kMaxPending)
                PendingXapMessages.erase(PendingXapMessages.begin());
            PendingXapMessages.push_back(xapQueuedMessage{
                std::string(sTarget), uid, std::string(sClass), std::string(sSection), std::string(sData),
                std::string(sSubaddress), std::string(sTargetSubaddress)});
        }
    } catch (const std::exception&) {
        // The exception is not rethrown.
        std::string message = "SendXap  ";
        message.append(sData);
        log_.WriteErrorLog(kLogSource, message);
    }
}

}  // namespace zn
