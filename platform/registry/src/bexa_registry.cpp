// The registry kind, the adapter's handle, group look-ups and options over
// the registry of the open store.
#include "kv/bexa_registry.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <new>
#include <string>

#include "kv/kv_registry.h"
#include "kv/olq.h"

struct bexa_registry_handle_s {
    int unused;
};

namespace {

bexa_registry_handle_s theHandle;
std::mutex optionMutex;
std::string options[3];
bool optionSet[3];

char* copyText(const std::string& text) { return strdup(text.c_str()); }

}  // namespace

extern "C" {

int bexa_is_registry(void) {
    auto registry = kvreg::adapterRegistry();
    return registry != nullptr && registry->settings().type != "native" ? 1 : 0;
}

unsigned long bexa_initialize(bexa_registry_handle_t** handle, const char* configFile) {
    (void)configFile;
    if (handle == nullptr) return OLQ_S_BAD_ARGUMENT;
    *handle = nullptr;
    if (kvreg::adapterRegistry() == nullptr) return OLQ_S_NOT_CONFIGURED;
    *handle = &theHandle;
    return 0;
}

unsigned long bexa_get_group_by_uuid(bexa_registry_handle_t* handle, bexa_group_t* group) {
    if (handle == nullptr || group == nullptr || group->uuid == nullptr) return OLQ_S_BAD_ARGUMENT;
    group->name = nullptr;
    auto registry = kvreg::adapterRegistry();
    if (registry == nullptr) return OLQ_S_NOT_CONFIGURED;
    for (const kvreg::Group& g : registry->groups()) {
        if (strcasecmp(g.uuid.c_str(), group->uuid) == 0) {
            group->name = copyText(g.name);
            return group->name != nullptr ? 0 : OLQ_S_NO_MEMORY;
        }
    }
    return BEXA_S_GROUP_NOT_FOUND;
}

void bexa_group_free(bexa_group_t* group) {
    if (group == nullptr) return;
    free(group->name);
    group->name = nullptr;
}

char* olq_dn_to_group2(const char* domain, const char* dn, unsigned long* code) {
    (void)domain;
    unsigned long ignored = 0;
    unsigned long& status = code != nullptr ? *code : ignored;
    status = OLQ_S_BAD_ARGUMENT;
    if (dn == nullptr) return nullptr;
    auto registry = kvreg::adapterRegistry();
    if (registry == nullptr) {
        status = OLQ_S_NOT_CONFIGURED;
        return nullptr;
    }
    for (const kvreg::Group& g : registry->groups()) {
        if (kvreg::sameDistinguishedName(g.registryId, dn)) {
            status = 0;
            return copyText(g.name);
        }
    }
    status = BEXA_S_GROUP_NOT_FOUND;
    return nullptr;
}

int bexa_check_multidomain(const void* reserved, char** text) {
    (void)reserved;
    if (text != nullptr) *text = copyText("Default");
    return 0;
}

unsigned long olq_set_option(int option, const char* value) {
    if (option < 1 || option > 2 || value == nullptr) return OLQ_S_BAD_ARGUMENT;
    std::lock_guard lock(optionMutex);
    options[option] = value;
    optionSet[option] = true;
    return 0;
}

const char* olq_get_option(int option) {
    if (option < 1 || option > 2) return nullptr;
    std::lock_guard lock(optionMutex);
    return optionSet[option] ? options[option].c_str() : nullptr;
}

namespace {
struct olq_handle {
    int retriesLeft = 3;
};
const char* storeDirectory() { return kvreg_adapter_directory(); }
}  // namespace

unsigned long olq_handle_get(int flags, void** connection, void** handle) {
    (void)flags;
    if (connection == nullptr || handle == nullptr) return OLQ_S_BAD_ARGUMENT;
    *connection = nullptr;
    *handle = nullptr;
    if (storeDirectory() == nullptr) return OLQ_S_NOT_CONFIGURED;
    *connection = const_cast<char*>(storeDirectory());
    *handle = new (std::nothrow) olq_handle;
    return *handle != nullptr ? 0 : OLQ_S_NO_MEMORY;
}

int olq_handle_retry(void** connection, void* handle, unsigned long* code) {
    auto* h = static_cast<olq_handle*>(handle);
    if (h == nullptr || connection == nullptr || code == nullptr) return 0;
    // A caller that starts over from "server down" gets a fresh set.
    if (*code == OLQ_S_UNAVAILABLE) h->retriesLeft = 3;
    if (h->retriesLeft <= 0 || storeDirectory() == nullptr) {
        if (*code == 0) *code = OLQ_S_UNAVAILABLE;
        return 0;
    }
    --h->retriesLeft;
    *connection = const_cast<char*>(storeDirectory());
    *code = 0;
    return 1;
}

void olq_handle_release(void* handle) { delete static_cast<olq_handle*>(handle); }

}  // extern "C"
