// JsonText: a JSON string literal of a UTF-8 text, for the answers and files the gateway writes by hand
// (a year of history is written faster so than through a document object).
#pragma once

#include <string>
#include <string_view>

namespace zn {

// Appends the text as a JSON string: quotes, backslashes and control characters escaped.
void AppendJsonString(std::string& out, std::string_view text);
std::string JsonString(std::string_view text);

}  // namespace zn
