// Whole-file reader.
#include "dvweb/readin_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "dvweb/kvw_fd_cloexec.h"
#include "webcore/dvw_memory.h"
#include "webcore/kvw_fd.h"
#include "wwa_msgs.h"

namespace {

// The largest file whose size plus the terminating NUL still fits the
// 32-bit count.
constexpr std::uint64_t kMaxFileSize = 0xfffffffeULL;

// Adapts the unlock to the void pointer signature that pthread_cleanup_push requires.
void unlockOnCancel(void* mutex) { kvw_fd_limit_unlock(static_cast<pthread_mutex_t*>(mutex)); }

// Keeps the errno of the failure across close, which may overwrite it.
char* failAndClose(int fd, unsigned long* status, unsigned long code) {
    const int saved = errno;
    close(fd);
    errno = saved;
    *status = code;
    return nullptr;
}

}  // namespace

extern "C" {

// Returns the contents in a NUL-terminated buffer that the caller releases with free_readin_file.
// On failure fd is closed here; on success it stays open for the caller to close. Attributes
// passed with attributes_given nonzero are used without fstat, so their size must match the file;
// otherwise a non-null attributes is filled in. An empty file gives an empty string, not null.
char* read_in_fd(int fd, int /*unused*/, struct stat* attributes, int attributes_given,
                 unsigned long* status) {
    *status = 0;
    struct stat local {};
    struct stat* st = attributes != nullptr ? attributes : &local;
    if (attributes == nullptr || attributes_given == 0) {
        if (fstat(fd, st) != 0) return failAndClose(fd, status, QNFWA1071E);
    }
    if (S_ISDIR(st->st_mode)) {
        errno = EISDIR;
        return failAndClose(fd, status, QNFWA1064E);
    }
    if (st->st_size < 0 || static_cast<std::uint64_t>(st->st_size) > kMaxFileSize) {
        errno = EFBIG;
        return failAndClose(fd, status, QNFWA1071E);
    }
    const size_t size = static_cast<size_t>(st->st_size);
    char* buffer = static_cast<char*>(xmalloc(size + 1));
    size_t done = 0;
    while (done < size) {
        const ssize_t got = read(fd, buffer + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        // A read of 0 means the file ended before the stated size, which is a failure; bytes
        // beyond that size are not read.
        if (got <= 0) {
            const int saved = errno;
            free(buffer);
            errno = saved;
            return failAndClose(fd, status, QNFWA1071E);
        }
        done += static_cast<size_t>(got);
    }
    buffer[size] = '\0';
    return buffer;
}

char* read_in_file(const char* path, int unused, struct stat* attributes, int attributes_given,
                   unsigned long* status) {
    *status = 0;
    if (path == nullptr) {
        errno = ENOENT;
        *status = QNFWA1064E;
        return nullptr;
    }
    int fd;
    int savedErrno;
    pthread_mutex_t* mutex = kvw_fd_limit_lock();
    // open is a cancellation point: without the handler a cancelled thread would leave the mutex
    // locked. Push and pop open and close a block, so fd and savedErrno are declared outside it.
    pthread_cleanup_push(unlockOnCancel, mutex);
    // Close-on-exec from the start: no window in which a program started by
    // another thread could inherit the descriptor.
    fd = open(path, O_RDONLY | O_CLOEXEC);
    savedErrno = errno;
    if (fd >= 0) {
        fd = kvw_fd_raise(fd);
        // Raising duplicates the descriptor, which drops the flag.
        kvw_fd_close_on_exec(fd);
    }
    pthread_cleanup_pop(1);
    if (fd < 0) {
        errno = savedErrno;
        *status = (savedErrno == ENOENT || savedErrno == EACCES || savedErrno == ENOTDIR)
                      ? QNFWA1064E
                      : QNFWA1071E;
        return nullptr;
    }
    char* buffer = read_in_fd(fd, unused, attributes, attributes_given, status);
    // On failure read_in_fd has closed fd already, and a second close could hit a descriptor
    // another thread has just been given.
    if (buffer != nullptr) close(fd);
    return buffer;
}

void free_readin_file(void* buffer) { free(buffer); }

}  // extern "C"
