// ScriptSubscriptions: the xAP messages scripts ask for with SelectXapMessage. Every received message is
// matched against the subscriptions, stored once under a handle in ScriptMessages, and its handle is
// queued on each subscription it matches until GetXapMessage hands it out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vbs/Object.h"
#include "xap/MessagePump.h"

namespace zn {

class XapMessage;

// One subscription: what it wants (lower case; an empty value wants anything) and the handles of the
// stored messages waiting for it, oldest first.
class ScriptVBS {
  public:
    std::string Schema;  // class
    std::string Source;
    std::string Target;
    std::string Section;  // block name
    std::string Script;   // the script file with its full path

    void AddMessageHandle(const std::string& s) { handles_.push_back(s); }
    // Removes the first handle equal to s, ignoring case; false when there is none.
    bool RemoveMessageHandle(std::string_view s);
    std::int16_t MessageCount() const;
    // Takes the first handle out of the list; "" when none waits.
    std::string MessageHandle();

    // Whether a received message is one this subscription wants: class, source and target with xAP's
    // address rules ("*" one element, ">" the rest, letter case ignored, a wanted sub-address compared the
    // same way), the section against every block name of the message.
    bool Wants(const XapMessage& m) const;

  private:
    std::deque<std::string> handles_;
};

class ScriptSubscriptions {
  public:
    // Messages a subscription may hold unread: beyond it the oldest is forgotten, so a script that never
    // reads cannot grow memory without end.
    static constexpr std::size_t kMaxWaiting = 1000;

    // Records a subscription unless an equal one exists (the values are compared lower-cased). Returns its
    // script handle: its position, from 1.
    long SelectXapMessage(std::string_view target, std::string_view cls, std::string_view section,
                          std::string_view source, std::string_view script);
    // Removes the first subscription whose target, class, section and script equal the arguments exactly
    // (the stored values are lower case); the source is not compared. Its waiting messages go with it.
    void DeSelectXapMessage(std::string_view target, std::string_view cls, std::string_view section,
                            std::string_view script);
    // The next message waiting for the subscription at position handle (from 1), or null.
    std::shared_ptr<vbs::Object> GetXapMessage(long handle);

    // Offers one received message to every subscription.
    void Deliver(const std::shared_ptr<const XapMessage>& message);

    std::size_t Count() const { return subscriptions_.size(); }
    const ScriptVBS& At(std::size_t i) const { return *subscriptions_.at(i); }
    std::size_t StoredMessages() const { return ScriptMessages_.size(); }

  private:
    struct Stored {
        std::shared_ptr<vbs::Object> message;
        int waiting = 0;  // subscriptions that still hold the handle
    };
    // One subscription let go of a handle; the message is forgotten when none holds it any more.
    void Release(const std::string& handle);

    std::vector<std::unique_ptr<ScriptVBS>> subscriptions_;
    std::unordered_map<std::string, Stored> ScriptMessages_;
    std::uint64_t lastHandle_ = 0;
};

// The first stop of every received text while scripts have subscriptions: delivers it, then hands it on to
// the dispatcher behind (the BSC endpoint). Without subscriptions it costs nothing but the hand-on.
class SubscriptionDispatcher final : public XapDispatcher {
  public:
    explicit SubscriptionDispatcher(ScriptSubscriptions& subscriptions) : subscriptions_(subscriptions) {}
    void SetNext(XapDispatcher* next) { next_ = next; }
    XapDispatcher* Next() const { return next_; }
    // Hands the text to the subscribed scripts, then to the next dispatcher: may run a nested event loop.
    void Readmessage(const std::string& text) override;

  private:
    ScriptSubscriptions& subscriptions_;
    XapDispatcher* next_ = nullptr;
};

}  // namespace zn
