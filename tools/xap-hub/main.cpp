// xap-hub: an xAP hub for one machine, so that several xAP programs (the gateway, tools/xap) can share
// UDP port 3639. Clients announce their own port in their heartbeats; every datagram is relayed to them.

#include <QCoreApplication>
#include <QHostAddress>
#include <cstdio>
#include <string>

#include "XapHub.h"
#include "base/Text.h"
#include "base/WholeNumber.h"
#include "process/QuitSignals.h"

namespace {

void PrintHelp() {
    std::printf(
        "Usage: xap-hub [--address ADDRESS] [--port PORT] [--verbose] [--help]\n"
        "\n"
        "An xAP hub for this machine. It binds UDP port 3639, learns the local xAP programs from\n"
        "the port=N line of heartbeats sent from this machine, and relays every message it receives\n"
        "to each of them on 127.0.0.1 (never back to the port it came from). A client is dropped after\n"
        "twice its heartbeat interval without a heartbeat, or when it sends xap-hbeat.stop.\n"
        "\n"
        "  --address ADDRESS  the local address to bind (default: any)\n"
        "  --port PORT        the hub port (default 3639)\n"
        "  --verbose          print a line on standard error as clients come and go\n"
        "  --help             print this text and exit\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string address;
    int port = 3639;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            PrintHelp();
            return 0;
        } else if (arg == "--verbose" || arg == "-v") {
            verbose = true;
        } else if (arg == "--address" && i + 1 < argc) {
            address = argv[++i];
        } else if (arg == "--port" && i + 1 < argc) {
            const std::string text = argv[++i];
            const auto number = zn::IsNumericText(text)
                                    ? zn::WholeNumber(zn::Val(text), 1, 65535, zn::Rounding::TowardZero)
                                    : std::nullopt;
            if (!number) {
                std::fprintf(stderr, "xap-hub: --port needs a port number from 1 to 65535, not '%s'\n",
                             text.c_str());
                return 2;
            }
            port = *number;
        } else {
            std::fprintf(stderr, "xap-hub: unknown option '%s'\nTry 'xap-hub --help'.\n", arg.c_str());
            return 2;
        }
    }
    QCoreApplication app(argc, argv);
    QHostAddress bindAddress(QHostAddress::AnyIPv4);
    if (!address.empty()) {
        bindAddress = QHostAddress(QString::fromLatin1(address.c_str()));
        if (bindAddress.isNull()) {
            std::fprintf(stderr, "xap-hub: '%s' is not an IP address\n", address.c_str());
            return 2;
        }
    }
    zn::XapHub hub;
    if (verbose) {
        hub.Verbose = [](const std::string& line) {
            std::fprintf(stderr, "xap-hub: %s\n", line.c_str());
            std::fflush(stderr);
        };
    }
    const std::string err = hub.Bind(bindAddress, port);
    if (!err.empty()) {
        std::fprintf(stderr, "xap-hub: cannot bind UDP %s:%d: %s\n",
                     bindAddress.toString().toLatin1().constData(), port, err.c_str());
        return 1;
    }
    if (verbose) {
        std::fprintf(stderr, "xap-hub: listening on UDP %s:%d\n",
                     bindAddress.toString().toLatin1().constData(), port);
        std::fflush(stderr);
    }

    zn::QuitSignals quit([] { QCoreApplication::exit(0); });
    if (!quit.Ok()) return 1;
    return app.exec();
}
