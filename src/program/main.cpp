// xaptvxZonvelNet: the gateway between an xAP network and a line of Zonvel sprinkler valve modules.

#include <malloc.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gateway/ApiTokenCommand.h"
#include "gateway/Gateway.h"
#include "gateway/OfflineCommand.h"
#include "gateway/WebUserCommand.h"
#include "process/InstanceLock.h"
#include "process/Module.h"
#include "process/QuitSignals.h"
#include "process/ServiceNotify.h"
#include "process/Trap.h"
#include "process/WindowTimer.h"
#include "program/CommandLine.h"
#if ZN_GUI
#include "program/GatewayDesktop.h"
#endif

namespace {

// What `systemctl status` shows once start-up is done.
std::string ReadyStatus(const zn::Gateway& gateway) {
    std::string s = "Running in " + gateway.appPath() + "; ";
    const int port = gateway.xapForm() ? gateway.xapForm()->XapPort() : 0;
    s += port > 0 ? "xAP port " + std::to_string(port)
                  : std::string("xAP not bound (see Data/xaptvxZonvelNet.txt)");
    if (gateway.tcpServer() && gateway.tcpServer()->LocalPort() > 0)
        s += "; web port " + std::to_string(gateway.tcpServer()->LocalPort());
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    // Keep up to 1 MB of freed memory at the top of the heap. By default the C library hands it back as
    // soon as 128 KB are free and takes it again for the next web answer: each round trip flushes the
    // address space of every core and faults the pages in anew, which cost more than the answer itself.
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
    const bool noDisplay = std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr;
    const zn::CommandLine command =
        zn::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), noDisplay);
    switch (command.action) {
        case zn::CommandLine::Action::Print:
            std::fputs(command.text.c_str(), stdout);
            return 0;
        case zn::CommandLine::Action::Fail:
            std::fputs(command.text.c_str(), stderr);
            return zn::kExitWrongOption;
        case zn::CommandLine::Action::Run:
        case zn::CommandLine::Action::WebUser:
        case zn::CommandLine::Action::ApiToken:
            break;
    }
    zn::GatewayOptions options = command.options;

#if ZN_GUI
    // The shell's module is loaded for a desktop run only: a headless gateway never maps Qt Widgets.
    const zn::DesktopModule* shellModule = nullptr;
    if (!options.headless) {
        std::string error;
        shellModule = zn::LoadDesktopModule(zn::ModulePath(zn::kDesktopModuleFile), error);
        if (!shellModule) {
            std::fprintf(stderr,
                         "xaptvxZonvelNet: the desktop shell cannot be loaded (%s); running headless\n",
                         error.c_str());
            options.headless = true;
        }
    }
#else
    if (!options.headless) {
        std::fprintf(stderr,
                     "xaptvxZonvelNet: built without the desktop shell (ZN_GUI=OFF); running headless\n");
        options.headless = true;
    }
#endif
    // Headless, Qt's own poll loop serves the gateway better than GLib's: adding and dropping the socket
    // watches of each web connection wakes GLib's loop every time, Qt's not at all. Only the
    // application's creation sees the setting; programs the gateway starts do not inherit it.
    const bool plainLoop = options.headless && !qEnvironmentVariableIsSet("QT_NO_GLIB");
    if (plainLoop) qputenv("QT_NO_GLIB", "1");
#if ZN_GUI
    const std::unique_ptr<QCoreApplication> app =
        shellModule ? shellModule->makeApplication(argc, argv, options.headless)
                    : std::make_unique<QCoreApplication>(argc, argv);
#else
    const auto app = std::make_unique<QCoreApplication>(argc, argv);
#endif
    if (plainLoop) qunsetenv("QT_NO_GLIB");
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
    if (command.action == zn::CommandLine::Action::WebUser)
        return zn::RunWebUserCommand(options.appDir, command.webUser);
    if (command.action == zn::CommandLine::Action::ApiToken)
        return zn::RunApiTokenCommand(options.appDir, command.apiToken);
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
    gateway.log().SetJournal(zn::Log::StderrIsJournal());
    // The service manager's notify socket (none when started by hand): ready, stopping, watchdog.
    zn::WindowTimer keepAliveTimer(gateway.log(), "KeepAliveTimer");
    zn::ServiceNotify notify(zn::ServiceNotify::FromEnvironment(), keepAliveTimer);
    // A signal or the tray's Exit may come at any time, start-up and its waits included: the gateway's
    // waits end, the event loop (or Start) returns, and the shutdown runs from here. The service manager
    // hears of the end before the saving starts, so it waits for it instead of counting it as a hang.
    const auto exitProgram = [&] {
        notify.Stopping();
        gateway.RequestExit();
        QCoreApplication::exit(0);
    };
    zn::QuitSignals quit([&] { zn::Trap(gateway.log(), "QuitSignals_Activated ", exitProgram); });
    if (!quit.Ok()) {
        std::perror("xaptvxZonvelNet: pipe");
        return 1;
    }

    gateway.Start();
    int rc = 0;
#if ZN_GUI
    std::unique_ptr<zn::GatewayDesktop> desktop;  // lives until the shutdown below has removed it
#endif
    if (!gateway.exiting()) {
#if ZN_GUI
        // The last start-up step: the tray icon. It goes before the gateway does.
        if (!options.headless) {
            desktop = std::make_unique<zn::GatewayDesktop>(gateway, exitProgram, *shellModule);
        }
#endif
        std::fprintf(stderr, "xaptvxZonvelNet started in %s (%s)\n", gateway.appPath().c_str(),
                     options.headless ? "headless" : "desktop");
        notify.Ready(ReadyStatus(gateway));
        rc = app->exec();
    }
    notify.Stopping();
    gateway.Shutdown();
    return rc;
}
