// Mechanisms whose data the glue passes on as it is (no code-page
// conversion): HTTP request data, client certificates, Kerberos tokens and
// the token services.
#include <strings.h>

#include <cstdio>

#include "mechanisms.h"

namespace kvxglue {
namespace {

class XauthnHttpReq : public XauthnMech {
public:
    unsigned long parameterMarshalling(kv_pam_handle_t* handle, xnvlist_t** out) override {
        *out = nullptr;
        ytauthn_authn_info_t* info = authInfo(handle);
        if (info == nullptr) return kUnavailable;
        // The request data may be absent: the common items still follow.
        const auto* record = static_cast<const ytauthn_http_info_t*>(info->mech_info);
        const uint32_t count = record != nullptr && record->pairs != nullptr ? record->count : 0;
        xnvlist_t* list = nullptr;
        if (unsigned long st = begin(handle, static_cast<int>(count + 3), &info, &list); st != 0) return st;
        for (uint32_t i = 0; i < count; ++i) {
            const ytauthn_pair_t& p = record->pairs[i];
            if (p.name == nullptr || p.value == nullptr) continue;
            if (!add(list, p.name, p.value)) {
                xnvlist_free(list);
                return kNoMemory;
            }
        }
        return finish(*info, list, out);
    }
    unsigned long convertAuthInfoToLCP(kv_pam_handle_t*) override { return 0; }
};

class XauthnSslCert : public XauthnMech {
public:
    unsigned long parameterMarshalling(kv_pam_handle_t* handle, xnvlist_t** out) override {
        ytauthn_authn_info_t* info = nullptr;
        xnvlist_t* list = nullptr;
        if (unsigned long st = begin(handle, 6, &info, &list); st != 0) return st;
        const auto* record = static_cast<const ytauthn_ssl_info_t*>(info->mech_info);
        const uint32_t count = record != nullptr && record->elements != nullptr ? record->count : 0;
        for (uint32_t i = 0; i < count; ++i) {
            const ytauthn_cert_element_t& e = record->elements[i];
            const char* name = e.type == 600   ? "xauthn_cert"
                               : e.type == 616 ? "xauthn_cert_dn"
                               : e.type == 656 ? "xauthn_cert_issuer_dn"
                               : e.type == 602 ? "xauthn_cert_serial_number"
                                               : nullptr;
            if (name == nullptr || e.data == nullptr) continue;
            bool ok;
            if (e.type == 600) {
                ok = add(list, name, e.data, static_cast<int>(e.size));
            } else {
                // Texts get their NUL, so that a module may read them as strings.
                ok = add(list, name, std::string(static_cast<const char*>(e.data), e.size).c_str());
            }
            if (!ok) {
                // A certificate the module cannot be given: nothing sensible is left.
                std::fputs("Not enough memory.\n", stderr);
                std::exit(1);
            }
        }
        return finish(*info, list, out);
    }
    unsigned long convertAuthInfoToLCP(kv_pam_handle_t*) override { return 0; }
};

class XauthnKerberos : public XauthnMech {
public:
    unsigned long parameterMarshalling(kv_pam_handle_t* handle, xnvlist_t** out) override {
        ytauthn_authn_info_t* info = nullptr;
        xnvlist_t* list = nullptr;
        if (unsigned long st = begin(handle, 4, &info, &list); st != 0) return st;
        auto* record = static_cast<ytauthn_kerberos_info_t*>(info->mech_info);
        bool ok = true;
        if (record != nullptr && record->reply != 0) {
            record->output = &g_state;
            record->output_length = sizeof g_state;
            ok = add(list, "xauthn_kerberos_token", "");
        } else if (record != nullptr && record->token != nullptr) {
            ok = add(list, "xauthn_kerberos_token", record->token, static_cast<int>(record->token_length));
        }
        if (!ok) {
            xnvlist_free(list);
            return kNoMemory;
        }
        return finish(*info, list, out);
    }
    unsigned long convertAuthInfoToLCP(kv_pam_handle_t*) override { return 0; }
};

class XauthnSSO : public XauthnMech {
public:
    unsigned long parameterMarshalling(kv_pam_handle_t* handle, xnvlist_t** out) override {
        *out = nullptr;
        const bool create = named(handle, "sso-create");
        if (!create && !named(handle, "sso-consume")) return kUnavailable;
        ytauthn_authn_info_t* info = nullptr;
        xnvlist_t* list = nullptr;
        if (unsigned long st = begin(handle, create ? 9 : 8, &info, &list); st != 0) return st;
        bool ok = true;
        if (create) {
            const auto* r = static_cast<const ytauthn_sso_create_info_t*>(info->mech_info);
            ok = add(list, "xauthn_sso_type", "SSO_CREATE");
            if (r != nullptr) {
                if (r->url != nullptr) ok = ok && add(list, "xauthn_input_url", r->url);
                ok = ok && add(list, "xauthn_token_type", std::to_string(r->token_type));
                ok = ok && add(list, "xauthn_vft_status", std::to_string(r->vf_status));
                if (r->host != nullptr) ok = ok && add(list, "xauthn_hostname", r->host);
            }
        } else {
            const auto* r = static_cast<const ytauthn_sso_consume_info_t*>(info->mech_info);
            ok = add(list, "xauthn_sso_type", "SSO_CONSUME");
            if (r != nullptr) {
                if (r->query != nullptr) ok = ok && add(list, "xauthn_query_string", r->query);
                if (r->referer != nullptr) ok = ok && add(list, "xauthn_referer", r->referer);
                ok = ok && add(list, "xauthn_token_type", std::to_string(r->token_type));
            }
        }
        if (!ok) {
            xnvlist_free(list);
            return kNoMemory;
        }
        return finish(*info, list, out);
    }
    unsigned long convertAuthInfoToLCP(kv_pam_handle_t*) override { return 0; }

private:
    static bool named(kv_pam_handle_t* handle, const char* name) {
        for (int item : {KV_PAM_MECHANISM, KV_PAM_METHOD}) {
            const char* value = nullptr;
            if (kv_pam_get_item(handle, item, &value) == KV_PAM_SUCCESS && value != nullptr &&
                strcasecmp(value, name) == 0)
                return true;
        }
        return false;
    }
};

}  // namespace

std::unique_ptr<XauthnMech> makeHttpReq() { return std::make_unique<XauthnHttpReq>(); }
std::unique_ptr<XauthnMech> makeSslCert() { return std::make_unique<XauthnSslCert>(); }
std::unique_ptr<XauthnMech> makeKerberos() { return std::make_unique<XauthnKerberos>(); }
std::unique_ptr<XauthnMech> makeSSO() { return std::make_unique<XauthnSSO>(); }

}  // namespace kvxglue

extern "C" {
uint32_t g_state = 1;
}
