// xap_receive_rate: how fast the receive path takes BSC commands without loss. A child process sends
// commands over loopback to the transport's port at a set rate (or as fast as it can) for some seconds;
// the parent runs the real transport form, onMessage pump and BSC endpoint, and counts the valve
// switches the commands cause: one per message, on and off in turn, so a lost or reordered message
// shows. Run inside tests/netns-run (it binds 127.0.0.2).
//
//   xap_receive_rate --rate N --seconds S   one run at N messages a second; exit 1 on any loss
//   xap_receive_rate --search --seconds S   runs rising rates and then an unthrottled burst, and
//                                           reports the highest rate that lost nothing

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "CallbackSwitch.h"
#include "ManualTimer.h"
#include "bsc/BscEndpoint.h"
#include "bsc/MessagesOfInterest.h"
#include "ini/IniCache.h"
#include "process/Log.h"
#include "process/Wait.h"
#include "valves/ValveRegistry.h"
#include "xap/MessagePump.h"
#include "xap/xap.h"

namespace {

using Clock = std::chrono::steady_clock;

// The command switches valve 3 of unit 1 on for even numbers and off for odd ones.
std::string Message(long seq) {
    return std::string(
               "xap-header\n{\nv=12\nhop=1\nuid=FF123400\nclass=xAPBSC.cmd\nsource=acme.controller.host\n"
               "target=tvx.ZonvelNet.HOST:garden.ZonvelNet___01_V03.ZonvelNet\n}\noutput.state.1\n{\nid=*\n"
               "state=") +
           (seq % 2 == 0 ? "on" : "off") + "\n}\n";
}

// The sender: paced in steps of 1 ms; rate 0 sends as fast as it can. Hands the kernel up to 64
// datagrams a call, so that on a small machine the receiver, not the sender, is what is measured.
// Writes the count to fd.
[[noreturn]] void Sender(int port, long rate, double seconds, int fd) {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ::_exit(2);
    const std::string texts[2] = {Message(0), Message(1)};
    constexpr long kBatch = 64;
    iovec slots[kBatch];
    mmsghdr batch[kBatch];
    const auto start = Clock::now();
    const auto end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    long sent = 0;
    for (;;) {
        const auto now = Clock::now();
        if (now >= end) break;
        long due = rate > 0 ? static_cast<long>(std::chrono::duration<double>(now - start).count() * rate) + 1
                            : sent + kBatch;
        if (sent >= due) {
            ::usleep(200);
            continue;
        }
        while (sent < due) {
            const long n = std::min(kBatch, due - sent);
            for (long i = 0; i < n; ++i) {
                const std::string& m = texts[(sent + i) % 2];
                slots[i] = iovec{const_cast<char*>(m.data()), m.size()};
                batch[i] = mmsghdr{};
                batch[i].msg_hdr.msg_iov = &slots[i];
                batch[i].msg_hdr.msg_iovlen = 1;
            }
            const int done = ::sendmmsg(s, batch, static_cast<unsigned>(n), 0);
            if (done <= 0) {
                ::usleep(50);  // the kernel is full; nothing was sent, try again
                continue;
            }
            sent += done;
        }
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%ld %.6f\n", sent, took);
    [[maybe_unused]] ssize_t w = ::write(fd, line, static_cast<size_t>(n));
    ::_exit(0);
}

// The BSC endpoint on a registry of one valve, counting what valve control is asked to do.
struct Counter {
    explicit Counter(zn::Log& log)
        : dir([] {
              auto d =
                  std::filesystem::temp_directory_path() / ("zn-receive-rate-" + std::to_string(::getpid()));
              std::filesystem::create_directories(d);
              return d;
          }()),
          ini(dir, log),
          registry(ini, log),
          interest(ini, log),
          endpoint(registry, interest, timer, log) {
        registry.SetIniSectionValue("NET:1:3", "1~03~0~True~False~~False~~~garden");
        endpoint.XapSource = "tvx.ZonvelNet.HOST";
        valves.Switched = [this](long uid, bool on) {
            if (uid != 3 || on != (count % 2 == 0)) ++outOfOrder;
            ++count;
        };
        endpoint.Valves = &valves;
    }
    ~Counter() { std::filesystem::remove_all(dir); }
    void Reset() { count = outOfOrder = 0; }

    std::filesystem::path dir;
    zn::IniCache ini;
    zn::ValveRegistry registry;
    zn::MessagesOfInterest interest;
    zn::ManualTimer timer;
    zn::BscEndpoint endpoint;
    zn::test::CallbackSwitch valves;
    long count = 0;
    long outOfOrder = 0;
};

struct Result {
    long sent = 0;
    long received = 0;
    long outOfOrder = 0;
    double seconds = 0;
};

Result Run(zn::xap& form, Counter& counter, long rate, double seconds) {
    counter.Reset();
    int pipefd[2];
    if (::pipe(pipefd) != 0) std::exit(2);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipefd[0]);
        Sender(form.XapPort(), rate, seconds, pipefd[1]);
    }
    ::close(pipefd[1]);
    int status = 0;
    bool done = false;
    // Keep the event loop receiving while the sender runs; then let the burst's callback run.
    zn::WaitWhileDispatching([&] { return (done = ::waitpid(child, &status, WNOHANG) == child); },
                             static_cast<int>(seconds * 1000) + 30000);
    if (!done) ::waitpid(child, &status, 0);
    Result r;
    char buf[96] = {};
    [[maybe_unused]] ssize_t n = ::read(pipefd[0], buf, sizeof buf - 1);
    ::close(pipefd[0]);
    std::sscanf(buf, "%ld %lf", &r.sent, &r.seconds);
    zn::WaitWhileDispatching([&] { return counter.count >= r.sent && form.QueuedCount() == 0; }, 2000);
    zn::WaitWhileDispatching({}, 120);  // anything late would show up now
    r.received = counter.count;
    r.outOfOrder = counter.outOfOrder;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    long rate = 20000;
    double seconds = 2;
    bool search = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rate" && i + 1 < argc) {
            rate = std::atol(argv[++i]);
        } else if (a == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (a == "--search") {
            search = true;
        } else {
            std::fprintf(stderr, "usage: xap_receive_rate [--rate N | --search] [--seconds S]\n");
            return 2;
        }
    }
    QCoreApplication app(argc, argv);
    zn::Log log;
    log.SetStderrCopy(false);
    zn::xap form(log);
    form.SetXapSource("tvx.ZonvelNet.rate");
    form.SetXapUID("FF000200");
    form.SetBroadcastAddress("127.0.0.1");
    form.SetInterfaceAddress("127.0.0.2");
    const int port = form.Init();
    if (port <= 0) {
        std::fprintf(stderr, "xap_receive_rate: Init returned %d (run inside tests/netns-run)\n", port);
        return 2;
    }
    zn::MessagePump pump(form, log);
    Counter counter(log);
    pump.SetDispatcher(&counter.endpoint);
    form.RegisterNewMessageCallback(&pump);

    const auto report = [](const char* what, long asked, const Result& r) {
        std::printf(
            "%-12s asked %7ld/s: sent %8ld in %.2f s (%8.0f/s), received %8ld, lost %ld, out of order %ld\n",
            what, asked, r.sent, r.seconds, r.seconds > 0 ? r.sent / r.seconds : 0.0, r.received,
            r.sent - r.received, r.outOfOrder);
        std::fflush(stdout);
    };
    if (!search) {
        const Result r = Run(form, counter, rate, seconds);
        report("rate", rate, r);
        return (r.received == r.sent && r.outOfOrder == 0 && r.sent > 0) ? 0 : 1;
    }
    double best = 0;
    for (long asked : {20000L, 40000L, 80000L, 120000L, 160000L, 240000L, 0L}) {
        const Result r = Run(form, counter, asked, seconds);
        report(asked ? "paced" : "unthrottled", asked, r);
        if (r.received == r.sent && r.outOfOrder == 0 && r.seconds > 0) {
            const double achieved = r.sent / r.seconds;
            if (achieved > best) best = achieved;
        }
    }
    std::printf("highest loss-free receive rate: %.0f messages a second\n", best);
    return 0;
}
