#include "process/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zn {

InstanceLock::InstanceLock(const std::string& folder) : path_(folder + "/" + kFileName) {
    // Close-on-exec: a script started by the gateway must not keep the folder locked after the gateway ends.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // A lock file of another user, or on a read-only folder, still locks when it can be read.
    if (fd_ < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = std::strerror(errno);
        return;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            heldByOther_ = true;
            char buf[32] = {};
            const ssize_t n = ::pread(fd_, buf, sizeof buf - 1, 0);
            if (n > 0) holderPid_ = std::strtol(buf, nullptr, 10);
        } else {
            error_ = std::strerror(errno);
        }
        ::close(fd_);
        fd_ = -1;
        return;
    }
    held_ = true;
    const std::string pid = std::to_string(static_cast<long>(::getpid())) + "\n";
    if (::ftruncate(fd_, 0) != 0 ||
        ::pwrite(fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
        error_ = std::strerror(errno);  // still locked; only the holder's name is missing
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock; the file stays for the next start
}

}  // namespace zn
