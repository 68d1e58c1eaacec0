#include "zkn/zkn_stash_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/zkn_memory_types.h"

namespace {

bool readAll(int fd, unsigned char* bytes, size_t wanted) {
    size_t got = 0;
    while (got < wanted) {
        ssize_t n = read(fd, bytes + got, wanted - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

unsigned long zkn_load_stash_file(const char* path, char* buffer) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return DVZIC0004E;
    struct stat info;
    if (fstat(fd, &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_warning, DVZIC4064W, path);
    unsigned char bytes[ZKN_STASH_FILE_SIZE];
    const bool complete = readAll(fd, bytes, sizeof bytes);
    close(fd);
    if (!complete) {
        explicit_bzero(bytes, sizeof bytes);
        return DVZIC0004E;
    }
    size_t i = 0;
    for (; i < sizeof bytes; ++i) {
        buffer[i] = static_cast<char>(bytes[i] ^ ZKN_STASH_SCRAMBLE_BYTE);
        if (buffer[i] == '\0') break;
    }
    if (i == sizeof bytes) buffer[i] = '\0';
    explicit_bzero(bytes, sizeof bytes);
    return 0;
}

unsigned long zkn_write_stash_file(const char* path, const char* password) {
    const size_t length = strlen(password);
    if (length >= ZKN_STASH_FILE_SIZE) return DVZIC0053E;
    unsigned char bytes[ZKN_STASH_FILE_SIZE];
    // The rest is filled with bytes that decode to NUL.
    memset(bytes, ZKN_STASH_SCRAMBLE_BYTE, sizeof bytes);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(password[i]) ^ ZKN_STASH_SCRAMBLE_BYTE;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    unsigned long status = fd < 0 ? DVZIC0004E : 0;
    if (fd >= 0) {
        if (fchmod(fd, 0600) != 0 || write(fd, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes))
            status = DVZIC0004E;
        close(fd);
    }
    explicit_bzero(bytes, sizeof bytes);
    return status;
}
