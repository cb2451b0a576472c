#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <set>

#include "process/QuitSignals.h"
#include "process/Wait.h"

namespace zn {

namespace {
std::set<int> OpenDescriptors() {
    std::set<int> fds;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return fds;
    while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') fds.insert(std::atoi(e->d_name));
    fds.erase(::dirfd(d));
    ::closedir(d);
    return fds;
}
}  // namespace

TEST(QuitSignals, AStormOfSignalsNeitherBlocksNorChangesErrnoAndCallsBackOnce) {
    const std::set<int> before = OpenDescriptors();
    int calls = 0;
    QuitSignals quit([&] { ++calls; });
    ASSERT_TRUE(quit.Ok());
    // The pipe: close-on-exec (a started script must not inherit it) and non-blocking.
    int pipeEnds = 0;
    for (int fd : OpenDescriptors()) {
        if (before.count(fd)) continue;
        ++pipeEnds;
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
        EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK) << "descriptor " << fd;
    }
    EXPECT_EQ(pipeEnds, 2);
    // More signals than the pipe holds: a blocking pipe would hang here, a careless handler would leave
    // its own errno behind for the code it interrupted.
    int changed = 0;
    for (int i = 0; i < 100000; ++i) {
        errno = EDOM;
        std::raise(SIGTERM);
        changed += errno != EDOM;
    }
    EXPECT_EQ(changed, 0);
    EXPECT_TRUE(WaitWhileDispatching([&] { return calls > 0; }, 5000));
    WaitWhileDispatching({}, 20);
    EXPECT_EQ(calls, 1);
}

}  // namespace zn
