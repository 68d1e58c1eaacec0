// Key bytes and key files.
#include "webcore/cdsso/CDSSOKey.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "webcore/dvw_base64.h"
#include "webcore/dvw_memory.h"
#include "webcore/dvw_utf8.h"

// Owns the raw bytes of a key and moves them between memory and base64 key files. A buffer given
// to setKeyData belongs to the key and must come from malloc, since it is wiped over keyLen_ bytes
// and freed when replaced or cleared.
CDSSOKey::~CDSSOKey() { clear(); }

// Call this before setKeyLen, as readFromFile does: the wipe of the old buffer needs the length
// that belongs to it.
void CDSSOKey::setKeyData(unsigned char* data) {
    if (keyData_ != nullptr && keyData_ != data) {
        explicit_bzero(keyData_, keyLen_);
        std::free(keyData_);
    }
    keyData_ = data;
}

void CDSSOKey::clear() {
    if (keyData_ != nullptr) {
        explicit_bzero(keyData_, keyLen_);
        std::free(keyData_);
    }
    keyData_ = nullptr;
    keyLen_ = 0;
}

int CDSSOKey::readFromFile(const char* path) {
    // Clearing first means that a failed read leaves an empty key, never the previous one.
    clear();
    if (path == nullptr) return 1;
    char* local = dvw_utf8_to_local(path, strlen(path));
    if (local == nullptr) return 1;
    const int fd = open(local, O_RDONLY | O_CLOEXEC);
    std::free(local);
    if (fd < 0) return 1;
    char text[MAX_FILE_SIZE];
    ssize_t got;
    do {
        got = read(fd, text, sizeof text);
    } while (got < 0 && errno == EINTR);
    close(fd);
    if (got <= 0) return 1;

    // Base64 turns 4 characters into at most 3 bytes, so a buffer as large as the text is enough.
    unsigned char bytes[MAX_FILE_SIZE];
    size_t count = 0;
    mime64_decode2(text, static_cast<size_t>(got), bytes, &count);
    explicit_bzero(text, sizeof text);
    if (count != 0) {
        auto* data = static_cast<unsigned char*>(xmalloc(count));
        memcpy(data, bytes, count);
        setKeyData(data);
        setKeyLen(static_cast<uint32_t>(count));
    }
    explicit_bzero(bytes, sizeof bytes);
    // validate judges the installed key, so the bytes go in first and are cleared again when it
    // refuses them.
    if (count == 0 || !validate()) {
        clear();
        return 1;
    }
    return 0;
}

int CDSSOKey::writeToFile(const char* path) const {
    if (path == nullptr) return 1;
    char* text = mime64_encode(keyData_ != nullptr ? keyData_ : reinterpret_cast<const unsigned char*>(""),
                               keyData_ != nullptr ? keyLen_ : 0);
    const size_t length = strlen(text);
    char* local = dvw_utf8_to_local(path, strlen(path));
    int rc = 1;
    if (local != nullptr) {
        const int fd = open(local, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
        // An existing file keeps its mode through open: narrow it, as the
        // file holds a secret.
        if (fd >= 0 && fchmod(fd, S_IRUSR | S_IWUSR) == 0) {
            size_t written = 0;
            // write may take only part of the text, so the loop goes on from where it stopped.
            while (written < length) {
                const ssize_t n = write(fd, text + written, length - written);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                written += static_cast<size_t>(n);
            }
            rc = written == length ? 0 : 1;
        }
        // Some file systems report a failed write only at close, so that counts as failure too.
        if (fd >= 0 && close(fd) != 0) rc = 1;
        std::free(local);
    }
    explicit_bzero(text, length);
    std::free(text);
    return rc;
}
