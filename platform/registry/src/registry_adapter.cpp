// The registry adapter over the local store: one process-wide open store,
// read again when one of its files changed (checked at most once a second,
// so that a burst of logins costs no extra file system calls).
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kv/kv_account.h"
#include "kv/kv_registry.h"
#include "kv/olq.h"

struct olq_entry {
    // Per attribute: its name and its values with a NULL after the last.
    std::vector<std::pair<std::string, std::vector<std::string>>> values;
    std::vector<std::vector<const char*>> arrays;
};

namespace kvreg {
namespace {

struct Adapter {
    std::mutex mutex;
    std::string directory;
    std::string fingerprint;
    std::chrono::steady_clock::time_point checked;
    std::shared_ptr<const Registry> registry;
    std::shared_ptr<const std::string> type;  // keeps bexa_registry_type's text alive
};

Adapter& adapter() {
    static Adapter* instance = new Adapter;  // used by modules until exit
    return *instance;
}

std::string fingerprintOf(const std::string& directory) {
    std::string out;
    for (const char* name : {"users.conf", "groups.conf", "registry.conf"}) {
        struct stat st {};
        if (::stat((directory + "/" + name).c_str(), &st) != 0) {
            out += "-;";
            continue;
        }
        out += std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
               std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ";";
    }
    return out;
}

bool loadInto(Adapter& a, std::string& error) {
    auto fresh = std::make_shared<Registry>();
    LoadError failure;
    const std::string print = fingerprintOf(a.directory);
    if (!fresh->load(a.directory, failure)) {
        error = failure.text();
        return false;
    }
    a.fingerprint = print;
    a.type = std::make_shared<const std::string>(fresh->settings().type);
    a.registry = std::move(fresh);
    return true;
}

char* copyText(const std::string& text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

}  // namespace

std::shared_ptr<const Registry> adapterRegistry() {
    Adapter& a = adapter();
    std::lock_guard lock(a.mutex);
    if (a.directory.empty()) return nullptr;
    const auto now = std::chrono::steady_clock::now();
    if (now - a.checked >= std::chrono::seconds(1)) {
        a.checked = now;
        if (fingerprintOf(a.directory) != a.fingerprint) {
            // A store caught half-written keeps the last good registry.
            std::string ignored;
            loadInto(a, ignored);
        }
    }
    return a.registry;
}

}  // namespace kvreg

using namespace kvreg;

extern "C" {

unsigned long kvreg_adapter_open(const char* directory, char** error_text) {
    if (error_text != nullptr) *error_text = nullptr;
    if (directory == nullptr || *directory == '\0') return OLQ_S_BAD_ARGUMENT;
    Adapter& a = adapter();
    std::lock_guard lock(a.mutex);
    Adapter fresh;
    fresh.directory = directory;
    std::string error;
    if (!loadInto(fresh, error)) {
        if (error_text != nullptr) *error_text = copyText(error);
        return OLQ_S_UNAVAILABLE;
    }
    a.directory = fresh.directory;
    a.fingerprint = fresh.fingerprint;
    a.registry = fresh.registry;
    a.type = fresh.type;
    a.checked = std::chrono::steady_clock::now();
    return OLQ_S_OK;
}

void kvreg_adapter_close(void) {
    Adapter& a = adapter();
    std::lock_guard lock(a.mutex);
    a.directory.clear();
    a.fingerprint.clear();
    a.registry.reset();
    // The type text may still be held by a caller: it lives on.
}

const char* kvreg_adapter_directory(void) {
    Adapter& a = adapter();
    std::lock_guard lock(a.mutex);
    return a.directory.empty() ? nullptr : a.directory.c_str();
}

const char* bexa_registry_type(const void* reserved) {
    (void)reserved;
    if (adapterRegistry() == nullptr) return nullptr;
    Adapter& a = adapter();
    std::lock_guard lock(a.mutex);
    // Every type text ever answered is kept: callers hold the pointer.
    static std::vector<std::shared_ptr<const std::string>> answered;
    if (a.type == nullptr) return nullptr;
    if (answered.empty() || answered.back() != a.type) answered.push_back(a.type);
    return a.type->c_str();
}

int olq_enabled(void) {
    auto registry = adapterRegistry();
    return registry != nullptr && registry->settings().adapterEnabled ? 1 : 0;
}

unsigned long olq_get_dn_utf8(const char* domain, const char* user, char** dn) {
    (void)domain;  // one registry domain
    if (dn == nullptr) return OLQ_S_BAD_ARGUMENT;
    *dn = nullptr;
    if (user == nullptr || *user == '\0') return OLQ_S_BAD_ARGUMENT;
    auto registry = adapterRegistry();
    if (registry == nullptr) return OLQ_S_NOT_CONFIGURED;
    const User* record = registry->findUser(user);
    if (record == nullptr) return OLQ_S_NO_SUCH_USER;
    *dn = copyText(record->registryId);
    return *dn != nullptr ? OLQ_S_OK : OLQ_S_NO_MEMORY;
}

unsigned long olq_get_user_attrs(const char* domain, const char* dn, const char* const* attributes,
                                 olq_entry_t** entry) {
    (void)domain;
    if (entry == nullptr) return OLQ_S_BAD_ARGUMENT;
    *entry = nullptr;
    if (dn == nullptr || *dn == '\0' || attributes == nullptr) return OLQ_S_BAD_ARGUMENT;
    auto registry = adapterRegistry();
    if (registry == nullptr) return OLQ_S_NOT_CONFIGURED;
    const User* user = registry->findUserByRegistryId(dn);
    if (user == nullptr) return OLQ_S_NO_SUCH_USER;
    auto* out = new (std::nothrow) olq_entry;
    if (out == nullptr) return OLQ_S_NO_MEMORY;
    auto same = [](const std::string& a, const char* b) { return sameDistinguishedName(a, b); };
    for (const char* const* name = attributes; *name != nullptr; ++name) {
        std::vector<std::string> values;
        // Attributes every user has, then the ones the store keeps.
        if (same("cn", *name) || same("uid", *name)) values.push_back(user->name);
        else if (same("description", *name) && !user->description.empty()) values.push_back(user->description);
        for (const auto& [attr, value] : user->attributes)
            if (same(attr, *name)) values.push_back(value);
        out->values.emplace_back(*name, std::move(values));
    }
    for (auto& [name, values] : out->values) {
        std::vector<const char*> array;
        for (const auto& v : values) array.push_back(v.c_str());
        array.push_back(nullptr);
        out->arrays.push_back(std::move(array));
    }
    *entry = out;
    return OLQ_S_OK;
}

const char* const* olq_entry_values(const olq_entry_t* entry, const char* attribute) {
    if (entry == nullptr || attribute == nullptr) return nullptr;
    for (size_t i = 0; i < entry->values.size(); ++i) {
        if (sameDistinguishedName(entry->values[i].first, attribute))
            return entry->values[i].second.empty() ? nullptr : entry->arrays[i].data();
    }
    return nullptr;
}

void olq_free_entry(olq_entry_t* entry) { delete entry; }

int olq_policy_check_tod2(const char* domain, const char* user, unsigned long* status) {
    (void)domain;
    unsigned long ignored = 0;
    unsigned long& st = status != nullptr ? *status : ignored;
    st = OLQ_S_OK;
    if (user == nullptr || *user == '\0') {
        st = OLQ_S_BAD_ARGUMENT;
        return 0;
    }
    auto registry = adapterRegistry();
    if (registry == nullptr) {
        st = OLQ_S_NOT_CONFIGURED;
        return 0;
    }
    const User* record = registry->findUserAnyName(user);
    if (record == nullptr || !record->tod) return 1;
    return record->tod->allows(std::time(nullptr)) ? 1 : 0;
}

int olq_policy_check_tod(const char* user, unsigned long* status) {
    return olq_policy_check_tod2(nullptr, user, status);
}

}  // extern "C"
