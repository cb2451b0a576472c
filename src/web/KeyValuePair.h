// KeyValuePair: one field of a query string or a posted form, as the pages read it.
// KEY is the name as it stood in the decoded text; Value has had the field replacements applied.
#pragma once

#include <string>

namespace zn {

struct KeyValuePair {
    std::string KEY;
    std::string Value;
};

}  // namespace zn
