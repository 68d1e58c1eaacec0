/*
 * Turns a UTF-8 path into an open descriptor for the file streams, converting the name to the
 * local code page, retrying interrupted opens and renumbering the result before the caller sees
 * it, and closes such descriptors again.
 */
#include "FileOpen.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "dvweb/kvw_fd_cloexec.h"
#include "webcore/dvw_utf8.h"
#include "webcore/kvw_fd.h"
#include "webcore/webmsg.h"
#include "wyt_msgs.h"

namespace dvweb_file {

unsigned long openPath(const char* path, int flags, int mode, int* fd, int* error) {
    if (error != nullptr) *error = EINVAL;
    if (path == nullptr) return QNFYT0752E;
    // A name the local code page cannot express would open some other file;
    // it is treated as missing.
    char* local = dvw_utf8_to_local_check_valid(path, strlen(path));
    if (local == nullptr) {
        if (error != nullptr) *error = EILSEQ;
        return QNFYT0752E;
    }
    pthread_mutex_t* lock = kvw_fd_limit_lock();
    int opened;
    do {
        opened = open(local, flags, mode);
    } while (opened < 0 && errno == EINTR);
    // errno is copied before the unlock and free below, which may change it.
    if (opened < 0 && error != nullptr) *error = errno;
    if (opened >= 0) opened = kvw_fd_raise(opened);
    kvw_fd_limit_unlock(lock);
    free(local);
    if (opened < 0) return QNFYT0752E;
    kvw_fd_close_on_exec(opened);
    *fd = opened;
    return 0;
}

unsigned long closeDescriptor(int* fd, int none) {
    if (*fd == none) return 0;
    // The caller's variable is reset before close, so a failed close is not repeated on a number
    // that may already belong to another file.
    const int old = *fd;
    *fd = none;
    if (close(old) != 0) {
        KV_SVC_MSG(webcore_svc_handle, wyt_s_file, svc_c_sev_error, QNFYT0754E, errno);
        return QNFYT0754E;
    }
    return 0;
}

}  // namespace dvweb_file
