#include "admin/admin_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dvweb/kvweb_installdir.h"
#include "server/config/kx_config.h"
#include "wad_msgs.h"
#include "ytadmin.h"

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The path's components; false for a relative path or a ".." component.
bool components(const std::string& path, std::vector<std::string>* parts) {
    if (path.empty() || path[0] != '/') return false;
    size_t at = 1;
    while (at <= path.size()) {
        const size_t next = path.find('/', at);
        const std::string part = path.substr(at, next == std::string::npos ? std::string::npos : next - at);
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts->push_back(part);
        if (next == std::string::npos) break;
        at = next + 1;
    }
    return true;
}

std::string resolved(const std::string& directory) {
    char buffer[PATH_MAX];
    if (directory.empty() || realpath(directory.c_str(), buffer) == nullptr) return {};
    return buffer;
}

bool within(const std::string& path, const std::string& directory) {
    if (directory.empty()) return false;
    if (directory == "/") return true;
    return path == directory || (path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
                                 path[directory.size()] == '/');
}

}  // namespace

std::vector<std::string> admin_allowed_directories() {
    std::vector<std::string> out;
    const char* instance = get_kvweb_instance_dir();
    const char* const candidates[] = {kxcfg.server_jctdb_base_path, kxcfg.server_cfgdb_base_path, instance, "/tmp"};
    for (const char* dir : candidates) {
        if (dir == nullptr || *dir == '\0') continue;
        const std::string r = resolved(dir);
        if (!r.empty()) out.push_back(r);
    }
    return out;
}

unsigned long admin_check_path(const std::string& path) {
    std::vector<std::string> parts;
    if (!components(path, &parts) || parts.empty()) return QNFAD1050E;
    const std::string& last = parts.back();
    static const std::string secrets = YTADMIN_SECRETS_SUFFIX;
    static const std::string secretsLock = secrets + ".lock";
    if (endsWith(last, secrets) || endsWith(last, secretsLock)) return QNFAD1050E;
    // The last component is taken as it is: never through a link.
    std::string lexical;
    for (const std::string& p : parts) lexical.append("/").append(p);
    struct stat st {};
    if (lstat(lexical.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return QNFAD1050E;
    // The deepest directory on the way that exists, resolved; the rest does
    // not exist yet and so holds no link.
    size_t existing = parts.size() - 1;
    std::string parent;
    for (;;) {
        std::string candidate(1, '/');
        for (size_t i = 0; i < existing; ++i) candidate.append(i == 0 ? "" : "/").append(parts[i]);
        parent = resolved(candidate);
        if (!parent.empty() || existing == 0) break;
        --existing;
    }
    if (parent.empty()) return QNFAD1050E;
    std::string full = parent == "/" ? "" : parent;
    for (size_t i = existing; i < parts.size(); ++i) full.append("/").append(parts[i]);
    for (const std::string& dir : admin_allowed_directories())
        if (within(full, dir) && full != dir) return 0;
    return QNFAD1050E;
}

AdminOutputFile::~AdminOutputFile() { discard(); }

int AdminOutputFile::open(const std::string& path) {
    discard();
    path_ = path;
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string pattern = directory;
    pattern.append(".").append(name).append(".XXXXXX");
    // mkostemp creates the file exclusively with mode 0600.
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
        const int err = errno;
        close(fd);
        unlink(pattern.c_str());
        return err;
    }
    temporary_ = pattern;
    return 0;
}

int AdminOutputFile::commit(bool exclusive) {
    if (temporary_.empty()) return EBADF;
    int err = 0;
    if (stream_ != nullptr) {
        if (fflush(stream_) != 0 || fsync(fileno(stream_)) != 0) err = errno;
        if (fclose(stream_) != 0 && err == 0) err = errno;
        stream_ = nullptr;
    }
    if (err == 0) {
        if (exclusive) {
            // link refuses a name that exists (and does not follow a link there).
            if (link(temporary_.c_str(), path_.c_str()) != 0) err = errno;
        } else if (rename(temporary_.c_str(), path_.c_str()) != 0) {
            err = errno;
        }
    }
    if (exclusive || err != 0) unlink(temporary_.c_str());
    temporary_.clear();
    return err;
}

void AdminOutputFile::discard() {
    if (stream_ != nullptr) {
        fclose(stream_);
        stream_ = nullptr;
    }
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        temporary_.clear();
    }
}
