// The server list of a policy store: which socket takes the tasks of which
// server. Edited under the store's lock file and replaced by rename, so a
// reader sees either the old or the new list whole.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "kv/ytadmin_task_server.h"

namespace ytchannel {

namespace {

constexpr const char* kListFile = "servers.conf";
constexpr const char* kLockFile = "store.lock";
constexpr const char* kStanza = "[servers]";

std::string trim(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string::npos) return {};
    const size_t end = text.find_last_not_of(" \t\r");
    return text.substr(start, end - start + 1);
}

bool validEntry(const std::string& text) {
    return !text.empty() && text.find_first_of("=\n\r[]#") == std::string::npos && trim(text) == text;
}

// Holds the store's lock for one edit.
class StoreLock {
public:
    StoreLock(const std::string& directory, std::string* why) {
        const std::string path = directory + "/" + kLockFile;
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            *why = path + ": " + std::strerror(errno);
            return;
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                *why = path + ": " + std::strerror(errno);
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~StoreLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

bool writeList(const std::string& directory, const std::vector<std::pair<std::string, std::string>>& servers,
               std::string* why) {
    std::string text = "# The servers that take administration tasks and their task sockets.\n";
    text += kStanza;
    text += "\n";
    for (const auto& [name, socket] : servers) text += name + " = " + socket + "\n";
    const std::string path = serverListPath(directory);
    const std::string temporary = path + ".new." + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *why = temporary + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // The list keeps its owner (the daemons' account owns the store they
    // register in), whoever rewrites it.
    struct stat before {};
    const bool known =
        ::geteuid() == 0 && (::stat(path.c_str(), &before) == 0 || ::stat(directory.c_str(), &before) == 0);
    const bool owned = !known || ::fchown(fd, before.st_uid, before.st_gid) == 0;
    (void)owned;  // a list root could not give back stays root's, as before
    const bool written = done == text.size() && ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        *why = path + ": " + std::strerror(written ? errno : saved);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string serverListPath(const std::string& storeDirectory) { return storeDirectory + "/" + kListFile; }

bool readServerList(const std::string& storeDirectory, std::vector<std::pair<std::string, std::string>>* servers,
                    std::string* why) {
    servers->clear();
    const std::string path = serverListPath(storeDirectory);
    std::ifstream in(path);
    if (!in) {
        if (errno == ENOENT) return true;
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    bool inStanza = false;
    while (std::getline(in, line)) {
        const std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        if (t[0] == '[') {
            inStanza = t == kStanza;
            continue;
        }
        if (!inStanza) continue;
        const size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        servers->emplace_back(trim(t.substr(0, eq)), trim(t.substr(eq + 1)));
    }
    return true;
}

bool registerServer(const std::string& storeDirectory, const std::string& name, const std::string& socketPath,
                    std::string* why) {
    if (!validEntry(name) || !validEntry(socketPath)) {
        *why = "a server name or socket path may not hold '=', '[', ']', '#', line ends or surrounding blanks";
        return false;
    }
    StoreLock lock(storeDirectory, why);
    if (!lock.held()) return false;
    std::vector<std::pair<std::string, std::string>> servers;
    if (!readServerList(storeDirectory, &servers, why)) return false;
    bool replaced = false;
    for (auto& entry : servers) {
        if (entry.first != name) continue;
        entry.second = socketPath;
        replaced = true;
    }
    if (!replaced) servers.emplace_back(name, socketPath);
    return writeList(storeDirectory, servers, why);
}

bool unregisterServer(const std::string& storeDirectory, const std::string& name, const std::string& socketPath,
                      std::string* why) {
    StoreLock lock(storeDirectory, why);
    if (!lock.held()) return false;
    std::vector<std::pair<std::string, std::string>> servers;
    if (!readServerList(storeDirectory, &servers, why)) return false;
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& entry : servers)
        if (!(entry.first == name && entry.second == socketPath)) kept.push_back(entry);
    if (kept.size() == servers.size()) return true;
    return writeList(storeDirectory, kept, why);
}

}  // namespace ytchannel
