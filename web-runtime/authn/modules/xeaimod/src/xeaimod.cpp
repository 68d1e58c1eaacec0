// libxeaimod, mechanism "ext-auth-interface": the user name and attributes
// an external authentication application returned, as an identity.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "kv/olq.h"
#include "xauthn/xauthn.h"

namespace {

constexpr const char* kAttrPrefix = "xauthn_attr_";
// 1 when the registry is the stub (or there is none): names are then taken
// as they come; 2: names of registry users.
unsigned identityType = 1;

}  // namespace

extern "C" {

unsigned long xauthn_initialize(int, const char**) {
    const char* type = bexa_registry_type(nullptr);
    identityType = type == nullptr || strcasecmp(type, "Stub") == 0 ? 1 : 2;
    return XAUTHN_S_OK;
}

unsigned long xauthn_authenticate(xnvlist_t* list, xauthn_identity* identity) {
    identity->type = identityType;
    char* user = nullptr;
    int size = 0;
    if (xnvlist_caselookup(list, "xauthn_username", &user, &size) != 0 || user == nullptr)
        return XAUTHN_S_INFO_UNAVAILABLE;
    std::free(identity->name);
    identity->name = user;
    const size_t prefix = std::strlen(kAttrPrefix);
    for (int64_t i = 0; i < list->count; ++i) {
        const xnvlist_item_t& item = list->items[i];
        if (item.name == nullptr || std::strncmp(item.name, kAttrPrefix, prefix) != 0) continue;
        char* name = strdup(item.name + prefix);
        char* value = item.value != nullptr ? strndup(static_cast<const char*>(item.value),
                                                      item.size > 0 ? static_cast<size_t>(item.size) : 0)
                                            : strdup("");
        if (name == nullptr || value == nullptr || xattr_set(&identity->attrs, name, value) != 0) {
            std::free(name);
            std::free(value);
            return XAUTHN_S_NO_MEMORY;
        }
    }
    return XAUTHN_S_OK;
}

unsigned long xauthn_change_password(xnvlist_t*) { return XAUTHN_S_NOT_SUPPORTED; }

unsigned long xauthn_shutdown(void) { return XAUTHN_S_OK; }

}  // extern "C"
