#include "kv/kv_vault_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kv/kv_safe_path.h"

namespace kvvault {

std::string vaultLockPath(const std::string& vaultFile) { return vaultFile + ".lock"; }

bool VaultLock::acquire(const std::string& vaultFile, std::string& error) {
    release();
    const std::string path = vaultLockPath(vaultFile);
    // Not through a link or a second name another account planted.
    KvSafeFd opened;
    if (const int e = kv_safe_open_for_writing(path, O_RDWR | O_CREAT, 0600, &opened)) {
        error = path + ": " + std::strerror(e);
        return false;
    }
    const int fd = opened.release();
    int rc;
    while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        error = path + ": cannot be locked: " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void VaultLock::release() {
    if (fd_ < 0) return;
    // Closing drops the lock; the file stays for the next writer.
    ::close(fd_);
    fd_ = -1;
}

}  // namespace kvvault
