/*
 * Turns mouse actions on the tray icon into button messages for one callback, taken from two
 * sources. An application-wide event filter sees presses, releases and double clicks on Qt's X11
 * tray window. QSystemTrayIcon::activated serves trays that report only activations. Once the
 * filter has seen the icon's own window, activations are ignored, so one click is not reported
 * twice. MouseMove drops values outside the six messages and any message arriving while the
 * callback runs.
 */
#include "gui/TrayIcon.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <cstring>

namespace zn {

namespace {
// The class of the window Qt embeds into an X11 tray; its mouse events tell press from release, which
// QSystemTrayIcon::activated does not.
constexpr const char* kIconWindowClass = "QSystemTrayIconSys";
}  // namespace

int TrayButtonMessage(QEvent::Type type, Qt::MouseButton button) {
    // Release and double click follow each button's down message; e.g. a right release gives
    // kTrayRightDown + 1 = 517, which is kTrayRightUp.
    int base = 0;
    if (button == Qt::LeftButton) {
        base = kTrayLeftDown;
    } else if (button == Qt::RightButton) {
        base = kTrayRightDown;
    } else {
        return 0;
    }
    switch (type) {
        case QEvent::MouseButtonPress:
            return base;
        case QEvent::MouseButtonRelease:
            return base + 1;
        case QEvent::MouseButtonDblClick:
            return base + 2;
        default:
            return 0;
    }
}

TrayIcon::TrayIcon(QObject* parent) : QObject(parent) {
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
    // Trays that report clicks only as activations (a StatusNotifier host): a click is its release.
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (ownWindow_) return;
        if (reason == QSystemTrayIcon::Trigger) MouseMove(kTrayLeftUp);
        if (reason == QSystemTrayIcon::Context) MouseMove(kTrayRightUp);
        if (reason == QSystemTrayIcon::DoubleClick) MouseMove(kTrayLeftDouble);
    });
}

TrayIcon::~TrayIcon() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

void TrayIcon::SetCaption(const std::string& caption) {
    // The stored caption is cut to 63 characters; Update applies it again whenever the picture
    // changes.
    caption_ = caption.substr(0, 63);
    icon_.setToolTip(QString::fromLatin1(caption_.c_str()));
}

void TrayIcon::Update(bool IconOn, const QIcon& img) {
    if (IconOn) {
        icon_.setIcon(img);
        icon_.setToolTip(QString::fromLatin1(caption_.c_str()));
        // show() is called only by the first Update that turns the icon on; later ones just swap
        // the picture.
        if (!shown_) icon_.show();
        shown_ = true;
    } else {
        if (shown_) icon_.hide();
        shown_ = false;
    }
}

void TrayIcon::MouseMove(int msg) {
    if (handling_ || msg < kTrayLeftDown || msg > kTrayRightDouble) return;
    handling_ = true;
    if (callback_) callback_(msg);
    handling_ = false;
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
         type == QEvent::MouseButtonDblClick) &&
        watched->isWidgetType() && std::strcmp(watched->metaObject()->className(), kIconWindowClass) == 0) {
        ownWindow_ = true;
        MouseMove(TrayButtonMessage(type, static_cast<QMouseEvent*>(event)->button()));
    }
    // The event is never consumed, so the icon window still handles it itself.
    return false;
}

}  // namespace zn
