/*
 * Replaces a file by writing the new content to a temporary file in the same directory and
 * renaming it over the target, so whoever opens the name gets the old content or the new, not a
 * partial one. The calls run open, write as often as needed, then commit; an object destroyed
 * without a successful commit removes its temporary file.
 */
#include "kv/kv_safe_replacement.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <stdio.h>

#include <random>

namespace {

// A name no one else has taken in the directory: ".<name>.<random>",
// created exclusively (a name someone planted first is stepped over).
int createTemporary(int directory, const std::string& name, mode_t mode, std::string* temporary, KvSafeFd* file) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[17];
        snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
        const std::string candidate = "." + name + "." + suffix;
        KvSafeFd fd(openat(directory, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd) {
            *temporary = candidate;
            *file = std::move(fd);
            return 0;
        }
        // Only a taken name is worth another attempt; other errors would come back with a new
        // suffix too.
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

}  // namespace

KvSafeReplacement::~KvSafeReplacement() {
    // The name is cleared by a successful commit, so a file already renamed into place is not
    // touched.
    if (!temporary_.empty()) unlinkat(directory_.get(), temporary_.c_str(), 0);
}

int KvSafeReplacement::open(const std::string& path, mode_t mode) {
    if (const int error = kv_safe_open_parent(path, &directory_, &name_)) return error;
    hadPrevious_ = fstatat(directory_.get(), name_.c_str(), &previous_, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISREG(previous_.st_mode);
    return createTemporary(directory_.get(), name_, mode, &temporary_, &file_);
}

int KvSafeReplacement::write(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(file_.get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

int KvSafeReplacement::commit() {
    if (!file_) return EBADF;
    // Syncing before the rename keeps a crash from leaving the name on content that never reached
    // the disk. The first error is kept, and any error skips the rename, so the old file stays.
    int error = fsync(file_.get()) == 0 ? 0 : errno;
    if (close(file_.release()) != 0 && error == 0) error = errno;
    if (error == 0 && renameat(directory_.get(), temporary_.c_str(), directory_.get(), name_.c_str()) != 0)
        error = errno;
    if (error != 0) return error;
    temporary_.clear();
    return 0;
}
