// xapZonvelNetForm: the desktop side of the main window: the tray icon with its two pictures, the popup
// menu and what its items do, and the setup dialog and echo window the menu opens. It lives between
// the end of the gateway's start-up and its shutdown, which removes the icon and closes the windows.
#pragma once

#include <QMenu>
#include <QObject>
#include <QPixmap>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Signal.h"
#include "gui/DesktopHost.h"
#include "gui/DesktopModule.h"
#include "gui/EchoWindow.h"
#include "gui/SetupForm.h"
#include "gui/TrayIcon.h"
#include "process/WindowTimer.h"

class QAction;

namespace zn {

// The menu's items in their order; "-" is the separator.
inline constexpr const char* kMenuCaptions[] = {
    "Browser", "GUI", "System Config", "System Status", "IO Window", "Help", "-", "Exit"};
inline constexpr int kMenuBrowser = 0, kMenuGui = 1, kMenuIoWindow = 4, kMenuHelp = 5, kMenuExit = 7;

// The start of the gateway's own pages for the desktop's browser: http://localhost:<port>, or the web
// server's own address when it listens on one address other than 127.0.0.1. The menu passes the port
// the server listens on (the "ServerPort" setting only while it listens on none).
std::string PageAddress(const std::string& serverPort, const std::string& webAddress);
std::string StatusAddress(const std::string& serverPort, const std::string& webAddress);
std::string HelpAddress(const std::string& serverPort, const std::string& webAddress);

class xapZonvelNetForm final : public QObject, public DesktopShell {
    Q_OBJECT
  public:
    explicit xapZonvelNetForm(DesktopHost host);
    ~xapZonvelNetForm() override;
    xapZonvelNetForm(const xapZonvelNetForm&) = delete;
    xapZonvelNetForm& operator=(const xapZonvelNetForm&) = delete;

    // The last start-up step: the echo window (hidden) takes over the echo text, the receive box and the
    // status label; the tray icon shows Image1 with the tip "UPB". A desktop without a tray is reported
    // once in the debug log; the icon appears when a tray starts later.
    void Load() override;
    // A tray button message: the release of the left or the right button pops the menu up. Tray and menu
    // events reach the form through the one boundary that logs a failure and keeps it out of Qt.
    void TrayIconCallback(int msg);
    // Shows the icon with Image1.
    void Timer1_Timer();
    void MenuArray_Click(int index);
    // Shutdown (the gateway calls it after the INI files are written): the icon goes, then the setup
    // dialog (saving its boxes) and the echo window.
    void Unload() override;

    // Pops the menu up with its right edge at the point.
    void PopupMenu(QPoint at);
    void ShowSetupForm();
    void ShowEchoWindow();

    QPixmap Image1;
    QPixmap Image2;
    QMenu Menu;
    std::vector<QAction*> MenuArray;
    TrayIcon trayIcon;
    std::unique_ptr<SetupForm> setupForm;  // made when first opened
    std::unique_ptr<EchoWindow> echoWindow;

  private:
    DesktopHost host_;
    WindowTimer echoRefreshTimer_;
    // The echo window's listeners; the valve network and the echo outlive the form.
    Signal<const std::string&>::Connection echoChanged_;
    Signal<const std::string&>::Connection received_;
    Signal<const std::string&>::Connection statusLabel_;
};

}  // namespace zn
