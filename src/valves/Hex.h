// Hex: the two-digit upper-case hexadecimal texts of the valve network (device codes, bytes in echo lines).
// ToHex logs a value it cannot write in two digits and gives "00" (above 255) or "" (below 0).
#pragma once

#include <string>
#include <string_view>

namespace zn {

class Log;

// Two upper-case hex digits of 0..255; above 255 logs "Attempting to send <n> to Zonvel, which is too large".
std::string ToHex(long value, Log& log);
// Two hex digits of one byte (no range to check).
std::string ByteHex(unsigned char byte);
// Each byte of bytes as two hex digits, joined by sep ("40 03 31" or "40, 03, 31").
std::string HexBytes(std::string_view bytes, std::string_view sep);

}  // namespace zn
