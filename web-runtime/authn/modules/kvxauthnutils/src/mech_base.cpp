// The mechanism classes' shared steps: the connection record, the list's
// common items, moving a request's UTF-8 data aside for conversion, and the
// choice of class by mechanism name.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "glue_internal.h"
#include "mechanisms.h"

namespace kvxglue {
namespace {

constexpr const char* kSavedInfo = "PAM_YT_TMP_UTF8_AUTH_INFO";
constexpr const char* kSavedAuditUser = "PAM_YT_TMP_UTF8_AUDIT_USER";

std::string hexValue(unsigned long value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

std::string dotted(const unsigned char* bytes) {
    char text[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, bytes, text, sizeof text) != nullptr ? text : "0.0.0.0";
}

// The IPv4 form of an IPv6 client: for an IPv4-mapped (::ffff:a.b.c.d) or
// IPv4-compatible (::a.b.c.d, not :: or ::1) address, the IPv4 field when it
// is set, else the address's low 32 bits; "0.0.0.0" for anything else.
std::string ipv4Of(const ytauthn_authn_info_t& info) {
    const unsigned char* a = info.ip_bytes;
    if (a == nullptr || info.ip_family == AF_INET) return "0.0.0.0";
    static const unsigned char zeros[12] = {};
    const bool mapped = std::memcmp(a, zeros, 10) == 0 && a[10] == 0xff && a[11] == 0xff;
    const uint32_t low = (uint32_t{a[12]} << 24) | (uint32_t{a[13]} << 16) | (uint32_t{a[14]} << 8) | a[15];
    const bool compatible = std::memcmp(a, zeros, 12) == 0 && low != 0 && low != 1;
    if (!mapped && !compatible) return "0.0.0.0";
    if (info.ipaddr != 0) return dotted(reinterpret_cast<const unsigned char*>(&info.ipaddr));
    return dotted(a + 12);
}

}  // namespace

ytauthn_authn_info_t* authInfo(kv_pam_handle_t* handle) {
    const void* data = nullptr;
    if (kv_pam_get_data(handle, YT_AUTH_INFO, &data) != KV_PAM_SUCCESS) return nullptr;
    return static_cast<ytauthn_authn_info_t*>(const_cast<void*>(data));
}

bool add(xnvlist_t* list, const std::string& name, const void* value, int size) {
    if (size == 0) size = static_cast<int>(std::strlen(static_cast<const char*>(value)) + 1);
    char* n = strdup(name.c_str());
    void* v = std::malloc(size > 0 ? static_cast<size_t>(size) : 1);
    if (n == nullptr || v == nullptr || size < 0) {
        std::free(n);
        std::free(v);
        return false;
    }
    std::memcpy(v, value, static_cast<size_t>(size));
    if (xnvlist_set(list, n, v, size) != 0) {
        std::free(n);
        std::free(v);
        return false;
    }
    return true;
}

bool add(xnvlist_t* list, const std::string& name, const std::string& value) {
    return add(list, name, value.c_str(), static_cast<int>(value.size() + 1));
}

bool addCommonData(const ytauthn_authn_info_t& info, xnvlist_t* list) {
    bool ok = true;
    if (info.ip_text != nullptr) {
        if (info.ip_family == AF_INET) {
            ok = add(list, "xauthn_ipaddr_ipv6", "::") && add(list, "xauthn_ipaddr", info.ip_text);
        } else {
            ok = add(list, "xauthn_ipaddr_ipv6", info.ip_text) && add(list, "xauthn_ipaddr", ipv4Of(info));
        }
    } else if (info.ipaddr != 0) {
        ok = add(list, "xauthn_ipaddr", dotted(reinterpret_cast<const unsigned char*>(&info.ipaddr))) &&
             add(list, "xauthn_ipaddr_ipv6", "::");
    }
    ok = ok && add(list, "xauthn_qop", info.qop != nullptr ? info.qop : "unknown");
    ok = ok && add(list, "xauthn_browser_info", info.browser_info != nullptr ? info.browser_info : "unknown");
    ok = ok && add(list, "xauthn_existing_cred", hexValue(info.existing_cred));
    if (info.config_handle != nullptr)
        ok = ok && add(list, "xauthn_config", hexValue(reinterpret_cast<uintptr_t>(info.config_handle)));
    return ok;
}

unsigned long XauthnMech::parameterMarshalling(kv_pam_handle_t*, xnvlist_t** list) {
    if (list != nullptr) *list = nullptr;
    return kNotSupported;
}

unsigned long XauthnMech::begin(kv_pam_handle_t* handle, int slots, ytauthn_authn_info_t** info, xnvlist_t** list) {
    *list = nullptr;
    *info = authInfo(handle);
    if (*info == nullptr) return kUnavailable;
    *list = xnvlist_malloc(slots);
    return *list != nullptr ? 0 : kNoMemory;
}

unsigned long XauthnMech::finish(const ytauthn_authn_info_t& info, xnvlist_t* list, xnvlist_t** out) {
    if (!addCommonData(info, list)) {
        xnvlist_free(list);
        return kNoMemory;
    }
    *out = list;
    return 0;
}

unsigned long XauthnMech::moveUTF8AuthData(kv_pam_handle_t* handle, ytauthn_authn_info_t** info) {
    *info = authInfo(handle);
    if (*info == nullptr) return kUnavailable;
    if (kv_pam_set_data(handle, kSavedInfo, (*info)->mech_info, nullptr) != KV_PAM_SUCCESS ||
        kv_pam_set_data(handle, kSavedAuditUser, const_cast<char*>((*info)->audit_user), nullptr) != KV_PAM_SUCCESS)
        return kNoMemory;
    if ((*info)->audit_user != nullptr) {
        const char* local = utf82lcp(handle, (*info)->audit_user);
        if (local == nullptr) return kNoMemory;
        (*info)->audit_user = local;
    }
    return 0;
}

unsigned long XauthnMech::restoreAuthInfoToUTF8(kv_pam_handle_t* handle) {
    const void* saved = nullptr;
    if (kv_pam_get_data(handle, kSavedInfo, &saved) != KV_PAM_SUCCESS || saved == nullptr) return 0;
    ytauthn_authn_info_t* info = authInfo(handle);
    if (info == nullptr) return kUnavailable;
    const void* auditUser = nullptr;
    kv_pam_get_data(handle, kSavedAuditUser, &auditUser);
    info->mech_info = const_cast<void*>(saved);
    info->audit_user = static_cast<const char*>(auditUser);
    kv_pam_set_data(handle, kSavedInfo, nullptr, nullptr);
    kv_pam_set_data(handle, kSavedAuditUser, nullptr, nullptr);
    return 0;
}

std::unique_ptr<XauthnMech> mechanismFor(kv_pam_handle_t* handle, unsigned long& status) {
    status = 0;
    const char* mechanism = nullptr;
    if (kv_pam_get_item(handle, KV_PAM_MECHANISM, &mechanism) != KV_PAM_SUCCESS || mechanism == nullptr) {
        status = kUnavailable;
        return nullptr;
    }
    if (strcasecmp(mechanism, "cred-ext-attr") == 0 &&
        (kv_pam_get_item(handle, KV_PAM_METHOD, &mechanism) != KV_PAM_SUCCESS || mechanism == nullptr)) {
        status = kUnavailable;
        return nullptr;
    }
    std::unique_ptr<XauthnMech> m;
    if (strcasecmp(mechanism, "http-request") == 0) m = makeHttpReq();
    else if (strcasecmp(mechanism, "ssl") == 0) m = makeSslCert();
    else if (strcasecmp(mechanism, "password") == 0) m = makePasswd();
    else if (strcasecmp(mechanism, "token-card") == 0) m = makeToken();
    else if (strncasecmp(mechanism, "su-", 3) == 0) m = makeSU();
    else if (strncasecmp(mechanism, "failover-", 9) == 0) m = makeFailover();
    else if (strcasecmp(mechanism, "sso-create") == 0 || strcasecmp(mechanism, "sso-consume") == 0) m = makeSSO();
    else if (strcasecmp(mechanism, "kerberosv5") == 0) m = makeKerberos();
    else if (strcasecmp(mechanism, "ext-auth-interface") == 0) m = makeEAI();
    else status = kUnknownMechanism;
    if (m == nullptr && status == 0) status = kNoMemory;
    return m;
}

}  // namespace kvxglue
