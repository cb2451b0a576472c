// Fuzz target: whatever blocks a client sends, RequestFramer neither crashes nor keeps more than its
// limit, and the request it hands on is exactly the start of what was sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/RequestFramer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 2) return 0;
    // The first byte sets a small limit, so that the limit is met often; the second, the block size.
    const std::size_t limit = 16 + bytes[0] * 4;
    const std::size_t blockSize = 1 + bytes[1] % 64;
    const std::string_view data(reinterpret_cast<const char*>(bytes) + 2, size - 2);
    zn::RequestFramer framer(limit);
    std::string sent;
    for (std::size_t at = 0; at < data.size(); at += blockSize) {
        const std::string_view block = data.substr(at, blockSize);
        const zn::RequestFramer::State before = framer.state();
        const zn::RequestFramer::State state = framer.Add(block);
        if (before == zn::RequestFramer::State::Incomplete || before == zn::RequestFramer::State::Empty)
            sent.append(block);
        if (framer.Size() > limit + 1) std::abort();
        if (state == zn::RequestFramer::State::Complete) {
            const std::string request = framer.Take();
            if (request.size() > limit || sent.compare(0, request.size(), request) != 0) std::abort();
            break;
        }
        if (state == zn::RequestFramer::State::TooLarge || state == zn::RequestFramer::State::Unreadable) {
            if (framer.Size() != 0) std::abort();
            break;
        }
    }
    return 0;
}
