// Fuzz target: CompareAddress on two addresses cut from the input; the match must be symmetric.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "xap/XapMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = text.find('\n');
    const std::string_view a = text.substr(0, cut);
    const std::string_view b = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    const bool ab = zn::CompareAddress(a, b);
    const bool ba = zn::CompareAddress(b, a);
    if (ab != ba) std::abort();
    if (!a.empty() && a.find(':') != 0 && !zn::CompareAddress(a, a)) std::abort();  // reflexive
    return 0;
}
