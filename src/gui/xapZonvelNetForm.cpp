/*
 * Implements the desktop shell: a tray icon whose left or right release pops up a menu, the menu's
 * actions, and the echo window and setup dialog they open. The constructor draws both pictures and
 * builds one QAction per caption, with "-" giving a separator. Load creates the echo window and
 * connects it to the echo text and, if there is a valve network, to its received data and link
 * status, then shows the icon. Menu actions and tray messages run inside Trap, so a failure is
 * logged under their name. Unload hides the icon and windows and saves an open setup dialog.
 */
#include "gui/xapZonvelNetForm.h"

#include <QAction>
#include <QCursor>
#include <QDesktopServices>
#include <QHostAddress>
#include <QIcon>
#include <QUrl>
#include <iterator>
#include <string_view>

#include "gui/TrayPictures.h"
#include "ini/Settings.h"
#include "process/Echo.h"
#include "process/Log.h"
#include "process/Trap.h"
#include "process/Wait.h"
#include "valves/ValveNetwork.h"

namespace zn {

std::string PageAddress(const std::string& serverPort, const std::string& webAddress) {
    const QHostAddress address(QString::fromLatin1(webAddress.c_str()));
    std::string host = "localhost";
    const bool everyAddress = address == QHostAddress(QHostAddress::AnyIPv4) ||
                              address == QHostAddress(QHostAddress::AnyIPv6) ||
                              address == QHostAddress(QHostAddress::Any);
    const bool localhost = address == QHostAddress(QHostAddress::LocalHost) ||
                           address == QHostAddress(QHostAddress::LocalHostIPv6);
    if (!address.isNull() && !everyAddress && !localhost)
        host = address.protocol() == QAbstractSocket::IPv6Protocol ? "[" + webAddress + "]" : webAddress;
    return "http://" + host + ":" + serverPort;
}

std::string StatusAddress(const std::string& serverPort, const std::string& webAddress) {
    return PageAddress(serverPort, webAddress) + "/status";
}

std::string HelpAddress(const std::string& serverPort, const std::string& webAddress) {
    return PageAddress(serverPort, webAddress) + "/Help/xaptvxZonvelNet/xaptvxZonvelNet.pdf";
}

xapZonvelNetForm::xapZonvelNetForm(DesktopHost host)
    : Image1(DrawImage1()),
      Image2(DrawImage2()),
      host_(std::move(host)),
      echoRefreshTimer_(host_.log, "EchoRefreshTimer", nullptr, 0, false) {
    for (int i = 0; i < static_cast<int>(std::size(kMenuCaptions)); ++i) {
        QAction* action = std::string_view(kMenuCaptions[i]) == "-"
                              ? Menu.addSeparator()
                              : Menu.addAction(QString::fromLatin1(kMenuCaptions[i]));
        // i is captured by value, so each action reports its own index in kMenuCaptions,
        // separators included; MenuArray keeps the same order.
        connect(action, &QAction::triggered, this,
                [this, i] { Trap(host_.log, "MenuArray_Click ", [&] { MenuArray_Click(i); }); });
        MenuArray.push_back(action);
    }
}

xapZonvelNetForm::~xapZonvelNetForm() {
    // Clearing Yield stops each echo line from dispatching pending events once the shell is gone.
    host_.echo.Yield = nullptr;
}

void xapZonvelNetForm::Load() {
    echoWindow = std::make_unique<EchoWindow>(host_.echo, host_.log, echoRefreshTimer_);
    echoWindow->setWindowIcon(QIcon(Image2));
    EchoWindow* window = echoWindow.get();
    echoChanged_ = host_.echo.Changed.Connect([window](const std::string&) { window->EchoChanged(); });
    // With a window to repaint, every echo line lets pending events run (handlers may run meanwhile).
    host_.echo.Yield = [] { DispatchPending(); };
    if (ValveNetwork* valves = host_.valves) {
        // --echo keeps its standard-error copy: the window listens beside it.
        received_ =
            valves->Protocol.Received.Connect([window](const std::string&) { window->ReceiveChanged(); });
        statusLabel_ = valves->Link.StatusLabelChanged.Connect(
            [window](const std::string& text) { window->SetOpenStatus(text); });
        // The window reads the protocol's receive text through this pointer at each refresh.
        window->SetReceiveSource(&valves->Protocol.ReceiveText());
        window->SetOpenStatus(valves->Link.StatusLabel);
    }

    trayIcon.SetCaption("UPB");
    trayIcon.SetCallback(
        [this](int msg) { Trap(host_.log, "TrayIcon_MouseMove ", [&] { TrayIconCallback(msg); }); });
    Timer1_Timer();
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        host_.log.WriteDebugLog(
            kLogSource, "No system tray on this desktop: running without the tray icon until one starts");
}

void xapZonvelNetForm::Timer1_Timer() {
    trayIcon.Update(true, QIcon(Image1));
}

void xapZonvelNetForm::TrayIconCallback(int msg) {
    if (msg == kTrayLeftUp || msg == kTrayRightUp) PopupMenu(QCursor::pos());
}

void xapZonvelNetForm::PopupMenu(QPoint at) {
    // The menu's right edge is placed at the cursor, so the menu opens to the left of the click.
    Menu.popup(QPoint(at.x() - Menu.sizeHint().width(), at.y()));
}

void xapZonvelNetForm::MenuArray_Click(int index) {
    // The port the web server listens on: a port typed into the setup dialog takes effect at the next start.
    const int listening = host_.webPort ? host_.webPort() : 0;
    // The live listening port comes first, then the saved ServerPort, then 8016; e.g. no listening
    // server and no settings gives 8016.
    const std::string port = listening > 0    ? std::to_string(listening)
                             : host_.settings ? host_.settings->ServerPort
                                              : std::string("8016");
    const std::string& web = host_.webAddress;
    switch (index) {
        case kMenuBrowser:
            QDesktopServices::openUrl(QUrl(QString::fromLatin1(StatusAddress(port, web).c_str())));
            break;
        case kMenuGui:
            ShowSetupForm();
            break;
        case kMenuIoWindow:
            ShowEchoWindow();
            break;
        case kMenuHelp:
            QDesktopServices::openUrl(QUrl(QString::fromLatin1(HelpAddress(port, web).c_str())));
            break;
        case kMenuExit:
            if (host_.exitProgram) host_.exitProgram();
            break;
        default:  // System Config and System Status do nothing
            break;
    }
}

void xapZonvelNetForm::ShowSetupForm() {
    if (!host_.ini || !host_.settings) return;  // start-up failed before the settings existed
    // The dialog is made once and reused; Form_Load refills its boxes only if it was closed.
    if (!setupForm) {
        setupForm =
            std::make_unique<SetupForm>(*host_.ini, *host_.settings, host_.valves, host_.exiting, host_.log);
        setupForm->setWindowIcon(QIcon(Image2));
    }
    setupForm->Form_Load();
    setupForm->show();
    setupForm->raise();
    setupForm->activateWindow();
}

void xapZonvelNetForm::ShowEchoWindow() {
    if (!echoWindow) return;
    echoWindow->show();
    echoWindow->raise();
    echoWindow->activateWindow();
}

void xapZonvelNetForm::Unload() {
    trayIcon.Update(false, QIcon());
    Menu.hide();
    // done() saves the boxes, and SaveSetupBoxes does not reopen the line while exiting is set.
    if (setupForm && setupForm->Loaded()) setupForm->done(QDialog::Rejected);
    if (echoWindow) echoWindow->hide();
}

}  // namespace zn
