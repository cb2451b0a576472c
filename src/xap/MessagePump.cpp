#include "xap/MessagePump.h"

#include "process/Trap.h"

namespace zn {

void MessagePump::onMessage() {
    if (busy_) return;  // the running loop below takes what arrived meanwhile
    busy_ = true;
    for (bool more = true; more;) {
        more = false;
        Trap(log_, "Main OnMessage", [&] {
            const std::string text = transport_.GetMessage();
            if (text.empty()) return;
            more = true;
            if (dispatcher_) dispatcher_->Readmessage(text);
        });
    }
    busy_ = false;
}

}  // namespace zn
