/*
 * Turns numbers and byte strings into two-digit upper-case hex text by indexing a 16-digit table
 * with each nibble, logging values outside 0..255 rather than writing them.
 */
#include "valves/Hex.h"

#include "process/Log.h"

namespace zn {

namespace {
constexpr char kDigits[] = "0123456789ABCDEF";
}

std::string ByteHex(unsigned char byte) {
    // The high nibble picks the first digit and the low nibble the second: 0x3F gives "3" then
    // "F".
    return {kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

std::string ToHex(long value, Log& log) {
    if (value > 255) {
        log.WriteDebugLog(kLogSource,
                          "Attempting to send " + std::to_string(value) + " to Zonvel, which is too large");
        return "00";
    }
    if (value < 0) {
        // No digit table entry for a negative number: a trapped failure with the neutral result.
        log.Trapped("ToHex ", "Subscript out of range (" + std::to_string(value) + ")");
        return "";
    }
    return ByteHex(static_cast<unsigned char>(value));
}

std::string HexBytes(std::string_view bytes, std::string_view sep) {
    std::string out;
    // Reserves one separator per byte, one more than the joined text needs.
    out.reserve(bytes.size() * (2 + sep.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out.append(sep);
        // char may be signed, so byte 0xC8 is cast first, giving 200 and "C8".
        out.append(ByteHex(static_cast<unsigned char>(bytes[i])));
    }
    return out;
}

}  // namespace zn
