#include "ModuleLine.h"

#include <algorithm>
#include <cstdio>

std::string Hex(const std::string& bytes) {
    std::string out;
    char b[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", static_cast<unsigned char>(bytes[i]));
        out += b;
    }
    return out;
}

ModuleLine::ModuleLine(std::map<int, int> modules, Faults faults, std::uint32_t seed)
    : modules_(std::move(modules)), faults_(std::move(faults)), rng_(seed) {}

bool ModuleLine::Chance(double rate) {
    if (rate <= 0) return false;
    return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < rate;
}

void ModuleLine::Receive(const std::string& bytes) {
    buffer_ += bytes;
    while (!buffer_.empty()) {
        if (TakeImageBytes()) continue;
        const auto b0 = static_cast<unsigned char>(buffer_[0]);
        if (!eprom_.empty() && (b0 == 0x23 || b0 == 0x21)) {
            // A programming command is its character three times.
            std::size_t same = 1;
            while (same < buffer_.size() && same < 3 && static_cast<unsigned char>(buffer_[same]) == b0)
                ++same;
            if (same == 3) {
                buffer_.erase(0, 3);
                Programming(b0);
                continue;
            }
            if (same == buffer_.size()) return;  // the rest is still on its way
        }
        if (b0 != 0x40 && b0 != 0x20) {
            Report("garbage " + Hex(buffer_.substr(0, 1)));
            buffer_.erase(0, 1);
            continue;
        }
        if (buffer_.size() < 3) return;
        const std::string cmd = buffer_.substr(0, 3);
        buffer_.erase(0, 3);
        Command(b0, static_cast<unsigned char>(cmd[1]), static_cast<unsigned char>(cmd[2]));
    }
}

void ModuleLine::Command(unsigned char b1, unsigned char b2, unsigned char b3) {
    const std::string cmd{static_cast<char>(b1), static_cast<char>(b2), static_cast<char>(b3)};
    std::string line = "cmd " + Hex(cmd);
    ++commandsThisConnection_;
    if (faults_.dropAfter > 0 && commandsThisConnection_ >= faults_.dropAfter && Drop) {
        Report(line + " -> connection dropped");
        Drop();
        return;
    }
    if (b1 == 0x20) {
        if (b2 != 0x55 || b3 != 0x55) {
            Report(line + " unknown broadcast -> no reply");
            return;
        }
        for (auto& [unit, status] : modules_)
            if (!faults_.ignore.count(unit)) status = 0;
        Report(line + " all off -> no reply");
        return;
    }
    const int unit = b2;
    auto it = modules_.find(unit);
    if (it == modules_.end()) {
        Report(line + " module " + std::to_string(unit) + " absent -> no reply");
        return;
    }
    if (faults_.noReply.count(unit)) {
        Report(line + " module " + std::to_string(unit) + " silent -> no reply");
        return;
    }
    int& status = it->second;
    std::string what;
    unsigned char third = b3;
    if (b3 == 0xF0) {
        what = " module " + std::to_string(unit) + " status";
        third = static_cast<unsigned char>(status);
    } else if ((b3 >= 0x31 && b3 <= 0x38) || (b3 >= 0x41 && b3 <= 0x48)) {
        const bool on = b3 <= 0x38;
        const int valve = on ? b3 - 0x30 : b3 - 0x40;
        what = " module " + std::to_string(unit) + " valve " + std::to_string(valve) + (on ? " on" : " off");
        if (faults_.ignore.count(unit)) {
            what += " (ignored)";
        } else if (on) {
            status |= 1 << (valve - 1);
        } else {
            status &= ~(1 << (valve - 1));
        }
    } else {
        what = " module " + std::to_string(unit) + " unknown command";
    }
    if (Chance(faults_.wrongReplyRate)) {
        third = static_cast<unsigned char>(third ^ 0x01);
        what += " (wrong reply)";
    }
    std::string reply{static_cast<char>(0x40), static_cast<char>(unit), static_cast<char>(third)};
    if (Chance(faults_.strayBytesRate)) {
        reply.insert(reply.begin(), static_cast<char>(std::uniform_int_distribution<int>(0x41, 0xFF)(rng_)));
        what += " (stray byte)";
    }
    char statusText[8];
    std::snprintf(statusText, sizeof statusText, "%02X", status & 0xFF);
    Reply(reply);
    Report(line + what + " -> reply " + Hex(reply) + " status " + statusText);
}

bool ModuleLine::TakeImageBytes() {
    if (!imageExpected_) return false;
    const std::size_t n = std::min(kEpromSize - image_.size(), buffer_.size());
    image_ += buffer_.substr(0, n);
    buffer_.erase(0, n);
    if (image_.size() < kEpromSize) return true;
    imageExpected_ = false;
    eprom_ = image_;
    image_.clear();
    if (Stored) Stored(eprom_);
    const std::string reply(1, static_cast<char>(0x06));
    Reply(reply);
    Report("eprom write " + Hex(eprom_) + " -> reply " + Hex(reply));
    return true;
}

void ModuleLine::Programming(unsigned char c) {
    const bool read = c == 0x23;
    const std::string line = read ? "eprom read 23 23 23" : "eprom write 21 21 21";
    if (faults_.epromSilent) {
        Report(line + " -> no reply (silent)");
        return;
    }
    if (read) {
        Reply(eprom_);
        Report(line + " -> image " + Hex(eprom_));
        return;
    }
    const std::string reply(1, static_cast<char>(faults_.epromReady));
    // Only the ready byte is followed by the image.
    imageExpected_ = faults_.epromReady == 0x22;
    Reply(reply);
    Report(line + " -> reply " + Hex(reply));
}
