// ModuleLine: the Zonvel modules on the far end of the line as the simulator plays them: 3-byte commands
// in, replies out, one status byte per module, the programming exchange of one module's EPROM image, and
// the faults a test asks for.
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
    int dropAfter = 0;         // the bridge closes the connection on this command (0: never)
    bool epromSilent = false;  // the programming side never answers
    int epromReady = 0x22;     // the answer to "!!!" (0x22: ready for the image)
};

inline constexpr std::size_t kEpromSize = 32;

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

    // Turns the programming side on: "###" is answered with the image, "!!!" with the ready byte, and
    // the 32 bytes after it replace the image (then Stored runs and one byte answers).
    void SetEprom(std::string image) { eprom_ = std::move(image); }
    const std::string& Eprom() const { return eprom_; }
    std::function<void(const std::string& image)> Stored;

  private:
    void Command(unsigned char b1, unsigned char b2, unsigned char b3);
    void Programming(unsigned char c);
    // Takes bytes of an image being written; returns false when none is being written.
    bool TakeImageBytes();
    bool Chance(double rate);

    std::map<int, int> modules_;
    Faults faults_;
    std::mt19937 rng_;
    std::string buffer_;
    int commandsThisConnection_ = 0;
    std::string eprom_;  // empty: no programming side
    bool imageExpected_ = false;
    std::string image_;
};

std::string Hex(const std::string& bytes);
