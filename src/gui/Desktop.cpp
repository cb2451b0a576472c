#include "gui/Desktop.h"

#include <QApplication>
#include <QByteArray>
#include <cstdio>

namespace zn {

std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv, bool& headless) {
    if (headless) return std::make_unique<QCoreApplication>(argc, argv);
    // A display that cannot be opened must not end the program: Qt falls back to its offscreen
    // platform, which tells us to run headless. A platform the user chose stays as chosen.
    const bool chosen = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    if (!chosen)
        qputenv("QT_QPA_PLATFORM",
                qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ? "wayland;xcb;offscreen" : "xcb;offscreen");
    auto app = std::make_unique<QApplication>(argc, argv);
    if (!chosen) qunsetenv("QT_QPA_PLATFORM");  // programs started from the menu choose their own
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
        // Closing the echo window or the setup dialog must not end the gateway.
        app->setQuitOnLastWindowClosed(false);
        return app;
    }
    std::fprintf(stderr, "xaptvxZonvelNet: no display could be opened (DISPLAY=%s); running headless\n",
                 qgetenv("DISPLAY").constData());
    headless = true;
    app.reset();
    return std::make_unique<QCoreApplication>(argc, argv);
}

}  // namespace zn
