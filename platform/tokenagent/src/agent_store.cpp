/*
 * Finds, reads and replaces the agent file on disk. Readers take no lock: write() builds a
 * complete new file beside the old one and renames it into place, so load() meets either the old
 * text or the new. Changes go through update() or create(), which hold a FileLock around write().
 * The contents are parsed and formatted by the functions of agent_file.h.
 */
#include "agent_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "kv/kv_base.h"

namespace kvace {
namespace {

constexpr const char* kDefaultPath = "/opt/kvweb/etc/kvace/agent.conf";
// Bytes an agent file may have: far above any real one.
constexpr off_t kMaxFileSize = 64 * 1024 * 1024;

// Reads errno, so it must be called straight after the failed call, before a close() or unlink()
// can change it.
std::string reason(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// The file's whole text, read from a descriptor opened without following
// a symbolic link; the checks are made on what was opened.
bool readPrivate(const std::string& path, std::string& text, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return error = reason("cannot open the agent file", path), false;
    struct stat st {};
    bool good = ::fstat(fd, &st) == 0;
    // The mask 077 picks the group and other bits: mode 0640 leaves 040 and is refused, 0600
    // leaves 0 and passes.
    if (!good) error = reason("cannot examine the agent file", path);
    else if (!S_ISREG(st.st_mode)) good = false, error = "the agent file " + path + " is not a regular file";
    else if ((st.st_mode & 077) != 0)
        good = false, error = "the agent file " + path + " is open to group or others (it must be 0600)";
    else if (st.st_size > kMaxFileSize) good = false, error = "the agent file " + path + " is too large";
    if (good) {
        text.clear();
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                good = false;
                error = reason("cannot read the agent file", path);
                break;
            }
            if (n == 0) break;
            text.append(buffer, static_cast<size_t>(n));
            // The size is tested again while reading, because the file may grow after fstat().
            if (text.size() > static_cast<size_t>(kMaxFileSize)) {
                good = false;
                error = "the agent file " + path + " is too large";
                break;
            }
        }
    }
    ::close(fd);
    return good;
}

// The lock file beside the agent file, held until the object goes.
class FileLock {
public:
    // The lock sits on a separate file because write() replaces the agent file, and a lock on that
    // would stay with the old inode. Each object opens its own descriptor, so worker threads of
    // one process exclude one another just as processes do. The caller must check locked(); on
    // failure error tells why.
    FileLock(const std::string& path, std::chrono::steady_clock::time_point deadline, std::string& error) {
        fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            error = reason("cannot open the lock of", path);
            return;
        }
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                locked_ = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) {
                error = reason("cannot lock", path);
                return;
            }
            // flock() has no time limit of its own, hence the retries every 2 milliseconds. The
            // deadline is tested after an attempt, so a deadline already past still allows one
            // try.
            if (std::chrono::steady_clock::now() >= deadline) {
                error = "the agent file " + path + " stayed locked too long";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ~FileLock() {
        // Closing the descriptor releases the lock. The lock file itself stays, since removing it
        // could let two holders lock different files of the same name.
        if (fd_ >= 0) ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool locked() const { return locked_; }

private:
    int fd_ = -1;
    bool locked_ = false;
};

}  // namespace

std::string agentFilePath() {
    const char* configured = std::getenv("KVACE_AGENT_FILE");
    // A variable set to an empty text counts as not set.
    if (configured != nullptr && *configured != '\0') return configured;
    const char* mapped = kv_get_path(kDefaultPath);
    return mapped != nullptr ? mapped : kDefaultPath;
}

bool AgentStore::load(AgentFile& out, std::string& error) const {
    std::string text;
    if (!readPrivate(path_, text, error)) return false;
    unsigned line = 0;
    std::string why;
    if (!parseAgentFile(text, out, why, line)) {
        error = "the agent file " + path_ + " is not valid (line " + std::to_string(line) + "): " + why;
        return false;
    }
    return true;
}

// The caller must hold the FileLock, because the temporary name is fixed and two writers would
// disturb each other.
bool AgentStore::write(const AgentFile& file, std::string& error) const {
    const std::string text = formatAgentFile(file);
    const std::string temporary = path_ + ".new";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return error = reason("cannot write", temporary), false;
    size_t done = 0;
    bool good = true;
    while (done < text.size()) {
        // write() may take fewer bytes than asked. Of 10000 bytes it might take 4096, and the next
        // round goes on from there with 5904.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            good = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on a
    // file with incomplete contents.
    if (good) good = ::fsync(fd) == 0;
    if (!good) error = reason("cannot write", temporary);
    ::close(fd);
    if (good && ::rename(temporary.c_str(), path_.c_str()) != 0) {
        good = false;
        error = reason("cannot replace", path_);
    }
    if (!good) ::unlink(temporary.c_str());
    return good;
}

// The file is read after the lock is taken. Otherwise two logins could both read wrong-codes = 1
// and both write 2, losing one. If change returns false, nothing is written and the update still
// counts as done. The deadline limits the wait for the lock, not the reading and writing.
bool AgentStore::update(const std::function<bool(AgentFile&)>& change,
                        std::chrono::steady_clock::time_point deadline, std::string& error) const {
    FileLock lock(path_, deadline, error);
    if (!lock.locked()) return false;
    AgentFile file;
    if (!load(file, error)) return false;
    if (!change(file)) return true;
    return write(file, error);
}

// Does not look for an existing agent file; the rename in write() replaces it. The wait for the
// lock ends after about 10 seconds.
bool AgentStore::create(const AgentFile& file, std::string& error) const {
    FileLock lock(path_, std::chrono::steady_clock::now() + std::chrono::seconds(10), error);
    if (!lock.locked()) return false;
    return write(file, error);
}

}  // namespace kvace
