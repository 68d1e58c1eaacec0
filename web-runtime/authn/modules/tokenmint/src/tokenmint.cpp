// libtokenmint, mechanism "sso-create": a cross-domain authentication token
// or an e-community vouch-for token for the user's credential, encrypted
// under the key shared with the target server, handed back with the URL to
// redirect to as identity attributes.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "azn.h"
#include "plox/plox.h"
#include "ssotoken/sso_configuration.h"
#include "ssotoken/sso_support.h"
#include "webcore/cdsso.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "xauthn/kvxglue.h"
#include "xauthn/xauthn.h"

namespace {

constexpr unsigned long kBad = 2;
constexpr unsigned long kNoMemory = 5;
constexpr unsigned long kMissing = 14;
constexpr unsigned long kMapping = 23;

bool lookup(xnvlist_t* list, const char* name, std::string* value) {
    void* v = nullptr;
    int size = 0;
    if (xnvlist_lookup(list, name, &v, &size) != 0 || v == nullptr || size <= 0) return false;
    value->assign(static_cast<const char*>(v), strnlen(static_cast<const char*>(v), static_cast<size_t>(size)));
    return true;
}

// The credential's attribute reported with its API error text.
void report_attribute_error(unsigned long withText, unsigned long withoutText, const char* attribute,
                            azn_status_t error) {
    azn_string_t text = nullptr;
    if (azn_error_get_string(error, &text) == 0 && text != nullptr) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_error, withText, attribute, text,
                   azn_error_major(error), azn_error_minor(error));
        azn_release_string(&text);
    } else {
        KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_error, withoutText, attribute);
    }
}

bool principal_of(azn_creds_h_t creds, std::string* principal) {
    azn_string_t value = nullptr;
    const azn_status_t st = azn_creds_get_attr_value_string(creds, 0, azn_cred_principal_name, &value);
    if (st != 0 || value == nullptr) {
        report_attribute_error(QNFWA2059E, QNFWA2060E, azn_cred_principal_name, st);
        return false;
    }
    *principal = value;
    azn_release_string(&value);
    return true;
}

const char* type_name(int type, char* buffer, size_t size) {
    switch (type) {
        case AZN_TYPE_BUFFER: return "AZN_VALUE_TYPE_BUFFER";
        case AZN_TYPE_POBJ: return "AZN_VALUE_TYPE_POBJ";
        case AZN_TYPE_ULONG: return "AZN_VALUE_TYPE_ULONG";
        default: std::snprintf(buffer, size, "unknown (%ld)", static_cast<long>(type)); return buffer;
    }
}

cdsso_user_attr* attribute_named(cdsso_attrlist* list, const char* name) {
    for (int32_t i = 0; i < list->count; ++i) {
        if (list->items[i] != nullptr && std::strcmp(list->items[i]->name, name) == 0) return list->items[i];
    }
    cdsso_user_attr* a = plox_create_usr_attr(name);
    plox_add_attr_to_list(a, list);
    return a;
}

// The credential's attributes that the server's patterns select, added
// with their string values.
unsigned long add_selected(const std::vector<SSOAttributePattern>& patterns, azn_creds_h_t creds,
                           cdsso_attrlist* list) {
    azn_attrlist_h_t attrs = 0;
    azn_status_t st = azn_creds_get_attrlist_for_subject(creds, 0, &attrs);
    if (st != 0) {
        report_attribute_error(QNFWA2068E, QNFWA2069E, "", st);
        return kBad;
    }
    azn_string_t* names = nullptr;
    st = azn_attrlist_get_names(attrs, &names);
    if (st != 0) {
        report_attribute_error(QNFWA2070E, QNFWA2071E, "", st);
        azn_attrlist_delete(&attrs);
        return kBad;
    }
    for (azn_string_t* n = names; n != nullptr && *n != nullptr; ++n) {
        const char* name = *n;
        bool selected = false;
        for (const SSOAttributePattern& p : patterns) {
            if (p.match(name)) {
                selected = true;
                break;
            }
        }
        if (!selected) continue;
        unsigned int count = 0;
        if ((st = azn_attrlist_name_get_num(attrs, name, &count)) != 0) {
            report_attribute_error(QNFWA2061E, QNFWA2062E, name, st);
            continue;
        }
        cdsso_user_attr* target = attribute_named(list, name);
        for (unsigned int i = 0; i < count; ++i) {
            int type = 0;
            if ((st = azn_attrlist_get_entry_type(attrs, name, i, &type)) != 0) {
                KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_error, QNFWA2064E, static_cast<int>(i), name);
                continue;
            }
            if (type != AZN_TYPE_STRING) {
                char buffer[40];
                KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_warning, QNFWA2065W, static_cast<int>(i), name,
                           type_name(type, buffer, sizeof buffer));
                continue;
            }
            azn_string_t value = nullptr;
            if ((st = azn_attrlist_get_entry_string_value(attrs, name, i, &value)) != 0 || value == nullptr) {
                KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_error, QNFWA2067E, static_cast<int>(i), name);
                continue;
            }
            plox_add_value_to_attr(value, target);
            azn_release_string(&value);
        }
    }
    azn_release_strings(&names);
    azn_attrlist_delete(&attrs);
    return 0;
}

// The attributes a token carries for the user: the mapping library's,
// "dv-domain", and what the server's patterns select from the credential.
unsigned long create_token_attrlist(const sso_configuration& c, azn_creds_h_t creds, const std::string& user,
                                    const std::string& server, cdsso_attrlist** out) {
    *out = nullptr;
    cdsso_attrlist* list = nullptr;
    const int mapped = plox_get_usr_attributes(user.c_str(), &list);
    if (mapped != 0 || list == nullptr) {
        if (mapped != 0 && c.propagatePloxErrors) {
            plox_destroy_usr_attr_list(list);
            KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_warning, QNFWA1981W, "Authentication Token");
            return kMapping;
        }
        plox_destroy_usr_attr_list(list);
        list = plox_create_usr_attr_list();
    }
    azn_string_t domain = nullptr;
    const azn_status_t st = azn_creds_get_attr_value_string(creds, 0, "AZN_CRED_PRINCIPAL_DOMAIN", &domain);
    if (st == 0 && domain != nullptr) {
        cdsso_user_attr* a = plox_create_usr_attr("dv-domain");
        plox_add_value_to_attr(domain, a);
        plox_add_attr_to_list(a, list);
        azn_release_string(&domain);
    }
    const std::vector<SSOAttributePattern>& patterns = c.patternsFor(server);
    if (!patterns.empty()) {
        if (unsigned long failed = add_selected(patterns, creds, list)) {
            plox_destroy_usr_attr_list(list);
            return failed;
        }
    }
    *out = list;
    return 0;
}

unsigned long add_identity_attribute(xauthn_identity* identity, const char* name, const std::string& value) {
    char* n = strdup(name);
    char* v = strdup(value.c_str());
    if (n == nullptr || v == nullptr || xattr_set(&identity->attrs, n, v) != 0) {
        std::free(n);
        std::free(v);
        return kNoMemory;
    }
    return 0;
}

unsigned long vouch_code(unsigned long status) {
    if (status == 0x132120c8) return 3;
    if (status == 0x13212132) return 2;
    return 1;
}

unsigned long create(xnvlist_t* list, xauthn_identity* identity) {
    std::string type;
    if (!lookup(list, "xauthn_sso_type", &type) || type != "SSO_CREATE") return kBad;
    std::string config, tokenType, vfStatus, existing;
    if (!lookup(list, "xauthn_config", &config) || !lookup(list, "xauthn_token_type", &tokenType) ||
        !lookup(list, "xauthn_vft_status", &vfStatus) || !lookup(list, "xauthn_existing_cred", &existing))
        return kMissing;
    const auto* c = static_cast<const sso_configuration*>(xauthn_util_entry_to_pointer(config.c_str()));
    const long kind = std::strtol(tokenType.c_str(), nullptr, 10);
    const unsigned long status = std::strtoul(vfStatus.c_str(), nullptr, 10);
    const azn_creds_h_t creds = xauthn_util_entry_to_creds(existing.c_str());
    if (c == nullptr) return kMissing;
    if (creds == 0 && !(kind == CDSSO_TYPE_VFT && status != 0)) return kMissing;
    std::string host;
    if (!lookup(list, "xauthn_hostname", &host)) host = c->machineName;
    std::string url;
    if (!lookup(list, "xauthn_input_url", &url)) return kMissing;
    const bool kindAgrees = c->kind == SSO_KIND_CDSSO ? (kind == CDSSO_TYPE_AUTHTOK || kind == CDSSO_TYPE_AUTHTOK_ARG)
                                                      : kind == CDSSO_TYPE_VFT;
    if (!kindAgrees) return kMissing;
    std::string principal;
    if (creds != 0 && !principal_of(creds, &principal)) return kMissing;

    std::string server;
    if (!get_server_from_url(url.c_str(), &server)) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_warning, QNFWA1978W);
        return kMissing;
    }
    std::string keyName;
    if (!cdsso_key_search(c->domainOrNull(), server, &keyName)) return kBad;

    char* text = nullptr;
    size_t length = 0;
    std::string referer;
    unsigned long result = 0;
    if (kind != CDSSO_TYPE_VFT) {
        cdsso_attrlist* attributes = nullptr;
        if ((result = create_token_attrlist(*c, creds, principal, server, &attributes)) != 0) return result;
        cdsso_authtok* token = nullptr;
        int ts = cdsso_authtok_create(principal.c_str(), host.c_str(), attributes, &token);
        if (ts == 0)
            ts = cdsso_token_encode(static_cast<int>(kind), keyName.c_str(), CDSSO_FLAG_ENCRYPT, token,
                                    c->noUtf8 ? 1 : 0, &text, &length);
        if (token != nullptr) cdsso_authtok_free(&token);
        result = module_token_error(ts, "Authentication Token");
        referer = "KV-REFERER=" + host;
    } else {
        cdsso_vft* token = nullptr;
        int ts;
        if (principal.empty() || status != 0) {
            ts = cdsso_vft_create_with_status(static_cast<int32_t>(vouch_code(status)), host.c_str(),
                                              c->ecommunityName.c_str(), &token);
        } else {
            cdsso_attrlist* attributes = nullptr;
            if ((result = create_token_attrlist(*c, creds, principal, server, &attributes)) != 0) {
                if (result != kMapping)
                    KV_SVC_MSG(trv_svc_handle, wwa_s_cdsso, svc_c_sev_warning, QNFWA1981W, "Vouch-For Token");
                return result;
            }
            ts = cdsso_vft_create(principal.c_str(), host.c_str(), c->ecommunityName.c_str(), attributes, &token);
        }
        if (ts == 0)
            ts = cdsso_token_encode(CDSSO_TYPE_VFT, keyName.c_str(), c->vfProtection, token, c->noUtf8 ? 1 : 0,
                                    &text, &length);
        if (token != nullptr) cdsso_vft_free(&token);
        result = module_token_error(ts, "Vouch-For Token");
        referer = "KV-VFHOST=" + host;
    }
    if (result == 0 && (text == nullptr || length == 0)) result = kBad;
    if (result == 0) {
        // The coder's text already begins with the argument name and "=".
        const std::string token(text, length);
        result = add_identity_attribute(identity, "cdsso-redirect-url", url);
        if (result == 0) result = add_identity_attribute(identity, "cdsso-token", token);
        if (result == 0) result = add_identity_attribute(identity, "cdsso-referer", referer);
    }
    if (text != nullptr) {
        explicit_bzero(text, length);
        cdsso_free(text);
    }
    return result;
}

}  // namespace

extern "C" {

unsigned long xauthn_initialize(int, const char**) {
    kvxauthn_set_configure_function(sso_configure);
    return 0;
}

unsigned long xauthn_authenticate(xnvlist_t* list, xauthn_identity* identity) {
    try {
        return create(list, identity);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
}

unsigned long xauthn_change_password(xnvlist_t*) { return 0; }

unsigned long xauthn_shutdown(void) { return 0; }

}  // extern "C"
