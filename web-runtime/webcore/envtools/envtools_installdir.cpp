// The library's fixed installation directory, moved below the installation
// root when one is set.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kv/kv_base.h"
#include "webcore/envtools.h"

extern "C" {
// Null until kvwebrte_idir_init has run, so code reading it directly must call that first.
char* kvwebrte_idir = nullptr;
}

namespace {
std::once_flag g_idir_once;
constexpr const char* kDefaultInstallDir = "/opt/kvwebrte/";
}  // namespace

// Later calls do nothing, even if the first one left the pointer null.
extern "C" void kvwebrte_idir_init(void) {
    std::call_once(g_idir_once, [] {
        const char* path = kv_get_path(kDefaultInstallDir);
        kvwebrte_idir = path != nullptr ? strdup(path) : nullptr;
    });
}

// Never returns null: without a directory the process aborts. The text is shared, so callers must
// not free it.
extern "C" const char* get_kvwebrte_install_dir(void) {
    kvwebrte_idir_init();
    if (kvwebrte_idir == nullptr) {
        std::fputs("Could not determine KVWebRTE installation directory, aborting.\n", stderr);
        std::abort();
    }
    return kvwebrte_idir;
}
