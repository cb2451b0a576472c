/*
 * Matches received messages against script subscriptions and keeps each matching message once,
 * under a handle made from a counter. Each subscription holds a queue of such handles, and the
 * stored entry counts its holders. Release drops a holder and erases the entry when no holder
 * remains. GetXapMessage, DeSelectXapMessage and the overflow rule in Deliver each release the
 * handles they take. SubscriptionDispatcher parses a text only while subscriptions exist and
 * always passes it on.
 */
#include "script/ScriptSubscriptions.h"

#include "base/Text.h"
#include "script/ScriptObjects.h"
#include "xap/XapMessage.h"

namespace zn {

namespace {

// An address a subscription wants: empty wants anything; otherwise the address rules, and a wanted
// sub-address must match the message's sub-address by the same rules.
bool AddressWanted(std::string_view wanted, std::string_view actual) {
    if (wanted.empty()) return true;
    // The whole text is compared first; a wanted part after ':' is then compared again against the
    // message's part after its own first ':'.
    if (!CompareAddress(wanted, actual)) return false;
    const std::size_t w = wanted.find(':');
    if (w == std::string_view::npos) return true;
    const std::size_t a = actual.find(':');
    // If the wanted address has a sub-address and the message's has none, the message is not
    // wanted.
    return a != std::string_view::npos && CompareAddress(wanted.substr(w + 1), actual.substr(a + 1));
}

}  // namespace

bool ScriptVBS::RemoveMessageHandle(std::string_view s) {
    for (auto it = handles_.begin(); it != handles_.end(); ++it) {
        if (IEquals(*it, s)) {
            handles_.erase(it);
            return true;
        }
    }
    return false;
}

std::int16_t ScriptVBS::MessageCount() const {
    const std::size_t n = handles_.size();
    // The count is clamped so that it fits the 16-bit result.
    return static_cast<std::int16_t>(n > 32767 ? 32767 : n);
}

std::string ScriptVBS::MessageHandle() {
    if (handles_.empty()) return {};
    std::string h = std::move(handles_.front());
    handles_.pop_front();
    return h;
}

bool ScriptVBS::Wants(const XapMessage& m) const {
    if (!AddressWanted(Schema, m.MsgClass()) || !AddressWanted(Source, m.MsgSource()) ||
        !AddressWanted(Target, m.MsgTarget()))
        return false;
    if (Section.empty()) return true;
    for (const auto& block : m.MsgSection())
        if (CompareAddress(Section, block)) return true;
    return false;
}

long ScriptSubscriptions::SelectXapMessage(std::string_view target, std::string_view cls,
                                           std::string_view section, std::string_view source,
                                           std::string_view script) {
    // The arguments are lower-cased, so plain string equality against the stored lower-case values
    // ignores case.
    const std::string t = LCase(target), c = LCase(cls), s = LCase(section), src = LCase(source),
                      sc = LCase(script);
    for (std::size_t i = 0; i < subscriptions_.size(); ++i) {
        const ScriptVBS& v = *subscriptions_[i];
        if (v.Target == t && v.Source == src && v.Schema == c && v.Section == s && v.Script == sc)
            return static_cast<long>(i + 1);
    }
    auto v = std::make_unique<ScriptVBS>();
    v->Target = t;
    v->Schema = c;
    v->Section = s;
    v->Source = src;
    v->Script = sc;
    subscriptions_.push_back(std::move(v));
    return static_cast<long>(subscriptions_.size());
}

void ScriptSubscriptions::DeSelectXapMessage(std::string_view target, std::string_view cls,
                                             std::string_view section, std::string_view script) {
    for (auto it = subscriptions_.begin(); it != subscriptions_.end(); ++it) {
        ScriptVBS& v = **it;
        if (v.Target == target && v.Schema == cls && v.Section == section && v.Script == script) {
            // Each waiting handle is released so that messages shared with other subscriptions
            // lose one holder.
            for (std::string h = v.MessageHandle(); !h.empty(); h = v.MessageHandle()) Release(h);
            subscriptions_.erase(it);
            return;
        }
    }
}

std::shared_ptr<vbs::Object> ScriptSubscriptions::GetXapMessage(long handle) {
    if (handle < 1 || static_cast<std::size_t>(handle) > subscriptions_.size()) return nullptr;
    ScriptVBS& v = *subscriptions_[static_cast<std::size_t>(handle - 1)];
    if (v.MessageCount() < 1) return nullptr;
    const std::string h = v.MessageHandle();
    const auto it = ScriptMessages_.find(h);
    // A handle missing from the store yields null, but it has still been taken off the
    // subscription's queue.
    if (it == ScriptMessages_.end()) return nullptr;
    // The pointer is copied out before Release, which may erase the map entry that owns it.
    std::shared_ptr<vbs::Object> message = it->second.message;
    Release(h);
    return message;
}

void ScriptSubscriptions::Deliver(const std::shared_ptr<const XapMessage>& message) {
    std::string handle;
    Stored* stored = nullptr;
    for (auto& v : subscriptions_) {
        if (!v->Wants(*message)) continue;
        if (!stored) {
            // The handle and the message object are made only at the first matching subscription,
            // and later matches share them. The counter never reuses a handle.
            handle = std::to_string(++lastHandle_);
            stored = &ScriptMessages_[handle];
            stored->message = MakeMessageObject(message);
        }
        v->AddMessageHandle(handle);
        ++stored->waiting;
        // When a subscription reaches 1001 waiting handles, its oldest is taken off and released,
        // leaving 1000.
        if (static_cast<std::size_t>(v->MessageCount()) > kMaxWaiting) Release(v->MessageHandle());
    }
}

void ScriptSubscriptions::Release(const std::string& handle) {
    const auto it = ScriptMessages_.find(handle);
    // An unknown handle is ignored, and the entry is erased as its holder count reaches zero.
    if (it != ScriptMessages_.end() && --it->second.waiting <= 0) ScriptMessages_.erase(it);
}

void SubscriptionDispatcher::Readmessage(const std::string& text) {
    if (subscriptions_.Count() > 0) {
        auto message = std::make_shared<XapMessage>();
        message->FromXap(text);
        subscriptions_.Deliver(message);
    }
    if (next_) next_->Readmessage(text);
}

}  // namespace zn
