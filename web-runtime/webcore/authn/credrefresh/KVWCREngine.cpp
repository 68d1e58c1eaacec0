#include "webcore/credrefresh/KVWCREngine.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "webcore/dvwazn.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

// Reports a failing authorization-API call and gives the status callers see.
unsigned long aznFailed(const char* function, azn_status_t code) {
    KV_SVC_MSG(webcore_svc_handle, wyt_s_general, svc_c_sev_error, QNFYT0201E, function,
               static_cast<unsigned long>(code));
    return QNFYT0202E;
}

unsigned long internalError() {
    KV_SVC_MSG(trv_svc_handle, wwa_s_refresh, svc_c_sev_error, QNFWA2038E);
    return QNFWA2038E;
}

// Lists, names, strings and credentials released on every way out.
struct Scoped {
    azn_attrlist_h_t oldList = 0, newList = 0;
    azn_string_t* names = nullptr;
    azn_creds_h_t fresh = 0;
    ~Scoped() {
        if (oldList != 0) azn_attrlist_delete(&oldList);
        if (newList != 0) azn_attrlist_delete(&newList);
        if (names != nullptr) azn_release_strings(&names);
        if (fresh != 0) azn_creds_delete(&fresh);
    }
};

// The identity fields of the old credential. A missing attribute leaves
// its field empty; any other failure ends the build.
class IdentityRecord {
public:
    ~IdentityRecord() {
        for (int i = 0; i < count_; ++i) azn_release_string(&owned_[i]);
    }
    unsigned long build(azn_creds_h_t creds) {
        std::memset(&record_, 0, sizeof record_);
        const struct {
            const char* name;
            char** field;
        } fields[] = {{azn_cred_principal_name, &record_.user},
                      {azn_cred_auth_method, &record_.auth_method},
                      {azn_cred_qop_info, &record_.qop},
                      {azn_cred_user_info, &record_.user_info},
                      {azn_cred_browser_info, &record_.browser_info},
                      {azn_cred_authnmech_info, &record_.authnmech_info},
                      {azn_cred_ip_family, &record_.ip_family},
                      {azn_cred_network_address_str, &record_.ip_address}};
        for (const auto& f : fields) {
            const unsigned long status = read(creds, f.name, f.field);
            if (status != 0) return status;
        }
        char* text = nullptr;
        unsigned long status = read(creds, azn_cred_ip_address, &text);
        if (status != 0) return status;
        if (text != nullptr) {
            // The attribute holds the address's value as it lies in memory
            // (network order); the record's first field is in host order.
            record_.ipaddr_net = static_cast<unsigned int>(std::strtoul(text, nullptr, 16));
            record_.ipaddr = __builtin_bswap32(record_.ipaddr_net);
        }
        text = nullptr;
        status = read(creds, azn_cred_network_address_bin, &text);
        if (status != 0) return status;
        if (text != nullptr) {
            binary_ = __builtin_bswap32(static_cast<std::uint32_t>(std::strtoul(text, nullptr, 16)));
            binaryDesc_.length = sizeof binary_;
            binaryDesc_.value = &binary_;
            record_.network_address_bin = &binaryDesc_;
        }
        return 0;
    }
    azn_buffer_desc buffer() {
        static_assert(sizeof(azn_authdefault2_t) == 128);
        return azn_buffer_desc{sizeof record_, &record_};
    }

private:
    unsigned long read(azn_creds_h_t creds, const char* name, char** field) {
        azn_string_t value = nullptr;
        const azn_status_t rc = azn_creds_get_attr_value_string(creds, 0, name, &value);
        if (rc != 0) {
            if (azn_error_major(rc) == AZN_S_ATTR_VALUE_NOT_PRESENT) return 0;
            return aznFailed("azn_creds_get_attr_value_string", rc);
        }
        *field = value;
        owned_[count_++] = value;
        return 0;
    }

    azn_authdefault2_t record_{};
    std::uint32_t binary_ = 0;
    azn_buffer_desc binaryDesc_{};
    azn_string_t owned_[10] = {};  // every string read, released at the end
    int count_ = 0;
};

// Replaces the target's attribute with every value of the old one.
unsigned long copyOldAttribute(azn_attrlist_h_t from, azn_attrlist_h_t to, const char* name) {
    azn_attrlist_delete_entry(to, name);  // a missing attribute is no error
    unsigned int count = 0;
    azn_status_t rc = azn_attrlist_name_get_num(from, name, &count);
    if (rc != 0) return aznFailed("azn_attrlist_name_get_num", rc);
    for (unsigned int i = 0; i < count; ++i) {
        int type = 0;
        rc = azn_attrlist_get_entry_type(from, name, i, &type);
        if (rc != 0) return aznFailed("azn_attrlist_get_entry_type", rc);
        switch (type) {
        case AZN_TYPE_STRING: {
            azn_string_t value = nullptr;
            rc = azn_attrlist_get_entry_string_value(from, name, i, &value);
            if (rc != 0) return aznFailed("azn_attrlist_get_entry_string_value", rc);
            rc = azn_attrlist_add_entry(to, name, value);
            azn_release_string(&value);
            if (rc != 0) return aznFailed("azn_attrlist_add_entry", rc);
            break;
        }
        case AZN_TYPE_BUFFER: {
            azn_buffer_t value = nullptr;
            rc = azn_attrlist_get_entry_buffer_value(from, name, i, &value);
            if (rc != 0) return aznFailed("azn_attrlist_get_entry_buffer_value", rc);
            rc = azn_attrlist_add_entry_buffer(to, name, value);
            azn_release_buffer(&value);
            if (rc != 0) return aznFailed("azn_attrlist_add_entry_buffer", rc);
            break;
        }
        case AZN_TYPE_POBJ: {
            azn_pobj_t* value = nullptr;
            rc = azn_attrlist_get_entry_pobj_value(from, name, i, &value);
            if (rc != 0) return aznFailed("azn_attrlist_get_entry_pobj_value", rc);
            rc = azn_attrlist_add_entry_pobj(to, name, value);
            azn_release_pobj(&value);
            if (rc != 0) return aznFailed("azn_attrlist_add_entry_pobj", rc);
            break;
        }
        case AZN_TYPE_ULONG: {
            unsigned long value = 0;
            rc = azn_attrlist_get_entry_ulong_value(from, name, i, &value);
            if (rc != 0) return aznFailed("azn_attrlist_get_entry_ulong_value", rc);
            rc = azn_attrlist_add_entry_ulong(to, name, value);
            if (rc != 0) return aznFailed("azn_attrlist_add_entry_ulong", rc);
            break;
        }
        default:
            KV_SVC_MSG(trv_svc_handle, wwa_s_refresh, svc_c_sev_warning, QNFWA2039W,
                       static_cast<unsigned long>(type));
            break;
        }
    }
    return 0;
}

}  // namespace

void KVWCREngine::refreshCredential(azn_creds_h_t oldCreds, azn_creds_h_t* newCreds, unsigned long* status) const {
    if (!initialised_ || oldCreds == 0 || newCreds == nullptr || *newCreds != 0) {
        *status = internalError();
        return;
    }
    Scoped s;
    {
        IdentityRecord identity;
        *status = identity.build(oldCreds);
        if (*status != 0) return;
        azn_status_t rc = azn_creds_create(&s.fresh);
        if (rc != 0) {
            *status = aznFailed("azn_creds_create", rc);
            return;
        }
        azn_buffer_desc buffer = identity.buffer();
        rc = dvw_azn_id_get_creds2(nullptr, nullptr, &buffer, s.fresh);
        if (rc != 0) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_refresh, svc_c_sev_error, QNFWA2035E, static_cast<unsigned long>(rc));
            *status = QNFWA2036E;
            return;
        }
    }
    azn_status_t rc = azn_creds_get_attrlist_for_subject(oldCreds, 0, &s.oldList);
    if (rc == 0) rc = azn_creds_get_attrlist_for_subject(s.fresh, 0, &s.newList);
    if (rc != 0) {
        *status = aznFailed("azn_creds_get_attrlist_for_subject", rc);
        return;
    }
    rc = azn_attrlist_get_names(s.oldList, &s.names);
    if (rc != 0) {
        *status = aznFailed("azn_attrlist_get_names", rc);
        return;
    }
    for (azn_string_t* name = s.names; name != nullptr && *name != nullptr; ++name) {
        const kvwcr_attrdisp_t disposition = rules_.evaluateAttr(*name);
        if (disposition == KVWCR_REFRESH) continue;
        if (disposition != KVWCR_PRESERVE) {
            *status = internalError();
            return;
        }
        *status = copyOldAttribute(s.oldList, s.newList, *name);
        if (*status != 0) return;
    }
    azn_creds_h_t made = 0;
    rc = azn_creds_modify(s.fresh, nullptr, s.newList, &made);
    if (rc != 0) {
        if (made != 0) azn_creds_delete(&made);
        *status = aznFailed("azn_creds_modify", rc);
        return;
    }
    *newCreds = made;
    *status = 0;
}

void KVWCREngine::refreshFailoverCredential(azn_creds_h_t authenticated, const cdsso_attrlist* cookieAttributes,
                                            azn_creds_h_t* newCreds, unsigned long* status) const {
    if (!initialised_ || authenticated == 0 || newCreds == nullptr) {
        *status = internalError();
        return;
    }
    Scoped s;
    azn_status_t rc = azn_creds_get_attrlist_for_subject(authenticated, 0, &s.newList);
    if (rc != 0) {
        *status = aznFailed("azn_creds_get_attrlist_for_subject", rc);
        return;
    }
    const int32_t count = cookieAttributes != nullptr ? cookieAttributes->count : 0;
    for (int32_t i = 0; i < count; ++i) {
        const cdsso_user_attr* attr = cookieAttributes->items[i];
        if (attr == nullptr || attr->name == nullptr) continue;
        const kvwcr_attrdisp_t disposition = rules_.evaluateAttr(attr->name);
        if (disposition == KVWCR_REFRESH) continue;
        if (disposition != KVWCR_PRESERVE) {
            *status = internalError();
            return;
        }
        azn_attrlist_delete_entry(s.newList, attr->name);  // a missing attribute is no error
        for (int32_t v = 0; v < attr->count; ++v) {
            rc = azn_attrlist_add_entry(s.newList, attr->name, attr->values[v]);
            if (rc != 0) {
                *status = aznFailed("azn_attrlist_add_entry", rc);
                return;
            }
        }
    }
    azn_creds_h_t made = 0;
    rc = azn_creds_modify(authenticated, nullptr, s.newList, &made);
    if (rc != 0) {
        if (made != 0) azn_creds_delete(&made);
        *status = aznFailed("azn_creds_modify", rc);
        return;
    }
    *newCreds = made;
    *status = 0;
}
