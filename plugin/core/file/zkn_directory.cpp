// Directory reading and creation with statuses instead of error numbers.
#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "pic_msgs.h"
#include "zkn/zkn_file.h"
#include "zkn/zkn_sys_error.h"

struct zkn_dir_s {
    DIR* stream;
    // The current entry's name, owned by the handle.
    char entry[4377];
};

extern "C" {

unsigned long zkn_opendir(const char* path, zkn_dir_t** handle) {
    *handle = nullptr;
    auto* dir = static_cast<zkn_dir_t*>(malloc(sizeof(zkn_dir_t)));
    if (dir == nullptr) return DVZIC0012E;
    dir->stream = opendir(path);
    if (dir->stream == nullptr) {
        unsigned long status = zkn_sys_status(errno);
        free(dir);
        return status;
    }
    dir->entry[0] = '\0';
    *handle = dir;
    return 0;
}

const char* zkn_readdir(zkn_dir_t* handle) {
    if (handle == nullptr) return nullptr;
    for (;;) {
        struct dirent* entry = readdir(handle->stream);
        if (entry == nullptr) return nullptr;
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        strncpy(handle->entry, entry->d_name, sizeof handle->entry - 1);
        handle->entry[sizeof handle->entry - 1] = '\0';
        return handle->entry;
    }
}

void zkn_closedir(zkn_dir_t* handle) {
    if (handle == nullptr) return;
    closedir(handle->stream);
    free(handle);
}

unsigned long zkn_create_directory(const char* path, int* error) {
    if (mkdir(path, 0777) == 0 || errno == EEXIST) return 0;
    int failure = errno;
    if (error != nullptr) *error = failure;
    return zkn_sys_status(failure);
}

int zkn_directory_exists(const char* path) {
    struct stat st;
    return path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int zkn_file_exists(const char* path) {
    if (path == nullptr) return 0;
    FILE* f = fopen(path, "r");
    if (f == nullptr) return 0;
    fclose(f);
    return 1;
}

}  // extern "C"
