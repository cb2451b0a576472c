// CommLink: what the command protocol needs of the serial link: whether a command can go out now
// (a lost bridge connection is re-opened first) and writing a command's bytes.
#pragma once

#include <string>

namespace zn {

class CommLink {
  public:
    virtual ~CommLink() = default;
    virtual bool PortOpen() = 0;
    virtual void Write(const std::string& bytes) = 0;
};

// What the protocol hands a status reply to (valve control).
class StatusReceiver {
  public:
    virtual ~StatusReceiver() = default;
    virtual void UpdateZonvelStatus(int unit, int status) = 0;
    virtual void ReleaseZonvelStatusTimer() = 0;
};

}  // namespace zn
