// Response: writes the one response of one request to one connection: a page built by the program,
// a text file or a binary file from the HTML folder (the latter in chunks of 64 KB, the header with the
// first), or a not-found answer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace zn {

class Listener;

class Response {
  public:
    // A binary file goes out in chunks of this size, each after the previous one was handed to the network:
    // a file that fits in one goes out with its header in one piece, like a page.
    static constexpr std::size_t kChunk = 64 * 1024;
    static constexpr const char* kNotFoundBody = "<html><h1>404 File Not Found</h1></html>";

    explicit Response(Listener& listener) : listener_(listener) {}

    // Sets the target socket and remembers which connection it carries now: a page that takes a while to
    // build must not go to another client that the socket was handed to meanwhile.
    void Index(std::int16_t index);
    // Sets the target socket and the connection meant: the one that had generation there (the dispatcher
    // passes the connection its request came on).
    void Index(std::int16_t index, std::uint64_t generation);
    std::int16_t Index() const { return index_; }

    // Every send lets pending events run (the listener's DispatchPending): each of the operations below
    // runs a nested event loop.
    void SendTextString(std::string_view text, int i);
    // A page with another status than "200 OK" ("401 Unauthorized"), with extra header lines (each ending
    // in CR LF) before the content headers.
    void SendTextString(std::string_view text, int i, std::string_view status, std::string_view extraHeaders);
    // The same with another content type ("application/json", "text/csv; charset=utf-8").
    void SendAnswer(std::string_view text, int i, std::string_view status, std::string_view contentType,
                    std::string_view extraHeaders = {});
    // file is a path below the HTML folder beginning with "\" ("\style.css").
    void SendTextFile(std::string_view file, int i);
    void SendErrorResponse(int i);
    void SendBinaryFile(std::string_view file, int i);
    // Refuses access: sends "<HTML>Unauthorized Access<HTML>" to the socket Index; text is not used.
    void Redirect(std::string_view text);

  private:
    // Tag "0", then the bytes if the socket is connected; false when it is not.
    bool SendText(const std::string& bytes, int i);
    // The connection a send to socket i is meant for.
    std::uint64_t GenerationFor(int i) const;

    Listener& listener_;
    std::int16_t index_ = 0;
    bool indexSet_ = false;
    std::uint64_t generation_ = 0;
};

// One header line of a response: "name: value".
struct HeaderLine {
    std::string_view name;
    std::string_view value;
};

// The header block every response starts with: the status line, "Server: tvx", the date line, the
// given lines, and the empty line, each ending in CR LF. dateGlue goes between "Date:" and the date:
// the binary-file answers have always sent none, the others a blank. reserve is room for a body
// the caller appends.
std::string HeaderBlock(std::string_view statusLine, std::string_view dateGlue,
                        std::initializer_list<HeaderLine> lines, std::size_t reserve = 0);

// The content type of a file path (exact case; the dispatcher has lowered the path already).
std::string GetMimeType(std::string_view file);

// The file that a request path names below the HTML folder: an ordinary file, matched ignoring case,
// never outside the folder. nullopt for anything else (missing, a folder, ".." or a path not starting "\").
std::optional<std::filesystem::path> FileBelow(const std::string& htmlFolder, std::string_view file);

// The date of a response (dd-MMM-yy) and a file's last-modified text (general date).
std::string ResponseDate();
std::string LastModified(const std::filesystem::path& file);

}  // namespace zn
