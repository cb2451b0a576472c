// MessagePump: the main form's onMessage. Drains the transport's receive queue into the
// dispatcher Readmessage (the BSC endpoint), with the guard that makes a nested call return.
#pragma once

#include <string>

#include "xap/xap.h"

namespace zn {

class Log;

// Takes each received xAP text; the BSC endpoint implements it.
class XapDispatcher {
  public:
    virtual ~XapDispatcher() = default;
    // May run a nested event loop (a command switches a valve and waits for its status reply).
    virtual void Readmessage(const std::string& text) = 0;
};

class MessagePump final : public NewMessageCallback {
  public:
    MessagePump(xap& transport, Log& log) : transport_(transport), log_(log) {}
    MessagePump(const MessagePump&) = delete;
    MessagePump& operator=(const MessagePump&) = delete;
    void SetDispatcher(XapDispatcher* dispatcher) { dispatcher_ = dispatcher; }
    XapDispatcher* Dispatcher() const { return dispatcher_; }
    // May run a nested event loop (what the dispatcher does with a message may wait).
    void onMessage() override;
    bool Busy() const { return busy_; }

  private:
    xap& transport_;
    Log& log_;
    XapDispatcher* dispatcher_ = nullptr;
    bool busy_ = false;
};

}  // namespace zn
