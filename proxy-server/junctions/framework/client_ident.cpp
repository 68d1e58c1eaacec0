// The client identity's getters over the credential's attributes.
#include "junctions/client_ident.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "azn/acl_check.h"
#include "junctions/jct_status.h"
#include "kv/kv_creds_share.h"
#include "kv/kv_svc.h"
#include "server/config/kx_config.h"
#include "webcore/webmsg.h"

namespace {

// A credential attribute as a string; empty optional when it does not read.
bool readAttr(azn_creds_h_t creds, const char* name, std::string* out) {
    azn_string_t value = nullptr;
    // On failure the output is left as it was. An attribute that reads as null counts as read and
    // gives an empty string.
    if (azn_creds_get_attr_value_string(creds, 0, name, &value) != AZN_S_COMPLETE) return false;
    *out = value != nullptr ? value : "";
    azn_release_string(&value);
    return true;
}

void logAznFailure(const char* function, azn_status_t code) {
    KV_SVC_MSG_UTF8(webcore_svc_handle, wyt_s_azn, svc_c_sev_error, QNFYT0201E, function,
                    static_cast<unsigned long>(code));
}

// "0x.." hexadecimal, a leading "0" octal, else decimal.
bool parseAddress(const std::string& text, unsigned long* value) {
    // "0x7f000001" gives 2130706433 and "010" gives 8. Text after the number is ignored, so "12ab"
    // reads as 12; text that does not begin with a number fails.
    if (text.empty()) return false;
    char* end = nullptr;
    *value = std::strtoul(text.c_str(), &end, 0);
    return end != text.c_str();
}

}  // namespace

void admin_client_ident_build(tarv_client_ident_s_t* ident, azn_creds_h_t creds) {
    ident->kind = TARV_CLIENT_ADMIN;
    ident->protection = 2;
    ident->creds = creds;
    ident->retained_creds = 0;
    ident->port = 0;
    ident->user_name = nullptr;
    ident->client_address = nullptr;
    ident->is_ipv6 = 0;
}

// Stores the pointer to the user name and not a copy, so the string has to stay valid as long as
// the identity uses it.
void client_ident_insert_auth_data(tarv_client_ident_s_t* ident, azn_creds_h_t creds,
                                   const char* userName, unsigned long* status) {
    // A credential shared with the identity comes as the same handle again,
    // as a hold of its own: the identity's hold goes. The same handle held
    // once only is the identity's own, given back.
    if (ident->creds != 0 && (ident->creds != creds || azn_creds_is_shared(creds) != 0))
        azn_creds_delete(&ident->creds);
    ident->creds = creds;
    ident->user_name = userName;
    *status = 0;
}

// The result is a malloc copy for the caller to free, or null when there is no user name.
char* client_ident_get_login_name(const tarv_client_ident_s_t* ident) {
    return ident->user_name != nullptr ? strdup(ident->user_name) : nullptr;
}

// Null stands for no credential, an unauthenticated one or an attribute that does not read. The
// status is 0 in all three cases, so it cannot tell them apart.
char* client_ident_get_name(const tarv_client_ident_s_t* ident, unsigned long* status) {
    *status = 0;
    if (ident->creds == 0) return nullptr;
    std::string mech;
    if (!readAttr(ident->creds, azn_cred_mech_id, &mech) || strcasecmp(mech.c_str(), YT_UNAUTH) == 0)
        return nullptr;
    std::string name;
    if (!readAttr(ident->creds, azn_cred_principal_name, &name)) return nullptr;
    return strdup(name.c_str());
}

char* client_ident_get_dn(const tarv_client_ident_s_t* ident, unsigned long* status) {
    *status = 0;
    // The name serves as the test for being authenticated and is freed at once. Without one the
    // answer is the fixed text, with status 0.
    char* name = client_ident_get_name(ident, status);
    if (name == nullptr) return strdup("unauthenticated");
    std::free(name);
    std::string dn;
    azn_string_t value = nullptr;
    azn_status_t code = azn_creds_get_attr_value_string(ident->creds, 0, azn_cred_registry_id, &value);
    // A successful call without a value is treated as a failure too, and null is returned with
    // QNFYT0202E.
    if (code != AZN_S_COMPLETE || value == nullptr) {
        if (value != nullptr) azn_release_string(&value);
        logAznFailure("azn_creds_get_attr_value_string(azn_cred_ldap_dn)", code);
        *status = QNFYT0202E;
        return nullptr;
    }
    char* out = strdup(value);
    azn_release_string(&value);
    return out;
}

// Returns an array ended by a null pointer, to be freed with client_creds_free_group_list. A
// subject without groups gives null with status 0, so the status has to be looked at to recognise
// a failure.
char** client_creds_get_group_list(azn_creds_h_t creds, unsigned long* status, void*) {
    *status = 0;
    azn_attrlist_h_t list = 0;
    azn_status_t code = azn_creds_get_attrlist_for_subject(creds, 0, &list);
    if (code != AZN_S_COMPLETE) {
        logAznFailure("azn_creds_get_attrlist_for_subject", code);
        *status = QNFYT0202E;
        return nullptr;
    }
    char** groups = nullptr;
    unsigned int count = 0;
    if (azn_attrlist_name_get_num(list, azn_cred_groups, &count) == AZN_S_COMPLETE && count > 0) {
        // One zeroed slot more than there are groups, so that the array ends in a null pointer
        // even when each value is read.
        groups = static_cast<char**>(std::calloc(count + 1, sizeof(char*)));
        if (groups == nullptr) std::abort();
        // Counts the values stored and not the index: if the second of three does not read, the
        // third goes into slot 1. A gap would look like the end of the list.
        unsigned int filled = 0;
        for (unsigned int i = 0; i < count; ++i) {
            azn_string_t value = nullptr;
            if (azn_attrlist_get_entry_string_value(list, azn_cred_groups, i, &value) == AZN_S_COMPLETE &&
                value != nullptr)
                groups[filled++] = value;
        }
    }
    azn_attrlist_delete(&list);
    return groups;
}

char** client_ident_get_group_list(const tarv_client_ident_s_t* ident, unsigned long* status,
                                   void* unused) {
    return client_creds_get_group_list(ident->creds, status, unused);
}

void client_creds_free_group_list(char** groups) {
    if (groups == nullptr) return;
    // The strings came from the azn library and go back through it, while the array came from
    // calloc and is freed separately.
    for (char** g = groups; *g != nullptr; ++g) azn_release_string(g);
    std::free(groups);
}

void client_ident_free_group_list(const tarv_client_ident_s_t*, char** groups) {
    client_creds_free_group_list(groups);
}

// Joins the groups in quotes with commas, so staff and admin give "staff","admin". No groups give
// null and not an empty string.
char* client_ident_get_groups(const tarv_client_ident_s_t* ident, unsigned long* status) {
    *status = 0;
    if (ident->creds == 0) return nullptr;
    char** groups = client_ident_get_group_list(ident, status, nullptr);
    if (groups == nullptr || groups[0] == nullptr) {
        client_creds_free_group_list(groups);
        return nullptr;
    }
    std::string text;
    for (char** g = groups; *g != nullptr; ++g) {
        if (!text.empty()) text += ',';
        text += '"';
        text += *g;
        text += '"';
    }
    client_creds_free_group_list(groups);
    return strdup(text.c_str());
}

bool client_ident_check_perms_on_object(tarv_client_ident_s_t* ident, unsigned long permission,
                                        const char* path, unsigned long* status) {
    // One leading slash is dropped before the check: "/app/x" is looked up as "app/x".
    const char* object = path != nullptr && path[0] == '/' ? path + 1 : path;
    unsigned long st = 0;
    const int granted = acl_check_path(ident, object, static_cast<unsigned>(permission), nullptr, nullptr, 0, 0,
                                       nullptr, 0, &st, nullptr);
    if (st == 0x1005b41fUL) st = QNFWA1076E;
    // A refusal without an error gets a status of its own, so status 0 comes back only when access
    // was granted.
    if (st == 0 && !granted) st = JCT_ACCESS_DENIED;
    *status = st;
    return granted != 0;
}

// Prefers the binary attribute. If that is present but is no number, the result is null and the
// other attribute is not tried; an address of zero gives null as well.
char* client_ident_extract_ipv4_address(const tarv_client_ident_s_t* ident) {
    if (ident == nullptr || ident->creds == 0) return nullptr;
    std::string text;
    unsigned long value = 0;
    uint32_t address = 0;
    if (readAttr(ident->creds, azn_cred_network_address_bin, &text)) {
        if (!parseAddress(text, &value)) return nullptr;
        // Network order: the most significant byte is the first part.
        address = static_cast<uint32_t>(value);
        // Reverses the bytes, because the output below prints the lowest byte first: 0x7f000001
        // becomes 0x0100007f and prints as 127.0.0.1. The other attribute is used without this
        // step.
        address = ((address & 0xff) << 24) | ((address & 0xff00) << 8) | ((address >> 8) & 0xff00) |
                  (address >> 24);
    } else if (readAttr(ident->creds, azn_cred_ip_address, &text) && parseAddress(text, &value)) {
        address = static_cast<uint32_t>(value);
    } else {
        return nullptr;
    }
    if (address == 0) return nullptr;
    char out[16];
    std::snprintf(out, sizeof out, "%u.%u.%u.%u", address & 0xff, (address >> 8) & 0xff,
                  (address >> 16) & 0xff, address >> 24);
    return strdup(out);
}

// Sets at most one of the two results, as a copy for the caller to free; both stay null when no
// address is known.
void client_ident_get_remote_address(const tarv_client_ident_s_t* ident, char** ipv4, char** ipv6) {
    *ipv4 = nullptr;
    *ipv6 = nullptr;
    if (ident == nullptr || ident->creds == 0) return;
    // With this setting the connection's own address is the sole source: if it is missing, the
    // credential is not asked instead.
    if (kxcfg.junction_insert_client_real_ip_for_option_r) {
        if (ident->client_address != nullptr)
            (ident->is_ipv6 ? *ipv6 : *ipv4) = strdup(ident->client_address);
        return;
    }
    std::string family;
    // A credential without a family attribute is read as IPv4. A family that is neither of the two
    // below leaves both results null.
    if (!readAttr(ident->creds, azn_cred_ip_family, &family)) {
        *ipv4 = client_ident_extract_ipv4_address(ident);
        return;
    }
    std::string address;
    if (!readAttr(ident->creds, azn_cred_network_address_str, &address)) return;
    if (family == azn_cred_ip_family_af_inet) *ipv4 = strdup(address.c_str());
    else if (family == azn_cred_ip_family_af_inet6) *ipv6 = strdup(address.c_str());
}
