// ModuleLine: the Zonvel modules on the far end of the line as the simulator plays them: 3-byte commands
// in, replies out, one status byte per module, and the faults a test asks for.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>

struct Faults {
    std::set<int> noReply;  // modules that stay silent
    std::set<int> ignore;   // modules that echo commands but do not switch
    double wrongReplyRate = 0;
    double strayBytesRate = 0;
    int dropAfter = 0;  // the bridge closes the connection on this command (0: never)
};

class ModuleLine {
  public:
    ModuleLine(std::map<int, int> modules, Faults faults, std::uint32_t seed);

    // Bytes from the gateway; replies go to Reply, one line per event to Report.
    void Receive(const std::string& bytes);
    // A new connection of the bridge starts its command count again.
    void ResetConnection() {
        commandsThisConnection_ = 0;
        buffer_.clear();
    }

    std::function<void(const std::string& bytes)> Reply;
    std::function<void()> Drop;  // the bridge closes the connection
    std::function<void(const std::string& line)> Report;

    const std::map<int, int>& Modules() const { return modules_; }

  private:
    void Command(unsigned char b1, unsigned char b2, unsigned char b3);
    bool Chance(double rate);

    std::map<int, int> modules_;
    Faults faults_;
    std::mt19937 rng_;
    std::string buffer_;
    int commandsThisConnection_ = 0;
};

std::string Hex(const std::string& bytes);
