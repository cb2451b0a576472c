/*
 * Tests for the tray icon and its menu. Pure functions are checked first: mouse events become
 * button messages and addresses are built for the gateway's status and help pages. The fixture
 * then starts a non-headless Gateway, builds a GatewayDesktop on it whose exit callback shuts the
 * gateway down, and sends http URLs to a UrlCatcher instead of a browser. Menu actions are
 * triggered directly, and the tests check the URLs opened, the setup dialog and echo window, the
 * tray state, the log, and the saved ini file.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QDesktopServices>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QUrl>
#include <vector>

#include "TempDir.h"
#include "gateway/Gateway.h"
#include "gui/xapZonvelNetForm.h"
#include "process/Wait.h"
#include "program/GatewayDesktop.h"

namespace zn::test {

// Catches what the menu hands to the desktop's browser.
class UrlCatcher final : public QObject {
    Q_OBJECT
  public:
    std::vector<std::string> urls;
  public Q_SLOTS:
    // QDesktopServices calls the handler by the name "Open", so it must be a slot, which is why
    // the class needs Q_OBJECT and the moc include at the end.
    void Open(const QUrl& url) { urls.push_back(url.toString().toStdString()); }
};

TEST(TrayIcon, MouseEventsBecomeButtonMessages) {
    struct Case {
        QEvent::Type type;
        Qt::MouseButton button;
        int msg;
    };
    // Left press, release and double-click give 513 to 515, the right button 516 to 518; the
    // middle button and moves give 0.
    const Case cases[] = {
        {QEvent::MouseButtonPress, Qt::LeftButton, 513},
        {QEvent::MouseButtonRelease, Qt::LeftButton, 514},
        {QEvent::MouseButtonDblClick, Qt::LeftButton, 515},
        {QEvent::MouseButtonPress, Qt::RightButton, 516},
        {QEvent::MouseButtonRelease, Qt::RightButton, 517},
        {QEvent::MouseButtonDblClick, Qt::RightButton, 518},
        {QEvent::MouseButtonRelease, Qt::MiddleButton, 0},
        {QEvent::MouseMove, Qt::LeftButton, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TrayButtonMessage(c.type, c.button), c.msg) << c.type << " " << c.button;
}

TEST(TrayIcon, ButtonMessagesReachTheCallbackOneAtATime) {
    TrayIcon icon;
    std::vector<int> seen;
    icon.SetCallback([&](int msg) {
        seen.push_back(msg);
        // The nested call comes while a message is being handled and so never reaches the
        // callback.
        if (msg == kTrayLeftUp) icon.MouseMove(kTrayRightUp);  // arrives while one is handled: dropped
    });
    for (int msg : {512, 513, 514, 519, 518, 0}) icon.MouseMove(msg);
    // 512, 519 and 0 produce no callback, and the nested message is missing too.
    EXPECT_EQ(seen, (std::vector<int>{513, 514, 518}));
}

TEST(TrayIcon, TheTipIsTheCaptionCutTo63Characters) {
    TrayIcon icon;
    icon.SetCaption("UPB");
    EXPECT_EQ(icon.Icon().toolTip(), "UPB");
    icon.SetCaption(std::string(70, 'a'));
    // A 70-character caption is cut to 63.
    EXPECT_EQ(icon.Icon().toolTip().size(), 63);
}

TEST(TrayMenuAddresses, StatusAndHelpPagesOfTheGatewaysWebServer) {
    struct Case {
        const char* port;
        const char* webAddress;
        const char* status;
    };
    // The loopback and any-address hosts both become localhost, other hosts are used as given, and
    // an IPv6 address is put in brackets.
    const Case cases[] = {
        {"8016", "127.0.0.1", "http://localhost:8016/status"},
        {"8020", "0.0.0.0", "http://localhost:8020/status"},
        {"8020", "192.168.1.5", "http://192.168.1.5:8020/status"},
        {"8020", "fe80::1", "http://[fe80::1]:8020/status"},
    };
    for (const Case& c : cases) EXPECT_EQ(StatusAddress(c.port, c.webAddress), c.status);
    EXPECT_EQ(HelpAddress("8016", "127.0.0.1"),
              "http://localhost:8016/Help/xaptvxZonvelNet/xaptvxZonvelNet.pdf");
}

class TrayMenu : public ::testing::Test {
  protected:
    TrayMenu() {
        dir.Write("Config/tvxXap.ini",
                  "[Interface]\r\nBroadcastAddress=127.0.0.1\r\nInterfaceAddress=127.0.0.2\r\n");
        dir.Write("Config/tvxXapZonvelNet.ini", "[ZONVELNET]\r\nServerPort=8020\r\nUID=FF000200\r\n");
        GatewayOptions o;
        o.appDir = dir.str();
        o.quietLog = true;
        // Not headless, so the gateway runs with a desktop.
        o.headless = false;
        gateway = std::make_unique<Gateway>(o);
        gateway->Start();
        // Installed after Start but before the desktop is built, so the tray notice logged while
        // it is built is counted.
        gateway->log().SetXapSink([this](const std::string& items) { logged.push_back(items); });
        // The shell's table as the program gets it from the module; here the test links the shell.
        desktop = std::make_unique<GatewayDesktop>(
            *gateway,
            [this] {
                // The exit callback shuts the gateway down and counts the call so tests can see
                // Exit ran it once.
                gateway->Shutdown();
                ++exits;
            },
            *zn_desktop_module());
        // The desktop's shell is the xapZonvelNetForm, which holds the menu, the tray icon and the
        // windows.
        form = static_cast<xapZonvelNetForm*>(&desktop->shell());
        // http URLs go to browser.Open instead of a real browser.
        QDesktopServices::setUrlHandler("http", &browser, "Open");
    }
    ~TrayMenu() override {
        // The handler is removed and the desktop destroyed before the gateway it was built on.
        QDesktopServices::unsetUrlHandler("http");
        desktop.reset();
        gateway.reset();
    }
    int Logged(const std::string& text) const {
        int n = 0;
        // Counts log items containing the text, not its occurrences.
        for (const auto& l : logged) n += l.find(text) != std::string::npos;
        return n;
    }

    TempDir dir;
    std::unique_ptr<Gateway> gateway;
    std::unique_ptr<GatewayDesktop> desktop;
    xapZonvelNetForm* form = nullptr;
    UrlCatcher browser;
    std::vector<std::string> logged;
    int exits = 0;
};

TEST_F(TrayMenu, TheMenuHoldsItsItemsInOrder) {
    QStringList captions;
    for (QAction* a : form->Menu.actions()) captions << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(captions, (QStringList{"Browser", "GUI", "System Config", "System Status", "IO Window", "Help",
                                     "-", "Exit"}));
    // Eight entries, the separator included.
    EXPECT_EQ(form->MenuArray.size(), 8u);
    EXPECT_TRUE(form->trayIcon.Shown());
    EXPECT_EQ(form->trayIcon.Caption(), "UPB");
}

TEST_F(TrayMenu, ReleasingEitherButtonPopsTheMenuUp) {
    // Every message from left down to right double-click is tried; only a release of either button
    // shows the menu.
    for (int msg = kTrayLeftDown; msg <= kTrayRightDouble; ++msg) {
        form->Menu.hide();
        form->trayIcon.MouseMove(msg);
        EXPECT_EQ(form->Menu.isVisible(), msg == kTrayLeftUp || msg == kTrayRightUp) << msg;
    }
    form->Menu.hide();
}

TEST_F(TrayMenu, BrowserAndHelpOpenTheGatewaysPagesOnItsPort) {
    form->MenuArray[kMenuBrowser]->trigger();
    form->MenuArray[kMenuHelp]->trigger();
    EXPECT_EQ(browser.urls,
              (std::vector<std::string>{"http://localhost:8020/status",
                                        "http://localhost:8020/Help/xaptvxZonvelNet/xaptvxZonvelNet.pdf"}));
}

TEST_F(TrayMenu, BrowserAndHelpKeepToTheListeningPortAfterTheDialogChangedTheSetting) {
    // The web server listens on 8020, the port from the file.
    ASSERT_EQ(gateway->tcpServer()->LocalPort(), 8020);
    form->MenuArray[kMenuGui]->trigger();
    form->setupForm->aIni[2]->setText("8030");
    // Closing the dialog saves even when rejected, so the setting becomes 8030.
    form->setupForm->done(QDialog::Rejected);
    ASSERT_EQ(gateway->settings()->ServerPort, "8030");  // saved, for the next start
    form->MenuArray[kMenuBrowser]->trigger();
    form->MenuArray[kMenuHelp]->trigger();
    // The pages still use the port the server listens on, not the saved setting.
    EXPECT_EQ(browser.urls,
              (std::vector<std::string>{"http://localhost:8020/status",
                                        "http://localhost:8020/Help/xaptvxZonvelNet/xaptvxZonvelNet.pdf"}));
}

TEST_F(TrayMenu, SystemConfigAndSystemStatusDoNothing) {
    // Entries 2 and 3 are System Config and System Status.
    form->MenuArray[2]->trigger();
    form->MenuArray[3]->trigger();
    EXPECT_TRUE(browser.urls.empty());
    EXPECT_EQ(form->setupForm, nullptr);
    EXPECT_FALSE(form->echoWindow->isVisible());
    EXPECT_EQ(exits, 0);
}

TEST_F(TrayMenu, GuiOpensTheDialogWithTheFilesValues) {
    form->MenuArray[kMenuGui]->trigger();
    ASSERT_NE(form->setupForm, nullptr);
    EXPECT_TRUE(form->setupForm->isVisible());
    // The dialog is not modal, so the tray menu stays usable while it is open.
    EXPECT_FALSE(form->setupForm->isModal());
    EXPECT_EQ(form->setupForm->aIni[2]->text(), "8020");
    // Choosing it again while open keeps what was typed.
    form->setupForm->aIni[2]->setText("8030");
    // Choosing GUI again while the dialog is open does not reload the file.
    form->MenuArray[kMenuGui]->trigger();
    EXPECT_EQ(form->setupForm->aIni[2]->text(), "8030");
}

TEST_F(TrayMenu, IoWindowShowsTheEchoLines) {
    gateway->echo().EchoMessage("40 01 31");
    form->MenuArray[kMenuIoWindow]->trigger();
    ASSERT_TRUE(form->echoWindow->isVisible());
    EXPECT_TRUE(form->echoWindow->CommData->toPlainText().contains("<Sent to ZonvelNet> 40 01 31    <"));
}

// With the echo window there, an echo line lets pending events run so that the window repaints during long
// operations; once the desktop has gone, there is nothing to repaint and an echo line runs nothing.
TEST_F(TrayMenu, EchoLinesRunTheEventLoopOnlyWhileTheEchoWindowExists) {
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    gateway->echo().EchoMessage("40 01 31");
    EXPECT_TRUE(ran);
    // Destroying the desktop removes the echo window.
    desktop.reset();
    ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    gateway->echo().EchoMessage("40 01 41");
    EXPECT_FALSE(ran);
    EXPECT_TRUE(WaitWhileDispatching([&] { return ran; }, 2000));
}

TEST_F(TrayMenu, ExitRunsTheShutdownWhichClosesTheWindowsAndSavesTheDialog) {
    form->MenuArray[kMenuGui]->trigger();
    form->setupForm->aIni[6]->setText("FF00AB00");
    form->MenuArray[kMenuIoWindow]->trigger();
    // Exit runs the exit callback, and with it the gateway's shutdown.
    form->MenuArray[kMenuExit]->trigger();
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(gateway->exiting());
    EXPECT_FALSE(form->trayIcon.Shown());
    EXPECT_FALSE(form->setupForm->isVisible());
    EXPECT_FALSE(form->echoWindow->isVisible());
    // The UID typed in the open dialog is in the file after the shutdown.
    EXPECT_NE(dir.Read("Config/tvxXapZonvelNet.ini").find("UID=FF00AB00\r\n"), std::string::npos)
        << dir.Read("Config/tvxXapZonvelNet.ini");
}

TEST_F(TrayMenu, ADesktopWithoutATraySaysSoOnce) {
    // Qt's offscreen platform has no tray.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    // Logged exactly once, although the tray stays missing.
    EXPECT_EQ(Logged("No system tray on this desktop: running without the tray icon until one starts"), 1);
    EXPECT_TRUE(form->trayIcon.Shown());  // Qt puts it in a tray that starts later
}

}  // namespace zn::test

#include "TrayMenuTest.moc"
