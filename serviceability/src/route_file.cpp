// Log files shared by routes: the process-wide file table, generations and
// record limits, archiving, and following the process across fork.
#include <fcntl.h>
#include <limits.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <set>

#include "bas_msgs.h"
#include "kv/kv_safe_path.h"
#include "kvfmt/rolled_files.h"
#include "kv/zkn_svc_support.h"
#include "svc_internal.h"

namespace kvsvc {
namespace {

std::vector<std::unique_ptr<FileRecord>> g_files;

// The file the standard streams were sent to, and when it rolls.
struct OutputFile {
    std::string path;
    long long maxSize = 0;
    long rolledFiles = 0;
};
OutputFile g_output;

// The directory of a log file, opened as the file itself is opened (a link
// another account planted in place of a directory on the way is not
// followed), and the file's name in it: archives are renamed and removed
// in that directory only. False when the file is not there.
bool open_log_directory(const std::string& path, KvSafeFd* directory, std::string* name) {
    struct stat st;
    return kv_safe_open_parent(path, directory, name) == 0 &&
           fstatat(directory->get(), name->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

uid_t lookup_user(const std::string& name) {
    if (name.empty()) return static_cast<uid_t>(-1);
    char buf[4096];
    struct passwd pw, *found = nullptr;
    if (getpwnam_r(name.c_str(), &pw, buf, sizeof buf, &found) != 0 || found == nullptr)
        return static_cast<uid_t>(-1);
    return found->pw_uid;
}

gid_t lookup_group(const std::string& name) {
    if (name.empty()) return static_cast<gid_t>(-1);
    char buf[4096];
    struct group gr, *found = nullptr;
    if (getgrnam_r(name.c_str(), &gr, buf, sizeof buf, &found) != 0 || found == nullptr)
        return static_cast<gid_t>(-1);
    return found->gr_gid;
}

bool open_stream(FileRecord& file) {
    // Logs lie in directories the daemons' accounts own, and a program may
    // write to them as root: a link or a second name planted there is not
    // written through.
    file.stream = kv_safe_fopen(file.path, file.limit != 0 ? "w" : "a", nullptr);
    if (file.stream == nullptr) return false;
    int fd = fileno(file.stream);
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    if (file.owner != static_cast<uid_t>(-1) || file.group != static_cast<gid_t>(-1)) {
        if (fchown(fd, file.owner, file.group) != 0) {
            // Not being allowed to hand the file over is no reason to lose
            // the records; the file stays with the process's owner.
        }
    }
    if (file.mode != 0) fchmod(fd, file.mode);
    return true;
}

void prepare_fork() {
    zknthread_mutex_lock(svc_mutex());
    flush_all_streams();
}

void parent_after_fork() { zknthread_mutex_unlock(svc_mutex()); }

void child_after_fork() {
    reresolve_files_after_fork();
    zknthread_mutex_unlock(svc_mutex());
}

void reresolve_list(RouteList& list, std::set<FileRecord*>& done) {
    for (auto& route : list) {
        if (route->kind != kKindFile || route->file == nullptr) continue;
        FileRecord* file = route->file;
        if (!done.insert(file).second) continue;
        std::string path;
        if (!expand_pid(file->target, path) || path == file->path) continue;
        if (file->stream != nullptr) {
            fclose(file->stream);
            file->stream = nullptr;
        }
        file->path = path;
        file->count = 0;
    }
}

}  // namespace

// Puts the process id in place of the first "%ld"; refuses a result longer
// than a path may be here rather than cutting it into another file's name.
bool expand_pid(const std::string& target, std::string& path) {
    size_t pos = target.find("%ld");
    if (pos == std::string::npos) {
        path = target;
    } else {
        path = target.substr(0, pos) + std::to_string(static_cast<long>(getpid())) +
               target.substr(pos + 3);
    }
    return path.size() <= kMaxPathBytes;
}

#if KV_BUILD_DVS
// The session build's archives rotate round-robin through 1 to N: the first
// archiving of a process continues after the oldest archive a previous run
// left (or fills the first gap), later ones take the next number.
void archive_file(FileRecord& file) {
    const int generations = file.generations;
    KvSafeFd directory;
    std::string name;
    if (generations == 0 || !open_log_directory(file.path, &directory, &name)) return;
    const int last = file.last_generation;
    const int number =
        last == 0 ? kvfmt::next_generation(directory.get(), name, generations, 0) : last >= generations ? 1 : last + 1;
    const std::string archive = name + "." + std::to_string(number);
    unlinkat(directory.get(), archive.c_str(), 0);
    renameat(directory.get(), name.c_str(), directory.get(), archive.c_str());
    file.last_generation = number;
}
#else
// Archives go to the first free number of 1 to N-1; once all are taken,
// the oldest archive makes way (the one after the number used last, or for
// the first archiving of a process the oldest file), so that the archives
// are always the newest N-1 and never the first ones kept for good.
void archive_file(FileRecord& file) {
    const int generations = file.generations;
    KvSafeFd directory;
    std::string name;
    if (generations == 0 || !open_log_directory(file.path, &directory, &name)) return;
    const int number =
        kvfmt::next_generation(directory.get(), name, generations > 1 ? generations - 1 : 1, file.last_generation);
    const std::string archive = name + "." + std::to_string(number);
    unlinkat(directory.get(), archive.c_str(), 0);
    renameat(directory.get(), name.c_str(), directory.get(), archive.c_str());
    file.last_generation = number;
}
#endif

FileRecord* acquire_file(const std::string& target, int generations, unsigned long limit,
                         mode_t mode, const std::string& owner, const std::string& group,
                         bool has_generations, unsigned long* status) {
    std::string path;
    if (!expand_pid(target, path)) {
        *status = kv_s_svc_bad_routing;
        return nullptr;
    }
    for (auto& file : g_files) {
        if (file->path == path) {
            ++file->references;
            return file.get();
        }
    }
    auto file = std::unique_ptr<FileRecord>(new (std::nothrow) FileRecord);
    if (!file) {
        *status = kv_s_svc_nomem;
        return nullptr;
    }
    file->path = path;
    file->target = target;
    file->references = 1;
    file->generations = generations > kMaxGenerations ? kMaxGenerations : generations;
    file->limit = limit;
    file->mode = mode;
    file->owner = lookup_user(owner);
    file->group = lookup_group(group);
#if KV_BUILD_DVS
    // A negative generation count or a size below 1 turns rotation off; a
    // file that rotates is archived when it is first opened.
    (void)has_generations;
    if (generations < 0 || limit < 1 || limit > static_cast<unsigned long>(LONG_MAX)) {
        file->generations = 0;
        file->limit = 0;
    }
    if (file->limit > 0) archive_file(*file);
#else
    if (has_generations) archive_file(*file);
#endif
    g_files.push_back(std::move(file));
    return g_files.back().get();
}

// The record goes when its last route goes, so that a later routing naming
// the same path starts with the limits and modes that routing gives.
void release_file(FileRecord* file) {
    if (file == nullptr || --file->references > 0) return;
    if (file->stream != nullptr) fclose(file->stream);
    for (auto it = g_files.begin(); it != g_files.end(); ++it) {
        if (it->get() == file) {
            g_files.erase(it);
            break;
        }
    }
}

bool prepare_file_route(Route& route) {
    FileRecord& file = *route.file;
    if (file.limit != 0) {
        if (++file.count > file.limit) {
            file.count = 1;
            if (route.opened) {
                if (file.stream != nullptr) {
                    fclose(file.stream);
                    file.stream = nullptr;
                }
                archive_file(file);
            }
        }
    }
    if (file.stream == nullptr && !open_stream(file)) {
        route.kind = route.fallback;
        return false;
    }
    route.opened = true;
    return true;
}

void set_output_file_locked(const char* path, long long max_size, long rolled_files) {
    g_output = OutputFile{};
    if (path == nullptr || *path == '\0' || max_size <= 0) return;
    g_output.path = path;
    g_output.maxSize = max_size;
    g_output.rolledFiles = rolled_files;
}

// Both streams are moved to a new file only once the old one is renamed, so
// that nothing written meanwhile is lost: it lands in the rolled file.
void roll_output_if_full_locked() {
    if (g_output.path.empty()) return;
    struct stat own {};
    if (fstat(STDERR_FILENO, &own) != 0 || !S_ISREG(own.st_mode) || own.st_size < g_output.maxSize) return;
    struct stat named {};
    if (stat(g_output.path.c_str(), &named) != 0 || named.st_ino != own.st_ino || named.st_dev != own.st_dev) {
        // The streams went elsewhere since, or the file was moved away by
        // someone else: not ours to roll any more.
        g_output = OutputFile{};
        return;
    }
    fflush(stdout);
    fflush(stderr);
    if (kvfmt::roll_file(g_output.path, g_output.rolledFiles).empty()) return;
    KvSafeFd fd;
    if (kv_safe_open_for_writing(g_output.path, O_WRONLY | O_CREAT | O_APPEND, own.st_mode & 0777, &fd) != 0) return;
    dup2(fd.get(), STDOUT_FILENO);
    dup2(fd.get(), STDERR_FILENO);
}

void flush_all_streams() {
    for (auto& file : g_files)
        if (file->stream != nullptr) fflush(file->stream);
    fflush(stdout);
    fflush(stderr);
}

void reresolve_files_after_fork() {
    std::set<FileRecord*> done;
    for (int i = 0; i < kSeverityCount; ++i) reresolve_list(severity_list(i), done);
    for (kv_svc_handle_t handle : handle_table()) reresolve_list(handle->debug_routes, done);
}

void register_fork_handlers() {
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, [] { pthread_atfork(prepare_fork, parent_after_fork, child_after_fork); });
}

}  // namespace kvsvc
