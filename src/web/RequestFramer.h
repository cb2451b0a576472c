// RequestFramer: gathers the blocks one connection sends until they hold one whole request, so the
// dispatcher never parses half of one (a header cut in two, or a form whose tail has not arrived).
//
// A request is whole when
//   - its header has ended: the first empty line, after a line end of CR LF or a bare LF; and
//   - with a "Content-Length" header line (name in any case), that many bytes follow the empty line.
//     The request is then exactly the header and those bytes; anything after them is dropped (the
//     server answers one request per connection).
//   - Without "Content-Length" the request is everything received up to the block that ended the
//     header, as a client that sends its body in the header's block expects.
// A request is refused, and never handed on, when
//   - it is larger than the limit (1 MB: far beyond any form the server answers), counting the bytes
//     gathered so far or the length the header announces;
//   - its length cannot be told: "Transfer-Encoding" (chunked bodies are not read), or a
//     "Content-Length" that is not a decimal number or disagrees with another one.
// Each block is scanned once, so a client dribbling bytes costs time in proportion to what it sends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zn {

class RequestFramer {
  public:
    static constexpr std::size_t kMaxRequestBytes = 1024 * 1024;

    enum class State {
        Empty,       // nothing gathered yet
        Incomplete,  // waiting for more of the request
        Complete,    // Take() gives the whole request
        TooLarge,    // over the limit: refused
        Unreadable,  // its length cannot be told: refused
    };

    RequestFramer() = default;
    explicit RequestFramer(std::size_t maxBytes) : maxBytes_(maxBytes) {}

    // Adds the next block the connection delivered and returns the new state. Once the state is
    // Complete, TooLarge or Unreadable, further blocks change nothing and are not kept.
    State Add(std::string_view block);
    State state() const { return state_; }
    // Bytes held for the request being gathered.
    std::size_t Size() const { return data_.size(); }
    // The whole request once Complete; the framer is empty afterwards.
    std::string Take();
    // Forgets everything (the connection is gone or starts afresh).
    void Clear();

  private:
    // Reads the header's length fields once its end is known; sets the state accordingly.
    void HeaderEnded(std::size_t bodyStart);

    std::size_t maxBytes_ = kMaxRequestBytes;
    State state_ = State::Empty;
    std::string data_;
    std::size_t scanned_ = 0;  // no line end before this position starts the empty line
    std::size_t length_ = 0;   // the whole request's length, known once the header has ended
};

}  // namespace zn
