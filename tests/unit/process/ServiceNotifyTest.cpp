// ServiceNotify: the messages a service manager reads on its notify socket (a real datagram socket
// here, as systemd makes it), the keep-alive timing asked for by WATCHDOG_USEC, and the environment
// that is read once and never handed on to child processes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ManualTimer.h"
#include "TempDir.h"
#include "process/ServiceNotify.h"

namespace zn {
namespace {

// The service manager's end: a datagram socket bound to a path or an abstract name.
class FakeManager {
  public:
    explicit FakeManager(const std::string& address) : address_(address) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, address.data(), address.size());
        if (address[0] == '@') a.sun_path[0] = '\0';
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a),
                        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size())) == 0;
    }
    ~FakeManager() { ::close(fd_); }
    bool Bound() const { return bound_; }
    std::vector<std::string> Received() {
        std::vector<std::string> all;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n < 0) break;
            all.emplace_back(buf, static_cast<std::size_t>(n));
        }
        return all;
    }

  private:
    std::string address_;
    int fd_ = -1;
    bool bound_ = false;
};

TEST(ServiceNotify, ReadyKeepAliveAndStoppingReachAPathSocketAndAnAbstractOne) {
    test::TempDir dir;
    const std::string abstractName = "@zn-notify-test-" + std::to_string(::getpid());
    for (const std::string& address : {(dir.path() / "notify").string(), abstractName}) {
        FakeManager manager(address);
        ASSERT_TRUE(manager.Bound()) << address;
        ManualTimer timer;
        ServiceNotify notify({address, 30'000'000}, timer);
        EXPECT_TRUE(notify.Enabled());
        EXPECT_EQ(notify.KeepAliveMs(), 15000);  // half the watchdog's 30 s
        EXPECT_EQ(timer.Interval(), 15000);
        notify.Ready("Running; xAP port 32768");
        EXPECT_TRUE(timer.Fire());
        EXPECT_TRUE(timer.Fire());
        notify.Stopping();
        EXPECT_FALSE(timer.Fire()) << "no keep-alives once stopping";
        notify.Stopping();  // a signal's end, then the event loop's: one message
        EXPECT_EQ(
            manager.Received(),
            (std::vector<std::string>{"READY=1\nSTATUS=Running; xAP port 32768", "WATCHDOG=1", "WATCHDOG=1",
                                      "STOPPING=1\nSTATUS=Stopping: saving the valves, the tags and the "
                                      "settings"}))
            << address;
        EXPECT_EQ(notify.failed, 0);
    }
}

TEST(ServiceNotify, WithoutAWatchdogNoKeepAlivesAndWithoutASocketNothingAtAll) {
    ManualTimer timer;
    ServiceNotify none({"", 0}, timer);
    EXPECT_FALSE(none.Enabled());
    EXPECT_FALSE(timer.Running());
    none.Ready("x");
    EXPECT_EQ(none.sent + none.failed, 0);
    EXPECT_FALSE(none.Send("READY=1"));

    test::TempDir dir;
    FakeManager manager((dir.path() / "n").string());
    ManualTimer timer2;
    ServiceNotify noWatchdog({(dir.path() / "n").string(), 0}, timer2);
    EXPECT_EQ(noWatchdog.KeepAliveMs(), 0);
    EXPECT_FALSE(timer2.Running());
    noWatchdog.Ready("up");
    EXPECT_EQ(manager.Received(), (std::vector<std::string>{"READY=1\nSTATUS=up"}));
}

TEST(ServiceNotify, AnAddressThatIsNoSocketCountsAsFailedWithoutHarm) {
    test::TempDir dir;
    for (const std::string& address : {(dir.path() / "nobody-listens").string(), std::string("relative/path"),
                                       std::string("/") + std::string(200, 'x')}) {
        ManualTimer timer;
        ServiceNotify notify({address, 1'000'000}, timer);
        EXPECT_FALSE(notify.Send("READY=1")) << address;
        EXPECT_TRUE(timer.Fire());  // a keep-alive that cannot be sent is counted, nothing more
        EXPECT_EQ(notify.failed, 2) << address;
        EXPECT_EQ(notify.sent, 0);
    }
}

TEST(ServiceNotify, WatchdogTimesTable) {
    struct Case {
        const char* text;
        std::uint64_t usec;
    } cases[] = {{"30000000", 30'000'000},   {"1", 1}, {"", 0}, {"-5", 0}, {"12s", 0}, {" 5", 0},
                 {"99999999999999999999", 0}};
    for (const Case& c : cases) EXPECT_EQ(ParseWatchdogUsec(c.text), c.usec) << c.text;
    // A keep-alive interval is never 0 (a timer with interval 0 never fires).
    ManualTimer timer;
    ServiceNotify tiny({"/x", 1}, timer);
    EXPECT_EQ(tiny.KeepAliveMs(), 1);
}

TEST(ServiceNotify, TheEnvironmentIsReadOnceAndNotHandedOn) {
    ::setenv("NOTIFY_SOCKET", "@mgr", 1);
    ::setenv("WATCHDOG_USEC", "4000000", 1);
    ::setenv("WATCHDOG_PID", std::to_string(::getpid()).c_str(), 1);
    ServiceNotify::Settings s = ServiceNotify::FromEnvironment();
    EXPECT_EQ(s.socketPath, "@mgr");
    EXPECT_EQ(s.watchdogUsec, 4'000'000u);
    EXPECT_EQ(std::getenv("NOTIFY_SOCKET"), nullptr);
    EXPECT_EQ(std::getenv("WATCHDOG_USEC"), nullptr);
    EXPECT_EQ(std::getenv("WATCHDOG_PID"), nullptr);

    // Inherited from a parent that was watched: the watchdog is not this process's.
    ::setenv("NOTIFY_SOCKET", "@mgr", 1);
    ::setenv("WATCHDOG_USEC", "4000000", 1);
    ::setenv("WATCHDOG_PID", "1", 1);
    s = ServiceNotify::FromEnvironment();
    EXPECT_EQ(s.socketPath, "@mgr");
    EXPECT_EQ(s.watchdogUsec, 0u);
}

}  // namespace
}  // namespace zn
