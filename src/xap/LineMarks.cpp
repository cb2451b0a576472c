#include "xap/LineMarks.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zn {

void LineMarks::MarkBlockPortable(const char* block, std::uint64_t& lf, std::uint64_t& eq) {
    // Eight bytes at a time: a high bit in each byte that matches (exactly: no carry crosses a byte),
    // then the eight high bits gathered into eight mask bits by one multiplication.
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    constexpr std::uint64_t kLineFeeds = 0x0101010101010101ull * '\n';
    constexpr std::uint64_t kEquals = 0x0101010101010101ull * '=';
    const auto gather = [](std::uint64_t x) {
        const std::uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7);
        return ((zero >> 7) * 0x0102040810204080ull) >> 56;
    };
    lf = eq = 0;
    for (int k = 0; k < 8; ++k) {
        std::uint64_t x;
        std::memcpy(&x, block + 8 * k, 8);
        if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);  // byte 0 lowest
        lf |= gather(x ^ kLineFeeds) << (8 * k);
        eq |= gather(x ^ kEquals) << (8 * k);
    }
}

namespace {
// MarkBlock's body, inlined into Mark's loop.
inline void MarkBlockNative(const char* block, std::uint64_t& lf, std::uint64_t& eq) {
#if defined(__SSE2__)
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i equals = _mm_set1_epi8('=');
    const auto mark = [&](int k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
        const auto l = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lineFeed)));
        const auto e = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, equals)));
        lf |= static_cast<std::uint64_t>(l) << (16 * k);
        eq |= static_cast<std::uint64_t>(e) << (16 * k);
    };
    lf = eq = 0;
    mark(0);
    mark(1);
    mark(2);
    mark(3);
#else
    LineMarks::MarkBlockPortable(block, lf, eq);
#endif
}
}  // namespace

void LineMarks::MarkBlock(const char* block, std::uint64_t& lf, std::uint64_t& eq) {
    MarkBlockNative(block, lf, eq);
}

void LineMarks::Mark(const char* text, std::size_t size) {
    size_ = size;
    lf_.clear();
    eq_.clear();
    const std::size_t words = (size + 63) / 64;
    lf_.reserve(words);
    eq_.reserve(words);
    for (std::size_t w = 0; w < words; ++w) {
        std::uint64_t lf, eq;
        MarkBlockNative(text + 64 * w, lf, eq);
        lf_.push_back(lf);
        eq_.push_back(eq);
    }
    if (size % 64 != 0) {  // the bytes past the end are not the text's
        const std::uint64_t keep = (1ull << (size % 64)) - 1;
        lf_.back() &= keep;
        eq_.back() &= keep;
    }
}

}  // namespace zn
