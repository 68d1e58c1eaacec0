// Files and directories the configuration programs change as root, reached
// without following a link that anyone but root could have planted. The
// product's directories below the installation root belong to the proxy's
// account, which can replace any of their entries with a link: a change of
// owner, mode or content made by path through such a link lands on a file
// somewhere else. So a path is walked down one component at a time, each
// opened relative to the one before with O_NOFOLLOW: a link is followed
// only where only root or the caller could have made it (owned by one of
// them, in a directory owned by one of them that nobody else may write to,
// or a sticky one), and the last component is never followed. Changes are
// then made on descriptors.
#ifndef KV_SAFE_PATH_H
#define KV_SAFE_PATH_H

#include <sys/types.h>

#include <string>

// An open descriptor, closed with the object.
class KvSafeFd {
public:
    KvSafeFd() = default;
    explicit KvSafeFd(int fd) : fd_(fd) {}
    ~KvSafeFd();
    KvSafeFd(const KvSafeFd&) = delete;
    KvSafeFd& operator=(const KvSafeFd&) = delete;
    KvSafeFd(KvSafeFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    KvSafeFd& operator=(KvSafeFd&& other) noexcept;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The directory a path names (a search-only descriptor): 0, or the error
// number (ELOOP for a link that is not followed).
int kv_safe_open_directory(const std::string& path, KvSafeFd* directory);

// The file a path names, opened with the flags (O_NOFOLLOW and O_CLOEXEC
// are added) and, when it is created, the mode: 0, or the error number.
int kv_safe_open_file(const std::string& path, int flags, mode_t mode, KvSafeFd* file);

// Removes the file (or link) a path names, never a directory: 0, or the
// error number.
int kv_safe_remove_file(const std::string& path);

// Makes a link at a path that names nothing yet, pointing at the target
// (which is written as given, never followed here): 0, or the error number
// (EEXIST when the path names anything, a link included).
int kv_safe_symlink(const std::string& target, const std::string& path);

#endif
