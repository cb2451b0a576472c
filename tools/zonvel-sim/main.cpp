// zonvel-sim: Zonvel valve modules on a pseudo-terminal or behind a serial-to-IP bridge on 127.0.0.1,
// for tests and the demo. Prints one line per command it receives.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ModuleLine.h"
#include "process/QuitSignals.h"

namespace {

void Help() {
    std::printf(
        "Usage: zonvel-sim [--modules LIST] (--pty [--link PATH] | --tcp PORT) [options]\n"
        "\n"
        "Plays Zonvel sprinkler valve modules (8 valves each) on a serial line for the gateway:\n"
        "on a pseudo-terminal (the gateway opens the printed device, or the --link symlink) or as a\n"
        "serial-to-IP bridge on a TCP port of 127.0.0.1. Each module answers as the hardware does:\n"
        "an on or off command is echoed and switches the valve, a status request gets the status\n"
        "byte, the all-off broadcast 20 55 55 switches every valve off without a reply, and a module\n"
        "that is not there stays silent. One line per command goes to standard output.\n"
        "\n"
        "  --modules LIST        module addresses, e.g. 1,3,5 (default 1)\n"
        "  --status ADDR=HEX     initial status byte of a module, e.g. 2=0F (valves 1-4 on)\n"
        "  --pty                 serve on a new pseudo-terminal and print its path (the default)\n"
        "  --link PATH           also make PATH a symlink to the pseudo-terminal (removed at exit)\n"
        "  --tcp PORT            serve as a bridge on 127.0.0.1:PORT (0 picks a free port, printed)\n"
        "  --pace                send replies at the line's speed (4800 bit/s: 6.25 ms per reply)\n"
        "  --delay MS            wait MS milliseconds before each reply\n"
        "  --timestamps          end each command line with t=<monotonic ns>: when its reply was written\n"
        "                        (or the command was read, when there is none; with --delay or --pace,\n"
        "                        when the reply was scheduled), for latency figures\n"
        "faults:\n"
        "  --no-reply ADDR       module ADDR stays silent (may be repeated or a list)\n"
        "  --ignore ADDR         module ADDR echoes commands but does not switch\n"
        "  --wrong-reply-rate R  probability (0..1) that a reply's third byte is wrong\n"
        "  --stray-bytes R       probability (0..1) of a stray byte before a reply\n"
        "  --drop-after N        the bridge closes the connection on the Nth command of each connection\n"
        "  --drop-every S        the bridge closes the connection every S seconds\n"
        "  --seed S              seed of the fault dice (default 1)\n"
        "EPROM programming (one module on the line, as on a programming port):\n"
        "  --eprom HEX           its 32-byte EPROM image as 64 hex digits (blanks allowed); turns the\n"
        "                        programming side on: \"###\" is answered with the image, \"!!!\" with 22\n"
        "                        and the 32 bytes after it become the new image (answered with 06)\n"
        "  --eprom-file PATH     keep the image in PATH (32 raw bytes): read at start when it exists,\n"
        "                        written after every write; turns the programming side on\n"
        "  --eprom-no-reply      the programming side never answers (any --eprom option turns it on,\n"
        "                        with the image 01 00 00 00 00 00 01 55 ... and 30 minutes per valve)\n"
        "  --eprom-wrong-reply HEX  answer \"!!!\" with this byte instead of 22 (no image follows)\n"
        "\n"
        "Example: zonvel-sim --modules 1,2 --link /tmp/zonvel0   then map the gateway's port to it:\n"
        "  [COMPORTS] 1=/tmp/zonvel0   and   [ZONVELNET] ZonvelPort=1\n"
        "A scan finds the modules of --modules; every other address stays silent, e.g. --modules 1,3,200.\n"
        "Stop it with Ctrl-C or SIGTERM.\n");
}

[[noreturn]] void Fail(const std::string& text) {
    std::fprintf(stderr, "zonvel-sim: %s\nTry 'zonvel-sim --help'.\n", text.c_str());
    std::exit(2);
}

int Number(const std::string& option, const std::string& text, int lo, int hi) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno || end == text.c_str() || *end || v < lo || v > hi)
        Fail(option + " needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
             ", not '" + text + "'");
    return static_cast<int>(v);
}

double Rate(const std::string& option, const std::string& text) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end || v < 0 || v > 1)
        Fail(option + " needs a probability from 0 to 1, not '" + text + "'");
    return v;
}

// 32 bytes from hex digits; blanks, colons and commas between them are allowed.
std::string Image(const std::string& option, const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == ',') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            Fail(option + " needs hex digits, not '" + std::string(1, c) + "'");
        digits.push_back(c);
    }
    if (digits.size() != 2 * kEpromSize)
        Fail(option + " needs 32 bytes (64 hex digits), got " + std::to_string(digits.size()) + " digits");
    std::string image;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        image.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return image;
}

// A module at address 1 with its timers on and 30 minutes for every valve.
std::string DefaultImage() {
    std::string image(kEpromSize, '\0');
    image[0] = 1;
    image[6] = 1;
    image[7] = 0x55;
    for (std::size_t k = 24; k < kEpromSize; ++k) image[k] = 30;
    return image;
}

std::vector<int> Addresses(const std::string& option, const std::string& list) {
    std::vector<int> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = list.find(',', start);
        const std::string part =
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        out.push_back(Number(option, part, 0, 255));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> addresses;
    std::map<int, int> initial;
    Faults faults;
    bool pty = false, pace = false, timestamps = false;
    int tcpPort = -1, delayMs = 0, dropEverySeconds = 0;
    std::uint32_t seed = 1;
    std::string link, eprom, epromFile;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Fail(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            Help();
            return 0;
        } else if (a == "--modules") {
            for (int m : Addresses(a, value())) addresses.push_back(m);
        } else if (a == "--status") {
            const std::string v = value();
            const std::size_t eq = v.find('=');
            if (eq == std::string::npos) Fail("--status needs ADDR=HEX, e.g. 2=0F");
            const int unit = Number(a, v.substr(0, eq), 0, 255);
            char* end = nullptr;
            const long s = std::strtol(v.c_str() + eq + 1, &end, 16);
            if (*end || s < 0 || s > 255)
                Fail("--status needs a status byte in hex (00 to FF), not '" + v + "'");
            initial[unit] = static_cast<int>(s);
        } else if (a == "--pty") {
            pty = true;
        } else if (a == "--link") {
            link = value();
        } else if (a == "--tcp") {
            tcpPort = Number(a, value(), 0, 65535);
        } else if (a == "--timestamps") {
            timestamps = true;
        } else if (a == "--pace") {
            pace = true;
        } else if (a == "--delay") {
            delayMs = Number(a, value(), 0, 60000);
        } else if (a == "--no-reply") {
            for (int m : Addresses(a, value())) faults.noReply.insert(m);
        } else if (a == "--ignore") {
            for (int m : Addresses(a, value())) faults.ignore.insert(m);
        } else if (a == "--wrong-reply-rate") {
            faults.wrongReplyRate = Rate(a, value());
        } else if (a == "--stray-bytes") {
            faults.strayBytesRate = Rate(a, value());
        } else if (a == "--drop-after") {
            faults.dropAfter = Number(a, value(), 1, 1000000);
        } else if (a == "--drop-every") {
            dropEverySeconds = Number(a, value(), 1, 86400);
        } else if (a == "--eprom") {
            eprom = Image(a, value());
        } else if (a == "--eprom-file") {
            epromFile = value();
        } else if (a == "--eprom-no-reply") {
            faults.epromSilent = true;
        } else if (a == "--eprom-wrong-reply") {
            const std::string v = value();
            char* end = nullptr;
            const long b = std::strtol(v.c_str(), &end, 16);
            if (v.empty() || *end || b < 0 || b > 255)
                Fail("--eprom-wrong-reply needs one byte in hex, not '" + v + "'");
            faults.epromReady = static_cast<int>(b);
        } else if (a == "--seed") {
            seed = static_cast<std::uint32_t>(Number(a, value(), 0, 2147483647));
        } else {
            Fail("unknown option '" + a + "'");
        }
    }
    if (pty && tcpPort >= 0) Fail("choose either --pty or --tcp");
    if (!link.empty() && tcpPort >= 0) Fail("--link goes with --pty");
    if (dropEverySeconds > 0 && tcpPort < 0) Fail("--drop-every goes with --tcp");
    if (addresses.empty()) addresses.push_back(1);
    std::map<int, int> modules;
    for (int m : addresses) modules[m] = initial.count(m) ? initial[m] : 0;
    for (const auto& [m, s] : initial)
        if (!modules.count(m))
            Fail("--status for module " + std::to_string(m) + ", which is not in --modules");

    QCoreApplication app(argc, argv);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    zn::QuitSignals quit([] { QCoreApplication::quit(); });
    if (!quit.Ok()) Fail("cannot create a pipe");
    std::signal(SIGPIPE, SIG_IGN);

    if (!epromFile.empty()) {
        std::ifstream in(epromFile, std::ios::binary);
        if (in) {
            const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (stored.size() != kEpromSize)
                Fail(epromFile + " holds " + std::to_string(stored.size()) +
                     " bytes; an EPROM image file holds exactly 32 (delete it to start afresh)");
            eprom = stored;
        }
    }
    // Any EPROM option turns the programming side on.
    if (eprom.empty() && (!epromFile.empty() || faults.epromSilent || faults.epromReady != 0x22))
        eprom = DefaultImage();

    ModuleLine line(modules, faults, seed);
    line.SetEprom(eprom);
    line.Stored = [&epromFile](const std::string& image) {
        if (epromFile.empty()) return;
        std::ofstream out(epromFile, std::ios::binary | std::ios::trunc);
        out.write(image.data(), static_cast<std::streamsize>(image.size()));
        if (!out) std::fprintf(stderr, "zonvel-sim: cannot write %s\n", epromFile.c_str());
    };
    // Replies are written before their line is reported, so the stamp follows the reply's last byte.
    line.Report = [timestamps](const std::string& text) {
        if (timestamps) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
            std::printf("%s t=%lld\n", text.c_str(), static_cast<long long>(ns));
        } else {
            std::printf("%s\n", text.c_str());
        }
    };
    const int replyDelay = delayMs + (pace ? 7 : 0);  // 3 bytes of 10 bits at 4800 bit/s, rounded up

    // Sends a reply now or after the delay, through whichever writer the transport set.
    std::function<void(const std::string&)> write;
    line.Reply = [&](const std::string& bytes) {
        if (replyDelay == 0) {
            write(bytes);
        } else {
            QTimer::singleShot(replyDelay, Qt::PreciseTimer, &app, [&write, bytes] { write(bytes); });
        }
    };

    int master = -1, slave = -1;
    std::unique_ptr<QSocketNotifier> readNotifier;
    QTcpServer server;
    QPointer<QTcpSocket> client;

    if (tcpPort >= 0) {
        if (!server.listen(QHostAddress::LocalHost, static_cast<quint16>(tcpPort)))
            Fail("cannot listen on 127.0.0.1:" + std::to_string(tcpPort) + ": " +
                 server.errorString().toStdString() + " (choose another port or 0 for a free one)");
        write = [&client](const std::string& bytes) {
            if (client) client->write(bytes.data(), static_cast<qint64>(bytes.size()));
        };
        line.Drop = [&client] {
            if (client) client->abort();
        };
        QObject::connect(&server, &QTcpServer::newConnection, &app, [&] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                if (client) {
                    std::printf("connection replaced\n");
                    client->abort();
                    client->deleteLater();
                }
                client = s;
                line.ResetConnection();
                std::printf("connected\n");
                QObject::connect(s, &QTcpSocket::readyRead, s, [&line, s] {
                    const QByteArray d = s->readAll();
                    line.Receive(std::string(d.constData(), static_cast<std::size_t>(d.size())));
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, [s] {
                    std::printf("disconnected\n");
                    s->deleteLater();
                });
            }
        });
        std::printf("tcp 127.0.0.1:%u\n", server.serverPort());
        if (dropEverySeconds > 0) {
            auto* dropTimer = new QTimer(&app);
            QObject::connect(dropTimer, &QTimer::timeout, &app, [&client] {
                if (!client) return;
                std::printf("connection dropped (timed)\n");
                client->abort();
            });
            dropTimer->start(dropEverySeconds * 1000);
        }
    } else {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            Fail(std::string("cannot create a pseudo-terminal: ") + std::strerror(errno));
        const char* name = ::ptsname(master);
        if (!name) Fail("cannot name the pseudo-terminal");
        const std::string device = name;
        // Holding the slave open keeps the master readable while the gateway closes and reopens it,
        // and raw mode keeps the line discipline from touching the bytes.
        slave = ::open(device.c_str(), O_RDWR | O_NOCTTY);
        if (slave < 0) Fail("cannot open " + device + ": " + std::strerror(errno));
        termios tio{};
        tcgetattr(slave, &tio);
        cfmakeraw(&tio);
        cfsetispeed(&tio, B4800);
        cfsetospeed(&tio, B4800);
        tcsetattr(slave, TCSANOW, &tio);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        write = [master](const std::string& bytes) {
            [[maybe_unused]] ssize_t n = ::write(master, bytes.data(), bytes.size());
        };
        readNotifier = std::make_unique<QSocketNotifier>(master, QSocketNotifier::Read);
        QObject::connect(readNotifier.get(), &QSocketNotifier::activated, &app, [&line, master] {
            char buf[512];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) line.Receive(std::string(buf, static_cast<std::size_t>(n)));
        });
        std::printf("pty %s\n", device.c_str());
        if (!link.empty()) {
            ::unlink(link.c_str());
            if (::symlink(device.c_str(), link.c_str()) != 0)
                Fail("cannot create the link " + link + ": " + std::strerror(errno));
            std::printf("link %s -> %s\n", link.c_str(), device.c_str());
        }
    }
    std::string list;
    for (const auto& [m, s] : modules) list += (list.empty() ? "" : ",") + std::to_string(m);
    if (!eprom.empty()) std::printf("eprom %s\n", Hex(eprom).c_str());
    std::printf("ready modules %s\n", list.c_str());

    const int rc = app.exec();
    if (!link.empty()) ::unlink(link.c_str());
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
    std::printf("stopped\n");
    return rc;
}
