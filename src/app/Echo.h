// Echo: the text of the debug echo window (traffic and complaints of the valve network), the last
// 10000 characters; with --echo every entry is also written to standard error as it comes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zn {

class Echo {
public:
    static constexpr std::size_t kMaxChars = 10000;

    // Adds one entry: CR LF, "<Sent to ZonvelNet> ", the text, four blanks and the time stamp.
    void EchoMessage(std::string_view sMessage);
    const std::string& Text() const { return text_; }

    void SetStderr(bool on) { toStderr_ = on; }
    // Called after each entry: the window shows the text.
    std::function<void(const std::string& text)> OnChanged;
    // Called last: lets pending events run (the window repaints during long operations).
    std::function<void()> Yield;

    static std::string Entry(std::string_view sMessage, std::string_view stamp, float secondsSinceMidnight);

private:
    std::string text_;
    bool toStderr_ = false;
};

}  // namespace zn
