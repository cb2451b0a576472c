// ResponseCheck: what the fuzz targets of the web server ask of one connection's output: nothing, or one
// response whose head is HTTP and whose body is exactly its Content-Length.
#pragma once

#include <cstdlib>
#include <string>

namespace zn::fuzz {

inline bool FramedResponse(const std::string& out) {
    if (out.empty()) return true;
    if (out.rfind("HTTP/1.1 ", 0) != 0 && out.rfind("HTTP/1.0 ", 0) != 0) return false;
    const std::size_t end = out.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const std::string head = out.substr(0, end + 2);
    const std::size_t cl = head.find("\r\nContent-Length: ");
    const std::size_t body = out.size() - end - 4;
    if (cl == std::string::npos) return body == 0;
    return std::strtoull(head.c_str() + cl + 18, nullptr, 10) == body;
}

}  // namespace zn::fuzz
