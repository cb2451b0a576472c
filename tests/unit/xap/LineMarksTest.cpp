/*
 * Checks LineMarks against plain byte scans over random noise. Both block markers must set exactly
 * the bits of the '\n' and '=' bytes in a 64-byte block. NextLineFeed and NextEquals must agree
 * with std::string::find for sizes around block edges, return the size when nothing is left, and
 * never report the wanted bytes placed in the padding after the text.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "xap/LineMarks.h"

namespace zn {

namespace {
// Bytes that trip a word-at-a-time compare: the two wanted ones, their neighbours, their values with
// the high bit set, and zero.
std::string Noise(std::mt19937& rng, std::size_t size) {
    static const char kBytes[] = {'\n',   '=',  '\x0b', '<', '>',    '\x8a',
                                  '\xbd', '\0', '\xff', 'a', '\x09', '\x3c'};
    // kBytes is brace-initialised, so sizeof counts just its listed bytes. The inclusive upper
    // bound can therefore pick any of them.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kBytes - 1);
    std::string s(size, ' ');
    for (char& c : s) c = kBytes[pick(rng)];
    return s;
}
}  // namespace

TEST(LineMarks, BothBlockFormsMarkExactlyTheLineFeedsAndEquals) {
    // Fixed seeds make every round reproducible; a failure prints the round number to replay it.
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        const std::string block = Noise(rng, 64);
        std::uint64_t lf = 0, eq = 0, lfPortable = 0, eqPortable = 0, lfWanted = 0, eqWanted = 0;
        for (int i = 0; i < 64; ++i) {
            if (block[static_cast<std::size_t>(i)] == '\n') lfWanted |= 1ull << i;
            if (block[static_cast<std::size_t>(i)] == '=') eqWanted |= 1ull << i;
        }
        LineMarks::MarkBlock(block.data(), lf, eq);
        LineMarks::MarkBlockPortable(block.data(), lfPortable, eqPortable);
        ASSERT_EQ(lf, lfWanted) << round;
        ASSERT_EQ(eq, eqWanted) << round;
        ASSERT_EQ(lfPortable, lfWanted) << round;
        ASSERT_EQ(eqPortable, eqWanted) << round;
    }
}

TEST(LineMarks, NextFindsWhatAByteScanFindsAndNothingPastTheEnd) {
    std::mt19937 rng(11);
    for (std::size_t size : {0u, 1u, 63u, 64u, 65u, 130u, 1100u}) {
        std::string text = Noise(rng, size);
        // The padding holds the wanted bytes: they must never be reported.
        const std::string buffer =
            text + std::string(LineMarks::kPad / 2, '\n') + std::string(LineMarks::kPad / 2, '=');
        LineMarks marks;
        marks.Mark(buffer.data(), size);
        // from runs one past the end, where nothing can be found, so the expected answer there is
        // size.
        for (std::size_t from = 0; from <= size + 1; ++from) {
            const std::size_t lf = from < size ? text.find('\n', from) : std::string::npos;
            const std::size_t eq = from < size ? text.find('=', from) : std::string::npos;
            ASSERT_EQ(marks.NextLineFeed(from), lf == std::string::npos ? size : lf) << size << " " << from;
            ASSERT_EQ(marks.NextEquals(from), eq == std::string::npos ? size : eq) << size << " " << from;
        }
    }
}

}  // namespace zn
