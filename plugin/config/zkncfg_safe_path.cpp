/*
 * Opens and removes files by walking the path one component at a time from an open directory, so
 * that a link is followed only if root alone could have placed it. The walk stops before the last
 * component and hands back its directory and name; the final open or unlink then works relative to
 * that descriptor and does not follow a link there. Functions return 0 or an errno value, and
 * descriptors are closed by their owner object.
 */
#include "zkncfg_safe_path.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <vector>

namespace {

// As the kernel counts links in one lookup.
constexpr int kMaxLinks = 40;

// Drops empty parts and ".", but keeps "..", which the kernel resolves from the directory reached.
// "/a//./b/" gives a and b.
void split(const std::string& path, std::deque<std::string>* out, bool front) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        const size_t end = path.find('/', at);
        const std::string part = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!part.empty() && part != ".") parts.push_back(part);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    if (front)
        out->insert(out->begin(), parts.begin(), parts.end());
    else
        out->insert(out->end(), parts.begin(), parts.end());
}

int openRoot(ZKNConfigFd* fd) {
    *fd = ZKNConfigFd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    return *fd ? 0 : errno;
}

// Whether a link in `directory` is one only root could have made.
bool trustedLink(int directory, const struct stat& link) {
    struct stat dir {};
    if (!S_ISLNK(link.st_mode) || link.st_uid != 0 || fstat(directory, &dir) != 0 || dir.st_uid != 0) return false;
    // Others must be unable to replace the link: mode 0755 passes, 0775 fails, and 1777 passes
    // because the sticky bit keeps them from renaming or deleting root's entries.
    return (dir.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (dir.st_mode & S_ISVTX) != 0;
}

// Walks down to the directory that holds the last component of the path;
// its name in *last (empty when the path names a directory, "/" included).
int walk(const std::string& path, ZKNConfigFd* at, std::string* last, bool wantDirectory) {
    if (path.empty()) return ENOENT;
    std::deque<std::string> rest;
    split(path, &rest, false);
    ZKNConfigFd current;
    if (path.front() == '/') {
        if (const int error = openRoot(&current)) return error;
    } else {
        current = ZKNConfigFd(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!current) return errno;
    }
    int links = 0;
    while (!rest.empty()) {
        const std::string name = rest.front();
        rest.pop_front();
        if (rest.empty() && !wantDirectory) {
            *last = name;
            *at = std::move(current);
            return 0;
        }
        // With O_NOFOLLOW a link fails to open here instead of being followed, and is examined
        // below.
        ZKNConfigFd next(openat(current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next) {
            current = std::move(next);
            continue;
        }
        const int error = errno;
        struct stat st {};
        if ((error != ELOOP && error != ENOTDIR) || fstatat(current.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(st.st_mode))
            return error;
        if (!trustedLink(current.get(), st) || ++links > kMaxLinks) return ELOOP;
        // One byte more than the reported size, so a target that grew meanwhile fills the buffer
        // and is refused instead of being cut. Some file systems report size 0, hence 255.
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = readlinkat(current.get(), name.c_str(), target.data(), target.size());
        if (n < 0) return errno;
        if (static_cast<size_t>(n) >= target.size()) return ENAMETOOLONG;
        const std::string text(target.data(), static_cast<size_t>(n));
        // The target's parts go before what is left. In /a/b/f with b linking to "../c", the rest
        // becomes "..", "c", "f", still resolved from /a, which leads to /c/f. An absolute target
        // restarts at the root.
        split(text, &rest, true);
        if (!text.empty() && text.front() == '/') {
            if (const int e = openRoot(&current)) return e;
        }
    }
    last->clear();
    *at = std::move(current);
    return 0;
}

}  // namespace

ZKNConfigFd::~ZKNConfigFd() {
    if (fd_ >= 0) close(fd_);
}

// The source gives up its descriptor, or both destructors would close the same number.
ZKNConfigFd& ZKNConfigFd::operator=(ZKNConfigFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

// The descriptor is opened with O_PATH: it serves as a base for further calls, not for reading
// entries.
int zkncfg_open_directory(const std::string& path, ZKNConfigFd* directory) {
    std::string last;
    return walk(path, directory, &last, true);
}

int zkncfg_open_file(const std::string& path, int flags, mode_t mode, ZKNConfigFd* file) {
    ZKNConfigFd directory;
    std::string last;
    if (const int error = walk(path, &directory, &last, false)) return error;
    // A path such as "/" leaves no name, and ".." can only be a directory.
    if (last.empty() || last == "..") return EISDIR;
    *file = ZKNConfigFd(openat(directory.get(), last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    return *file ? 0 : errno;
}

// Removes a link itself, not its target; with flag 0 a directory is refused.
int zkncfg_remove_file(const std::string& path) {
    ZKNConfigFd directory;
    std::string last;
    if (const int error = walk(path, &directory, &last, false)) return error;
    if (last.empty() || last == "..") return EISDIR;
    return unlinkat(directory.get(), last.c_str(), 0) == 0 ? 0 : errno;
}
