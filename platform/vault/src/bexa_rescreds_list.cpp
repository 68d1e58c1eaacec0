// The list of a user's vault credentials and its walk.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "bexa_domain_impl.h"
#include "kv/bexa_rescreds_admin.h"
#include "kv/kv_vault_key.h"
#include "kv/kv_vault_store.h"

struct bexa_rescredslist_s {
    std::vector<kvvault::ResourceCredential> credentials;
    size_t next = 0;
    bool filled = false;

    void clear() {
        for (auto& c : credentials) std::fill(c.password.begin(), c.password.end(), '\0');
        credentials.clear();
        next = 0;
        filled = false;
    }
    ~bexa_rescredslist_s() { clear(); }
};

namespace {

void emptyRecord(bexa_rescreds_rec_t* cred) {
    std::free(cred->resource);
    std::free(cred->user_id);
    bexa_free_authndata(cred->authndata);
    cred->resource = nullptr;
    cred->user_id = nullptr;
    cred->authndata = nullptr;
}

}  // namespace

extern "C" int bexa_alloc_rescredslist(bexa_rescredslist_t** list) {
    if (list == nullptr) return BEXA_RC_BAD_ARGUMENT;
    *list = new (std::nothrow) bexa_rescredslist_s;
    return *list != nullptr ? 0 : BEXA_RC_NO_MEMORY;
}

extern "C" int bexa_get_rescredslist(bexa_domain_handle_t* handle, const bexa_user_rec_t* user,
                                     bexa_rescredslist_t* list) {
    if (handle == nullptr || user == nullptr || user->name == nullptr || list == nullptr) return BEXA_RC_BAD_ARGUMENT;
    list->clear();
    try {
        std::string error;
        kvvault::VaultKey key;
        if (!key.load(kvvault::vaultKeyPath(handle->directory), error) && !key.missing())
            return BEXA_RC_VAULT_UNREADABLE;
        kvvault::VaultStore store;
        unsigned line = 0;
        if (!store.load(kvvault::vaultPath(handle->directory), key.loaded() ? &key : nullptr, error, line))
            return BEXA_RC_VAULT_UNREADABLE;
        for (const auto& c : store.credentials())
            if (c.user == user->name) list->credentials.push_back(c);
        for (const auto& c : store.credentials()) {
            std::string& p = const_cast<std::string&>(c.password);
            std::fill(p.begin(), p.end(), '\0');
        }
        list->filled = true;
        return 0;
    } catch (const std::bad_alloc&) {
        list->clear();
        return BEXA_RC_NO_MEMORY;
    }
}

extern "C" int bexa_next_rescreds(bexa_domain_handle_t* handle, bexa_rescredslist_t* list, bexa_rescreds_rec_t* cred,
                                  int names_only) {
    if (handle == nullptr || list == nullptr || cred == nullptr) return BEXA_RC_BAD_ARGUMENT;
    if (!list->filled) return BEXA_RC_BAD_LIST;
    emptyRecord(cred);
    if (list->next >= list->credentials.size()) return BEXA_RC_LIST_END;
    const kvvault::ResourceCredential& c = list->credentials[list->next];
    cred->resource = strdup(c.resource.c_str());
    cred->user_id = strdup(c.resourceUser.c_str());
    bool ok = cred->resource != nullptr && cred->user_id != nullptr;
    if (ok && names_only == 0) {
        ok = bexa_alloc_authndata(&cred->authndata) == 0;
        if (ok) {
            cred->authndata->type = BEXA_AUTHNDATA_PASSWORD;
            cred->authndata->value = strdup(c.password.c_str());
            cred->authndata->length = c.password.size();
            ok = cred->authndata->value != nullptr;
        }
    }
    if (!ok) {
        emptyRecord(cred);
        return BEXA_RC_NO_MEMORY;
    }
    ++list->next;
    return 0;
}

extern "C" void bexa_free_rescredslist(bexa_rescredslist_t* list) { delete list; }
