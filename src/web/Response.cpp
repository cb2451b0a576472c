#include "web/Response.h"

#include <sys/stat.h>

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <cstdio>
#include <memory>
#include <system_error>

#include "base/DurableFile.h"
#include "process/DateTexts.h"
#include "process/Log.h"
#include "process/Paths.h"
#include "web/Listener.h"

namespace zn {

namespace fs = std::filesystem;

std::string ResponseDate() {
    return FormatMediumDate(QDate::currentDate());
}

std::string LastModified(const fs::path& file) {
    return FormatGeneralDate(QFileInfo(QString::fromLocal8Bit(file.c_str())).lastModified());
}

std::string GetMimeType(std::string_view file) {
    static constexpr std::pair<const char*, const char*> kTypes[] = {
        {".txt", "text/plain"}, {".htm", "text/html"}, {".jpg", "image/jpg"},
        {".gif", "image/gif"},  {".bmp", "image/bmp"}, {".php", "text/html"},
    };
    for (const auto& [pattern, type] : kTypes)
        if (file.find(pattern) != std::string_view::npos) return type;
    return "unknown/binary";
}

std::optional<fs::path> FileBelow(const std::string& htmlFolder, std::string_view file) {
    // The folder name followed by anything but a separator would name a sibling of the folder.
    if (file.empty() || (file[0] != '\\' && file[0] != '/')) return std::nullopt;
    // The file system would stop reading the name at a NUL and open a different file.
    if (file.find('\0') != std::string_view::npos) return std::nullopt;
    std::optional<fs::path> path = ResolveBelow(htmlFolder, file);
    if (!path) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(*path, ec)) return std::nullopt;
    return path;
}

void Response::Index(std::int16_t index) {
    const bool valid = index >= 0 && index < Listener::kSockets;
    Index(index, valid ? listener_.Generation(index) : 0);
}

void Response::Index(std::int16_t index, std::uint64_t generation) {
    index_ = index;
    indexSet_ = index >= 0 && index < Listener::kSockets;
    generation_ = generation;
}

std::string HeaderBlock(std::string_view statusLine, std::string_view dateGlue,
                        std::initializer_list<HeaderLine> lines, std::size_t reserve) {
    std::string r;
    r.reserve(256 + reserve);
    r.append(statusLine).append("\r\nServer: tvx\r\nDate:").append(dateGlue).append(ResponseDate());
    r.append("\r\n");
    for (const HeaderLine& line : lines) r.append(line.name).append(": ").append(line.value).append("\r\n");
    r.append("\r\n");
    return r;
}

std::uint64_t Response::GenerationFor(int i) const {
    return indexSet_ && i == index_ ? generation_ : listener_.Generation(i);
}

bool Response::SendText(const std::string& bytes, int i) {
    if (i < 0 || i >= Listener::kSockets) return false;
    listener_.Tag[static_cast<std::size_t>(i)] = "0";
    if (!listener_.StillConnected(i, GenerationFor(i))) return false;
    listener_.Sockets().SendData(i, bytes);
    listener_.DispatchPending();
    return true;
}

void Response::SendTextString(std::string_view text, int i) {
    SendTextString(text, i, "200 OK", "");
}

void Response::SendTextString(std::string_view text, int i, std::string_view status,
                              std::string_view extraHeaders) {
    SendAnswer(text, i, status, "text/html", extraHeaders);
}

void Response::SendAnswer(std::string_view text, int i, std::string_view status, std::string_view contentType,
                          std::string_view extraHeaders) {
    const std::string length = std::to_string(text.size());
    std::string r = HeaderBlock("HTTP/1.1 " + std::string(status), " ",
                                {{"Expires", "Tue, 04 Dec 1993 21:29:02 GMT"},
                                 {"Accept-Ranges", "bytes"},
                                 {"Content-Type", contentType},
                                 {"Content-Length", length},
                                 {"Cache-Control", "no-cache"}},
                                text.size());
    // Extra lines (a login challenge) follow the status line.
    if (!extraHeaders.empty()) r.insert(r.find("\r\n") + 2, extraHeaders);
    r.append(text);
    if (!SendText(r, i)) listener_.log().WriteDebugLog(kLogSource, "TCPSever_SendTextString ");
}

void Response::SendTextFile(std::string_view file, int i) {
    const std::string shownPath = listener_.HtmlFolder + std::string(file);
    const std::optional<fs::path> path = FileBelow(listener_.HtmlFolder, file);
    if (!path) {
        SendErrorResponse(i);
        return;
    }
    std::string text;
    if (!ReadWholeFile(path->string(), text))
        listener_.log().Trapped("TCPServer_SendTextFile ", "Permission denied");
    const std::string length = std::to_string(text.size());
    // Version 1.0 here, and style sheets go out as text/html: as this server has always answered.
    std::string r = HeaderBlock("HTTP/1.0 200 OK", " ",
                                {{"Accept-Ranges", "bytes"},
                                 {"Content-Type", "text/html"},
                                 {"Last-Modified", LastModified(*path)},
                                 {"Content-Length", length}},
                                text.size());
    r.append(text);
    if (!SendText(r, i)) {
        const int state = (i >= 0 && i < Listener::kSockets) ? listener_.Sockets().State(i) : 0;
        listener_.log().WriteDebugLog(kLogSource, "TCPServer Unable to send TextFile " + shownPath +
                                                      " to socket " + std::to_string(i) +
                                                      " because State is " + std::to_string(state));
    }
}

void Response::SendErrorResponse(int i) {
    // A missing file is a failure: the status line says 404 (the body has always said so).
    std::string r =
        HeaderBlock("HTTP/1.1 404 Object Not Found", " ",
                    {{"Connection", "Close"}, {"Content-Type", "text/html"}, {"Content-Length", "40"}});
    r.append(kNotFoundBody);
    if (!SendText(r, i)) listener_.log().WriteDebugLog(kLogSource, "TCPServer_SendError_Response ");
}

void Response::SendBinaryFile(std::string_view file, int i) {
    if (i < 0 || i >= Listener::kSockets) return;
    const auto slot = static_cast<std::size_t>(i);
    SocketControls& sockets = listener_.Sockets();
    Log& log = listener_.log();
    const std::uint64_t generation = GenerationFor(i);
    const std::string type = GetMimeType(file);
    const std::optional<fs::path> path = FileBelow(listener_.HtmlFolder, file);
    // Nothing goes to a client that the socket was handed to after this request came.
    const auto connected = [&] { return listener_.StillConnected(i, generation); };

    if (!path) {
        const std::string r = HeaderBlock("HTTP/1.1 404 Not Found", "", {});
        if (!connected() || !sockets.SendData(i, r))
            log.Trapped("TCPServer_SendBinaryFile ", "the connection is closed");
        listener_.DispatchPending();
        return;
    }

    // One look at the open file gives its size and time; a file that cannot be read still has them
    // announced, from its name.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path->c_str(), "rb"), &std::fclose);
    struct stat info {};
    bool known = false;
    if (in) {
        std::setvbuf(in.get(), nullptr, _IONBF, 0);  // chunks are read straight into the answer
        known = ::fstat(fileno(in.get()), &info) == 0;
    } else {
        log.Trapped("TCPServer_SendBinaryFile ", "Permission denied");
        known = ::stat(path->c_str(), &info) == 0;
    }
    const std::uintmax_t size = known ? static_cast<std::uintmax_t>(info.st_size) : 0;
    const std::string modified =
        known ? FormatGeneralDate(QDateTime::fromMSecsSinceEpoch(
                    static_cast<qint64>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000))
              : LastModified(*path);
    std::string piece = HeaderBlock("HTTP/1.1 200 OK", "",
                                    {{"Last-Modified", modified},
                                     {"Accept-Ranges", "bytes"},
                                     {"Content-Length", std::to_string(size)},
                                     {"Connection", "Close"},
                                     {"Content-Type", type}},
                                    static_cast<std::size_t>(std::min<std::uintmax_t>(kChunk, size)));
    std::uintmax_t remaining = in ? size : 0;
    // The file's bytes are taken in chunks; the header goes out with the first. Reads at most the
    // size the header announced, and stops early if the file shrank meanwhile.
    const auto readChunk = [&](std::string& out) {
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(std::min<std::uintmax_t>(kChunk, remaining)));
        const std::size_t n = out.size() > at ? std::fread(out.data() + at, 1, out.size() - at, in.get()) : 0;
        out.resize(at + n);
        remaining = n == 0 ? 0 : remaining - n;
    };
    readChunk(piece);

    if (remaining == 0) {
        // All of it in one piece: sent like a page, and the connection ends when it has been handed over.
        listener_.Tag[slot] = "0";
        if (!connected() || !sockets.SendData(i, piece))
            log.Trapped("TCPServer_SendBinaryFile ", "the connection is closed");
        listener_.DispatchPending();
        return;
    }

    // Tag "1" keeps the connection open across the send-complete events of the chunks.
    listener_.Tag[slot] = "1";
    listener_.BinarySendReady[slot] = false;  // until this first piece has been handed over
    if (!connected() || !sockets.SendData(i, piece))
        log.Trapped("TCPServer_SendBinaryFile ", "the connection is closed");
    listener_.DispatchPending();

    Timer& fallback = listener_.TCPBinarySendTimer(i);
    std::string chunk;
    chunk.reserve(kChunk);
    while (connected() && remaining > 0) {
        // One chunk outstanding at a time: the previous one's send-complete (or the fallback) frees the next.
        fallback.SetInterval(Listener::kBinarySendTimerMs);
        fallback.SetEnabled(true);
        while (connected() && !listener_.BinarySendReady[slot])
            listener_.WaitUntil([&] { return !connected() || listener_.BinarySendReady[slot]; },
                                Listener::kBinarySendTimerMs);
        listener_.BinarySendReady[slot] = false;
        chunk.clear();
        readChunk(chunk);
        if (chunk.empty()) break;  // the file shrank while it was being sent
        if (connected()) {
            sockets.SendData(i, chunk);
            listener_.DispatchPending();
        }
    }
    listener_.Tag[slot] = "0";
    if (listener_.Generation(i) == generation) {
        listener_.Socket_SendComplete(i);
    } else {
        // The element now carries another client's connection (an overload reset came between): leave it be.
        fallback.SetEnabled(false);
        listener_.BinarySendReady[slot] = true;
    }
}

void Response::Redirect(std::string_view) {
    SendTextString("<HTML>Unauthorized Access<HTML>", index_);
}

}  // namespace zn
