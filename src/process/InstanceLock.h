// InstanceLock: one gateway per application folder. Two gateways on one folder would answer the same
// queries with different states and overwrite each other's records, so the folder is locked while a
// gateway runs (an flock on a lock file holding the process id; the kernel drops it when the process ends).
#pragma once

#include <string>

namespace zn {

class InstanceLock {
  public:
    static constexpr const char* kFileName = "xaptvxZonvelNet.lock";

    // Tries to take the lock of folder (which must exist). Never blocks.
    explicit InstanceLock(const std::string& folder);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // This process holds the folder.
    bool Held() const { return held_; }
    // Another process holds it: HolderPid() says which (0 when its file names none).
    bool HeldByOther() const { return heldByOther_; }
    long HolderPid() const { return holderPid_; }
    // Why the lock could not be taken when no other process holds it (a read-only folder, ...).
    const std::string& Error() const { return error_; }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
    int fd_ = -1;
    bool held_ = false;
    bool heldByOther_ = false;
    long holderPid_ = 0;
    std::string error_;
};

}  // namespace zn
