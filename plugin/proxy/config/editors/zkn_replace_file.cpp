// Replacing a configuration file without a moment in which it is missing
// or half written, and without giving it a new file's owner and mode: the
// files this replaces can hold secrets and belong to the web server's or
// the daemon's account.
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "zkn/config/zkn_config_file.h"
#include "zkn/zkn_file.h"
#include "zkn/zkn_sys_error.h"

namespace {

constexpr uint32_t kSystemRoutineFailed = 0x35f02036;  // DVZIC0054E

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void syncDirectory(const std::string& path) {
    std::string copy = path;
    const int fd = open(dirname(copy.data()), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

}  // namespace

uint32_t zkn_replace_file(const std::string& path, const std::string& data, const char* backup) {
    struct stat old;
    if (stat(path.c_str(), &old) != 0) return static_cast<uint32_t>(zkn_sys_status(errno));
    if (backup != nullptr) {
        unlink(backup);
        if (link(path.c_str(), backup) != 0) {
            const unsigned long copied = zkn_file_copy(path.c_str(), backup);
            if (copied != 0) return static_cast<uint32_t>(copied);
        }
    }
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return static_cast<uint32_t>(zkn_sys_status(errno));
    // Owner first: a change of owner may clear set-id bits that the mode
    // then restores. Without the right to give the file away it stays ours.
    (void)!fchown(fd, old.st_uid, old.st_gid);
    bool ok = fchmod(fd, old.st_mode & 07777) == 0 && writeAll(fd, data) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return kSystemRoutineFailed;
    }
    syncDirectory(path);
    return 0;
}
