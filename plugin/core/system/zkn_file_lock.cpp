/*
 * Takes and releases an exclusive whole-file lock with flock, on a file that is created if absent.
 * A successful lock hands the caller an open descriptor, which carries the lock and must go back
 * to the unlock call. A failed lock closes what it opened and leaves the caller's descriptor
 * untouched.
 */
#include "zkn/zkn_file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include "pic_msgs.h"
#include "zkn/zkn_sys_error.h"

namespace {

int devNull = -1;
pthread_once_t devNullOnce = PTHREAD_ONCE_INIT;
void openDevNull() { devNull = open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

unsigned long zkn_file_lock(const char* path, unsigned flags, int* descriptor) {
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return zkn_sys_status_of("open", errno);
    // Without the wait flag a held lock fails at once with EWOULDBLOCK.
    const int operation = LOCK_EX | ((flags & ZKN_FILE_LOCK_WAIT) != 0 ? 0 : LOCK_NB);
    if (flock(fd, operation) != 0) {
        int error = errno;
        if (error == ENOLCK) {
            // Out of lock resources: serialise on /dev/null and try once more.
            pthread_once(&devNullOnce, openDevNull);
            struct flock whole = {};
            whole.l_type = F_RDLCK;
            whole.l_whence = SEEK_SET;
            if (devNull >= 0 && fcntl(devNull, F_SETLKW, &whole) == 0) {
                error = flock(fd, operation) == 0 ? 0 : errno;
                whole.l_type = F_UNLCK;
                fcntl(devNull, F_SETLK, &whole);
            } else {
                error = EWOULDBLOCK;
            }
        }
        if (error != 0) {
            close(fd);
            // A lock held elsewhere gives DVZIC0054E either way; the quiet flag only leaves out
            // the logged message.
            if (error == EWOULDBLOCK && (flags & ZKN_FILE_LOCK_QUIET_WHEN_HELD) != 0) return DVZIC0054E;
            return zkn_sys_status_of("flock", error);
        }
    }
    *descriptor = fd;
    return 0;
}

unsigned long zkn_file_unlock(int descriptor) {
    unsigned long status = 0;
    if (flock(descriptor, LOCK_UN) != 0) {
        perror("zkn_file_unlock:flock(LOCK_UN)");
        status = DVZIC0054E;
    }
    // Closes even after a failed unlock, so the descriptor must not be used again.
    if (close(descriptor) != 0) {
        perror("zkn_file_unlock:close");
        return DVZIC0054E;
    }
    return status;
}
