// XapGlobal: the module function xapGlobal.SendXap through which every part of the system sends,
// with XapReady and the messages held back until the transport is bound.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "xap/XapMessage.h"

namespace zn {

class Log;
class xap;

inline constexpr const char* kDefaultUID = "FF000200";

// The effective UID of a send: the setting when sUID is empty, the setting's first six characters and
// sUID when it has two, else sUID itself.
std::string EffectiveUID(std::string_view sUID, std::string_view uidSetting);

class XapGlobal {
  public:
    XapGlobal(xap& transport, Log& log) : transport_(transport), log_(log) {}
    XapGlobal(const XapGlobal&) = delete;
    XapGlobal& operator=(const XapGlobal&) = delete;

    void SendXap(std::string_view sTarget, std::string_view sClass, std::string_view sSection,
                 std::string_view sData, std::string_view sSubaddress = {}, std::string_view sUID = {},
                 std::string_view sTargetSubaddress = {});

    // The UID setting (section ZONVELNET, key UID); the Gateway points it at its settings.
    std::function<std::string()> UidSetting = [] { return std::string(kDefaultUID); };

    bool XapReady = false;
    // Held messages, oldest first; changed only by SendXap. When the port never binds nothing is ever sent,
    // so the list keeps only the newest kMaxPending: a gateway that runs for years without xAP must not grow
    // without end.
    std::vector<xapQueuedMessage> PendingXapMessages;
    static constexpr std::size_t kMaxPending = 1000;

  private:
    xap& transport_;
    Log& log_;
};

}  // namespace zn
