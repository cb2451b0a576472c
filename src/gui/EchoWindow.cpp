/*
 * Builds the echo window's widgets and paces its redraws. EchoChanged and ReceiveChanged only mark
 * a box dirty and, if the window is visible, start the refresh timer. The timer's handler stops
 * the timer and calls Refresh, which rewrites only the dirty boxes and then scrolls to the end.
 * Showing the window refreshes at once, so changes made while it was hidden appear on opening.
 * Freeze keeps each box's scroll position across rewrites.
 */
#include "gui/EchoWindow.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>
#include <exception>

#include "base/Timer.h"
#include "process/Echo.h"
#include "process/Log.h"

namespace zn {

namespace {

QPlainTextEdit* TextBox(QWidget* parent) {
    auto* box = new QPlainTextEdit(parent);
    box->setReadOnly(true);
    // Read-only, yet selectable and copyable from the keyboard as well as with the mouse.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    box->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    return box;
}

// The text's CR LF line ends as the text box wants them.
QString DisplayText(const std::string& text) {
    // Latin-1 maps each byte to one character, so no byte of the text is dropped or rejected as
    // invalid UTF-8.
    QString s = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

}  // namespace

EchoWindow::EchoWindow(const Echo& echo, Log& log, Timer& refreshTimer, QWidget* parent)
    : QWidget(parent, Qt::Window), echo_(echo), log_(log), refresh_(refreshTimer) {
    setWindowTitle(QStringLiteral("UPB Data Monitor Window"));
    aOpenStatus = new QLabel(this);
    Freeze = new QCheckBox(QStringLiteral("Freeze"), this);
    CommData = TextBox(this);
    ReceiveData = TextBox(this);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Data To / From External Interface and Error Reports"), this));
    top->addStretch(1);
    top->addWidget(aOpenStatus);
    top->addSpacing(16);
    top->addWidget(Freeze);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(CommData, 3);
    layout->addWidget(new QLabel(QStringLiteral("Received"), this));
    layout->addWidget(ReceiveData, 1);
    resize(780, 520);
    CommData->setFocus();

    // The timer starts disabled and works one-shot: its handler disables it before Refresh, so
    // changes during one interval are drawn together and the next change arms it again.
    refresh_.SetEnabled(false);
    refresh_.SetInterval(kRefreshMs);
    refresh_.OnTimer = [this] {
        refresh_.SetEnabled(false);
        Refresh();
    };
    // Unticking Freeze brings the newest line back into view.
    connect(Freeze, &QCheckBox::toggled, this, [this] { ScrollEchoWindows(); });
}

void EchoWindow::SetReceiveSource(const std::string* receiveText) {
    receive_ = receiveText;
    ReceiveChanged();
}

void EchoWindow::EchoChanged() {
    echoDirty_ = true;
    Changed();
}

void EchoWindow::ReceiveChanged() {
    receiveDirty_ = true;
    Changed();
}

void EchoWindow::Changed() {
    // A hidden window only keeps its dirty flags, which showEvent picks up. An armed timer is left
    // alone, so new lines do not push the redraw back.
    if (isVisible() && !refresh_.Enabled()) refresh_.SetEnabled(true);
}

void EchoWindow::SetOpenStatus(const std::string& text) {
    aOpenStatus->setText(QString::fromLatin1(text.c_str()));
}

void EchoWindow::Show(QPlainTextEdit* box, const std::string& text) {
    QScrollBar* bar = box->verticalScrollBar();
    // The position before the rewrite is put back when Freeze is ticked, so a frozen box stays
    // where the user left it.
    const int kept = bar->value();
    box->setPlainText(DisplayText(text));
    if (Freeze->isChecked()) bar->setValue(kept);
}

void EchoWindow::Refresh() {
    if (echoDirty_) {
        echoDirty_ = false;
        Show(CommData, echo_.Text());
    }
    if (receiveDirty_) {
        receiveDirty_ = false;
        // A null receive source shows an empty box.
        Show(ReceiveData, receive_ ? *receive_ : std::string());
    }
    ScrollEchoWindows();
}

void EchoWindow::ScrollEchoWindows() {
    // Exceptions are logged here, not passed on, because this runs from Qt signal and event
    // handlers.
    try {
        if (Freeze->isChecked()) return;
        for (QPlainTextEdit* box : {CommData, ReceiveData}) {
            QScrollBar* bar = box->verticalScrollBar();
            bar->setValue(bar->maximum());
        }
    } catch (const std::exception& e) {
        log_.Trapped(" ScrollEchoWindows: ", e.what());
    }
}

void EchoWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Refresh();
}

void EchoWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ScrollEchoWindows();
}

}  // namespace zn
