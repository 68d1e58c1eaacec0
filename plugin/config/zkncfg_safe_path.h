// Files and directories the configuration program changes as root, reached
// without following a link that anyone but root could have planted. The
// product's directories below the installation root belong to the proxy's
// account, which can replace any of their entries with a link: a change of
// owner, mode or content made by path through such a link lands on a file
// somewhere else. So a path is walked down one component at a time, each
// opened relative to the one before with O_NOFOLLOW: a link is followed
// only where only root could have made it (owned by root, in a directory
// owned by root that nobody else may write to, or a sticky one), and the
// last component is never followed. Changes are then made on descriptors.
#ifndef ZKNCFG_SAFE_PATH_H
#define ZKNCFG_SAFE_PATH_H

#include <sys/types.h>

#include <string>

// An open descriptor, closed with the object.
class ZKNConfigFd {
public:
    ZKNConfigFd() = default;
    explicit ZKNConfigFd(int fd) : fd_(fd) {}
    ~ZKNConfigFd();
    ZKNConfigFd(const ZKNConfigFd&) = delete;
    ZKNConfigFd& operator=(const ZKNConfigFd&) = delete;
    ZKNConfigFd(ZKNConfigFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    ZKNConfigFd& operator=(ZKNConfigFd&& other) noexcept;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The directory a path names (a search-only descriptor): 0, or the error
// number (ELOOP for a link that is not followed).
int zkncfg_open_directory(const std::string& path, ZKNConfigFd* directory);

// The file a path names, opened with the flags (O_NOFOLLOW and O_CLOEXEC
// are added) and, when it is created, the mode: 0, or the error number.
int zkncfg_open_file(const std::string& path, int flags, mode_t mode, ZKNConfigFd* file);

// Removes the file (or link) a path names, never a directory: 0, or the
// error number.
int zkncfg_remove_file(const std::string& path);

#endif
