// Request: one HTTP request as the server understands it (method, page, query, headers, fields).
// The parser is deliberately small: no version check, no Content-Length (the listener has already
// gathered the whole request); what it cannot find stays empty. An absolute target
// ("http://host/status") gives the page of its path.
#pragma once

#include <string>
#include <string_view>

#include "base/OrderedMap.h"
#include "web/KeyValuePair.h"

namespace zn {

class Log;

using FieldList = OrderedMap<KeyValuePair>;

class Request {
  public:
    // log receives the one failure the parser can meet (a request line whose target has a negative length).
    explicit Request(Log* log = nullptr) : log_(log) {}

    // Fills the request from the first block of data of a connection; called once.
    void ParsePage(std::string_view data);
    // Adds the fields of one further body block to the form fields (not to Payload).
    void AddPostData(std::string_view data);

    std::string QueryString(std::string_view name) const;
    std::string Form(std::string_view name) const;
    // "http_user_agent", "remote_addr", or any header name (all ignoring case); "" when nothing matches.
    std::string ServerVariables(std::string_view name) const;

    const std::string& Method() const { return method_; }
    const std::string& page() const { return page_; }
    const std::string& Query() const { return query_; }
    const std::string& header() const { return header_; }
    const std::string& Payload() const { return payload_; }
    // The body as it came (not decoded, line ends kept): what a JSON request carries.
    const std::string& Body() const { return body_; }
    void remoteip(std::string ip) { remoteip_ = std::move(ip); }
    // Whether the request came over HTTPS.
    bool Secure() const { return secure_; }
    void Secure(bool secure) { secure_ = secure; }

    const FieldList& QueryStringCol() const { return queryFields_; }
    const FieldList& FormCol() const { return formFields_; }
    const OrderedMap<std::string>& HeaderCol() const { return headerFields_; }

  private:
    Log* log_;
    std::string method_;
    std::string page_;
    std::string query_;
    std::string header_;
    std::string payload_;
    std::string body_;
    std::string remoteip_;
    bool secure_ = false;
    FieldList queryFields_;
    FieldList formFields_;
    OrderedMap<std::string> headerFields_;
};

// URL decoding: "+" becomes a blank, then each "%" and the two characters after it become one byte
// (codes below 32 become a blank; a character that is not a hex digit counts -1, a missing one 0).
std::string Decode(std::string_view text);

// Splits "a=1&b=2" into fields; the first occurrence of a name wins, an empty part adds nothing.
void ParseKeyValues(std::string_view text, FieldList& list);

}  // namespace zn
