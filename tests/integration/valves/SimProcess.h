// SimProcess: a zonvel-sim child process for a test: started with the given arguments, its lines
// collected as they come, killed at the end of the test.
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <cstdlib>
#include <string>
#include <vector>

#include "process/Wait.h"

namespace zn::test {

class SimProcess {
  public:
    explicit SimProcess(const QStringList& args) {
        const char* bin = std::getenv("ZN_BIN");
        const QString exe = QString::fromLocal8Bit(bin ? bin : "build/bin") + "/zonvel-sim";
        QObject::connect(&proc_, &QProcess::readyReadStandardOutput, [this] {
            while (proc_.canReadLine()) {
                std::string l = proc_.readLine().toStdString();
                while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
                lines.push_back(l);
                times.push_back(clock_.elapsed());
            }
        });
        clock_.start();
        proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc_.start(exe, args);
        ready = WaitFor("ready", 5000);
        for (const auto& l : lines) {
            if (l.rfind("pty ", 0) == 0) device = l.substr(4);
            if (l.rfind("tcp 127.0.0.1:", 0) == 0) port = std::stoi(l.substr(14));
        }
    }
    ~SimProcess() { Stop(); }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    void Stop() {
        if (proc_.state() == QProcess::NotRunning) return;
        proc_.kill();
        proc_.waitForFinished(3000);
    }

    // Lines that contain text.
    int Count(const std::string& text) const {
        int n = 0;
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }
    std::vector<qint64> TimesOf(const std::string& text) const {
        std::vector<qint64> t;
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos) t.push_back(times[i]);
        return t;
    }
    bool WaitFor(const std::string& text, int ms, int count = 1) {
        return WaitWhileDispatching([&] { return Count(text) >= count; }, ms);
    }
    // Lines that contain text, once `expected` of them have come or ms have passed: the simulator writes a
    // reply before its report line, so the line of the exchange just finished may still be on its way.
    int CountSettled(const std::string& text, int expected, int ms = 2000) {
        WaitFor(text, ms, expected);
        return Count(text);
    }

    bool ready = false;
    std::string device;
    int port = 0;
    std::vector<std::string> lines;
    std::vector<qint64> times;  // ms since start, per line

  private:
    QProcess proc_;
    QElapsedTimer clock_;
};

}  // namespace zn::test
