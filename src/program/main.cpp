// xaptvxZonvelNet: the gateway between an xAP network and a line of Zonvel sprinkler valve modules.

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/InstanceLock.h"
#include "app/QuitSignals.h"
#include "app/ServiceNotify.h"
#include "app/Trap.h"
#include "app/WindowTimer.h"
#include "gateway/Gateway.h"
#include "gateway/OfflineCommand.h"
#include "gateway/WebUserCommand.h"
#if ZN_GUI
#include "gui/Desktop.h"
#include "gui/xapZonvelNetForm.h"
#endif

namespace {

void PrintHelp() {
    std::printf(
        "Usage: xaptvxZonvelNet [--app-dir DIR] [--web-address ADDR] [--headless] [--echo] [--version] "
        "[--help]\n"
        "       xaptvxZonvelNet [--app-dir DIR] --web-user NAME [--level N]\n"
        "       xaptvxZonvelNet [--app-dir DIR] --remove-web-user NAME\n"
        "\n"
        "The gateway between an xAP home-automation network and a serial line of Zonvel\n"
        "sprinkler valve modules, with a web page on its HTTP port (default 8016).\n"
        "\n"
        "  --app-dir DIR  application folder holding Config, Data, Scripts and HTML\n"
        "                 (default: $ZONVELNET_APPDIR, else the executable's folder)\n"
        "  --web-address ADDR\n"
        "                 address the web server listens on (default 127.0.0.1, this machine only;\n"
        "                 0.0.0.0 serves every network the machine is on)\n"
        "  --headless     run without the tray icon and its windows (the default when there is\n"
        "                 no display, and when the display cannot be opened)\n"
        "  --echo         write the valve network's echo lines to standard error\n"
        "  --web-user NAME\n"
        "                 add a user of the web pages' Basic security, or change its password or level,\n"
        "                 and exit; the password is asked for (or read as one line from a pipe)\n"
        "  --level N      that user's security level, 0 to 10 (default 10, which may do everything)\n"
        "  --remove-web-user NAME\n"
        "                 remove a user of the web pages and exit\n"
        "                 (both change nothing while a gateway runs on the folder: stop it first)\n"
        "  --version      print the version and exit\n"
        "  --help         print this text and exit\n"
        "\n"
        "On a desktop the tray icon's menu opens the status page, the setup dialog, the echo\n"
        "window and the help; its Exit, SIGTERM or Ctrl-C saves the valves, the tags and the INI\n"
        "files and ends the program.\n"
        "Under systemd (Type=notify) it reports when it is ready and sends the watchdog's keep-alives.\n"
        "Only one gateway runs on an application folder (it holds the lock file xaptvxZonvelNet.lock).\n"
        "\n"
        "Exit status: 0 after an orderly end, 1 when the folder cannot be used, 2 for a wrong option,\n"
        "3 when another gateway is running on the folder (for --web-user and --remove-web-user too).\n");
}

// What `systemctl status` shows once start-up is done.
std::string ReadyStatus(const zn::Gateway& gateway) {
    std::string s = "Running in " + gateway.appPath + "; ";
    const int port = gateway.xapForm ? gateway.xapForm->XapPort() : 0;
    s += port > 0 ? "xAP port " + std::to_string(port)
                  : std::string("xAP not bound (see Data/xaptvxZonvelNet.txt)");
    if (gateway.tcpServer && gateway.tcpServer->LocalPort() > 0)
        s += "; web port " + std::to_string(gateway.tcpServer->LocalPort());
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    zn::GatewayOptions options;
    zn::WebUserRequest webUser;
    bool levelGiven = false;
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
        } else if (arg == "--app-dir" || arg == "--web-address" || arg == "--web-user" || arg == "--level" ||
                   arg == "--remove-web-user") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                std::fprintf(stderr,
                             "xaptvxZonvelNet: %s needs a value (%s)\nTry 'xaptvxZonvelNet --help'.\n",
                             arg.c_str(),
                             arg == "--app-dir"       ? "a folder"
                             : arg == "--web-address" ? "an IP address, e.g. 0.0.0.0"
                             : arg == "--level"       ? "a number from 0 to 10"
                                                      : "a user name");
                return 2;
            }
            const std::string value = argv[++i];
            if (arg == "--app-dir") {
                options.appDir = value;
            } else if (arg == "--web-address") {
                options.webAddress = value;
            } else if (arg == "--level") {
                if (value.find_first_not_of("0123456789") != std::string::npos) {
                    std::fprintf(stderr,
                                 "xaptvxZonvelNet: --level needs a whole number from 0 to 10, not '%s'\n",
                                 value.c_str());
                    return 2;
                }
                webUser.level = std::stoi(value.substr(0, 3));
                levelGiven = true;
            } else {
                webUser.name = value;
                webUser.remove = arg == "--remove-web-user";
            }
        } else if (arg.rfind("--app-dir=", 0) == 0) {
            options.appDir = arg.substr(10);
        } else {
            std::fprintf(stderr, "xaptvxZonvelNet: unknown option '%s'\nTry 'xaptvxZonvelNet --help'.\n",
                         arg.c_str());
            return 2;
        }
    }

    if (levelGiven && (webUser.name.empty() || webUser.remove)) {
        std::fprintf(stderr,
                     "xaptvxZonvelNet: --level goes with --web-user NAME\nTry 'xaptvxZonvelNet --help'.\n");
        return 2;
    }
    if (QHostAddress(QString::fromLatin1(options.webAddress.c_str())).isNull()) {
        std::fprintf(stderr,
                     "xaptvxZonvelNet: '%s' is not an IP address for --web-address (for example 0.0.0.0)\n",
                     options.webAddress.c_str());
        return 2;
    }
    if (!webUser.name.empty()) options.headless = true;  // a command-line job opens no window

#if ZN_GUI
    const std::unique_ptr<QCoreApplication> app = zn::MakeApplication(argc, argv, options.headless);
#else
    if (!options.headless) {
        std::fprintf(stderr,
                     "xaptvxZonvelNet: built without the desktop shell (ZN_GUI=OFF); running headless\n");
        options.headless = true;
    }
    const auto app = std::make_unique<QCoreApplication>(argc, argv);
#endif
    if (options.appDir.empty()) {
        if (const char* env = std::getenv("ZONVELNET_APPDIR"); env && *env) {
            options.appDir = env;
        } else {
            options.appDir = QCoreApplication::applicationDirPath().toLocal8Bit().toStdString();
        }
    }
    options.appDir =
        QDir(QString::fromLocal8Bit(options.appDir.c_str())).absolutePath().toLocal8Bit().toStdString();
    if (!QDir().mkpath(QString::fromLocal8Bit(options.appDir.c_str()))) {
        std::fprintf(stderr,
                     "xaptvxZonvelNet: cannot create the application folder %s\n"
                     "Give a writable folder with --app-dir.\n",
                     options.appDir.c_str());
        return 1;
    }
    options.executable = QCoreApplication::applicationFilePath().toLocal8Bit().toStdString();
    if (!webUser.name.empty()) return zn::RunWebUserCommand(options.appDir, webUser);
    // An installed program finds the shared HTML folder beside its bin folder.
    const QFileInfo shared(QCoreApplication::applicationDirPath() +
                           QString::fromLocal8Bit("/" ZN_SHARED_HTML_FROM_BIN));
    if (shared.isDir()) options.sharedHtml = shared.canonicalFilePath().toLocal8Bit().toStdString();

    // One gateway per folder: a second one would answer with other states and overwrite the records.
    const zn::InstanceLock lock(options.appDir);
    if (lock.HeldByOther()) {
        std::fprintf(stderr,
                     "xaptvxZonvelNet: another gateway (process %ld) is running on %s\n"
                     "Stop it first, or give this one another folder with --app-dir.\n",
                     lock.HolderPid(), options.appDir.c_str());
        return zn::kExitFolderBusy;
    }
    if (!lock.Held())
        std::fprintf(stderr,
                     "xaptvxZonvelNet: cannot lock %s (%s); a second gateway on this folder would not be "
                     "noticed\n",
                     lock.Path().c_str(), lock.Error().c_str());

    zn::Gateway gateway(options);
    gateway.log.SetJournal(zn::Log::StderrIsJournal());
    // The service manager's notify socket (none when started by hand): ready, stopping, watchdog.
    zn::WindowTimer keepAliveTimer(gateway.log, "KeepAliveTimer");
    zn::ServiceNotify notify(zn::ServiceNotify::FromEnvironment(), keepAliveTimer);
    // A signal or the tray's Exit may come at any time, start-up and its waits included: the gateway's
    // waits end, the event loop (or Start) returns, and the shutdown runs from here. The service manager
    // hears of the end before the saving starts, so it waits for it instead of counting it as a hang.
    const auto exitProgram = [&] {
        notify.Stopping();
        gateway.RequestExit();
        QCoreApplication::exit(0);
    };
    zn::QuitSignals quit([&] { zn::Trap(gateway.log, "QuitSignals_Activated ", exitProgram); });
    if (!quit.Ok()) {
        std::perror("xaptvxZonvelNet: pipe");
        return 1;
    }

    gateway.Start();
    int rc = 0;
#if ZN_GUI
    std::unique_ptr<zn::xapZonvelNetForm> desktop;  // lives until the shutdown below has removed it
#endif
    if (!gateway.exiting) {
#if ZN_GUI
        // The last start-up step: the tray icon. It goes before the gateway does.
        if (!options.headless) {
            desktop = std::make_unique<zn::xapZonvelNetForm>(gateway, exitProgram);
            desktop->Load();
        }
#endif
        std::fprintf(stderr, "xaptvxZonvelNet started in %s (%s)\n", gateway.appPath.c_str(),
                     options.headless ? "headless" : "desktop");
        notify.Ready(ReadyStatus(gateway));
        rc = app->exec();
    }
    notify.Stopping();
    gateway.Shutdown();
    return rc;
}
