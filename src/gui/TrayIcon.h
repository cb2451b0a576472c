// TrayIcon: the gateway's icon in the desktop's notification area. Mouse actions on it reach the
// callback as the tray's button messages (513 to 518: left and right button down, up, double click),
// one at a time.
#pragma once

#include <QEvent>
#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <string>

namespace zn {

inline constexpr int kTrayLeftDown = 513;
inline constexpr int kTrayLeftUp = 514;
inline constexpr int kTrayLeftDouble = 515;
inline constexpr int kTrayRightDown = 516;
inline constexpr int kTrayRightUp = 517;
inline constexpr int kTrayRightDouble = 518;

// The button message of a mouse event on the icon's window; 0 for other events and buttons.
int TrayButtonMessage(QEvent::Type type, Qt::MouseButton button);

class TrayIcon final : public QObject {
    Q_OBJECT
  public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Who receives the button messages (the main window's TrayIconCallback).
    void SetCallback(std::function<void(int msg)> callback) { callback_ = std::move(callback); }
    // The tip text: the caption, at most 63 characters.
    void SetCaption(const std::string& caption);
    const std::string& Caption() const { return caption_; }
    // Shows the icon with the picture (or changes it), or removes it.
    void Update(bool IconOn, const QIcon& img);
    bool Shown() const { return shown_; }

    // A mouse action on the icon: a button message reaches the callback unless one is being handled.
    void MouseMove(int msg);

    QSystemTrayIcon& Icon() { return icon_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QSystemTrayIcon icon_;
    std::function<void(int)> callback_;
    std::string caption_;
    bool shown_ = false;
    bool handling_ = false;
    // The icon's own window reports the mouse (an X11 tray); otherwise only activated() does.
    bool ownWindow_ = false;
};

}  // namespace zn
