/*
 * Tests for the echo window, which shows the Echo's text and a receive buffer. Echo lines reach
 * the window only through the fixture's connection from the Changed signal to EchoChanged, and a
 * ManualTimer that the test fires by hand paces the redraws. The tests check that a hidden window
 * stays empty until shown, that a burst of lines becomes one redraw with the newest line in view,
 * that Freeze keeps the scroll position, that a resize scrolls back to the end, and how the
 * receive box and status label show their text.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>

#include "ManualTimer.h"
#include "gui/EchoWindow.h"
#include "process/Echo.h"
#include "process/Log.h"
#include "process/Wait.h"

namespace zn::test {

class EchoWindowTest : public ::testing::Test {
  protected:
    // Members are built in declaration order (log, echo, timer, then window), so the window gets
    // constructed objects; changed is declared last and so disconnects first, before the window is
    // destroyed.
    EchoWindowTest() : window(echo, log, timer) {
        log.SetStderrCopy(false);
        changed = echo.Changed.Connect([this](const std::string&) { window.EchoChanged(); });
    }
    void Lines(int from, int to) {
        for (int i = from; i < to; ++i) echo.EchoMessage("line " + std::to_string(i));
    }
    QString Shown() const { return window.CommData->toPlainText(); }
    // The Echo keeps CRLF line ends while the widget's plain text uses \n, so the expected text is
    // converted before comparing.
    QString Expected() const {
        return QString::fromLatin1(echo.Text().c_str()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    }
    QScrollBar* Bar() const { return window.CommData->verticalScrollBar(); }

    Log log;
    Echo echo;
    ManualTimer timer;
    EchoWindow window;
    Signal<const std::string&>::Connection changed;
};

TEST_F(EchoWindowTest, AHiddenWindowWaitsAndShowsEverythingWhenOpened) {
    EXPECT_EQ(window.windowTitle(), "UPB Data Monitor Window");
    Lines(0, 3);
    // While hidden, new lines arm no redraw.
    EXPECT_FALSE(timer.Enabled());
    EXPECT_EQ(Shown(), "");
    window.show();
    EXPECT_EQ(Shown(), Expected());
    EXPECT_TRUE(Shown().contains("<Sent to ZonvelNet> line 2    <"));
}

TEST_F(EchoWindowTest, AnOpenWindowRedrawsOncePerPeriodWithTheNewestLineInView) {
    window.show();
    Lines(0, 400);
    EXPECT_TRUE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), EchoWindow::kRefreshMs);
    EXPECT_NE(Shown(), Expected());  // not yet: one redraw for the whole burst
    // Fire reports whether the timer was armed; one firing draws all 400 lines and disarms it.
    ASSERT_TRUE(timer.Fire());
    EXPECT_FALSE(timer.Enabled());
    EXPECT_EQ(Shown(), Expected());
    // The shown text is cut to at most 10000 characters, so the oldest of the 400 lines drop while
    // the newest stays last.
    EXPECT_LE(Shown().size(), 10000);
    EXPECT_GT(Bar()->maximum(), 0);
    EXPECT_EQ(Bar()->value(), Bar()->maximum());
    const QStringList lines = Shown().split('\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(lines.last().startsWith("<Sent to ZonvelNet> line 399    <")) << lines.last().toStdString();
}

TEST_F(EchoWindowTest, FreezeKeepsTheViewWhileTheTextGoesOn) {
    window.show();
    Lines(0, 400);
    timer.Fire();
    window.Freeze->setChecked(true);
    Bar()->setValue(3);
    Lines(400, 450);
    timer.Fire();
    EXPECT_EQ(Shown(), Expected());  // the text still grows and is cut
    EXPECT_TRUE(Shown().contains("line 449"));
    // With Freeze checked, the redraw keeps the bar where the user left it.
    EXPECT_EQ(Bar()->value(), 3);
    window.Freeze->setChecked(false);
    EXPECT_EQ(Bar()->value(), Bar()->maximum());
}

TEST_F(EchoWindowTest, ResizingBringsTheNewestLineBack) {
    window.show();
    Lines(0, 400);
    timer.Fire();
    Bar()->setValue(0);
    window.resize(window.width() + 40, window.height() - 60);
    // The resize is handled through events, so the loop runs until the bar is back at its maximum.
    WaitWhileDispatching([&] { return Bar()->value() == Bar()->maximum(); }, 2000);
    EXPECT_EQ(Bar()->value(), Bar()->maximum());
    EXPECT_GT(Bar()->maximum(), 0);
}

TEST_F(EchoWindowTest, ReceiveBoxAndStatusLabelShowTheLine) {
    std::string received = "40, 01, 31\r\n";
    // The window reads the string through this pointer, so appending to received and calling
    // ReceiveChanged shows the new line after the next firing.
    window.SetReceiveSource(&received);
    window.SetOpenStatus("Port Open / 0 tries");
    window.show();
    EXPECT_EQ(window.ReceiveData->toPlainText(), "40, 01, 31\n");
    EXPECT_EQ(window.aOpenStatus->text(), "Port Open / 0 tries");
    received += "40, 01, 01\r\n";
    window.ReceiveChanged();
    ASSERT_TRUE(timer.Fire());
    EXPECT_EQ(window.ReceiveData->toPlainText(), "40, 01, 31\n40, 01, 01\n");
}

}  // namespace zn::test
