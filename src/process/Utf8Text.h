// Utf8Text: the gateway's texts (INI values, tags, locations: Windows-1252, as the files have always been
// written) as UTF-8 for the places that must speak it: MQTT, JSON, the history page and its CSV file.
#pragma once

#include <string>
#include <string_view>

namespace zn {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points beyond Unicode).
bool IsUtf8(std::string_view s);
// Text kept when it already is UTF-8, else read as Windows-1252.
std::string ToUtf8(std::string_view text);

}  // namespace zn
