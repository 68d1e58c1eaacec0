// Stand-in for the certificate-callback cache of the session objects: a set of identifiers, each usable once.
#include <mutex>
#include <set>
#include <string>

#include "authn/callback_cache.h"

namespace {
std::mutex g_lock;
std::set<std::string>* g_ids = nullptr;
}  // namespace

void callback_cache_create() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_ids == nullptr) g_ids = new std::set<std::string>();
}

unsigned long callback_cache_entry_add_and_unlock(const char* id, unsigned length) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_ids == nullptr) g_ids = new std::set<std::string>();
    if (id != nullptr) g_ids->insert(std::string(id, length));
    return 0;
}

bool callback_cache_entry_find_and_delete(const char* id, int length) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_ids == nullptr || id == nullptr || length < 0) return false;
    return g_ids->erase(std::string(id, static_cast<size_t>(length))) != 0;
}
