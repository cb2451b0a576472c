// xaptvxZonvelNet: the gateway between an xAP network and a line of Zonvel sprinkler valve modules.

#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/QuitSignals.h"
#include "gateway/Gateway.h"

namespace {

// The usage text for --help and -h, on standard output.
void PrintHelp() {
    std::printf(
        "Usage: xaptvxZonvelNet [--app-dir DIR] [--web-address ADDR] [--headless] [--echo] [--version] [--help]\n"
        "\n"
        "The gateway between an xAP home-automation network and a serial line of Zonvel\n"
        "sprinkler valve modules, with a web page on its HTTP port (default 8016).\n"
        "\n"
        "  --app-dir DIR  application folder holding Config, Data, Scripts and HTML\n"
        "                 (default: $ZONVELNET_APPDIR, else the executable's folder)\n"
        "  --web-address ADDR\n"
        "                 address the web server listens on (default 127.0.0.1, this machine only;\n"
        "                 0.0.0.0 serves every network the machine is on)\n"
        "  --headless     run without the tray icon (the default when there is no display)\n"
        "  --echo         write the valve network's echo lines to standard error\n"
        "  --version      print the version and exit\n"
        "  --help         print this text and exit\n"
        "\n"
        "SIGTERM or Ctrl-C saves the valves, the tags and the INI files and ends the program.\n");
}

}  // namespace

int main(int argc, char** argv) {
    zn::GatewayOptions options;
    // The default is headless when neither DISPLAY nor WAYLAND_DISPLAY is set; --headless can only
    // turn it on, not off.
    options.headless = std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            PrintHelp();
            return 0;
        } else if (arg == "--version") {
            std::printf("xaptvxZonvelNet %s\n", ZN_VERSION);
            return 0;
        } else if (arg == "--headless") {
            options.headless = true;
        } else if (arg == "--echo") {
            options.echo = true;
        } else if (arg == "--app-dir" || arg == "--web-address") {
            // A missing or empty next argument is refused with exit code 2, before it could be
            // taken as the value.
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                std::fprintf(stderr, "xaptvxZonvelNet: %s needs a value (%s)\nTry 'xaptvxZonvelNet --help'.\n",
                             arg.c_str(), arg == "--app-dir" ? "a folder" : "an IP address, e.g. 0.0.0.0");
                return 2;
            }
            (arg == "--app-dir" ? options.appDir : options.webAddress) = argv[++i];
        } else if (arg.rfind("--app-dir=", 0) == 0) {
            // Takes the text after the ten characters of --app-dir=; only --app-dir has this
            // joined form.
            options.appDir = arg.substr(10);
        } else {
            // Any other argument, including --web-address=ADDR, ends the program with code 2.
            std::fprintf(stderr, "xaptvxZonvelNet: unknown option '%s'\nTry 'xaptvxZonvelNet --help'.\n",
                         arg.c_str());
            return 2;
        }
    }

    // QHostAddress is null for text that does not parse as an IPv4 or IPv6 address, so a host name
    // is refused here before anything starts.
    if (QHostAddress(QString::fromLatin1(options.webAddress.c_str())).isNull()) {
        std::fprintf(stderr, "xaptvxZonvelNet: '%s' is not an IP address for --web-address (for example 0.0.0.0)\n",
                     options.webAddress.c_str());
        return 2;
    }

    // Made after the options are checked but before the folder defaults, since applicationDirPath
    // and applicationFilePath need the application object.
    QCoreApplication app(argc, argv);
    if (options.appDir.empty()) {
        if (const char* env = std::getenv("ZONVELNET_APPDIR"); env && *env) {
            options.appDir = env;
        } else {
            options.appDir = QCoreApplication::applicationDirPath().toLocal8Bit().toStdString();
        }
    }
    // A relative folder is made absolute against the current working directory, so --app-dir data
    // becomes that directory's data.
    options.appDir = QDir(QString::fromLocal8Bit(options.appDir.c_str())).absolutePath().toLocal8Bit().toStdString();
    // mkpath also succeeds when the folder already exists; it fails only when the folder cannot be
    // made.
    if (!QDir().mkpath(QString::fromLocal8Bit(options.appDir.c_str()))) {
        std::fprintf(stderr, "xaptvxZonvelNet: cannot create the application folder %s\n"
                             "Give a writable folder with --app-dir.\n",
                     options.appDir.c_str());
        return 1;
    }
    options.executable = QCoreApplication::applicationFilePath().toLocal8Bit().toStdString();

    zn::Gateway gateway(options);
    // On SIGTERM or SIGINT the callback saves through Shutdown and then leaves the event loop with
    // code 0.
    zn::QuitSignals quit([&] {
        gateway.Shutdown();
        QCoreApplication::exit(0);
    });
    // perror adds the system's text for the failure that errno holds.
    if (!quit.Ok()) {
        std::perror("xaptvxZonvelNet: pipe");
        return 1;
    }

    // Runs before the event loop starts; Gateway.h says it may run nested event loops of its own.
    gateway.Start();
    std::fprintf(stderr, "xaptvxZonvelNet started in %s (%s)\n", gateway.appPath.c_str(),
                 options.headless ? "headless" : "desktop");
    const int rc = app.exec();
    // Also reached when the loop ended without a quit signal; Shutdown is declared to run once, so
    // after a signal this call adds nothing.
    gateway.Shutdown();
    return rc;
}
