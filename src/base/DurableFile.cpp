/*
 * Holds the POSIX file helpers behind durable writes. Fd closes its descriptor when the scope
 * ends, and Fail turns the errno of the call that just failed into "operation path: reason" and
 * returns false. Writers loop through WriteAll, then fsync, then close explicitly so a failed
 * write-back is reported. RenameSynced syncs the target folder around the rename. LinkOrCopySynced
 * syncs the source, then hard-links it, falling back to a synced copy.
 */
#include "base/DurableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace zn {

namespace {

// Owns one descriptor.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now; close can report a failed write-back.
    bool Close() {
        const int fd = fd_;
        // The fd is marked closed before close runs, so the destructor never closes it a second
        // time, even when close fails.
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

bool Fail(std::string& error, const char* operation, const std::string& path) {
    // errno must still hold the failing call's error, so Fail is called right after that call.
    error.assign(operation).append(" ").append(path).append(": ").append(std::strerror(errno));
    return false;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // write may take fewer bytes than asked, so the rest is sent again. A call interrupted by
        // a signal is retried.
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool SyncPath(const std::string& path, std::string& error) {
    // fsync through a read-only descriptor still flushes the file's data.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return Fail(error, "open", path);
    if (::fsync(fd.get()) != 0) return Fail(error, "fsync", path);
    return true;
}

bool CopySynced(const std::string& from, const std::string& to, std::string& error) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return Fail(error, "open", from);
    // O_EXCL makes the copy fail when to already exists, so it never overwrites.
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (out.get() < 0) return Fail(error, "create", to);
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail(error, "read", from);
        if (n == 0) break;
        if (!WriteAll(out.get(), std::string_view(buf, static_cast<std::size_t>(n))))
            return Fail(error, "write", to);
    }
    if (::fsync(out.get()) != 0) return Fail(error, "fsync", to);
    if (!out.Close()) return Fail(error, "close", to);
    return true;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& out) {
    out.clear();
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    struct stat info {};
    // The size is a first guess: the file may grow or shrink while it is read, or be no regular file.
    std::size_t size =
        ::fstat(fd.get(), &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
    // For a 100-byte file the buffer holds 101 bytes. The first read returns 100 and the next
    // returns 0, so out ends at 100. If the file grew, the extra byte fills and the buffer doubles
    // to 202.
    out.resize(size + 1);  // one byte beyond: the read that fills it shows the file grew
    std::size_t used = 0;
    for (;;) {
        // A size of 0 (an empty or non-regular file) starts with one byte and grows 2, 4, 8 and so
        // on.
        if (used == out.size()) out.resize(out.size() * 2);
        const ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // On a read error out is emptied, as the header promises.
            out.clear();
            return false;
        }
        used += static_cast<std::size_t>(n);
    }
    out.resize(used);
    return true;
}

bool WriteSynced(const std::string& path, std::string_view data, std::string& error) {
    // O_TRUNC empties an existing file at open, so until the write ends the path holds only part
    // of the data.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) return Fail(error, "create", path);
    if (!WriteAll(fd.get(), data)) return Fail(error, "write", path);
    if (::fsync(fd.get()) != 0) return Fail(error, "fsync", path);
    // The result of close is checked because it can report a failed write-back.
    if (!fd.Close()) return Fail(error, "close", path);
    return true;
}

bool SyncFolderOf(const std::string& path, std::string& error) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    // A bare file name has no parent part, so the current folder is synced.
    if (folder.empty()) folder = ".";
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return Fail(error, "open", folder);
    if (::fsync(fd.get()) != 0) return Fail(error, "fsync", folder);
    return true;
}

bool RenameSynced(const std::string& from, const std::string& to, std::string& error) {
    // The folder is synced before and after the rename, so the new name is on disk before true is
    // returned.
    if (!SyncFolderOf(to, error)) return false;
    if (::rename(from.c_str(), to.c_str()) != 0)
        return Fail(error, "rename", std::string(from).append(" to ").append(to));
    return SyncFolderOf(to, error);
}

bool LinkOrCopySynced(const std::string& from, const std::string& to, std::string& error) {
    // The file may have been written without a sync (by hand, or before a crash): its data goes first.
    if (!SyncPath(from, error)) return false;
    // Any failure of link, including a file system without links, falls back to the copy. The copy
    // still fails when to exists.
    if (::link(from.c_str(), to.c_str()) == 0) return true;
    return CopySynced(from, to, error);
}

}  // namespace zn
