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

// Whether only root and the caller may put anything into the directory
// (a sticky one lets others in: they may give their own names there).
bool onlyOurs(int directory) {
    struct stat dir {};
    return fstat(directory, &dir) == 0 && trustedOwner(dir.st_uid) && (dir.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int readLink(int directory, const std::string& name, const struct stat& st, std::string* text) {
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = readlinkat(directory, name.c_str(), target.data(), target.size());
    if (n < 0) return errno;
    if (static_cast<size_t>(n) >= target.size()) return ENAMETOOLONG;
    text->assign(target.data(), static_cast<size_t>(n));
    return 0;
}

// Where a link's text starts: the root for an absolute one, else the
// directory that holds the link.
int linkStart(int directory, const std::string& text, KvSafeFd* start) {
    if (!text.empty() && text.front() == '/') return openRoot(start);
    *start = KvSafeFd(fcntl(directory, F_DUPFD_CLOEXEC, 0));
    return *start ? 0 : errno;
}

// Walks `rest` down from `current` to the directory that holds its last
// component; that component's name in *last (empty when the walk ends on
// a directory, "/" included). `links` counts the links followed.
int walkFrom(KvSafeFd current, std::deque<std::string> rest, int* links, KvSafeFd* at, std::string* last,
             bool wantDirectory) {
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
        if (!trustedLink(current.get(), st) || ++*links > kMaxLinks) return ELOOP;
        std::string text;
        if (const int e = readLink(current.get(), name, st, &text)) return e;
        split(text, &rest, true);
        if (!text.empty() && text.front() == '/') {
            if (const int e = openRoot(&current)) return e;
        }
    }
    last->clear();
    *at = std::move(current);
    return 0;
}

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
    return walkFrom(std::move(current), std::move(rest), &links, at, last, wantDirectory);
}

// Whether the open file is one the caller may write in that directory. In
// a directory only root and the caller may write, whatever is there was put
// there by one of them (an administrator's FIFO or device among them); in
// another, only a regular file of its own is written.
int mayWrite(int directory, const struct stat& file, bool ours) {
    if (S_ISDIR(file.st_mode)) return EISDIR;
    if (ours) return 0;
    if (!S_ISREG(file.st_mode)) return EPERM;
    // A second name in a directory another account may write to may be
    // that account's hard link to a file of root's.
    if (file.st_nlink > 1) return EMLINK;
    struct stat dir {};
    if (fstat(directory, &dir) != 0) return errno;
    if (!trustedOwner(file.st_uid) && file.st_uid != dir.st_uid) return EPERM;
    return 0;
}

int openForWriting(KvSafeFd directory, std::string name, int flags, mode_t mode, KvSafeFd* file) {
    int links = 0;
    for (;;) {
        if (name.empty() || name == "." || name == "..") return EISDIR;
        if (name.find('/') != std::string::npos) return EINVAL;
        struct stat st {};
        if (fstatat(directory.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || (flags & O_CREAT) == 0) return errno;
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            // Checked before the open too: a FIFO or a device another
            // account put there is never opened (it may hold the program
            // or have effects of its own).
            if (const int error = mayWrite(directory.get(), st, onlyOurs(directory.get()))) return error;
            break;
        }
        if (!trustedLink(directory.get(), st) || ++links > kMaxLinks) return ELOOP;
        std::string text;
        if (const int error = readLink(directory.get(), name, st, &text)) return error;
        std::deque<std::string> rest;
        split(text, &rest, false);
        KvSafeFd start, next;
        if (const int error = linkStart(directory.get(), text, &start)) return error;
        if (const int error = walkFrom(std::move(start), std::move(rest), &links, &next, &name, false)) return error;
        directory = std::move(next);
    }
    // O_TRUNC waits for the checks: the open itself must not change a file
    // that is not ours to write. Where another account may put a FIFO in
    // the name's place meanwhile, the open does not wait for its reader.
    const bool ours = onlyOurs(directory.get());
    const int opening = (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | (ours ? 0 : O_NONBLOCK);
    KvSafeFd fd(openat(directory.get(), name.c_str(), opening, mode));
    if (!fd) return errno;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return errno;
    if (const int error = mayWrite(directory.get(), st, ours)) return error;
    if ((flags & O_TRUNC) != 0 && (flags & O_ACCMODE) != O_RDONLY && S_ISREG(st.st_mode) && ftruncate(fd.get(), 0) != 0)
        return errno;
    if (!ours && (flags & O_NONBLOCK) == 0) {
        const int status = fcntl(fd.get(), F_GETFL);
        if (status >= 0) (void)fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
    }
    *file = std::move(fd);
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

int kv_safe_open_parent(const std::string& path, KvSafeFd* directory, std::string* name) {
    KvSafeFd at;
    std::string last;
    if (const int error = walk(path, &at, &last, false)) return error;
    if (last.empty() || last == "..") return EISDIR;
    *directory = std::move(at);
    *name = last;
    return 0;
}

int kv_safe_open_file(const std::string& path, int flags, mode_t mode, KvSafeFd* file) {
    KvSafeFd directory;
    std::string last;
    if (const int error = kv_safe_open_parent(path, &directory, &last)) return error;
    *file = KvSafeFd(openat(directory.get(), last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    return *file ? 0 : errno;
}

int kv_safe_open_for_writing(const std::string& path, int flags, mode_t mode, KvSafeFd* file) {
    KvSafeFd directory;
    std::string last;
    if (const int error = kv_safe_open_parent(path, &directory, &last)) return error;
    return openForWriting(std::move(directory), last, flags, mode, file);
}

int kv_safe_open_for_writing_at(int directory, const std::string& name, int flags, mode_t mode, KvSafeFd* file) {
    KvSafeFd own(fcntl(directory, F_DUPFD_CLOEXEC, 0));
    if (!own) return errno;
    return openForWriting(std::move(own), name, flags, mode, file);
}

FILE* kv_safe_fopen(const std::string& path, const char* mode, int* error) {
    int ignored = 0;
    if (error == nullptr) error = &ignored;
    if (mode == nullptr || (mode[0] != 'a' && mode[0] != 'w' && mode[0] != 'r')) {
        *error = EINVAL;
        return nullptr;
    }
    bool update = false, exclusive = false;
    for (const char* c = mode + 1; *c != '\0'; ++c) {
        if (*c == '+') update = true;
        if (*c == 'x') exclusive = true;
    }
    int flags = update ? O_RDWR : O_WRONLY;
    if (mode[0] == 'a') flags |= O_CREAT | O_APPEND;
    if (mode[0] == 'w') flags |= O_CREAT | O_TRUNC;
    if (exclusive && mode[0] != 'r') flags |= O_EXCL;
    KvSafeFd fd;
    if ((*error = kv_safe_open_for_writing(path, flags, 0666, &fd)) != 0) return nullptr;
    // The file is opened already: the stream takes it as it is.
    const char* streamMode = mode[0] == 'a' ? (update ? "a+" : "a") : (update ? "r+" : "w");
    FILE* stream = fdopen(fd.get(), streamMode);
    if (stream == nullptr) {
        *error = errno;
        return nullptr;
    }
    fd.release();
    return stream;
}

int kv_safe_remove_file(const std::string& path) {
    KvSafeFd directory;
    std::string last;
    if (const int error = kv_safe_open_parent(path, &directory, &last)) return error;
    return unlinkat(directory.get(), last.c_str(), 0) == 0 ? 0 : errno;
}

int kv_safe_symlink(const std::string& target, const std::string& path) {
    KvSafeFd directory;
    std::string last;
    const int error = kv_safe_open_parent(path, &directory, &last);
    if (error == EISDIR) return EEXIST;
    if (error != 0) return error;
    return symlinkat(target.c_str(), directory.get(), last.c_str()) == 0 ? 0 : errno;
}
