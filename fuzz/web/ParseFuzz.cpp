// Fuzz target: whatever bytes a client sends, ParsePage, AddPostData and Decode neither crash nor hang,
// and what the parser finds keeps its documented shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "process/Log.h"
#include "web/Request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);
    static zn::Log log;
    log.SetStderrCopy(false);
    // The first byte decides where the first block ends and the POST blocks begin.
    const std::size_t split = size ? bytes[0] % (size + 1) : 0;
    zn::Request request(&log);
    request.ParsePage(data.substr(0, split));
    request.AddPostData(data.substr(split));

    // The decoded page holds no "?" (it starts the query), and a query always starts with one.
    if (request.page().find('?') != std::string::npos) std::abort();
    if (!request.Query().empty() && request.Query()[0] != '?') std::abort();
    // Decoding never lengthens text.
    const std::string decoded = zn::Decode(data);
    if (decoded.size() > data.size()) std::abort();
    for (const auto& field : request.FormCol()) (void)request.Form(field.first);
    (void)request.ServerVariables("http_user_agent");
    return 0;
}
