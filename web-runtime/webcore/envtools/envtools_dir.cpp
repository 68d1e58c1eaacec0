// Directory reading that skips "." and "..".
#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "webcore/envtools.h"
#include "wwa_msgs.h"

// Room for the longest entry name; cleared before each read so that no part
// of an earlier name can show through.
constexpr size_t kEntryBuffer = 4377;

struct kvw_dir {
    DIR* dir;
    char entry[kEntryBuffer];
};

extern "C" {

unsigned long kvw_opendir(const char* path, kvw_dir_t** handle) {
    if (handle == nullptr) return QNFWA2082E;
    *handle = nullptr;
    auto* h = static_cast<kvw_dir_t*>(std::calloc(1, sizeof(kvw_dir_t)));
    if (h == nullptr) return QNFWA0150E;
    h->dir = path != nullptr ? opendir(path) : nullptr;
    if (h->dir == nullptr) {
        std::free(h);
        return QNFWA2082E;
    }
    *handle = h;
    return 0;
}

const char* kvw_readdir(kvw_dir_t* h) {
    if (h == nullptr) return nullptr;
    for (;;) {
        std::memset(h->entry, 0, sizeof h->entry);
        // A handle belongs to one thread at a time, and readdir on distinct
        // streams is thread-safe.
        const dirent* e = readdir(h->dir);
        if (e == nullptr) return nullptr;
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        std::strncpy(h->entry, e->d_name, sizeof h->entry - 1);
        return h->entry;
    }
}

void kvw_closedir(kvw_dir_t* h) {
    if (h == nullptr) return;
    closedir(h->dir);
    std::free(h);
}

}  // extern "C"
