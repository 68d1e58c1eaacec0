#include "store_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "kv/kv_safe_path.h"

namespace kvazn {

StoreLock::StoreLock(const std::string& directory) {
    // The store's directory is the daemon's account's, and the tools that
    // take the lock run as root: a link planted as the lock file is not
    // followed, nor a file created where it leads.
    KvSafeFd lock;
    if (kv_safe_open_for_writing(directory + "/store.lock", O_RDWR | O_CREAT, 0600, &lock) == 0) fd_ = lock.release();
    if (fd_ >= 0) {
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

StoreLock::~StoreLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace kvazn
