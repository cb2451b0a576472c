// EchoWindow: the debug echo window "UPB Data Monitor Window": the echo text in CommData (newest line in
// view unless Freeze is ticked), the receive box with the line's arrivals and the link's status label.
// A hidden window does no work; an open one shows new text at most every kRefreshMs, so a fast stream of
// echo lines costs one redraw per interval instead of one per line.
#pragma once

#include <QWidget>
#include <string>

class QCheckBox;
class QLabel;
class QPlainTextEdit;

namespace zn {

class Echo;
class Log;
class Timer;

class EchoWindow final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kRefreshMs = 50;

    // refreshTimer paces the redraws (a WindowTimer; tests fire it by hand).
    EchoWindow(const Echo& echo, Log& log, Timer& refreshTimer, QWidget* parent = nullptr);

    // The text of the receive box (the protocol's arrivals as hex); may be null.
    void SetReceiveSource(const std::string* receiveText);
    // The echo text or the receive text changed: an open window shows it at its next refresh.
    void EchoChanged();
    void ReceiveChanged();
    void SetOpenStatus(const std::string& text);
    // Brings the newest line of CommData into view, unless Freeze is ticked.
    void ScrollEchoWindows();
    // Shows what changed now.
    void Refresh();

    QLabel* aOpenStatus = nullptr;
    QPlainTextEdit* CommData = nullptr;
    QPlainTextEdit* ReceiveData = nullptr;
    QCheckBox* Freeze = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void Changed();
    void Show(QPlainTextEdit* box, const std::string& text);

    const Echo& echo_;
    Log& log_;
    Timer& refresh_;
    const std::string* receive_ = nullptr;
    bool echoDirty_ = true;
    bool receiveDirty_ = true;
};

}  // namespace zn
