// Echo: the text of the debug echo window (traffic and complaints of the valve network), the last
// 10000 characters; with --echo every entry is also written to standard error as it comes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/Signal.h"

namespace zn {

class Echo {
  public:
    static constexpr std::size_t kMaxChars = 10000;

    // Adds one entry: CR LF, "<Sent to ZonvelNet> ", the text, four blanks and the time stamp.
    // Runs a nested event loop when Yield is set (an echo window is there to repaint), unless held.
    void EchoMessage(std::string_view sMessage);
    const std::string& Text() const { return text_; }

    void SetStderr(bool on) { toStderr_ = on; }
    // After each entry, with the whole text: the window shows it.
    Signal<const std::string&> Changed;
    // Called last: lets pending events run, so an open echo window repaints during long operations.
    // Set only while there is a window (the desktop); a headless run never dispatches here.
    std::function<void()> Yield;

    // While a Hold lives, entries do not yield: a routine that must not be re-entered keeps the event loop
    // out. The last Hold to go yields once for the entries written meanwhile (a nested event loop).
    class Hold {
      public:
        explicit Hold(Echo& echo) : echo_(echo) { ++echo_.holds_; }
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

      private:
        Echo& echo_;
    };

    static std::string Entry(std::string_view sMessage, std::string_view stamp, float secondsSinceMidnight);

  private:
    std::string text_;
    bool toStderr_ = false;
    int holds_ = 0;
    bool yieldOwed_ = false;  // entries came while held
};

}  // namespace zn
