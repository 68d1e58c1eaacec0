#include "kv/kv_base.h"
#include "kv_common_dir.h"

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#ifndef KV_DEFAULT_INSTALL_ROOT
#define KV_DEFAULT_INSTALL_ROOT ""
#endif

namespace {

// Results are handed out as plain C texts that callers keep without freeing,
// so every distinct answer is kept once for the life of the process. The set
// only grows by the few distinct paths a process asks for.
std::mutex g_intern_mutex;
std::set<std::string>& interned() {
    static auto* texts = new std::set<std::string>();  // never destroyed: callers may run at exit
    return *texts;
}

const char* intern(std::string text) {
    std::lock_guard<std::mutex> lock(g_intern_mutex);
    return interned().insert(std::move(text)).first->c_str();
}

}  // namespace

extern "C" const char* kv_intern_text(const char* text) { return text != nullptr ? intern(text) : nullptr; }

extern "C" const char* kv_get_install_root(void) {
    const char* root = std::getenv(KV_INSTALL_ROOT_ENV);
    return intern(root != nullptr ? root : KV_DEFAULT_INSTALL_ROOT);
}

extern "C" const char* kv_get_path(const char* default_path) {
    if (default_path == nullptr) return nullptr;
    if (default_path[0] == '#') return kvbase::common_dir_path(default_path);
    if (default_path[0] != '/') return nullptr;
    std::string root = kv_get_install_root();
    // "<root>/" + "/opt/..." would double the separator.
    while (!root.empty() && root.back() == '/') {
        root.pop_back();
    }
    return intern(root + default_path);
}

extern "C" const char* kv_map_configured_path(const char* path) {
    if (path == nullptr || path[0] != '/') return path;
    static const char* const trees[] = {"/opt/kvweb", "/var/kvweb", "/opt/kvsarnik", "/var/kvsarnik",
                                        "/opt/Quellmark", "/opt/Corvane"};
    const std::string text = path;
    for (const char* tree : trees) {
        const std::string prefix = tree;
        if (text.compare(0, prefix.size(), prefix) == 0 && (text.size() == prefix.size() || text[prefix.size()] == '/')) {
            const std::string root = kv_get_install_root();
            return root.empty() ? path : kv_get_path(path);
        }
    }
    return path;
}
