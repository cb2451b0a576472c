// QuitSignals: SIGTERM and SIGINT delivered as one call on the Qt event loop (through a self-pipe), so a
// program ends in order from its own loop rather than inside a signal handler.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace zn {

class QuitSignals final : public QObject {
    Q_OBJECT
  public:
    // Calls onQuit from the event loop for the first SIGTERM or SIGINT; later ones are ignored.
    // One instance per process (a signal handler has nowhere else to find its pipe).
    explicit QuitSignals(std::function<void()> onQuit);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // False when the pipe could not be made: the signals then keep their default action.
    bool Ok() const { return notifier_ != nullptr; }
    // A quit signal has arrived, even if the event loop has not run since (safe to ask at any time).
    static bool Received();

  private:
    std::function<void()> onQuit_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace zn
