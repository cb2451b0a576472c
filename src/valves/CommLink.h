// CommLink: what the command protocol needs of the serial link: whether a command can go out now (a lost
// bridge connection is re-opened first) and writing its bytes; and the two parties it reports replies to.
#pragma once

#include <string>

namespace zn {

class CommLink {
  public:
    virtual ~CommLink() = default;
    // May run a nested event loop (the serial link reconnects a lost bridge and waits for it).
    virtual bool PortOpen() = 0;
    virtual void Write(const std::string& bytes) = 0;
};

// What the protocol hands a status reply to (valve control).
class StatusReceiver {
  public:
    virtual ~StatusReceiver() = default;
    // May run a nested event loop (a repeated command is sent at once).
    virtual void UpdateZonvelStatus(int unit, int status) = 0;
    virtual void ReleaseZonvelStatusTimer() = 0;
};

// What the protocol tells module discovery while a scan runs (status replies and dropped commands
// then go to the scan instead of valve control's wait).
class DiscoveryListener {
  public:
    virtual ~DiscoveryListener() = default;
    virtual bool DiscoveryRunning() const = 0;
    // A status reply of any module during a scan. May run a nested event loop (the next request is sent).
    virtual void DiscoveryReply(int unit, int status) = 0;
    // A command left the queue after its last transmission without an answer. May run a nested event
    // loop (the next request is sent).
    virtual void CommandDropped(const std::string& command) = 0;
};

}  // namespace zn
