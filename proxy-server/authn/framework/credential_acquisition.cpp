// Credential acquisition: see authn/authn_creds.h.
#include <arpa/inet.h>
#include <strings.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "authn/authn_creds.h"
#include "authn/authn_flow_trace.h"
#include "credscache/KXCredsCacheEntry.h"
#include "dvweb/runtime_msg.h"
#include "http/http_header_table.h"
#include "http/http_request.h"
#include "http/server/KxConnector.h"
#include "http/server/h_s_t.h"
#include "ias_msgs.h"
#include "server/audit/KXAuditAuthentication.h"
#include "server/audit/KXAuditHttpReqData.h"
#include "server/config/kx_config.h"
#include "wad_msgs.h"
#include "webcore/nvlist.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

// The registry's policy status that the proxy reports as a policy violation.
constexpr unsigned long kRegistryPolicyStatus = 0x16b48065;
constexpr const char kEaiAttributePrefix[] = "eai_xattr_";
constexpr size_t kEaiAttributePrefixLength = sizeof kEaiAttributePrefix - 1;

bool empty(const char* text) {
    return text == nullptr || *text == '\0';
}

// Worth keeping in the pool: the request's texts outlive the call.
const char* client_address(h_s_t* h) {
    return h->client_ident.client_address;
}

void authn_trace_exit(const char* function, unsigned long status, azn_creds_h_t creds) {
    DVWTRACE(authn_flow_trace(), 8, "%s: status 0x%lx, credential 0x%lx", function, status,
             static_cast<unsigned long>(creds));
}

}  // namespace

void kvweb_authenticate(const char* mechanism, ytauthn_authn_info_t* info, azn_creds_h_t* creds,
                        void** outputToken, unsigned long* status) {
    int extra = 0;
    *status = 0;
    ytauthn_authenticate3(mechanism, info, creds, outputToken, status, &extra);
    if (*status == 0) return;
    if (extra != 0) {
        *status = QNFIA0114E;
    } else if (*status == kRegistryPolicyStatus) {
        *status = QNFIA0300E;
    }
}

void get_standard_auth_info(h_s_t* h, ytauthn_authn_info_t* info) {
    *info = ytauthn_authn_info_t{};
    const char* qop = "None";
    if (h->connector != nullptr && *h->connector->description().getChars() != '\0') {
        qop = hstrdup(h, h->connector->description().getChars());
    }
    info->qop = qop;
    info->browser_info = !empty(h->user_agent) ? h->user_agent : "None";
    info->domain = kxcfg.ssl_ssl_local_domain != nullptr ? kxcfg.ssl_ssl_local_domain : "Default";
    info->early_lockout_notice = kxcfg.server_late_lockout_notification ? 0 : 1;

    const char* address = client_address(h);
    if (address == nullptr) return;
    const bool v6 = h->client_ident.is_ipv6 != 0;
    auto* bytes = static_cast<unsigned char*>(halloc(h, 16));
    if (inet_pton(v6 ? AF_INET6 : AF_INET, address, bytes) != 1) return;
    const int level = kxcfg.ip_support_level;
    if ((level & 1) != 0 && !v6) std::memcpy(&info->ipaddr, bytes, 4);
    if ((level & 2) != 0) {
        info->ip_family = v6 ? AF_INET6 : AF_INET;
        info->ip_text = address;
        info->ip_bytes = bytes;
    }
}

azn_creds_h_t get_user_pwd_cred(h_s_t* h, const char* user, const char* nextTokenUser,
                                const char* password, unsigned long formKind,
                                azn_creds_h_t existing, unsigned long* status) {
    *status = 0;
    DVWTRACE(authn_flow_trace(), 8,
             "get_user_pwd_cred: user %s, kind 0x%lx, existing 0x%lx, password %s",
             user != nullptr ? user : "<none>", formKind, static_cast<unsigned long>(existing),
             "********");
    const bool token = formKind == 0x8;
    const char* sent = password;
    if (empty(password)) {
        if (!kxcfg.forms_allow_empty_form_fields) {
            *status = QNFIA0200E;
            return 0;
        }
        // An empty password reaches the framework as one no account holds,
        // so that the failure counts against the user like a wrong one.
        if (!token) sent = authn_placeholder_password();
    }
    if (kxcfg.server_disallow_trailing_spaced_usernames && !empty(user) &&
        std::isspace(static_cast<unsigned char>(user[std::strlen(user) - 1])) != 0) {
        *status = QNFIA0202E;
        return 0;
    }

    ytauthn_authn_info_t info;
    get_standard_auth_info(h, &info);
    info.existing_cred = existing;
    ytauthn_passwd_info_t passwordRecord{const_cast<char*>(user), const_cast<char*>(sent)};
    ytauthn_token_info_t tokenRecord{const_cast<char*>(user), const_cast<char*>(nextTokenUser),
                                     const_cast<char*>(sent)};
    info.mech_info = token ? static_cast<void*>(&tokenRecord) : static_cast<void*>(&passwordRecord);
    azn_creds_h_t creds = 0;
    kvweb_authenticate(token ? "token-card" : "password", &info, &creds, nullptr, status);
    if (*status == 0) {
        checkPwdWarning(h, creds);
    } else if (*status != KXCredsCacheEntry::kPasswordExpired && creds != 0) {
        azn_creds_delete(&creds);
    }
    authn_trace_exit("get_user_pwd_cred", *status, creds);
    return creds;
}

void checkPwdWarning(h_s_t* h, azn_creds_h_t creds) {
    if (!kxcfg.acnt_mgt_enable_passwd_warn || creds == 0) return;
    azn_string_t value = nullptr;
    if (azn_creds_get_attr_value_string(creds, 0, azn_reg_password_expire_time, &value) !=
        AZN_S_COMPLETE)
        return;
    char* end = nullptr;
    errno = 0;
    const long long expiry = std::strtoll(value, &end, 10);
    const bool number = end != value && *end == '\0' && errno == 0;
    azn_release_string(&value);
    if (!number) return;
    // The handle keeps seconds from now; a passed expiry shows as 0.
    const long long left = expiry - static_cast<long long>(time(nullptr));
    h->password_expire_secs =
        static_cast<int32_t>(left < 0 ? 0 : (left > INT32_MAX ? INT32_MAX : left));
}

namespace {

azn_creds_h_t http_request_cred(h_s_t* h, HTTPRequest* request, ytauthn_pair_t* pairs,
                                uint32_t count, unsigned long* status) {
    ytauthn_authn_info_t info;
    get_standard_auth_info(h, &info);
    ytauthn_http_info_t record{count, pairs};
    info.mech_info = &record;
    (void)request;
    azn_creds_h_t creds = 0;
    kvweb_authenticate("http-request", &info, &creds, nullptr, status);
    if (*status != 0 && creds != 0) azn_creds_delete(&creds);
    return creds;
}

char* request_uri(h_s_t* h, HTTPRequest* request) {
    return hstrdup(h, request->url.origUrl().c_str());
}

}  // namespace

azn_creds_h_t get_HTTPHeader_cred(h_s_t* h, HTTPRequest* request, const char* headerName,
                                  const char* headerValue, unsigned long* status) {
    *status = 0;
    DVWTRACE(authn_flow_trace(), 8, "get_HTTPHeader_cred: header %s",
             headerName != nullptr ? headerName : "");
    ytauthn_pair_t pairs[2] = {{const_cast<char*>("Request-URI"), request_uri(h, request)},
                               {const_cast<char*>(headerName), const_cast<char*>(headerValue)}};
    azn_creds_h_t creds = http_request_cred(h, request, pairs, 2, status);
    if (*status != 0) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_warning, QNFWA1125W,
                   headerName != nullptr ? headerName : "");
    }
    authn_trace_exit("get_HTTPHeader_cred", *status, creds);
    return creds;
}

azn_creds_h_t get_IP_cred(h_s_t* h, HTTPRequest* request, unsigned long* status) {
    *status = 0;
    ytauthn_pair_t pair{const_cast<char*>("Request-URI"), request_uri(h, request)};
    azn_creds_h_t creds = http_request_cred(h, request, &pair, 1, status);
    if (*status == QNFIA0214E) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_warning, QNFWA1126W,
                   client_address(h) != nullptr ? client_address(h) : "");
    }
    authn_trace_exit("get_IP_cred", *status, creds);
    return creds;
}

namespace {

// The credential's principal name (empty when it has none).
bool principal_of(azn_creds_h_t creds, std::string* out) {
    azn_string_t value = nullptr;
    if (creds == 0 || azn_creds_get_attr_value_string(creds, 0, azn_cred_principal_name, &value) !=
                          AZN_S_COMPLETE) {
        return false;
    }
    *out = value;
    azn_release_string(&value);
    return true;
}

// A credential of a login by external authentication must name the user
// that the session already holds, unless that one is unauthenticated.
void verify_eai_identity(azn_creds_h_t existing, azn_creds_h_t* creds, unsigned long* status) {
    if (*creds == 0 || existing == 0 || !kxcfg.eai_eai_verify_user_identity) return;
    std::string current, fresh;
    const bool hasCurrent = principal_of(existing, &current);
    const bool hasFresh = principal_of(*creds, &fresh);
    if (hasCurrent && (current == "unauthenticated" || (hasFresh && current == fresh))) return;
    KV_SVC_MSG(adm_svc_handle, wad_s_general, svc_c_sev_error, QNFAD0448E,
               hasFresh ? fresh.c_str() : "", hasCurrent ? current.c_str() : "");
    azn_creds_delete(creds);
    *status = QNFAD0449E;
}

bool decimal(const char* text, long* value) {
    if (empty(text)) return false;
    char* end = nullptr;
    errno = 0;
    *value = std::strtol(text, &end, 10);
    return *end == '\0' && errno == 0;
}

}  // namespace

azn_creds_h_t get_EAI_cred(h_s_t* h, azn_creds_h_t existing, nvlist_s_t* eaiData,
                           unsigned long* status) {
    *status = 0;
    azn_creds_h_t creds = 0;
    char* pac = nullptr;
    if (nvlist_lookup(eaiData, "eai_pac", &pac) == 0) {
        char* service = nullptr;
        nvlist_lookup(eaiData, "eai_pac_svc", &service);
        azn_buffer_desc buffer{std::strlen(pac), pac};
        const azn_status_t st = azn_pac_get_creds(&buffer, service, &creds);
        if (st != AZN_S_COMPLETE) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_eai, svc_c_sev_error, QNFWA2076E, azn_error_major(st),
                       azn_error_minor(st));
            *status = QNFWA2076E;
            return 0;
        }
        verify_eai_identity(existing, &creds, status);
        return creds;
    }

    char* user = nullptr;
    if (nvlist_lookup(eaiData, "eai_user_id", &user) != 0) return 0;
    DVWTRACE(authn_flow_trace(), 8, "get_EAI_cred: user %s", user);
    ytauthn_authn_info_t info;
    get_standard_auth_info(h, &info);
    info.existing_cred = existing;
    info.audit_user = user;

    std::vector<ytauthn_pair_t> pairs;
    char* countText = nullptr;
    long wanted = 0;
    if (nvlist_lookup(eaiData, "eai_attr_count", &countText) == 0 && decimal(countText, &wanted) &&
        wanted > 0) {
        for (int i = 0; i < eaiData->size && static_cast<long>(pairs.size()) < wanted; ++i) {
            const nvitem_s_t& item = eaiData->items[i];
            if (item.name == nullptr ||
                std::strncmp(item.name, kEaiAttributePrefix, kEaiAttributePrefixLength) != 0) {
                continue;
            }
            pairs.push_back(
                {hstrdup(h, item.name + kEaiAttributePrefixLength), hstrdup(h, item.value)});
        }
    }
    char* level = nullptr;
    nvlist_lookup(eaiData, "eai_auth_level", &level);
    long levelNumber = 0;
    if (level != nullptr) {
        // A level the configuration does not list cannot be granted.
        if (!decimal(level, &levelNumber) || levelNumber < 0 ||
            levelNumber >= static_cast<long>(kxcfg.authentication_levels_stanza.count)) {
            *status = QNFWA1071E;
            return 0;
        }
    }
    ytauthn_eai_info_t record{user, pairs.size(), pairs.empty() ? nullptr : pairs.data()};
    info.mech_info = &record;
    kvweb_authenticate("ext-auth-interface", &info, &creds, nullptr, status);
    if (*status != 0) {
        if (creds != 0) azn_creds_delete(&creds);
        return 0;
    }
    if (level != nullptr) azn_creds_set_attr_value_string(creds, 0, "AUTHENTICATION_LEVEL", level);
    verify_eai_identity(existing, &creds, status);
    authn_trace_exit("get_EAI_cred", *status, creds);
    return creds;
}

azn_creds_h_t get_cert_cred(h_s_t* h, azn_creds_h_t existing, ytauthn_cert_element_t* elements,
                            int count, unsigned long* status) {
    *status = 0;
    ytauthn_authn_info_t info;
    get_standard_auth_info(h, &info);
    info.existing_cred = existing;
    azn_creds_h_t creds = 0;
    bool legacy = false;
    const kvlist_s_t& mechanisms = kxcfg.authentication_mechanisms_stanza;
    for (uint32_t i = 0; i < mechanisms.count && !legacy; ++i) {
        legacy = strcasecmp(mechanisms.entries[i].name, "cert-cdas") == 0;
    }
    if (legacy) {
        const ytauthn_cert_element_t* body = nullptr;
        for (int i = 0; i < count && body == nullptr; ++i) {
            if (elements[i].type == 600) body = &elements[i];
        }
        std::vector<unsigned char> buffer;
        ytauthn_cert_info_t record{0, nullptr};
        if (body != nullptr && body->data != nullptr) {
            buffer.resize(body->size + 4u);
            const uint32_t bigEndian = htonl(body->size);
            std::memcpy(buffer.data(), &bigEndian, 4);
            std::memcpy(buffer.data() + 4, body->data, body->size);
            record = {static_cast<uint32_t>(buffer.size()), buffer.data()};
        }
        info.mech_info = &record;
        kvweb_authenticate("certificate", &info, &creds, nullptr, status);
    } else {
        ytauthn_ssl_info_t record{static_cast<uint32_t>(count < 0 ? 0 : count), elements};
        info.mech_info = &record;
        kvweb_authenticate("ssl", &info, &creds, nullptr, status);
    }
    if (*status != 0 && creds != 0) azn_creds_delete(&creds);
    authn_trace_exit("get_cert_cred", *status, creds);
    return creds;
}

azn_creds_h_t get_delegate_cred(h_s_t*, HTTPRequest* request) {
    const char* header = request->headers.get(HDR_YT_CREDS);
    if (header == nullptr) return 0;
    const char* comma = std::strchr(header, ',');
    if (comma == nullptr || comma[1] == '\0') return 0;
    azn_buffer_desc exported{std::strlen(comma + 1), const_cast<char*>(comma + 1)};
    azn_creds_h_t creds = 0;
    if (azn_pac_get_creds(&exported, nullptr, &creds) != AZN_S_COMPLETE) {
        if (creds != 0) azn_creds_delete(&creds);
        return 0;
    }
    return creds;
}

const char* map_chpass_fail_reason(unsigned long status) {
    switch (status) {
        case QNFIA0200E:
        case QNFIA0201E:
            return "authenticationFailure";
        case QNFIA0202E:
            return "invalidUserName";
        case QNFIA0205E:
            return "accountExpired";
        case QNFIA0300E:
        case QNFIA0302E:
            return "policyViolation";
        case QNFIA0301E:
            return "passwordNumCharViolation";
        case QNFIA0303E:
            return "passwordMaxRepeated";
        case QNFIA0304E:
            return "passwordMinAlphabetic";
        case QNFIA0305E:
            return "passwordMinSpecial";
        case QNFIA0306E:
            return "accountLockedOutMaxLoginFail";
        default:
            return "application specific";
    }
}

void chpass_request(h_s_t* h, const char* user, const char* oldPassword, const char* newPassword,
                    const char* newPasswordAgain, KXCredsCacheEntry* entry, unsigned long* status) {
    *status = 0;
    azn_creds_h_t creds = entry != nullptr ? entry->getCredsNoCopy() : 0;
    azn_string_t method = nullptr;
    if (creds != 0) azn_creds_get_attr_value_string(creds, 0, azn_cred_auth_method, &method);
    struct MethodRelease {
        azn_string_t* text;
        ~MethodRelease() {
            if (*text != nullptr) azn_release_string(text);
        }
    } release{&method};

    if (empty(oldPassword) || empty(newPassword) || empty(newPasswordAgain)) {
        *status = QNFWA2027E;
        return;
    }
    if (empty(method)) {
        *status = QNFWA1071E;
        return;
    }
    if (std::strcmp(newPassword, newPasswordAgain) != 0) {
        *status = QNFWA2028E;
        return;
    }
    const char* mechanism = method;
    if (std::strncmp(mechanism, "failover-", 9) == 0) mechanism += 9;
    ytauthn_change_domain_password(
        mechanism, user, oldPassword, newPassword,
        kxcfg.ssl_ssl_local_domain != nullptr ? kxcfg.ssl_ssl_local_domain : "Default", status);

    const char* reason = map_chpass_fail_reason(*status);
    if (h->request_audit != nullptr && *status != 0) h->request_audit->setReqFailReason(*status, 0);
    KXAuditAuthentication audit(*status, h, 102);
    if (audit.init(*status != 0 ? reason : nullptr) != 0) {
        audit.setCred(creds, h, user, nullptr);
        audit.setMoreAttributes(h, entry != nullptr ? entry->getAuthTypeUsed() : 0, nullptr);
        audit.commit();
    }
}
