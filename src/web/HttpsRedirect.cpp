#include "web/HttpsRedirect.h"

#include "base/Text.h"

namespace zn {

namespace {

bool HostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

// The host of a Host header value: "name", "1.2.3.4" or "[v6]", without the port; "" when it is not one.
std::string HostOf(std::string_view raw) {
    const std::string trimmed = Trim(raw);
    const std::string_view value = trimmed;
    if (!value.empty() && value.front() == '[') {
        const std::size_t close = value.find(']');
        if (close == std::string_view::npos) return {};
        for (std::size_t i = 1; i < close; ++i) {
            const char c = value[i];
            const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                            c == ':' || c == '.';
            if (!ok) return {};
        }
        return std::string(value.substr(0, close + 1));
    }
    const std::string_view host = value.substr(0, value.find(':'));
    if (host.empty() || host.size() > 253) return {};
    for (const char c : host)
        if (!HostChar(c)) return {};
    return std::string(host);
}

// The path and query of the request line's target; "/" when there is none.
std::string TargetOf(std::string_view requestData) {
    const std::string_view line = requestData.substr(0, requestData.find_first_of("\r\n"));
    const std::size_t start = line.find(' ');
    if (start == std::string_view::npos) return "/";
    std::string_view target = line.substr(start + 1);
    target = target.substr(0, target.find(' '));
    // An absolute target ("http://host:8016/status") keeps its path only.
    if (IStartsWith(target, "http://") || IStartsWith(target, "https://")) {
        const std::size_t authority = target.find("//") + 2;
        const std::size_t path = target.find_first_of("/?", authority);
        target = path == std::string_view::npos ? std::string_view() : target.substr(path);
    }
    std::string out;
    if (target.empty() || target.front() != '/') out = "/";
    static const char* hex = "0123456789ABCDEF";
    for (const char c : target) {
        const auto b = static_cast<unsigned char>(c);
        // Besides what a header line cannot carry, the characters a URL never holds as they are, so that
        // the address is as harmless in the answer's HTML as in its Location line.
        if (b <= 0x20 || b >= 0x7F || c == '"' || c == '<' || c == '>') {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string HttpsLocation(std::string_view requestData, std::string_view hostHeader, int httpsPort,
                          std::string_view fallbackHost) {
    std::string host = HostOf(hostHeader);
    if (host.empty()) host = HostOf(fallbackHost);
    if (host.empty()) host = "localhost";
    std::string location = "https://" + host;
    if (httpsPort != 443) location += ":" + std::to_string(httpsPort);
    return location + TargetOf(requestData);
}

std::string RedirectStatus(std::string_view method) {
    return method == "GET" || method == "HEAD" ? "301 Moved Permanently" : "308 Permanent Redirect";
}

std::string WithHeaderAfterStatusLine(std::string_view bytes, std::string_view name, std::string_view value) {
    const std::size_t end = bytes.find("\r\n");
    if (!IStartsWith(bytes, "HTTP/") || end == std::string_view::npos) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + name.size() + value.size() + 4);
    out.append(bytes.substr(0, end + 2)).append(name).append(": ").append(value).append("\r\n");
    out.append(bytes.substr(end + 2));
    return out;
}

}  // namespace zn
