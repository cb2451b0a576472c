#include "web/Request.h"

#include "base/Text.h"
#include "process/Log.h"

namespace zn {

namespace {

// The value of the hex digit at text[pos]: -1 when it is not one, 0 when the text ends before it.
int HexDigit(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return 0;
    const char c = text[pos];
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string FieldValue(std::string_view raw) {
    std::string v = ReplaceAll(raw, "+", " ");
    v = ReplaceAll(v, "%3A", ":");
    v = ReplaceAll(v, "%5B", "[");
    return ReplaceAll(v, "%5D", "]");
}

// The length of the scheme and host that start an absolute target ("http://host:8016" of
// "http://host:8016/status HTTP/1.1"), 0 for any other target. The host ends at the "/" or "?" that
// starts the path or the query, or at the blank before the version.
std::size_t AuthorityLength(std::string_view target) {
    std::size_t start = 0;
    if (IStartsWith(target, "http://")) {
        start = 7;
    } else if (IStartsWith(target, "https://")) {
        start = 8;
    } else {
        return 0;
    }
    const std::size_t end = target.find_first_of("/? ", start);
    return end == std::string_view::npos ? target.size() : end;
}

}  // namespace

std::string Decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c != '%') {
            out.push_back(c == '+' ? ' ' : c);
            ++i;
            continue;
        }
        // A "+" after the "%" has already become a blank, which is not a hex digit either.
        int code = 16 * HexDigit(text, i + 1) + HexDigit(text, i + 2);
        if (code < 32) code = 32;
        out.push_back(static_cast<char>(static_cast<unsigned char>(code)));
        i += 3;  // what decoding produced is never decoded again
    }
    return out;
}

void ParseKeyValues(std::string_view text, FieldList& list) {
    if (text.empty()) return;
    for (const std::string& part : Split(text, "&")) {
        if (part.empty()) continue;
        const std::vector<std::string> pieces = Split(part, "=");
        KeyValuePair pair{pieces[0], pieces.size() > 1 ? FieldValue(pieces[1]) : std::string()};
        list.Add(pieces[0], std::move(pair));
    }
}

void Request::ParsePage(std::string_view data) {
    const std::size_t s = data.find(' ');
    if (s == std::string_view::npos) return;
    method_ = std::string(data.substr(0, s));

    // An absolute target (as sent to a proxy) names the same page as its path: the scheme and the host
    // are skipped, so the search for the version does not stop at the "http" they start with.
    const std::size_t target = s + 1 + AuthorityLength(data.substr(s + 1));
    const std::size_t h = IFind(data, "HTTP", target);
    if (h == std::string_view::npos) return;
    // The target lies between the blank after the method and the blank before "HTTP".
    if (h < target + 1) {
        if (log_) log_->Trapped("ParsePage i=0", "Invalid procedure call or argument");
        return;
    }
    page_ = Decode(data.substr(target, h - target - 1));
    if (target > s + 1 && (page_.empty() || page_[0] != '/')) page_.insert(0, "/");
    if (const std::size_t q = page_.find('?'); q != std::string::npos) {
        query_ = page_.substr(q);
        ParseKeyValues(std::string_view(query_).substr(1), queryFields_);
        page_.resize(q);
    }

    payload_.clear();
    const std::size_t e = data.find("\r\n\r\n", h);
    if (e != std::string_view::npos) {
        header_ = std::string(data.substr(h, e - h));
        const std::size_t bodyStart = e + 4;
        body_ = std::string(data.substr(bodyStart));
        // A body of one or two characters is taken for stray line ends, not for a form.
        if (data.size() > bodyStart + 2) {
            if (method_ == "POST") method_ = "POSTx";
            payload_ = Decode(ReplaceAll(data.substr(bodyStart), "\r\n", ""));
            ParseKeyValues(payload_, formFields_);
        }
    } else {
        header_ = std::string(data.substr(h));
    }

    const std::vector<std::string> lines = Split(header_, "\r\n");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> parts = Split(lines[i], ": ");
        if (parts.size() == 2) headerFields_.Add(parts[0], parts[1]);
    }
}

void Request::AddPostData(std::string_view data) {
    ParseKeyValues(Decode(data), formFields_);
}

std::string Request::QueryString(std::string_view name) const {
    const KeyValuePair* p = queryFields_.Find(name);
    return p ? p->Value : std::string();
}

std::string Request::Form(std::string_view name) const {
    const KeyValuePair* p = formFields_.Find(name);
    return p ? p->Value : std::string();
}

std::string Request::ServerVariables(std::string_view name) const {
    const std::string key = LCase(name);
    if (key == "http_user_agent") return headerFields_.Get("User-Agent");
    if (key == "remote_addr") return remoteip_;
    return headerFields_.Get(key);
}

}  // namespace zn
