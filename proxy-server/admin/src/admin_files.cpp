#include "admin/admin_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include "admin/webadmin_channel.h"
#include "dvweb/kvweb_installdir.h"
#include "kv/kv_base.h"
#include "server/VortaneMgr.h"
#include "server/config/kx_config.h"
#include "wad_msgs.h"
#include "kv/kv_stanza.h"
#include "ytadmin.h"

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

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

// An allowed directory as configured (it may hold links the administrator
// put there) and resolved.
struct Allowed {
    std::string configured;
    std::string real;
};

std::vector<Allowed> allowed() {
    std::vector<Allowed> out;
    const char* instance = get_kvweb_instance_dir();
    const char* const candidates[] = {kxcfg.server_jctdb_base_path, kxcfg.server_cfgdb_base_path, instance, "/tmp"};
    for (const char* dir : candidates) {
        if (dir == nullptr || *dir == '\0') continue;
        const std::string r = resolved(dir);
        if (!r.empty()) out.push_back({dir, r});
    }
    return out;
}

struct Identity {
    dev_t dev;
    ino_t ino;
    bool operator==(const Identity& other) const { return dev == other.dev && ino == other.ino; }
};

Identity identity(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// The files and directories that hold this server's secrets, as they are
// now: known by device and inode, so that no other name (a link, a path
// through another directory) reaches them either.
struct Secrets {
    std::vector<Identity> directories;
    std::vector<Identity> files;

    void addFile(std::string path, const std::string& relativeTo) {
        if (path.empty()) return;
        if (path[0] != '/') path = relativeTo + "/" + path;
        struct stat st {};
        if (::stat(kv_map_configured_path(path.c_str()), &st) == 0) files.push_back(identity(st));
    }
    bool directory(const struct stat& st) const {
        for (const Identity& d : directories)
            if (d == identity(st)) return true;
        return false;
    }
    bool file(const struct stat& st) const {
        for (const Identity& f : files)
            if (f == identity(st)) return true;
        return false;
    }
};

// A configuration entry that names a file of secrets: a key file, a key
// database, its stash file or a key table, a file holding a password (not
// the password itself), and the policy directory's kept snapshot, which
// holds every user's password hash.
bool namesSecretFile(const std::string& stanza, const std::string& key) {
    if (stanza == "cdsso-peers" || stanza.rfind("e-community-domain-keys", 0) == 0) return true;
    if (stanza == "aznapi-configuration" && key == "credential-key-file") return true;
    if (stanza == "policy-directory" && key == "snapshot-file") return true;
    for (const char* suffix : {"pwd-file", "password-file", "passwd-file", "secret-file"})
        if (endsWith(key, suffix)) return true;
    if (endsWith(key, "-pwd") || endsWith(key, "-password") || endsWith(key, "-label") || endsWith(key, "-sni"))
        return false;
    return contains(key, "keyfile") || contains(key, "key-file") || contains(key, "keytab") || contains(key, "stash");
}

// Every file of secrets a stanza file names; relative paths are taken
// from `relativeTo`. False when the file cannot be read.
bool addNamedSecrets(const std::string& file, const std::string& relativeTo, Secrets* out, bool* directoryStore) {
    unsigned long status = 0;
    stanzaFile* reader = stzFileOpen(file.c_str(), STZ_FLAG_READ, &status);
    if (reader == nullptr) return false;
    for (stzMoveFirstStanza(reader); reader->stanza != nullptr && reader->error == nullptr;) {
        const std::string stanza = reader->stanza;
        for (; reader->key != nullptr;) {
            if (reader->value != nullptr) {
                if (namesSecretFile(stanza, reader->key)) out->addFile(reader->value, relativeTo);
                if (directoryStore != nullptr && stanza == "aznapi-configuration" &&
                    std::strcmp(reader->key, "policy-store") == 0)
                    *directoryStore = std::strcmp(reader->value, "directory") == 0;
            }
            if (!stzMoveNextEntry(reader)) break;
        }
        if (reader->error != nullptr || !stzMoveNextStanza(reader)) break;
    }
    stzFileClose(reader);
    return true;
}

Secrets secrets() {
    Secrets out;
    if (config_file_path == nullptr) return out;
    const std::string config = config_file_path;
    const size_t slash = config.rfind('/');
    const std::string configDir = slash == std::string::npos ? "." : config.substr(0, slash);
    bool directoryStore = false;
    if (!addNamedSecrets(config, configDir, &out, &directoryStore)) return out;
    // A store of stanza files is secret whole (its users' password hashes,
    // its credential key), and its registry settings name the password
    // file of a directory that answers the registry's look-ups. A store in
    // a directory server keeps nothing here but the files named above.
    if (directoryStore) return out;
    struct stat st {};
    const std::string store = webadmin_channel_store_directory(config_file_path);
    if (!store.empty() && ::stat(store.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        out.directories.push_back(identity(st));
        // Its files by themselves too: a link to one elsewhere is refused.
        if (DIR* d = opendir(store.c_str())) {
            while (const dirent* e = readdir(d)) {
                struct stat f {};
                if (fstatat(dirfd(d), e->d_name, &f, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(f.st_mode))
                    out.files.push_back(identity(f));
            }
            closedir(d);
        }
        addNamedSecrets(store + "/registry.conf", store, &out, nullptr);
    }
    return out;
}

// Names this system gives to files of secrets: the protected values, key
// files, key databases and their stash files, password files.
bool secretName(const std::string& name) {
    static const std::string protectedValues = YTADMIN_SECRETS_SUFFIX;
    for (const std::string& suffix : {protectedValues, protectedValues + ".lock", std::string(".key"),
                                      std::string(".kdb"), std::string(".sth"), std::string(".p12"),
                                      std::string(".pfx"), std::string(".keytab"), std::string(".pw")}) {
        if (endsWith(name, suffix)) return true;
    }
    return false;
}

bool startsWith(const std::vector<std::string>& parts, const std::vector<std::string>& prefix) {
    if (prefix.size() > parts.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (parts[i] != prefix[i]) return false;
    return true;
}

// An allowed directory that holds the path (the one nearest to it), the
// form to open it by and the directories from it to the path's parent.
bool placeOf(const std::vector<std::string>& parts, std::string* base, std::vector<std::string>* below) {
    size_t best = 0;
    bool found = false;
    for (const Allowed& a : allowed()) {
        for (const std::string& form : {a.configured, a.real}) {
            std::vector<std::string> prefix;
            if (!components(form, &prefix)) continue;
            // The directory itself is no file of it.
            if (prefix.size() >= parts.size() || !startsWith(parts, prefix)) continue;
            if (found && prefix.size() <= best) continue;
            found = true;
            best = prefix.size();
            *base = form.empty() ? "/" : form;
            below->assign(parts.begin() + static_cast<long>(prefix.size()), parts.end() - 1);
        }
    }
    return found;
}

std::string randomSuffix() {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string out;
    for (int i = 0; i < 8; ++i) out.push_back(kChars[random() % (sizeof kChars - 1)]);
    return out;
}

}  // namespace

std::vector<std::string> admin_allowed_directories() {
    std::vector<std::string> out;
    for (const Allowed& a : allowed()) out.push_back(a.real);
    return out;
}

AdminPlace::~AdminPlace() {
    if (dir_ >= 0) close(dir_);
}

unsigned long AdminPlace::fail(int err) {
    error_ = err;
    return kAdminSystemError;
}

unsigned long AdminPlace::open(const std::string& path) {
    if (dir_ >= 0) close(dir_);
    dir_ = -1;
    error_ = 0;
    path_ = path;
    std::vector<std::string> parts;
    if (!components(path, &parts) || parts.empty()) return QNFAD1050E;
    name_ = parts.back();
    if (secretName(name_)) return QNFAD1220E;
    std::string base;
    std::vector<std::string> below;
    if (!placeOf(parts, &base, &below)) return QNFAD1050E;
    const Secrets known = secrets();
    // The allowed directory is the administrator's and is opened as
    // configured; below it no link is followed.
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    for (size_t i = 0;; ++i) {
        struct stat st {};
        if (fstat(fd, &st) != 0) {
            const int err = errno;
            close(fd);
            return fail(err);
        }
        if (known.directory(st)) {
            close(fd);
            return QNFAD1220E;
        }
        if (i == below.size()) break;
        const int next = openat(fd, below[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int err = errno;
        close(fd);
        if (next < 0) return err == ELOOP || err == ENOTDIR ? QNFAD1050E : fail(err);
        fd = next;
    }
    dir_ = fd;
    return 0;
}

unsigned long AdminPlace::checkName(bool regularOnly) {
    if (dir_ < 0) return fail(EBADF);
    struct stat st {};
    if (fstatat(dir_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
    if (S_ISLNK(st.st_mode)) return QNFAD1050E;
    if (secrets().file(st)) return QNFAD1220E;
    if (regularOnly && !S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return 0;
}

unsigned long AdminPlace::openForReading(int* fd) {
    *fd = -1;
    if (dir_ < 0) return fail(EBADF);
    // Opened first and checked on the descriptor: what is read is what was
    // checked, whatever the name stands for by then.
    const int opened = openat(dir_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0) return errno == ELOOP ? QNFAD1050E : fail(errno);
    struct stat st {};
    unsigned long status = 0;
    if (fstat(opened, &st) != 0) {
        status = fail(errno);
    } else if (secrets().file(st)) {
        status = QNFAD1220E;
    } else if (!S_ISREG(st.st_mode)) {
        status = fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    } else if (fcntl(opened, F_SETFL, O_RDONLY) != 0) {
        status = fail(errno);
    }
    if (status != 0) {
        close(opened);
        return status;
    }
    *fd = opened;
    return 0;
}

unsigned long AdminPlace::remove() {
    const unsigned long status = checkName(false);
    if (status != 0) return status;
    // Relative to the directory reached: whatever is put in the way since,
    // nothing outside it is removed (a link put at the name is itself
    // removed, not what it points to).
    if (unlinkat(dir_, name_.c_str(), 0) != 0) return fail(errno);
    return 0;
}

unsigned long AdminPlace::mayReplace() {
    const unsigned long status = checkName(true);
    if (status == kAdminSystemError && error_ == ENOENT) {
        error_ = 0;
        return 0;
    }
    return status;
}

unsigned long admin_check_path(const std::string& path) {
    AdminPlace place;
    const unsigned long status = place.open(path);
    // Directories that do not exist yet hold no link.
    if (status == AdminPlace::kAdminSystemError) return 0;
    if (status != 0) return status;
    const unsigned long name = place.checkName(false);
    return name == AdminPlace::kAdminSystemError ? 0 : name;
}

AdminOutputFile::~AdminOutputFile() { discard(); }

int AdminOutputFile::open(const std::string& path) {
    discard();
    unsigned long status = place_.open(path);
    if (status == 0) status = place_.mayReplace();
    if (status == AdminPlace::kAdminSystemError) return place_.error();
    if (status != 0) return EPERM;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary_ = "." + place_.name() + "." + randomSuffix();
        // Created exclusively with mode 0600: a name somebody put there
        // first (a link included) is never opened.
        fd = openat(place_.directory(), temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        const int err = errno;
        temporary_.clear();
        return err;
    }
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
        const int err = errno;
        close(fd);
        unlinkat(place_.directory(), temporary_.c_str(), 0);
        temporary_.clear();
        return err;
    }
    temporaryPath_ = "/proc/self/fd/" + std::to_string(place_.directory()) + "/" + temporary_;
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
    const int dir = place_.directory();
    if (err == 0) {
        const unsigned long status = place_.mayReplace();
        if (status == AdminPlace::kAdminSystemError) {
            err = place_.error();
        } else if (status != 0) {
            err = EPERM;
        } else if (exclusive) {
            // linkat refuses a name that exists (and does not follow a link there).
            if (linkat(dir, temporary_.c_str(), dir, place_.name().c_str(), 0) != 0) err = errno;
        } else if (renameat(dir, temporary_.c_str(), dir, place_.name().c_str()) != 0) {
            err = errno;
        }
    }
    if (exclusive || err != 0) unlinkat(dir, temporary_.c_str(), 0);
    temporary_.clear();
    temporaryPath_.clear();
    return err;
}

void AdminOutputFile::discard() {
    if (stream_ != nullptr) {
        fclose(stream_);
        stream_ = nullptr;
    }
    if (!temporary_.empty()) {
        unlinkat(place_.directory(), temporary_.c_str(), 0);
        temporary_.clear();
        temporaryPath_.clear();
    }
}
