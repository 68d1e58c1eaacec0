// Time-of-day access and extended-credential tags from the user registry.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kv/kv_base.h"
#include "kv/olq.h"
#include "webcore/authmech.h"
#include "webcore/kvw_config.h"

namespace {

constexpr unsigned long kRegistryNoMemory = 90;

// The tags: names and, NULL-terminated, the registry attribute names.
struct Tags {
    std::vector<std::string> names;
    std::vector<std::string> attributes;
    std::vector<const char*> attributeList;
};

std::atomic<bool> tagsLoaded{false};
unsigned long tagsStatus = 0;
Tags* tags = nullptr;
pthread_once_t mutexOnce = PTHREAD_ONCE_INIT;
pthread_mutex_t* tagsMutex = nullptr;

void makeMutex() {
    tagsMutex = new pthread_mutex_t;
    pthread_mutex_init(tagsMutex, nullptr);
}

// The stanza of the base configuration, once per process.
unsigned long loadTags() {
    if (tagsLoaded.load(std::memory_order_acquire)) return tagsStatus;
    pthread_once(&mutexOnce, makeMutex);
    pthread_mutex_lock(tagsMutex);
    if (!tagsLoaded.load(std::memory_order_relaxed)) {
        auto* loaded = new Tags;
        const char* path = kv_get_path("/opt/Quellmark/etc/kv.conf");
        // An installation without the file has no tags configured.
        if (path != nullptr && access(path, F_OK) == 0) {
            config_stanza_t stanza{};
            config_item_t item = {CONFIG_TYPE_STANZA, "ldap-ext-cred-tags-41", nullptr, &stanza, 1, 0};
            if (!config_item_load(path, &item, 1)) {
                tagsStatus = kRegistryNoMemory;
            } else {
                for (uint32_t i = 0; i < stanza.count; ++i) {
                    loaded->names.emplace_back(stanza.entries[i].name);
                    loaded->attributes.emplace_back(stanza.entries[i].value);
                    std::free(stanza.entries[i].name);
                    std::free(stanza.entries[i].value);
                }
                std::free(stanza.entries);
            }
        }
        for (const auto& a : loaded->attributes) loaded->attributeList.push_back(a.c_str());
        loaded->attributeList.push_back(nullptr);
        tags = loaded;
        tagsLoaded.store(true, std::memory_order_release);
    }
    pthread_mutex_unlock(tagsMutex);
    return tagsStatus;
}

}  // namespace

extern "C" {

unsigned long authmech_check_tod_access2(const char* context, const char* user) {
    if (olq_enabled() != 0) return 0;
    unsigned long status = 0;
    const int allowed = context != nullptr ? olq_policy_check_tod2(context, user, &status)
                                           : olq_policy_check_tod(user, &status);
    return allowed == 1 ? 0 : 0x132120ce;
}

unsigned long authmech_check_tod_access(const char* user) { return authmech_check_tod_access2(nullptr, user); }

void authmech_append_extcred_tags(const char* user, yt_ident_attrs_t* list, unsigned long* status) {
    unsigned long ignored = 0;
    unsigned long& st = status != nullptr ? *status : ignored;
    st = loadTags();
    if (st != 0) return;
    if (tags->names.empty() || olq_enabled() != 0) return;
    if (user == nullptr || list == nullptr) {
        st = OLQ_S_BAD_ARGUMENT;
        return;
    }
    char* dn = nullptr;
    if (std::strchr(user, '=') == nullptr) {
        st = olq_get_dn_utf8(nullptr, user, &dn);
        if (st != 0) return;
    }
    olq_entry_t* entry = nullptr;
    st = olq_get_user_attrs(nullptr, dn != nullptr ? dn : user, tags->attributeList.data(), &entry);
    std::free(dn);
    if (st != 0) return;
    auto* grown = static_cast<yt_ident_attr_t*>(
        std::realloc(list->pairs, (list->count + tags->names.size()) * sizeof(yt_ident_attr_t)));
    if (grown == nullptr) {
        olq_free_entry(entry);
        st = kRegistryNoMemory;
        return;
    }
    list->pairs = grown;
    for (size_t i = 0; i < tags->names.size(); ++i) {
        std::string value;
        const char* const* values = olq_entry_values(entry, tags->attributes[i].c_str());
        for (size_t v = 0; values != nullptr && values[v] != nullptr; ++v) {
            if (v > 0) value += "::";
            value += values[v];
        }
        if (values == nullptr) value = "NOT_FOUND";
        const std::string name = "tagvalue_" + tags->names[i];
        char* n = strdup(name.c_str());
        char* v = strdup(value.c_str());
        // Out of memory halfway through a login: nothing sensible is left.
        if (n == nullptr || v == nullptr) std::abort();
        list->pairs[list->count].name = n;
        list->pairs[list->count].value = v;
        ++list->count;
    }
    olq_free_entry(entry);
}

unsigned long authmech_add_extcred_tags(const char* user, yt_ident_attrs_t* list, unsigned long* status) {
    if (list != nullptr) {
        for (uint32_t i = 0; list->pairs != nullptr && i < list->count; ++i) {
            std::free(list->pairs[i].name);
            std::free(list->pairs[i].value);
        }
        std::free(list->pairs);
        list->pairs = nullptr;
        list->count = 0;
    }
    unsigned long registry = 0;
    authmech_append_extcred_tags(user, list, &registry);
    const unsigned long mapped = authmech_convert_olq_status(registry);
    if (status != nullptr) *status = mapped;
    return mapped;
}

}  // extern "C"
