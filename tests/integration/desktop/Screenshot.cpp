// x11-screenshot: saves the screen of $DISPLAY, or a box of it, as a PNG: the desktop test's pictures.

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

// Returns 2 for a wrong argument count and 1 when the capture itself fails, so a caller can tell
// the two apart.
int main(int argc, char** argv) {
    if (argc != 2 && argc != 6) {
        std::fprintf(stderr,
                     "Usage: x11-screenshot OUT.png [X Y WIDTH HEIGHT]\n"
                     "Saves the screen of $DISPLAY, or the box given, as a PNG.\n");
        return 2;
    }
    // Set before QGuiApplication is built, so Qt uses the X11 plugin and the grab reads the screen
    // of $DISPLAY.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "x11-screenshot: no screen on DISPLAY\n");
        return 1;
    }
    // With a box, the four values go to grabWindow on window 0, the whole screen; std::atoi turns
    // text that is not a number into 0.
    const QPixmap shot = argc == 6 ? screen->grabWindow(0, std::atoi(argv[2]), std::atoi(argv[3]),
                                                        std::atoi(argv[4]), std::atoi(argv[5]))
                                   : screen->grabWindow(0);
    // An empty grab and a failed write give the same message.
    if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "x11-screenshot: cannot save %s\n", argv[1]);
        return 1;
    }
    return 0;
}
