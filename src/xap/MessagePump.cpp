#include "xap/MessagePump.h"

#include <exception>

#include "app/Log.h"
#include "app/Wait.h"

namespace zn {

void MessagePump::onMessage() {
    if (busy_) return;  // the running loop below takes what arrived meanwhile
    busy_ = true;
    for (;;) {
        std::string text;
        try {
            text = transport_.GetMessage();
            if (text.empty()) break;
            if (dispatcher_) dispatcher_->Readmessage(text);
        } catch (const RaisedError& e) {
            log_.Trapped("Main OnMessage", e.description);
        } catch (const std::exception& e) {
            log_.Trapped("Main OnMessage", e.what());
        }
    }
    busy_ = false;
}

}  // namespace zn
