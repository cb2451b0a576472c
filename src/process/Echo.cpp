/*
 * Keeps the echo window's text. Each entry is appended, cut to the last kMaxChars, copied to
 * standard error when asked and announced through Changed; it then yields to the event loop unless
 * a Hold defers it.
 */
#include "process/Echo.h"

#include <QDateTime>
#include <cstdio>
#include <exception>

#include "base/Text.h"
#include "process/DateTexts.h"

namespace zn {

std::string Echo::Entry(std::string_view sMessage, std::string_view stamp, float secondsSinceMidnight) {
    std::string e("\r\n<Sent to ZonvelNet> ");
    e.append(sMessage).append("    <").append(stamp).append(" ").append(SingleText(secondsSinceMidnight));
    e.append(">");
    return e;
}

void Echo::EchoMessage(std::string_view sMessage) {
    const QDateTime now = QDateTime::currentDateTime();
    const std::string entry =
        Entry(sMessage, FormatStamp(now), static_cast<float>(SecondsSinceMidnight(now.time())));
    text_.append(entry).append("\r\n");
    // Trims from the front, so the oldest entry may be cut midway.
    if (text_.size() > kMaxChars) text_.erase(0, text_.size() - kMaxChars);
    if (toStderr_) {
        // Skips the entry's leading CR LF.
        std::fprintf(stderr, "echo: %s\n", entry.c_str() + 2);
        std::fflush(stderr);
    }
    Changed(text_);
    if (!Yield) return;
    if (holds_ > 0) {
        yieldOwed_ = true;
        return;
    }
    Yield();
}

Echo::Hold::~Hold() {
    // Only the outermost Hold yields, and only when an entry came while held.
    if (--echo_.holds_ > 0 || !echo_.yieldOwed_) return;
    // No event loop while a failure unwinds; a later entry repaints.
    if (std::uncaught_exceptions() > 0) return;
    echo_.yieldOwed_ = false;
    if (echo_.Yield) echo_.Yield();
}

}  // namespace zn
