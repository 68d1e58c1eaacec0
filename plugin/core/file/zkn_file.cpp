// Small file operations that answer statuses instead of error numbers.
#include "zkn/zkn_file.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "kv/kv_safe_path.h"
#include "pco_msgs.h"
#include "pic_msgs.h"
#include "zkn/zkn_sys_error.h"

namespace {

const size_t line_step = 100;
const size_t tail_line_size = 512;
const size_t copy_block = 512;

unsigned long errno_status() { return zkn_sys_status(errno); }

}  // namespace

extern "C" {

unsigned long zkn_file_readline(FILE* stream, char** buffer, size_t* capacity, size_t* length) {
    auto exhausted = [&]() -> unsigned long {
        free(*buffer);
        *buffer = nullptr;
        *capacity = 0;
        *length = 0;
        return DVZIC0012E;
    };
    if (*buffer == nullptr) {
        *buffer = static_cast<char*>(malloc(line_step));
        if (*buffer == nullptr) return exhausted();
        *capacity = line_step;
    }
    size_t used = 0;
    for (;;) {
        if (*capacity - used < 2 || (used > 0 && *capacity - used < line_step)) {
            char* grown = static_cast<char*>(realloc(*buffer, *capacity + line_step));
            if (grown == nullptr) return exhausted();
            *buffer = grown;
            *capacity += line_step;
        }
        if (fgets(*buffer + used, static_cast<int>(*capacity - used), stream) == nullptr) {
            if (ferror(stream)) {
                *length = used;
                return errno_status();
            }
            if (used == 0) {  // the end of the file: nothing left to give
                free(*buffer);
                *buffer = nullptr;
                *capacity = 0;
            }
            *length = used;
            return 0;
        }
        used += strlen(*buffer + used);
        if ((used > 0 && (*buffer)[used - 1] == '\n') || feof(stream)) {
            *length = used;
            return 0;
        }
    }
}

unsigned long zkn_file_tail(const char* path, int count, char** lines) {
    if (count <= 0 || lines == nullptr) return 0;
    for (int i = 0; i < count; ++i) lines[i] = nullptr;
    FILE* in = fopen(path, "r");
    if (in == nullptr) return DVZIC0004E;
    for (int i = 0; i < count; ++i) {
        lines[i] = static_cast<char*>(calloc(1, tail_line_size));
        if (lines[i] == nullptr) {
            for (int j = 0; j < i; ++j) {
                free(lines[j]);
                lines[j] = nullptr;
            }
            fclose(in);
            return DVZIC0012E;
        }
    }
    // A ring of the last count reads; the oldest buffer takes each new one.
    size_t reads = 0;
    int oldest = 0;
    char* slot = lines[oldest];
    while (fgets(slot, static_cast<int>(tail_line_size), in) != nullptr) {
        size_t n = strlen(slot);
        if (n > 0 && slot[n - 1] == '\n') slot[n - 1] = '\0';
        ++reads;
        oldest = (oldest + 1) % count;
        slot = lines[oldest];
    }
    bool failed = ferror(in) != 0;
    fclose(in);
    if (failed) {
        for (int i = 0; i < count; ++i) {
            free(lines[i]);
            lines[i] = nullptr;
        }
        return DVZIC0054E;
    }
    // Oldest line first; a shorter file already stands at the front, its
    // empty buffers after it.
    if (reads >= static_cast<size_t>(count) && oldest != 0) {
        std::vector<char*> ordered(lines + oldest, lines + count);
        ordered.insert(ordered.end(), lines, lines + oldest);
        for (int i = 0; i < count; ++i) lines[i] = ordered[i];
    }
    return 0;
}

unsigned long zkn_file_copy(const char* from, const char* to) {
    FILE* in = fopen(from, "rb");
    if (in == nullptr) return errno_status();
    // The configuration program copies as root, also into directories the
    // proxy's account owns: not through a link or a second name there.
    int error = 0;
    FILE* out = kv_safe_fopen(to, "wb", &error);
    if (out == nullptr) {
        errno = error;
        unsigned long status = errno_status();
        fclose(in);
        return status;
    }
    unsigned long status = 0;
    char block[copy_block];
    for (;;) {
        size_t n = fread(block, 1, sizeof block, in);
        if (n > 0 && fwrite(block, 1, n, out) != n) {
            status = errno_status();
            break;
        }
        if (n < sizeof block) {
            if (ferror(in)) status = errno_status();
            break;
        }
    }
    fclose(in);
    if (fclose(out) != 0 && status == 0) status = errno_status();
    return status;
}

unsigned long zkn_file_rename(const char* from, const char* to) {
    return rename(from, to) == 0 ? 0 : errno_status();
}

unsigned long zkn_file_remove(const char* path) { return remove(path) == 0 ? 0 : errno_status(); }

unsigned long zkn_file_symlink(const char* target, const char* link) {
    return symlink(target, link) == 0 ? 0 : errno_status();
}

unsigned long zkn_file_chown(const char* path, const char* user, const char* group) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    long gsize = sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> text(static_cast<size_t>((size > gsize ? size : gsize) > 0 ? (size > gsize ? size : gsize) : 16384));
    struct passwd pw, *pw_found = nullptr;
    if (user == nullptr || getpwnam_r(user, &pw, text.data(), text.size(), &pw_found) != 0 ||
        pw_found == nullptr)
        return DVZCO0243E;
    uid_t uid = pw.pw_uid;
    struct group gr, *gr_found = nullptr;
    if (group == nullptr || getgrnam_r(group, &gr, text.data(), text.size(), &gr_found) != 0 ||
        gr_found == nullptr)
        return DVZCO0243E;
    return chown(path, uid, gr.gr_gid) == 0 ? 0 : errno_status();
}

unsigned long zkn_get_file_properties(const char* path, zkn_file_properties_t* properties) {
    struct stat st;
    if (path == nullptr || properties == nullptr || stat(path, &st) != 0) return DVZIC0054E;
    properties->mode = st.st_mode;
    properties->uid = st.st_uid;
    properties->gid = st.st_gid;
    return 0;
}

unsigned long zkn_set_file_properties(const char* path, const zkn_file_properties_t* properties) {
    if (path == nullptr || properties == nullptr) return DVZIC0054E;
    if (chown(path, properties->uid, properties->gid) != 0) return DVZIC0054E;
    if (chmod(path, properties->mode & 07777) != 0) return DVZIC0054E;
    return 0;
}

char* zkn_mktemp(char* path_template) {
    if (path_template == nullptr) return nullptr;
    int fd = mkstemp(path_template);
    if (fd < 0) return nullptr;
    close(fd);
    return path_template;
}

FILE* zkn_popen(const char* command, const char* mode, unsigned long* status) {
    errno = 0;
    FILE* stream = popen(command, mode);
    if (status != nullptr) *status = stream ? 0 : zkn_sys_status(errno ? errno : EINVAL);
    return stream;
}

const char* zkn_basename(const char* path) {
    if (path == nullptr) return nullptr;
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // extern "C"
