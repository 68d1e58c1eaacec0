// Owner-only creation of the files that hold junction definitions.
#include "junctions/jct_private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

FILE* jct_fopen_private(const char* path, const char* fopenMode) {
    if (path == nullptr || fopenMode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    int flags = O_CREAT | O_CLOEXEC;
    if (strcmp(fopenMode, "w") == 0) {
        flags |= O_WRONLY | O_TRUNC;
    } else if (strcmp(fopenMode, "w+") == 0) {
        flags |= O_RDWR | O_TRUNC;
    } else if (strcmp(fopenMode, "a") == 0) {
        flags |= O_WRONLY | O_APPEND;
    } else if (strcmp(fopenMode, "a+") == 0) {
        flags |= O_RDWR | O_APPEND;
    } else {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = open(path, flags, S_IRUSR | S_IWUSR);
    if (fd < 0) return nullptr;
    // A new file gets 0600 narrowed by the umask, never more; an existing
    // file keeps its old mode, so it is narrowed explicitly (best effort: a
    // file of another owner cannot be changed and is used as it is).
    (void)fchmod(fd, S_IRUSR | S_IWUSR);
    FILE* stream = fdopen(fd, fopenMode);
    if (stream == nullptr) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return stream;
}
