// The tree operations of the file object: removing and copying a directory.
//
// The copy runs in the process on directory descriptors (the *at calls), so
// no command shell ever sees a path, and names below the copied directory
// are never joined into paths that could grow past the system's limit.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "dvweb/KVWFile.h"
#include "dvweb/runtime_msg.h"
#include "wcf_msgs.h"

namespace {

// O_NOFOLLOW makes the open fail if a link has taken the directory's place since it was examined.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Owns a descriptor and closes it on scope exit, which covers the early returns below. A copy
// would close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

void setTimes(int dirFd, const char* name, const struct stat& st, int flags) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    utimensat(dirFd, name, times, flags);
}

// Ownership only as far as the process may set it: an unprivileged copy
// keeps the copier as owner.
void setOwner(int dirFd, const char* name, const struct stat& st, int flags) {
    if (fchownat(dirFd, name, st.st_uid, st.st_gid, flags) != 0) {
        // An id of -1 leaves the owner alone; setting just the group may still be permitted when
        // the copier belongs to it.
        fchownat(dirFd, name, static_cast<uid_t>(-1), st.st_gid, flags);
    }
}

// Something in the way of a new entry (not a directory) goes first.
bool clearWay(int dstFd, const char* name) {
    struct stat st {};
    if (fstatat(dstFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    // A directory goes only if it is empty; otherwise unlinkat fails, and the copy with it.
    return unlinkat(dstFd, name, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0;
}

bool copyBytes(int in, int out) {
    char block[65536];
    for (;;) {
        const ssize_t got = read(in, block, sizeof block);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            // write may take less than asked: of 65536 bytes it may accept 40000, and the next
            // turn offers the other 25536.
            const ssize_t put = write(out, block + done, static_cast<size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += put;
        }
    }
}

bool copyRegular(int srcFd, int dstFd, const char* name, const struct stat& st) {
    if (!clearWay(dstFd, name)) return false;
    Fd in(openat(srcFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.ok()) return false;
    // O_EXCL insists on a new file, so a name that reappears after clearWay is refused. Mode 0600
    // keeps the contents private until the owner and final mode are set.
    Fd out(openat(dstFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.ok() || !copyBytes(in.get(), out.get())) return false;
    setOwner(dstFd, name, st, AT_SYMLINK_NOFOLLOW);
    // After the owner: changing the owner may clear set-id bits.
    if (fchmod(out.get(), st.st_mode & 07777) != 0) return false;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return futimens(out.get(), times) == 0;
}

bool copyLink(int srcFd, int dstFd, const char* name, const struct stat& st) {
    // One spare byte is for the NUL, which readlinkat does not write, and one tells a complete
    // target from a cut one. "../lib" has size 6 and gets 8 bytes; a result of 8 could be
    // truncated, so the buffer doubles to 16 and the link is read again.
    std::vector<char> target(static_cast<size_t>(st.st_size) + 2);
    for (;;) {
        const ssize_t n = readlinkat(srcFd, name, target.data(), target.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) < target.size()) {
            target[static_cast<size_t>(n)] = '\0';
            break;
        }
        target.resize(target.size() * 2);  // the link changed meanwhile
    }
    if (!clearWay(dstFd, name) || symlinkat(target.data(), dstFd, name) != 0) return false;
    setOwner(dstFd, name, st, AT_SYMLINK_NOFOLLOW);
    setTimes(dstFd, name, st, AT_SYMLINK_NOFOLLOW);
    return true;
}

// Recreates FIFOs and devices. Making a device node usually needs privilege, and a refusal fails
// the whole copy.
bool copySpecial(int dstFd, const char* name, const struct stat& st) {
    if (S_ISSOCK(st.st_mode)) return true;  // a socket is a live endpoint, not content
    if (!clearWay(dstFd, name) || mknodat(dstFd, name, st.st_mode, st.st_rdev) != 0) return false;
    setOwner(dstFd, name, st, AT_SYMLINK_NOFOLLOW);
    // mknodat applies the umask, so the full mode has to be set explicitly.
    if (fchmodat(dstFd, name, st.st_mode & 07777, 0) != 0) return false;
    setTimes(dstFd, name, st, 0);
    return true;
}

bool copyContents(int srcFd, int dstFd);

// Merges into a directory that is already there, but unlinks another kind of entry first. Each
// level of nesting keeps two descriptors open here and one in copyContents, so the descriptor
// limit bounds the depth.
bool copySubdir(int srcFd, int dstFd, const char* name, const struct stat& st) {
    struct stat existing {};
    if (fstatat(dstFd, name, &existing, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(existing.st_mode)) {
        if (unlinkat(dstFd, name, 0) != 0) return false;
    }
    // Owner-writable while it is filled; the source's bits come last.
    if (mkdirat(dstFd, name, 0700) != 0 && errno != EEXIST) return false;
    Fd in(openat(srcFd, name, kDirFlags));
    Fd out(openat(dstFd, name, kDirFlags));
    if (!in.ok() || !out.ok() || !copyContents(in.get(), out.get())) return false;
    setOwner(dstFd, name, st, AT_SYMLINK_NOFOLLOW);
    if (fchmod(out.get(), st.st_mode & 07777) != 0) return false;
    // Filling the directory changed its times, so they are set after the contents.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return futimens(out.get(), times) == 0;
}

bool copyContents(int srcFd, int dstFd) {
    // closedir closes the descriptor it was given, but srcFd belongs to the caller and is still
    // needed for the *at calls. The duplicate shares its read position, so srcFd must not have
    // been listed before.
    const int listFd = dup(srcFd);
    if (listFd < 0) return false;
    DIR* dir = fdopendir(listFd);
    if (dir == nullptr) {
        close(listFd);
        return false;
    }
    bool ok = true;
    while (ok) {
        // readdir returns null both at the end and on error; errno, cleared before each call,
        // tells them apart.
        errno = 0;
        const dirent* entry = readdir(dir);
        if (entry == nullptr) {
            ok = errno == 0;
            break;
        }
        const std::string name(entry->d_name);
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (fstatat(srcFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
        } else if (S_ISDIR(st.st_mode)) {
            ok = copySubdir(srcFd, dstFd, name.c_str(), st);
        } else if (S_ISREG(st.st_mode)) {
            ok = copyRegular(srcFd, dstFd, name.c_str(), st);
        } else if (S_ISLNK(st.st_mode)) {
            ok = copyLink(srcFd, dstFd, name.c_str(), st);
        } else {
            ok = copySpecial(dstFd, name.c_str(), st);
        }
    }
    closedir(dir);
    return ok;
}

// localTarget must not exist, while its parent must. Unlike the directories below it, the source
// itself may be a link to a directory. On failure the part already copied is left in place.
bool copyTree(const char* localSource, const char* localTarget) {
    Fd src(open(localSource, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!src.ok()) return false;
    struct stat st {};
    if (fstat(src.get(), &st) != 0) return false;
    if (mkdir(localTarget, 0700) != 0) return false;
    Fd dst(open(localTarget, kDirFlags));
    if (!dst.ok() || !copyContents(src.get(), dst.get())) return false;
    if (fchown(dst.get(), st.st_uid, st.st_gid) != 0) {
        if (fchown(dst.get(), static_cast<uid_t>(-1), st.st_gid) != 0) {
            // Not permitted: the copier stays the owner.
        }
    }
    if (fchmod(dst.get(), st.st_mode & 07777) != 0) return false;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return futimens(dst.get(), times) == 0;
}

}  // namespace

// Deletes depth first. A link, even to a directory, is deleted as an entry and not followed. A
// child that fails does not stop its siblings; the first such code is returned rather than that of
// the final deleteFile, which then fails merely because the directory is not empty.
unsigned int KVWFile::removeDirectory() {
    if (exists && nonDirMark) return deleteFile();
    DVWList<ZUTF8String_7_0_0> children(true);
    if (unsigned int rc = listChildren(&children)) return rc;
    unsigned int result = 0;
    for (auto* node = children.first(); node != nullptr; node = node->next) {
        std::string childPath = path.str();
        if (childPath.empty() || childPath.back() != '/') childPath.push_back('/');
        childPath.append(node->element->str());
        KVWFile child(childPath.c_str());
        const unsigned int rc = (child.exists && !child.nonDirMark && child.isDirectory())
                                    ? child.removeDirectory()
                                    : child.deleteFile();
        if (rc != 0 && result == 0) result = rc;
    }
    const unsigned int rc = deleteFile();
    return result != 0 ? result : rc;
}

// Replaces an existing target directory rather than merging into it. statSelf looks at the name
// afresh after the removal; a target that still exists, such as a regular file, ends in
// QNFCF0470E. copyTree stands last in the condition, so nothing is created unless the checks
// before it hold.
unsigned int KVWFile::copyDirectory(const char* target) {
    const char* utf8Target = target != nullptr ? target : "";
    KVWFile targetFile(utf8Target);
    if (targetFile.exists && targetFile.isDirectory()) {
        if (unsigned int rc = targetFile.removeDirectory()) return rc;
        targetFile.statSelf();
    }
    const bool ok = isDirectory() && !conversionFailed && !targetFile.conversionFailed &&
                    !targetFile.exists &&
                    copyTree(localPath.c_str(), targetFile.localPath.c_str());
    if (ok) return 0;
    KV_SVC_MSG_UTF8(dvweb_cfg_svc_handle, wcf_s_common, svc_c_sev_error, QNFCF0470E,
                    path.getChars(), utf8Target);
    return QNFCF0470E;
}
