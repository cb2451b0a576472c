/*
 * Escapes outside text for two destinations. For HTML element text or quoted attributes,
 * AppendHtmlEscaped swaps five characters for character references, and HtmlEscape wraps it in a
 * new string. For JavaScript string literals, JsString escapes character by character and adds the
 * enclosing double quotes.
 */
#include "web/Html.h"

#include <cstdio>

namespace zn {

void AppendHtmlEscaped(std::string& out, std::string_view text) {
    std::size_t start = 0;
    // Unchanged runs go out in one append each: for "a<b" the run "a" and then "&lt;" are
    // appended, start moves past "<", and the final append adds "b".
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* ref = nullptr;
        switch (text[i]) {
            case '&':
                ref = "&amp;";
                break;
            case '<':
                ref = "&lt;";
                break;
            case '>':
                ref = "&gt;";
                break;
            case '"':
                ref = "&quot;";
                break;
            case '\'':
                ref = "&#39;";
                break;
            default:
                // An ordinary character just stays in the pending run that starts at start.
                continue;
        }
        out.append(text, start, i - start).append(ref);
        start = i + 1;
    }
    out.append(text, start);
}

std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    AppendHtmlEscaped(out, text);
    return out;
}

std::string JsString(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\'':
                out += "\\'";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '<':
                // Written as hex escapes so that text holding "</script>" cannot end the script
                // element.
                out += "\\x3C";
                break;
            case '>':
                out += "\\x3E";
                break;
            default:
                // Other control bytes become \xNN escapes, a tab giving "\x09"; bytes from 0x80 up
                // are not below 0x20 after the cast and are copied unchanged.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02X",
                                  static_cast<unsigned>(static_cast<unsigned char>(c)));
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace zn
