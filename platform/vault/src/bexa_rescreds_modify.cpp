// bexa_modify_rescreds: a new user ID and/or password for one of a user's
// vault credentials, written back under the vault's writers' lock.
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "bexa_domain_impl.h"
#include "kv/bexa_rescreds_admin.h"
#include "kv/kv_vault_key.h"
#include "kv/kv_vault_lock.h"
#include "kv/kv_vault_store.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// What the vault file can keep (VaultStore::set refuses the rest).
bool keepableUserId(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id)
        if (isBlank(c) || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

bool keepablePassword(std::string_view password) {
    return !password.empty() && password.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos &&
           !isBlank(password.front()) && !isBlank(password.back());
}

void wipe(std::string& text) { std::fill(text.begin(), text.end(), '\0'); }

struct Wiped {
    std::string& text;
    ~Wiped() { wipe(text); }
};

int modify(const bexa_domain_handle_t& handle, const std::string& user, const std::string& resource,
           const char* userId, const std::string* password) {
    const std::string path = kvvault::vaultPath(handle.directory);
    std::string error;
    kvvault::VaultLock lock;
    if (!lock.acquire(path, error)) return BEXA_RC_LOCK_FAILED;
    kvvault::VaultKey key;
    if (!key.load(kvvault::vaultKeyPath(handle.directory), error) && !key.missing()) return BEXA_RC_VAULT_UNREADABLE;
    kvvault::VaultStore store;
    unsigned line = 0;
    if (!store.load(path, key.loaded() ? &key : nullptr, error, line)) return BEXA_RC_VAULT_UNREADABLE;
    const kvvault::ResourceCredential* found = store.find(user, resource);
    if (found == nullptr) return store.hasUser(user) ? BEXA_RC_NO_RESOURCE : BEXA_RC_NO_USER_ENTRY;
    kvvault::ResourceCredential changed = *found;
    Wiped wipeChanged{changed.password};
    if (userId != nullptr) changed.resourceUser = userId;
    if (password != nullptr) changed.password = *password;
    if (!store.set(changed, error)) return BEXA_RC_BAD_ARGUMENT;
    if (!key.loaded() && !key.loadOrCreate(kvvault::vaultKeyPath(handle.directory), error))
        return BEXA_RC_WRITE_FAILED;
    if (!store.save(path, key, error)) return BEXA_RC_WRITE_FAILED;
    // The store's copies of every password go with it.
    for (const auto& c : store.credentials()) {
        std::string& p = const_cast<std::string&>(c.password);
        wipe(p);
    }
    return 0;
}

}  // namespace

extern "C" int bexa_modify_rescreds(bexa_domain_handle_t* handle, const bexa_user_rec_t* user,
                                    const bexa_rescreds_rec_t* cred) {
    if (handle == nullptr || user == nullptr || user->name == nullptr || *user->name == '\0' || cred == nullptr ||
        cred->resource == nullptr)
        return BEXA_RC_BAD_ARGUMENT;
    const std::string_view resource = cred->resource;
    if (resource.size() < 3 || (resource.substr(0, 2) != "r:" && resource.substr(0, 2) != "g:") ||
        !keepableUserId(resource))
        return BEXA_RC_BAD_RESOURCE;
    if (cred->user_id == nullptr && cred->authndata == nullptr) return BEXA_RC_BAD_ARGUMENT;
    if (cred->user_id != nullptr && !keepableUserId(cred->user_id)) return BEXA_RC_BAD_USER_ID;
    try {
        std::string password;
        Wiped wipePassword{password};
        if (const bexa_authndata_t* data = cred->authndata) {
            if (data->type != BEXA_AUTHNDATA_PASSWORD) return BEXA_RC_BAD_AUTHN_TYPE;
            if (data->value == nullptr || std::strlen(data->value) != data->length) return BEXA_RC_BAD_PASSWORD;
            password.assign(data->value, data->length);
            if (!keepablePassword(password)) return BEXA_RC_BAD_PASSWORD;
        }
        return modify(*handle, user->name, cred->resource, cred->user_id,
                      cred->authndata != nullptr ? &password : nullptr);
    } catch (const std::bad_alloc&) {
        return BEXA_RC_NO_MEMORY;
    }
}
