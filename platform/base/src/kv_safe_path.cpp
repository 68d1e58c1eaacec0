#include "kv/kv_safe_path.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <vector>

namespace {

// As the kernel counts links in one lookup.
constexpr int kMaxLinks = 40;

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

int openRoot(KvSafeFd* fd) {
    *fd = KvSafeFd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    return *fd ? 0 : errno;
}

// Root, or the caller itself: nobody else's links are followed.
bool trustedOwner(uid_t owner) { return owner == 0 || owner == geteuid(); }

// Whether a link in `directory` is one only root (or the caller) could have
// made.
bool trustedLink(int directory, const struct stat& link) {
    struct stat dir {};
    if (!S_ISLNK(link.st_mode) || !trustedOwner(link.st_uid) || fstat(directory, &dir) != 0 ||
        !trustedOwner(dir.st_uid))
        return false;
    return (dir.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (dir.st_mode & S_ISVTX) != 0;
}

// Walks down to the directory that holds the last component of the path;
// its name in *last (empty when the path names a directory, "/" included).
int walk(const std::string& path, KvSafeFd* at, std::string* last, bool wantDirectory) {
    if (path.empty()) return ENOENT;
    std::deque<std::string> rest;
    split(path, &rest, false);
    KvSafeFd current;
    if (path.front() == '/') {
        if (const int error = openRoot(&current)) return error;
    } else {
        current = KvSafeFd(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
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
        KvSafeFd next(openat(current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = readlinkat(current.get(), name.c_str(), target.data(), target.size());
        if (n < 0) return errno;
        if (static_cast<size_t>(n) >= target.size()) return ENAMETOOLONG;
        const std::string text(target.data(), static_cast<size_t>(n));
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

KvSafeFd::~KvSafeFd() {
    if (fd_ >= 0) close(fd_);
}

KvSafeFd& KvSafeFd::operator=(KvSafeFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

int kv_safe_open_directory(const std::string& path, KvSafeFd* directory) {
    std::string last;
    return walk(path, directory, &last, true);
}

int kv_safe_open_file(const std::string& path, int flags, mode_t mode, KvSafeFd* file) {
    KvSafeFd directory;
    std::string last;
    if (const int error = walk(path, &directory, &last, false)) return error;
    if (last.empty() || last == "..") return EISDIR;
    *file = KvSafeFd(openat(directory.get(), last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    return *file ? 0 : errno;
}

int kv_safe_remove_file(const std::string& path) {
    KvSafeFd directory;
    std::string last;
    if (const int error = walk(path, &directory, &last, false)) return error;
    if (last.empty() || last == "..") return EISDIR;
    return unlinkat(directory.get(), last.c_str(), 0) == 0 ? 0 : errno;
}

int kv_safe_symlink(const std::string& target, const std::string& path) {
    KvSafeFd directory;
    std::string last;
    if (const int error = walk(path, &directory, &last, false)) return error;
    if (last.empty() || last == "..") return EEXIST;
    return symlinkat(target.c_str(), directory.get(), last.c_str()) == 0 ? 0 : errno;
}
