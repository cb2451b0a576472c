#include "web/RequestFramer.h"

#include "base/Text.h"

namespace zn {

namespace {

// A header value without the blanks and tabs around it.
std::string_view TrimValue(std::string_view s) {
    constexpr std::string_view kBlanks = " \t";
    const std::size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// The decimal value of a Content-Length, or -1 when it is not a plain number (signs, blanks inside,
// nothing at all). More than 18 digits counts as too large, which the caller refuses anyway.
long long ContentLength(std::string_view value, std::size_t maxBytes) {
    if (value.empty()) return -1;
    long long n = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
        if (n > static_cast<long long>(maxBytes)) n = static_cast<long long>(maxBytes) + 1;
    }
    return n;
}

}  // namespace

RequestFramer::State RequestFramer::Add(std::string_view block) {
    if (state_ == State::Complete || state_ == State::TooLarge || state_ == State::Unreadable) return state_;
    if (block.empty()) return state_;
    if (length_ > 0) {
        // The header has ended (length_ is 0 until then): take the body up to the announced length and
        // nothing beyond.
        data_.append(block.substr(0, length_ - data_.size()));
        if (data_.size() == length_) state_ = State::Complete;
        return state_;
    }
    // One byte beyond the limit is enough to know it has been passed.
    data_.append(block.substr(0, maxBytes_ + 1 - data_.size()));
    state_ = State::Incomplete;
    std::size_t p = data_.find('\n', scanned_);
    for (; p != std::string::npos; p = data_.find('\n', p + 1)) {
        // The header ends where an empty line follows a line end: "\n\n" or "\n\r\n".
        if (p + 1 >= data_.size() || (data_[p + 1] == '\r' && p + 2 >= data_.size())) break;
        if (data_[p + 1] == '\n') {
            HeaderEnded(p + 2);
            return state_;
        }
        if (data_[p + 1] == '\r' && data_[p + 2] == '\n') {
            HeaderEnded(p + 3);
            return state_;
        }
    }
    // Where the next block's scan starts: a line end whose next characters have not arrived yet, or
    // the end.
    scanned_ = p == std::string::npos ? data_.size() : p;
    if (data_.size() > maxBytes_) {
        Clear();
        state_ = State::TooLarge;
    }
    return state_;
}

void RequestFramer::HeaderEnded(std::size_t bodyStart) {
    long long announced = -2;  // no Content-Length line
    bool unreadable = false;
    // The header lines between the request line and the empty line.
    std::size_t start = data_.find('\n') + 1;
    while (start < bodyStart) {
        std::size_t end = data_.find('\n', start);
        std::string_view line(data_.data() + start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon);
        if (IEquals(name, "Transfer-Encoding")) {
            unreadable = true;
        } else if (IEquals(name, "Content-Length")) {
            const long long n = ContentLength(TrimValue(line.substr(colon + 1)), maxBytes_);
            if (n < 0 || (announced >= 0 && n != announced)) unreadable = true;
            announced = n;
        }
    }
    if (unreadable) {
        Clear();
        state_ = State::Unreadable;
        return;
    }
    length_ = announced >= 0 ? bodyStart + static_cast<std::size_t>(announced) : data_.size();
    if (length_ > maxBytes_) {
        Clear();
        state_ = State::TooLarge;
        return;
    }
    if (data_.size() >= length_) {
        data_.resize(length_);
        state_ = State::Complete;
    } else {
        state_ = State::Incomplete;
    }
}

std::string RequestFramer::Take() {
    std::string whole;
    if (state_ == State::Complete) whole.swap(data_);
    return whole;
}

void RequestFramer::Clear() {
    std::string().swap(data_);  // gives the memory back, not just the length
    state_ = State::Empty;
    scanned_ = 0;
    length_ = 0;
}

}  // namespace zn
