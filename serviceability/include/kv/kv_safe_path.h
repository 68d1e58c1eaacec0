// Files and directories that a program running as root writes or changes
// where another account could have planted a link. The products'
// directories below the installation root belong to the daemons' accounts
// (the plug-in's /var/kvsarnik, the proxy's /var/kvweb and its instances),
// which can replace any of their entries with a link, or give a file of
// theirs a second name: a log appended, a file created or truncated, an
// owner or a mode changed by path through such a name lands on a file
// somewhere else. So a path is walked down one component at a time, each
// opened relative to the one before with O_NOFOLLOW: a link is followed
// only where only root or the caller could have made it (owned by one of
// them, in a directory owned by one of them that nobody else may write to,
// or a sticky one). Changes are then made on descriptors.
//
// Every program of both products opens the files it writes through these
// functions (the message routes' files among them), so one rule decides
// which links are followed.
#ifndef KV_SAFE_PATH_H
#define KV_SAFE_PATH_H

#include <stdio.h>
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
    // The descriptor, which the caller closes from now on.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The directory a path names (a search-only descriptor): 0, or the error
// number (ELOOP for a link that is not followed).
int kv_safe_open_directory(const std::string& path, KvSafeFd* directory);

// The directory that holds the last component of a path, reached as
// kv_safe_open_directory reaches one, and that component's name: for
// renames, removals and temporary files beside the file, made with the
// *at calls in that directory. 0, or the error number (EISDIR when the
// path ends in no name).
int kv_safe_open_parent(const std::string& path, KvSafeFd* directory, std::string* name);

// The file a path names, opened with the flags (O_NOFOLLOW and O_CLOEXEC
// are added) and, when it is created, the mode: 0, or the error number.
// The last component is never followed.
int kv_safe_open_file(const std::string& path, int flags, mode_t mode, KvSafeFd* file);

// A file to write (flags as open(2) takes them, O_TRUNC included; mode
// for one created), reached as kv_safe_open_directory reaches a directory.
// The last component, when it is a link, is followed only as a link on
// the way would be. In a directory another account may write to, what is
// opened must be a regular file the caller may write: not a link (ELOOP),
// not a directory (EISDIR) nor another kind (EPERM, never opened: a FIFO
// there could hold the program), without a second name another account
// could have given it (EMLINK), not a file of an account other than root,
// the caller and the directory's owner (EPERM). In a directory only root
// and the caller may write, anything but a directory is taken (an
// administrator's FIFO or device). Nothing is truncated before these
// checks. 0, or the error number.
int kv_safe_open_for_writing(const std::string& path, int flags, mode_t mode, KvSafeFd* file);

// The same, relative to a directory already opened as above.
int kv_safe_open_for_writing_at(int directory, const std::string& name, int flags, mode_t mode, KvSafeFd* file);

// A stream on a file opened by kv_safe_open_for_writing; `mode` as fopen
// takes it ("a", "w", "r+", "a+", "w+", with "b", "e" or "x"), the file
// created 0666 less the umask. Null with the error number in *error.
FILE* kv_safe_fopen(const std::string& path, const char* mode, int* error);

// Removes the file (or link) a path names, never a directory: 0, or the
// error number.
int kv_safe_remove_file(const std::string& path);

// Makes a link at a path that names nothing yet, pointing at the target
// (which is written as given, never followed here): 0, or the error number
// (EEXIST when the path names anything, a link included).
int kv_safe_symlink(const std::string& target, const std::string& path);

#endif
