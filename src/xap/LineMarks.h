// LineMarks: where the line feeds and "=" signs of a text stand, as bit masks of 64 positions a word,
// so that the xAP parser walks lines and finds keys without scanning the text byte by byte.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "base/SmallVector.h"

namespace zn {

class LineMarks {
  public:
    // Marking reads whole blocks of 64 bytes: this many bytes past the text's end must be readable
    // (whatever they hold is never reported).
    static constexpr std::size_t kPad = 64;

    void Mark(const char* text, std::size_t size);

    // The first LF (or "=") at or after from, or the text's size when there is none.
    std::size_t NextLineFeed(std::size_t from) const { return Next(lf_, from); }
    std::size_t NextEquals(std::size_t from) const { return Next(eq_, from); }

    // One block of 64 bytes: bit i of lf is set when byte i is LF, of eq when it is "=". MarkBlock uses
    // the processor's vector compare where there is one; the portable form works a word at a time.
    static void MarkBlock(const char* block, std::uint64_t& lf, std::uint64_t& eq);
    static void MarkBlockPortable(const char* block, std::uint64_t& lf, std::uint64_t& eq);

  private:
    using Mask = SmallVector<std::uint64_t, 16>;  // inline up to 1 KB of text

    std::size_t Next(const Mask& mask, std::size_t from) const {
        if (from >= size_) return size_;
        std::size_t w = from / 64;
        std::uint64_t bits = mask[w] & (~0ull << (from % 64));
        while (bits == 0) {
            if (++w >= mask.size()) return size_;
            bits = mask[w];
        }
        return w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
    }

    Mask lf_, eq_;
    std::size_t size_ = 0;
};

}  // namespace zn
