// scan_gateway: the gateway as it runs (xAP, web server, valve line) with one module discovery, started
// after an idle phase, for measuring a whole scan at the line's own time-outs (bench/valves/full_scan.py).
// Prints "gateway up", "scan started" after --delay seconds, the address being asked once a second and
// "scan ended after S s"; it then runs on idle until SIGTERM or Ctrl-C.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gateway/Gateway.h"
#include "process/QuitSignals.h"

int main(int argc, char** argv) {
    std::string appDir;
    int delaySeconds = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--app-dir" && i + 1 < argc) {
            appDir = argv[++i];
        } else if (a == "--delay" && i + 1 < argc) {
            delaySeconds = std::atoi(argv[++i]);
        } else {
            std::fprintf(
                stderr,
                "Usage: scan_gateway --app-dir DIR [--delay SECONDS]\n"
                "Starts the gateway on DIR (run it through tests/netns-run: it speaks xAP), runs idle\n"
                "for SECONDS, then scans the valve line for modules once; see bench/valves/full_scan.py.\n");
            return 2;
        }
    }
    if (appDir.empty()) {
        std::fprintf(stderr, "scan_gateway: --app-dir DIR is needed\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    zn::GatewayOptions options;
    options.appDir = appDir;
    options.quietLog = true;
    zn::Gateway gateway(options);
    zn::QuitSignals quit([] { QCoreApplication::quit(); });
    gateway.Start();

    zn::ModuleDiscovery& discovery = gateway.valves()->Discovery;
    QElapsedTimer clock;
    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, &app, [&] {
        if (discovery.Running()) {
            std::printf("address %d\n", discovery.CurrentAddress());
            return;
        }
        std::printf("scan ended after %.1f s\n", static_cast<double>(clock.elapsed()) / 1000.0);
        for (const std::string& key : gateway.valves()->Registry.ValveIndex.Keys())
            std::printf("found %s\n", key.c_str());
        progress.stop();
    });
    std::printf("gateway up\n");
    QTimer::singleShot(delaySeconds * 1000, &app, [&] {
        clock.start();
        discovery.FindZonvelModulesPressed();
        std::printf("scan started\n");
        progress.start(1000);
    });
    const int rc = app.exec();
    gateway.Shutdown();
    return rc;
}
