// The client-certificate prompt of listeners that ask for certificates only
// when needed: a login that chooses the certificate starts it, and the stage
// pages move the browser through the renegotiation that asks for one.
#include <cstring>
#include <string>

#include "authn/authn_ssl.h"
#include "authn/authn_type.h"
#include "authn/last_url.h"
#include "authn/login_responses.h"
#include "authn/own_url_path.h"
#include "authn/session_login.h"
#include "credscache/KXCredsCacheEntry.h"
#include "credscache/callback_cache.h"
#include "http/http_request.h"
#include "http/server/h_s_t.h"
#include "server/config/kx_config.h"
#include "wwa_msgs.h"

namespace {

constexpr int kCertPrompting = 1;
constexpr int kCertFailed = 3;

bool starts_with(const std::string& path, const char* page) {
    return path.compare(0, std::strlen(page), page) == 0;
}

// The connection's TLS session id as the TLS layer names it when it asks
// the callback cache: lower-case hexadecimal text.
std::string session_id_text(h_s_t* h) {
    if (h->ssl_session_id == nullptr) get_SSLID(h);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < h->ssl_session_id_length; ++i) {
        out += digits[h->ssl_session_id[i] >> 4];
        out += digits[h->ssl_session_id[i] & 0xF];
    }
    return out;
}

}  // namespace

void handle_cert_prompt_requests(h_s_t* h, HTTPRequest* request, HTTPResponse* response,
                                 ClientOutputInfo* info, unsigned validSessTypes,
                                 const char* loginFormType, KXCredsCacheEntry** entry,
                                 KXCacheKey** key, unsigned* responseKind, unsigned long* status) {
    *status = 0;
    std::string scratch;
    const std::string path = own_url_path(request, &scratch);
    const int maxTries = kxcfg.certificate_cert_prompt_max_tries;
    const char* next = nullptr;
    bool failed = false;

    const bool formChoosesCert = starts_with(path, "/qzrvlogin.form") && loginFormType != nullptr &&
                                 std::strcmp(loginFormType, "cert") == 0;
    const bool initPage =
        kxcfg.certificate_disable_cert_login_page && starts_with(path, "/qzrvcertpromptinit");
    if (formChoosesCert || initPage) {
        if (*entry == nullptr) {
            const unsigned long made = create_sess_and_cache_entry(h, validSessTypes, key, entry);
            if (made != 0) {
                *status = made;
                return;
            }
            set_last_url(h, request, *entry, path.c_str(), 0);
        }
        (*entry)->setCertStatus(kCertPrompting);
        (*entry)->setCertPromptNumTries(1);
        next = maxTries < 3 ? "/qzrvcertpromptstage1" : "/qzrvcertpromptstagen";
    } else if (is_cert_prompt_stage1_request(path.c_str()) != 0) {
        next = "/qzrvcertpromptstage2";
    } else if (is_cert_prompt_stage2_request(path.c_str()) != 0) {
        if (*entry != nullptr && (*entry)->getCertStatus() == kCertPrompting)
            (*entry)->setCertStatus(0);
        failed = true;
    } else if (is_cert_prompt_stagen_request(path.c_str()) != 0) {
        if (*entry == nullptr || (*entry)->getCertPromptNumTries() > maxTries) {
            failed = true;
        } else {
            (*entry)->setCertPromptNumTries((*entry)->getCertPromptNumTries() + 1);
            next = "/qzrvcertpromptstagen";
        }
    } else {
        return;
    }

    if (next != nullptr) {
        if (*entry == nullptr || *key == nullptr || (*entry)->getCertStatus() == kCertFailed) {
            failed = true;
        } else {
            // The renegotiation asked for now requests a certificate: the
            // TLS layer finds the session in the callback cache. The
            // certificate then belongs to this connection, which stays
            // open for the next stage (a new one would start without it);
            // without the renegotiation the browser comes back on a new
            // connection.
            const std::string id = session_id_text(h);
            bool renegotiated = false;
            if (!id.empty()) {
                callback_cache_entry_add_and_unlock(id.c_str(), static_cast<unsigned>(id.size()));
                renegotiated = reset_ssl_session(h) == 0;
            }
            if (!renegotiated) h->flags &= ~H_FLAG_KEEPALIVE;
            h->flags |= H_FLAG_DRAIN_BODY;
            send_redirect(h, request, response, info, next);
            return;
        }
    }
    if (failed) {
        *status = QNFWA1124W;
        *responseKind = AUTH_TYPE_CERT;
    }
}
