// xap: a command-line xAP peer. It binds its own port from 32768 up, announces it to the hub on this
// machine with heartbeats, sends messages and prints the ones it hears, one block per message.

#include <unistd.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QHostInfo>
#include <QTimer>
#include <QUdpSocket>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/Text.h"
#include "base/WholeNumber.h"
#include "process/QuitSignals.h"
#include "xap/XapMessage.h"

namespace {

void PrintHelp() {
    std::printf(
        "Usage: xap COMMAND [OPTIONS]\n"
        "\n"
        "A command-line xAP peer. It binds its own UDP port from 32768 up, announces it to the xAP hub\n"
        "on this machine with heartbeats, and sends to port 3639 of the broadcast address.\n"
        "\n"
        "Commands:\n"
        "  listen [--class C] [--source S] [--heartbeats]\n"
        "        print each message received, one block per message followed by an empty line;\n"
        "        C and S are xAP addresses with * and > wildcards; runs until Ctrl-C or --wait ends\n"
        "  send --class C --section S [--target T] [--source SRC] [--uid UID] [name=value ...]\n"
        "        send one message with one body block\n"
        "  bsc-cmd TARGET ID STATE\n"
        "        send an xAPBSC.cmd: block output.state.1 with id=ID and state=STATE; BSC knows the\n"
        "        states on, off and toggle. The ZonvelNet gateway switches a valve on for \"on\" and off\n"
        "        for every other state, toggle included; any other state is sent with a warning\n"
        "  bsc-query TARGET\n"
        "        send an xAPBSC.query with an empty request block; with --wait, print the answers\n"
        "        until none has come for 1 s (the gateway answers one valve every 200 ms)\n"
        "\n"
        "Options of every command:\n"
        "  --broadcast ADDRESS  where messages go (default 127.0.0.1: the hub on this machine, which\n"
        "                       relays to the local gateway). Other machines are reached only with an\n"
        "                       explicit address, e.g. 255.255.255.255 on a real xAP network.\n"
        "  --wait SECONDS       print what arrives for at most that long, then end (listen: default\n"
        "                       forever; send, bsc-cmd, bsc-query: default 0, nothing is printed)\n"
        "  --help               print this text and exit\n"
        "\n"
        "Examples: xap bsc-cmd 'tvx.ZonvelNet.*:>' '*' on --wait 2\n"
        "          xap bsc-query 'tvx.ZonvelNet.*:>' --wait 10\n");
}

int Usage(const char* why) {
    std::fprintf(stderr, "xap: %s\nTry 'xap --help'.\n", why);
    return 2;
}

// A number of seconds: a plain non-negative decimal number, nothing else ("abc", "-1", "2s" are not).
bool ParseSeconds(const std::string& text, double& seconds) {
    if (text.empty() || text.size() > 32) return false;
    int dots = 0;
    for (const char c : text) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    if (dots > 1 || text == ".") return false;
    seconds = std::strtod(text.c_str(), nullptr);
    return seconds <= 2147483.0;  // what a timer can wait
}

constexpr int kQueryQuietMs = 1000;

struct Options {
    std::string command;
    std::string broadcast = "127.0.0.1";
    double waitSeconds = -1;  // -1: the command's default
    std::string classFilter, sourceFilter;
    bool heartbeats = false;
    std::string target, msgClass, section, source, uid = "FF00EE00";
    std::vector<std::pair<std::string, std::string>> items;
    std::vector<std::string> positional;
};

class Peer {
  public:
    explicit Peer(const Options& o) : o_(o) {}

    // Binds from 32768 up: on 127.0.0.1 when the hub is local, on every address otherwise.
    bool Bind() {
        const QHostAddress target(QString::fromLatin1(o_.broadcast.c_str()));
        if (target.isNull()) {
            std::fprintf(stderr, "xap: '%s' is not an IP address\n", o_.broadcast.c_str());
            return false;
        }
        broadcast_ = target;
        const QHostAddress local =
            target.isLoopback() ? QHostAddress(QHostAddress::LocalHost) : QHostAddress(QHostAddress::AnyIPv4);
        for (int p = 32768; p < 32968; ++p) {
            if (socket_.bind(local, static_cast<quint16>(p), QAbstractSocket::DontShareAddress)) {
                port_ = p;
                QObject::connect(&socket_, &QUdpSocket::readyRead, &socket_, [this] { Read(); });
                return true;
            }
        }
        std::fprintf(stderr, "xap: no free UDP port from 32768 to 32967\n");
        return false;
    }

    std::string Source() const {
        if (!o_.source.empty()) return o_.source;
        std::string host = QHostInfo::localHostName().toLatin1().toStdString();
        for (char& c : host)
            if (c == '.') c = '-';
        return "tvx.xap-cli." + (host.empty() ? std::string("host") : host);
    }

    void Heartbeat(bool stop) {
        std::string hb = "xap-hbeat\n{\nv=12\nhop=1\nuid=" + o_.uid + "\nclass=xap-hbeat.";
        hb += stop ? "stop" : "alive";
        hb += "\nsource=" + Source() + "\ninterval=60\nport=" + std::to_string(port_) + "\n}\n";
        Send(hb);
    }

    void Send(const std::string& text) {
        socket_.writeDatagram(text.data(), static_cast<qint64>(text.size()), broadcast_, 3639);
    }

    void Read() {
        while (socket_.hasPendingDatagrams()) {
            const qint64 size = socket_.pendingDatagramSize();
            std::string d(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
            const qint64 n = socket_.readDatagram(d.data(), static_cast<qint64>(d.size()));
            if (n < 0) break;
            d.resize(static_cast<std::size_t>(n));
            Print(d);
        }
    }

    // Called after each message printed.
    std::function<void()> OnPrinted;

    void Print(const std::string& d) {
        const bool isHeader = zn::IStartsWith(d, "xap-head");
        if (!isHeader && !(o_.heartbeats && zn::IStartsWith(d, "xap-hbeat"))) return;
        if (isHeader && (!o_.classFilter.empty() || !o_.sourceFilter.empty())) {
            zn::XapMessage m;
            m.FromXap(d);
            if (!o_.classFilter.empty() && !zn::CompareAddress(o_.classFilter, m.MsgClass())) return;
            if (!o_.sourceFilter.empty() && !m.CompareSource(o_.sourceFilter)) return;
        }
        std::fwrite(d.data(), 1, d.size(), stdout);
        if (d.empty() || d.back() != '\n') std::fputc('\n', stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        if (OnPrinted) OnPrinted();
    }

    int port() const { return port_; }

  private:
    const Options& o_;
    QUdpSocket socket_;
    QHostAddress broadcast_;
    int port_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (argc < 2) return Usage("a command is needed");
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto next = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        std::string value;
        if (arg == "--help" || arg == "-h") {
            PrintHelp();
            return 0;
        } else if (arg == "--broadcast") {
            if (!next(o.broadcast)) return Usage("--broadcast needs an address");
        } else if (arg == "--wait") {
            if (!next(value) || !ParseSeconds(value, o.waitSeconds))
                return Usage(
                    ("--wait needs a number of seconds (e.g. 2 or 0.5), not '" + value + "'").c_str());
        } else if (arg == "--class") {
            if (!next(value)) return Usage("--class needs a value");
            o.classFilter = value;
            o.msgClass = value;
        } else if (arg == "--source") {
            if (!next(value)) return Usage("--source needs a value");
            o.sourceFilter = value;
            o.source = value;
        } else if (arg == "--target") {
            if (!next(o.target)) return Usage("--target needs an address");
        } else if (arg == "--section") {
            if (!next(o.section)) return Usage("--section needs a name");
        } else if (arg == "--uid") {
            if (!next(o.uid)) return Usage("--uid needs eight hexadecimal digits");
        } else if (arg == "--heartbeats") {
            o.heartbeats = true;
        } else if (arg.rfind("--", 0) == 0) {
            return Usage(("unknown option '" + arg + "'").c_str());
        } else if (o.command.empty()) {
            o.command = arg;
        } else {
            o.positional.push_back(arg);
        }
    }

    std::string message;
    if (o.command == "listen") {
        if (!o.positional.empty()) return Usage("listen takes no arguments");
        o.source.clear();  // --source filters here; the peer's own source stays the default
    } else if (o.command == "send") {
        if (o.msgClass.empty() || o.section.empty()) return Usage("send needs --class and --section");
        for (const std::string& p : o.positional) {
            const std::size_t eq = p.find('=');
            if (eq == std::string::npos) return Usage(("'" + p + "' is not name=value").c_str());
            o.items.emplace_back(p.substr(0, eq), p.substr(eq + 1));
        }
    } else if (o.command == "bsc-cmd") {
        if (o.positional.size() != 3) return Usage("bsc-cmd needs TARGET ID STATE");
        o.target = o.positional[0];
        o.msgClass = "xAPBSC.cmd";
        o.section = "output.state.1";
        o.items = {{"id", o.positional[1]}, {"state", o.positional[2]}};
        const std::string state = zn::LCase(o.positional[2]);
        if (state != "on" && state != "off" && state != "toggle")
            std::fprintf(stderr,
                         "xap: warning: '%s' is not a BSC state (on, off, toggle); the ZonvelNet gateway "
                         "switches a valve off for it\n",
                         o.positional[2].c_str());
    } else if (o.command == "bsc-query") {
        if (o.positional.size() != 1) return Usage("bsc-query needs TARGET");
        o.target = o.positional[0];
        o.msgClass = "xAPBSC.query";
        o.section = "request";
    } else {
        return Usage(("unknown command '" + o.command + "'").c_str());
    }
    const bool listen = o.command == "listen";
    if (!listen) {
        o.classFilter.clear();
        o.sourceFilter.clear();
    }

    QCoreApplication app(argc, argv);
    Peer peer(o);
    if (!peer.Bind()) return 1;

    if (!listen) {
        zn::XapMessage m;
        m.SetMsgUID(o.uid);
        m.SetMsgClass(o.msgClass);
        m.SetMsgSource(peer.Source());
        m.SetMsgTarget(o.target);
        m.AddHeader();
        m.AddSection(o.section);
        for (const auto& [name, value] : o.items) m.AddItem(o.section, name, value);
        message = m.ToXap();
    }

    const double wait = o.waitSeconds >= 0 ? o.waitSeconds : (listen ? -1 : 0);
    if (!listen && wait == 0) {
        peer.Send(message);
        return 0;
    }

    // Announce the port first, so the hub relays what answers.
    peer.Heartbeat(false);
    std::fprintf(stderr, "xap: listening on UDP port %d\n", peer.port());
    std::fflush(stderr);
    if (!listen) peer.Send(message);

    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { peer.Heartbeat(false); });
    heartbeat.start(60000);
    if (wait > 0) {
        // ParseSeconds keeps the wait within what a timer can count in milliseconds.
        const int ms =
            zn::WholeNumber(wait * 1000, 0, std::numeric_limits<int>::max(), zn::Rounding::TowardZero)
                .value_or(std::numeric_limits<int>::max());
        QTimer::singleShot(ms, &app, [] { QCoreApplication::exit(0); });
    }
    // A query's answers come one every 200 ms: once they have stopped for a second, there are no more.
    QTimer quiet;
    quiet.setSingleShot(true);
    QObject::connect(&quiet, &QTimer::timeout, [] { QCoreApplication::exit(0); });
    if (o.command == "bsc-query") peer.OnPrinted = [&quiet] { quiet.start(kQueryQuietMs); };

    zn::QuitSignals quit([] { QCoreApplication::exit(0); });
    if (!quit.Ok()) return 1;
    const int rc = app.exec();
    peer.Heartbeat(true);
    return rc;
}
