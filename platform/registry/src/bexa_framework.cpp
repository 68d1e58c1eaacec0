// The registry framework's calls: a registry adapter library named in the
// store's settings is loaded by path and every call goes to its rspi_
// entry point of the same name; without one the open store answers. The
// framework knows adapters only by these entry names.
#include <dlfcn.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "kv/bexa_registry.h"
#include "kv/kv_registry.h"
#include "kv/olq.h"

namespace {

constexpr unsigned long kNotSupported = 1, kDeletedGroup = 12, kNoGroup = 31, kAdapterUnusable = 66;

// The entry points of one loaded adapter library, by name.
struct Provider {
    std::string path;
    void* library = nullptr;
    std::map<std::string, void*> entries;
    template <typename F>
    F entry(const char* name) const {
        auto it = entries.find(name);
        return it == entries.end() ? nullptr : reinterpret_cast<F>(it->second);
    }
};

const char* const kEntryNames[] = {
    "rspi_lib_init",         "rspi_initialize",        "rspi_terminate",          "rspi_get_user",
    "rspi_get_user_by_certdn", "rspi_get_user_by_uuid", "rspi_get_user_by_rgyid",  "rspi_authenticate_user",
    "rspi_get_group",        "rspi_get_group_by_uuid", "rspi_get_group_by_rgyid", "rspi_user_grouplist",
    "rspi_group_userlist",   "rspi_grouplist_count",   "rspi_userlist_count",     "rspi_first_user",
    "rspi_next_user",        "rspi_previous_user",     "rspi_next_group",         "rspi_is_registry_server_up",
    "rspi_get_domain_name",  "rspi_modify_user",       "rspi_change_authndata",   "rspi_create_user",
    "rspi_add_group_member", "rspi_get_policy",        "rspi_get_registry_properties",
    "rspi_create_domain_handle", "rspi_delete_domain_handle", "rspi_create_domain", "rspi_delete_domain",
    "rspi_router",           "rspi_version",           "rspi_registry_type",      "rspi_authn_type",
    "rspi_extensions",       "rspi_policylist_count",
    // Entries an adapter may leave unsupported (answering 1).
    "rspi_delete_user",      "rspi_enable_user",       "rspi_disable_user",       "rspi_create_group",
    "rspi_delete_group",     "rspi_enable_group",      "rspi_disable_group",      "rspi_modify_group",
    "rspi_remove_group_member", "rspi_create_policy",  "rspi_modify_policy",      "rspi_delete_policy",
    "rspi_first_policy",     "rspi_next_policy",       "rspi_previous_policy",    "rspi_get_policylist",
    "rspi_get_userlist",     "rspi_userlist_add_user", "rspi_get_grouplist",      "rspi_first_group",
    "rspi_previous_group",   "rspi_grouplist_add_group"};

std::mutex providersMutex;
// Loaded once per path and kept for the life of the process: handles and
// records may still point into the library.
std::map<std::string, std::shared_ptr<Provider>> providers;

std::shared_ptr<Provider> loadProvider(const std::string& path) {
    std::lock_guard lock(providersMutex);
    if (auto it = providers.find(path); it != providers.end()) return it->second;
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        std::fprintf(stderr, "registry: cannot load the registry adapter %s: %s\n", path.c_str(), dlerror());
        return nullptr;
    }
    auto p = std::make_shared<Provider>();
    p->path = path;
    p->library = lib;
    for (const char* name : kEntryNames)
        if (void* f = dlsym(lib, name)) p->entries[name] = f;
    if (p->entries.count("rspi_initialize") == 0 || p->entries.count("rspi_terminate") == 0) {
        std::fprintf(stderr, "registry: %s is no registry adapter (rspi_initialize or rspi_terminate missing)\n",
                     path.c_str());
        dlclose(lib);
        return nullptr;
    }
    providers[path] = p;
    return p;
}

using UserCall = unsigned long (*)(void*, bexa_user*);
using GroupCall = unsigned long (*)(void*, bexa_group*);
using ListCall = unsigned long (*)(void*, bexa_list*);
using UserWalk = unsigned long (*)(void*, bexa_list*, bexa_user*, int);

}  // namespace

struct bexa_registry_handle_s {
    void* adapterHandle = nullptr;
    std::shared_ptr<Provider> provider;  // none: the store answers
    std::string config;                  // the adapter's configuration file
};

namespace {

bexa_registry_handle_s storeHandle;

template <typename F>
F adapterEntry(const bexa_registry_handle_t* h, const char* name) {
    if (h == nullptr || h->provider == nullptr) return nullptr;
    return h->provider->entry<F>(name);
}

unsigned long userCall(bexa_registry_handle_t* h, const char* name, bexa_user* user) {
    if (h == nullptr || user == nullptr) return OLQ_S_BAD_ARGUMENT;
    auto f = adapterEntry<UserCall>(h, name);
    return f != nullptr ? f(h->adapterHandle, user) : kNotSupported;
}

unsigned long groupCall(bexa_registry_handle_t* h, const char* name, bexa_group* group) {
    if (h == nullptr || group == nullptr) return OLQ_S_BAD_ARGUMENT;
    auto f = adapterEntry<GroupCall>(h, name);
    return f != nullptr ? f(h->adapterHandle, group) : kNotSupported;
}

unsigned long listCount(bexa_registry_handle_t* h, const char* name, bexa_list* list) {
    if (h == nullptr || list == nullptr) return 0;
    auto f = adapterEntry<ListCall>(h, name);
    return f != nullptr ? f(h->adapterHandle, list) : 0;
}

unsigned long userWalk(bexa_registry_handle_t* h, const char* name, bexa_list* list, bexa_user* user, int fetch) {
    if (h == nullptr || list == nullptr || user == nullptr) return OLQ_S_BAD_ARGUMENT;
    auto f = adapterEntry<UserWalk>(h, name);
    return f != nullptr ? f(h->adapterHandle, list, user, fetch) : kNotSupported;
}

// An entry of the given type called with the arguments; 1 from a store
// handle or an adapter without it, 120 for a missing record.
template <typename... Args>
unsigned long forward(bexa_registry_handle_t* h, const char* name, Args... args) {
    if (h == nullptr || ((args == nullptr) || ...)) return OLQ_S_BAD_ARGUMENT;
    auto f = adapterEntry<unsigned long (*)(void*, Args...)>(h, name);
    return f != nullptr ? f(h->adapterHandle, args...) : kNotSupported;
}

}  // namespace

extern "C" {

unsigned long bexa_initialize(bexa_registry_handle_t** handle, const char* configFile) {
    (void)configFile;
    if (handle == nullptr) return OLQ_S_BAD_ARGUMENT;
    *handle = nullptr;
    auto registry = kvreg::adapterRegistry();
    if (registry == nullptr) return OLQ_S_NOT_CONFIGURED;
    const kvreg::RegistrySettings& settings = registry->settings();
    if (!settings.adapterEnabled || settings.adapterLibrary.empty()) {
        *handle = &storeHandle;
        return 0;
    }
    auto provider = loadProvider(settings.adapterLibrary);
    if (provider == nullptr) return kAdapterUnusable;
    if (auto init = provider->entry<unsigned long (*)(void)>("rspi_lib_init"))
        if (unsigned long st = init(); st != 0) return st;
    auto start = provider->entry<unsigned long (*)(void**, const char*, const bexa_user*, const char*)>("rspi_initialize");
    void* adapterHandle = nullptr;
    const unsigned long st =
        start(&adapterHandle, settings.adapterConfig.empty() ? nullptr : settings.adapterConfig.c_str(), nullptr,
              olq_get_option(1));
    if (st != 0) return st;
    auto* h = new (std::nothrow) bexa_registry_handle_s;
    if (h == nullptr) {
        provider->entry<unsigned long (*)(void*)>("rspi_terminate")(adapterHandle);
        return OLQ_S_NO_MEMORY;
    }
    h->adapterHandle = adapterHandle;
    h->provider = std::move(provider);
    h->config = settings.adapterConfig;
    *handle = h;
    return 0;
}

unsigned long bexa_terminate(bexa_registry_handle_t* handle) {
    if (handle == nullptr || handle == &storeHandle) return 0;
    unsigned long st = 0;
    if (auto end = adapterEntry<unsigned long (*)(void*)>(handle, "rspi_terminate")) st = end(handle->adapterHandle);
    delete handle;
    return st;
}

int bexa_handle_has_adapter(const bexa_registry_handle_t* handle) {
    return handle != nullptr && handle->provider != nullptr ? 1 : 0;
}

unsigned long bexa_get_group_by_uuid(bexa_registry_handle_t* handle, bexa_group_t* group) {
    if (handle == nullptr || group == nullptr || group->uuid_string == nullptr) return OLQ_S_BAD_ARGUMENT;
    if (handle->provider != nullptr) {
        // The adapter's "no such group" (none, or its directory group was
        // deleted) is the framework's not-found.
        const unsigned long st = groupCall(handle, "rspi_get_group_by_uuid", group);
        return st == kNoGroup || st == kDeletedGroup ? BEXA_S_GROUP_NOT_FOUND : st;
    }
    free(group->group_id);
    group->group_id = nullptr;
    auto registry = kvreg::adapterRegistry();
    if (registry == nullptr) return OLQ_S_NOT_CONFIGURED;
    for (const kvreg::Group& g : registry->groups()) {
        if (strcasecmp(g.uuid.c_str(), group->uuid_string) == 0) {
            group->group_id = strdup(g.name.c_str());
            return group->group_id != nullptr ? 0 : OLQ_S_NO_MEMORY;
        }
    }
    return BEXA_S_GROUP_NOT_FOUND;
}

void bexa_group_free(bexa_group_t* group) { bexa_group_clear(group); }

unsigned long bexa_get_user(bexa_registry_handle_t* h, bexa_user* u) { return userCall(h, "rspi_get_user", u); }
unsigned long bexa_get_user_by_certdn(bexa_registry_handle_t* h, bexa_user* u) {
    return userCall(h, "rspi_get_user_by_certdn", u);
}
unsigned long bexa_get_user_by_uuid(bexa_registry_handle_t* h, bexa_user* u) {
    return userCall(h, "rspi_get_user_by_uuid", u);
}
unsigned long bexa_get_user_by_rgyid(bexa_registry_handle_t* h, bexa_user* u) {
    return userCall(h, "rspi_get_user_by_rgyid", u);
}
unsigned long bexa_authenticate_user(bexa_registry_handle_t* h, bexa_user* u, const bexa_authndata* password) {
    if (h == nullptr || u == nullptr || password == nullptr) return OLQ_S_BAD_ARGUMENT;
    auto f = adapterEntry<unsigned long (*)(void*, bexa_user*, const bexa_authndata*)>(h, "rspi_authenticate_user");
    return f != nullptr ? f(h->adapterHandle, u, password) : kNotSupported;
}
unsigned long bexa_get_group(bexa_registry_handle_t* h, bexa_group* g) { return groupCall(h, "rspi_get_group", g); }
unsigned long bexa_get_group_by_rgyid(bexa_registry_handle_t* h, bexa_group* g) {
    return groupCall(h, "rspi_get_group_by_rgyid", g);
}
unsigned long bexa_user_grouplist(bexa_registry_handle_t* h, bexa_user* u, bexa_list* list) {
    if (h == nullptr || u == nullptr || list == nullptr) return OLQ_S_BAD_ARGUMENT;
    auto f = adapterEntry<unsigned long (*)(void*, bexa_user*, bexa_list*)>(h, "rspi_user_grouplist");
    return f != nullptr ? f(h->adapterHandle, u, list) : kNotSupported;
}
unsigned long bexa_group_userlist(bexa_registry_handle_t* h, bexa_group* g, bexa_list* list) {
    if (h == nullptr || g == nullptr || list == nullptr) return OLQ_S_BAD_ARGUMENT;
    auto f = adapterEntry<unsigned long (*)(void*, bexa_group*, bexa_list*)>(h, "rspi_group_userlist");
    return f != nullptr ? f(h->adapterHandle, g, list) : kNotSupported;
}
unsigned long bexa_grouplist_count(bexa_registry_handle_t* h, bexa_list* l) {
    return listCount(h, "rspi_grouplist_count", l);
}
unsigned long bexa_userlist_count(bexa_registry_handle_t* h, bexa_list* l) {
    return listCount(h, "rspi_userlist_count", l);
}
unsigned long bexa_first_user(bexa_registry_handle_t* h, bexa_list* l, bexa_user* u, int fetch) {
    return userWalk(h, "rspi_first_user", l, u, fetch);
}
unsigned long bexa_next_user(bexa_registry_handle_t* h, bexa_list* l, bexa_user* u, int fetch) {
    return userWalk(h, "rspi_next_user", l, u, fetch);
}
unsigned long bexa_previous_user(bexa_registry_handle_t* h, bexa_list* l, bexa_user* u, int fetch) {
    return userWalk(h, "rspi_previous_user", l, u, fetch);
}
unsigned long bexa_next_group(bexa_registry_handle_t* h, bexa_list* l, bexa_group* g, int fetch) {
    if (h == nullptr || l == nullptr || g == nullptr) return OLQ_S_BAD_ARGUMENT;
    auto f = adapterEntry<unsigned long (*)(void*, bexa_list*, bexa_group*, int)>(h, "rspi_next_group");
    return f != nullptr ? f(h->adapterHandle, l, g, fetch) : kNotSupported;
}
int bexa_is_registry_server_up(bexa_registry_handle_t* h, const char* domain) {
    if (h == nullptr) return 0;
    if (h->provider == nullptr) return 1;
    auto f = adapterEntry<int (*)(void*, const char*)>(h, "rspi_is_registry_server_up");
    return f != nullptr ? f(h->adapterHandle, domain) : 0;
}
unsigned long bexa_get_domain_name(bexa_registry_handle_t* h, char** name) {
    if (h == nullptr || name == nullptr) return OLQ_S_BAD_ARGUMENT;
    *name = nullptr;
    if (h->provider == nullptr) {
        *name = strdup("Default");
        return *name != nullptr ? 0 : OLQ_S_NO_MEMORY;
    }
    auto f = adapterEntry<unsigned long (*)(void*, char**)>(h, "rspi_get_domain_name");
    return f != nullptr ? f(h->adapterHandle, name) : kNotSupported;
}

unsigned long bexa_modify_user(bexa_registry_handle_t* h, bexa_user* u) { return userCall(h, "rspi_modify_user", u); }
unsigned long bexa_create_user(bexa_registry_handle_t* h, bexa_user* u) { return userCall(h, "rspi_create_user", u); }
unsigned long bexa_change_authndata(bexa_registry_handle_t* h, bexa_user* u, const bexa_authndata* oldPassword,
                                    const bexa_authndata* newPassword) {
    if (h == nullptr || u == nullptr || newPassword == nullptr) return OLQ_S_BAD_ARGUMENT;
    auto f = adapterEntry<unsigned long (*)(void*, bexa_user*, const bexa_authndata*, const bexa_authndata*)>(
        h, "rspi_change_authndata");
    return f != nullptr ? f(h->adapterHandle, u, oldPassword, newPassword) : kNotSupported;
}
unsigned long bexa_add_group_member(bexa_registry_handle_t* h, const bexa_name_list* groupIds,
                                    const bexa_name_list* userIds) {
    if (h == nullptr || groupIds == nullptr || userIds == nullptr) return OLQ_S_BAD_ARGUMENT;
    auto f = adapterEntry<unsigned long (*)(void*, const bexa_name_list*, const bexa_name_list*)>(
        h, "rspi_add_group_member");
    return f != nullptr ? f(h->adapterHandle, groupIds, userIds) : kNotSupported;
}
unsigned long bexa_get_policy(bexa_registry_handle_t* h, bexa_policy* policy) {
    if (h == nullptr || policy == nullptr) return OLQ_S_BAD_ARGUMENT;
    auto f = adapterEntry<unsigned long (*)(void*, bexa_policy*)>(h, "rspi_get_policy");
    return f != nullptr ? f(h->adapterHandle, policy) : kNotSupported;
}
unsigned long bexa_get_registry_properties(bexa_registry_handle_t* h, const char* objectDn, bexa_property_list* list) {
    if (h == nullptr || objectDn == nullptr || list == nullptr) return OLQ_S_BAD_ARGUMENT;
    auto f = adapterEntry<unsigned long (*)(void*, const char*, bexa_property_list*)>(h, "rspi_get_registry_properties");
    return f != nullptr ? f(h->adapterHandle, objectDn, list) : kNotSupported;
}

unsigned long bexa_create_domain_handle(bexa_registry_handle_t* h, const char* domain, bexa_registry_handle_t** out) {
    if (h == nullptr || out == nullptr) return OLQ_S_BAD_ARGUMENT;
    *out = nullptr;
    auto f = adapterEntry<unsigned long (*)(void**, const char*, const char*, const bexa_user*)>(
        h, "rspi_create_domain_handle");
    if (f == nullptr) return kNotSupported;
    auto* made = new (std::nothrow) bexa_registry_handle_s;
    if (made == nullptr) return OLQ_S_NO_MEMORY;
    made->provider = h->provider;
    made->config = h->config;
    const unsigned long st =
        f(&made->adapterHandle, made->config.empty() ? nullptr : made->config.c_str(), domain, nullptr);
    if (st != 0) {
        delete made;
        return st;
    }
    *out = made;
    return 0;
}
unsigned long bexa_delete_domain_handle(bexa_registry_handle_t** h) {
    if (h == nullptr || *h == nullptr) return 0;
    if (*h == &storeHandle) {
        *h = nullptr;
        return 0;
    }
    unsigned long st = 0;
    if (auto f = adapterEntry<unsigned long (*)(void**)>(*h, "rspi_delete_domain_handle"))
        st = f(&(*h)->adapterHandle);
    else if (auto end = adapterEntry<unsigned long (*)(void*)>(*h, "rspi_terminate"))
        st = end((*h)->adapterHandle);
    delete *h;
    *h = nullptr;
    return st;
}
unsigned long bexa_create_domain(bexa_registry_handle_t* h, const char* domain) {
    return forward(h, "rspi_create_domain", domain);
}
unsigned long bexa_delete_domain(bexa_registry_handle_t* h, const char* domain) {
    return forward(h, "rspi_delete_domain", domain);
}

unsigned long bexa_delete_user(bexa_registry_handle_t* h, bexa_user* u) { return forward(h, "rspi_delete_user", u); }
unsigned long bexa_enable_user(bexa_registry_handle_t* h, bexa_user* u) { return forward(h, "rspi_enable_user", u); }
unsigned long bexa_disable_user(bexa_registry_handle_t* h, bexa_user* u) { return forward(h, "rspi_disable_user", u); }
unsigned long bexa_create_group(bexa_registry_handle_t* h, bexa_group* g) { return forward(h, "rspi_create_group", g); }
unsigned long bexa_delete_group(bexa_registry_handle_t* h, bexa_group* g) { return forward(h, "rspi_delete_group", g); }
unsigned long bexa_enable_group(bexa_registry_handle_t* h, bexa_group* g) { return forward(h, "rspi_enable_group", g); }
unsigned long bexa_disable_group(bexa_registry_handle_t* h, bexa_group* g) {
    return forward(h, "rspi_disable_group", g);
}
unsigned long bexa_modify_group(bexa_registry_handle_t* h, bexa_group* g) { return forward(h, "rspi_modify_group", g); }
unsigned long bexa_remove_group_member(bexa_registry_handle_t* h, const bexa_name_list* groupIds,
                                       const bexa_name_list* userIds) {
    return forward(h, "rspi_remove_group_member", groupIds, userIds);
}
unsigned long bexa_create_policy(bexa_registry_handle_t* h, bexa_policy* p) {
    return forward(h, "rspi_create_policy", p);
}
unsigned long bexa_modify_policy(bexa_registry_handle_t* h, bexa_policy* p) {
    return forward(h, "rspi_modify_policy", p);
}
unsigned long bexa_delete_policy(bexa_registry_handle_t* h, bexa_policy* p) {
    return forward(h, "rspi_delete_policy", p);
}
unsigned long bexa_first_policy(bexa_registry_handle_t* h, bexa_list* l, bexa_policy* p) {
    return forward(h, "rspi_first_policy", l, p);
}
unsigned long bexa_next_policy(bexa_registry_handle_t* h, bexa_list* l, bexa_policy* p) {
    return forward(h, "rspi_next_policy", l, p);
}
unsigned long bexa_previous_policy(bexa_registry_handle_t* h, bexa_list* l, bexa_policy* p) {
    return forward(h, "rspi_previous_policy", l, p);
}
unsigned long bexa_get_policylist(bexa_registry_handle_t* h, bexa_list* l) {
    return forward(h, "rspi_get_policylist", l);
}
unsigned long bexa_get_userlist(bexa_registry_handle_t* h, const char* pattern, bexa_list* l) {
    return forward(h, "rspi_get_userlist", pattern, l);
}
unsigned long bexa_userlist_add_user(bexa_registry_handle_t* h, bexa_list* l, bexa_user* u) {
    return forward(h, "rspi_userlist_add_user", l, u);
}
unsigned long bexa_get_grouplist(bexa_registry_handle_t* h, const char* pattern, bexa_list* l) {
    return forward(h, "rspi_get_grouplist", pattern, l);
}
unsigned long bexa_first_group(bexa_registry_handle_t* h, bexa_list* l, bexa_group* g, int fetch) {
    if (h == nullptr || l == nullptr || g == nullptr) return OLQ_S_BAD_ARGUMENT;
    auto f = adapterEntry<unsigned long (*)(void*, bexa_list*, bexa_group*, int)>(h, "rspi_first_group");
    return f != nullptr ? f(h->adapterHandle, l, g, fetch) : kNotSupported;
}
unsigned long bexa_previous_group(bexa_registry_handle_t* h, bexa_list* l, bexa_group* g, int fetch) {
    if (h == nullptr || l == nullptr || g == nullptr) return OLQ_S_BAD_ARGUMENT;
    auto f = adapterEntry<unsigned long (*)(void*, bexa_list*, bexa_group*, int)>(h, "rspi_previous_group");
    return f != nullptr ? f(h->adapterHandle, l, g, fetch) : kNotSupported;
}
unsigned long bexa_grouplist_add_group(bexa_registry_handle_t* h, bexa_list* l, bexa_group* g) {
    return forward(h, "rspi_grouplist_add_group", l, g);
}

const char* bexa_adapter_registry_type(const bexa_registry_handle_t* h) {
    auto f = adapterEntry<const char* (*)(void)>(h, "rspi_registry_type");
    return f != nullptr ? f() : nullptr;
}
int bexa_adapter_router(const bexa_registry_handle_t* h) {
    auto f = adapterEntry<int (*)(void)>(h, "rspi_router");
    return f != nullptr ? f() : 0;
}
int bexa_adapter_version(const bexa_registry_handle_t* h) {
    auto f = adapterEntry<int (*)(void)>(h, "rspi_version");
    return f != nullptr ? f() : 0;
}
int bexa_adapter_authn_type(const bexa_registry_handle_t* h) {
    auto f = adapterEntry<int (*)(void)>(h, "rspi_authn_type");
    return f != nullptr ? f() : 0;
}
void* bexa_adapter_extensions(const bexa_registry_handle_t* h) {
    auto f = adapterEntry<void* (*)(void)>(h, "rspi_extensions");
    return f != nullptr ? f() : nullptr;
}
int bexa_adapter_policylist_count(const bexa_registry_handle_t* h) {
    auto f = adapterEntry<int (*)(void)>(h, "rspi_policylist_count");
    return f != nullptr ? f() : 0;
}

}  // extern "C"
