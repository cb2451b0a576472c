#include "gui/xapZonvelNetForm.h"

#include <QAction>
#include <QCursor>
#include <QDesktopServices>
#include <QHostAddress>
#include <QIcon>
#include <QUrl>
#include <iterator>
#include <string_view>

#include "app/Log.h"
#include "app/Trap.h"
#include "app/Wait.h"
#include "gateway/Gateway.h"
#include "gui/TrayPictures.h"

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

xapZonvelNetForm::xapZonvelNetForm(Gateway& gateway, std::function<void()> exitProgram)
    : Image1(DrawImage1()),
      Image2(DrawImage2()),
      gateway_(gateway),
      exitProgram_(std::move(exitProgram)),
      echoRefreshTimer_(gateway.log, "EchoRefreshTimer", nullptr, 0, false) {
    for (int i = 0; i < static_cast<int>(std::size(kMenuCaptions)); ++i) {
        QAction* action = std::string_view(kMenuCaptions[i]) == "-"
                              ? Menu.addSeparator()
                              : Menu.addAction(QString::fromLatin1(kMenuCaptions[i]));
        connect(action, &QAction::triggered, this,
                [this, i] { Trap(gateway_.log, "MenuArray_Click ", [&] { MenuArray_Click(i); }); });
        MenuArray.push_back(action);
    }
}

xapZonvelNetForm::~xapZonvelNetForm() {
    gateway_.UnloadWindows = nullptr;
    gateway_.echo.OnChanged = nullptr;
    gateway_.echo.Yield = nullptr;
    if (gateway_.valves) {
        // The valve network outlives this form: it must not call into the windows any more.
        gateway_.valves->Protocol.OnReceived = nullptr;
        gateway_.valves->Link.OnStatusLabel = nullptr;
    }
}

void xapZonvelNetForm::Load() {
    echoWindow = std::make_unique<EchoWindow>(gateway_.echo, gateway_.log, echoRefreshTimer_);
    echoWindow->setWindowIcon(QIcon(Image2));
    EchoWindow* window = echoWindow.get();
    gateway_.echo.OnChanged = [window](const std::string&) { window->EchoChanged(); };
    // With a window to repaint, every echo line lets pending events run (handlers may run meanwhile).
    gateway_.echo.Yield = [] { DispatchPending(); };
    if (ValveNetwork* valves = gateway_.valves.get()) {
        // --echo keeps its standard-error copy: the window comes after whatever was there.
        auto received = std::move(valves->Protocol.OnReceived);
        valves->Protocol.OnReceived = [window, received](const std::string& hex) {
            if (received) received(hex);
            window->ReceiveChanged();
        };
        auto label = std::move(valves->Link.OnStatusLabel);
        valves->Link.OnStatusLabel = [window, label](const std::string& text) {
            if (label) label(text);
            window->SetOpenStatus(text);
        };
        window->SetReceiveSource(&valves->Protocol.ReceiveText());
        window->SetOpenStatus(valves->Link.StatusLabel);
    }
    gateway_.UnloadWindows = [this] { Unload(); };

    trayIcon.SetCaption("UPB");
    trayIcon.SetCallback(
        [this](int msg) { Trap(gateway_.log, "TrayIcon_MouseMove ", [&] { TrayIconCallback(msg); }); });
    Timer1_Timer();
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        gateway_.log.WriteDebugLog(
            kLogSource, "No system tray on this desktop: running without the tray icon until one starts");
}

void xapZonvelNetForm::Timer1_Timer() {
    trayIcon.Update(true, QIcon(Image1));
}

void xapZonvelNetForm::TrayIconCallback(int msg) {
    if (msg == kTrayLeftUp || msg == kTrayRightUp) PopupMenu(QCursor::pos());
}

void xapZonvelNetForm::PopupMenu(QPoint at) {
    Menu.popup(QPoint(at.x() - Menu.sizeHint().width(), at.y()));
}

void xapZonvelNetForm::MenuArray_Click(int index) {
    // The port the web server listens on: a port typed into the setup dialog takes effect at the next start.
    const int listening = gateway_.tcpServer ? gateway_.tcpServer->LocalPort() : 0;
    const std::string port = listening > 0       ? std::to_string(listening)
                             : gateway_.settings ? gateway_.settings->ServerPort
                                                 : std::string("8016");
    const std::string& web = gateway_.options.webAddress;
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
            gateway_.exiting = true;
            exitProgram_();
            break;
        default:  // System Config and System Status do nothing
            break;
    }
}

void xapZonvelNetForm::ShowSetupForm() {
    if (!gateway_.ini || !gateway_.settings) return;  // start-up failed before the settings existed
    if (!setupForm) {
        setupForm = std::make_unique<SetupForm>(*gateway_.ini, *gateway_.settings, gateway_.valves.get(),
                                                gateway_.exiting, gateway_.log);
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
    if (setupForm && setupForm->Loaded()) setupForm->done(QDialog::Rejected);
    if (echoWindow) echoWindow->hide();
}

}  // namespace zn
