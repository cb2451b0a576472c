// HttpsRedirect: what plain HTTP answers when every request is to go to the HTTPS port instead: the
// address of the same page there, and the answer that sends the browser to it.
#pragma once

#include <string>
#include <string_view>

namespace zn {

// The HTTPS address of a request: the host of its Host header (its port dropped; fallbackHost when the
// header is missing or holds anything but a host name or address), the HTTPS port (left out when it is
// 443), and the request target's path and query as they came. Bytes that cannot stand in a header line
// are percent-encoded, so the result is always one safe line.
std::string HttpsLocation(std::string_view requestData, std::string_view hostHeader, int httpsPort,
                          std::string_view fallbackHost);

// The status of the redirect: 301 for GET and HEAD, which every client follows; 308 for the others, so a
// browser repeats a POST with its body instead of turning it into a GET.
std::string RedirectStatus(std::string_view method);

// The value of Strict-Transport-Security on HTTPS answers: remember HTTPS for this host for a year.
inline constexpr const char* kStrictTransportSecurity = "max-age=31536000";

// Adds the header line "name: value" right after the status line of an answer's first bytes; bytes that
// do not start with a status line are returned unchanged.
std::string WithHeaderAfterStatusLine(std::string_view bytes, std::string_view name, std::string_view value);

}  // namespace zn
