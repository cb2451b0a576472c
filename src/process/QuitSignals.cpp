#include "process/QuitSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace zn {

namespace {
// The handler may only write to a descriptor, so the pipe is the one process-wide value here.
int quitPipe[2] = {-1, -1};
// Set by the handler: code that holds the event loop for long (a script in a loop) can see it at once.
volatile std::sig_atomic_t quitSignalled = 0;

void OnQuitSignal(int) {
    // The interrupted code may be about to read errno; a full pipe (a storm of signals) must not block.
    const int saved = errno;
    quitSignalled = 1;
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(quitPipe[1], &c, 1);
    errno = saved;
}
}  // namespace

bool QuitSignals::Received() {
    return quitSignalled != 0;
}

QuitSignals::QuitSignals(std::function<void()> onQuit) : onQuit_(std::move(onQuit)) {
    // Non-blocking, so the handler never waits; close-on-exec, so processes the program starts do not
    // inherit it.
    if (::pipe2(quitPipe, O_NONBLOCK | O_CLOEXEC) != 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(quitPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        char buf[16];
        [[maybe_unused]] ssize_t n = ::read(quitPipe[0], buf, sizeof buf);
        notifier_->setEnabled(false);
        if (onQuit_) onQuit_();
    });
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnQuitSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

QuitSignals::~QuitSignals() {
    if (!notifier_) return;
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    notifier_.reset();
    ::close(quitPipe[0]);
    ::close(quitPipe[1]);
    quitPipe[0] = quitPipe[1] = -1;
}

}  // namespace zn
