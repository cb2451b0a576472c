// Html: escaping for text that comes from outside the program (xAP messages, INI values, form fields,
// database rows) on its way into a page, an attribute or a script string.
#pragma once

#include <string>
#include <string_view>

namespace zn {

// &, <, >, " and ' as character references: safe as element text and inside quoted attributes.
std::string HtmlEscape(std::string_view text);
void AppendHtmlEscaped(std::string& out, std::string_view text);

// A JavaScript string literal in double quotes whose content cannot end the string or the script
// element: backslash, quotes, line ends, "<" and ">" are written as escapes.
std::string JsString(std::string_view text);

}  // namespace zn
