// ruvoauthn, mechanism "ruvo": logs in the user an interoperable cookie
// token (version 2) names. The first call with a token length of 0 reads
// the key file into the module's cache; requests then decode with the
// cached set, or with a key file of their own when they name one. The
// expiry is handed back for the caller to compare; it is not checked here.
#include <strings.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "kv/bexa_registry.h"
#include "kv/kv_svc.h"
#include "ruvo/ruvo_token.h"
#include "webcore/authmech.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "xauthn/directmod.h"

extern "C" KV_PAM_ENTRY int map_ruvo_error(kv_pam_handle_t* handle, const char* function, long code);

namespace {

constexpr const char* kMechInfo = "RUVO Token";

std::atomic<bool> g_debug{false};
std::atomic<ruvo_key_set*> g_keys{nullptr};

void debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void debug(const char* format, ...) {
    if (!g_debug.load()) return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

std::string localTime(long seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    char buffer[64] = "";
    if (localtime_r(&t, &tm) != nullptr) std::strftime(buffer, sizeof buffer, "%c", &tm);
    return buffer;
}

unsigned long statusOf(long code) {
    switch (code) {
        case RUVO_S_KEYFILE_OPEN: return 0x38cf07ce;
        case RUVO_S_KEYFILE_VERSION: return 0x38cf07cf;
        case RUVO_S_KEYFILE_PASSWORD: return 0x38cf07d1;
        case RUVO_S_ENCODE: return 0x38cf07d5;
        case RUVO_S_DECODE: return 0x38cf07d6;
        case RUVO_S_EXPIRED: return 0x38cf07d2;
        case RUVO_S_NO_MEMORY: return 0x38cf0096;
        case RUVO_S_CONVERSION: return 0x38cf07d4;
        default: return 0x38cf07d0;
    }
}

int authenticate(kv_pam_handle_t* handle) {
    debug("ruvo_authenticate(ruvoauthn) entry\n");
    ytauthn_authn_info_t* info = nullptr;
    const char* mechanism = nullptr;
    if (kv_pam_get_item(handle, KV_PAM_MECHANISM, &mechanism) != 0 || mechanism == nullptr)
        debug("  No method found in the PAM handle!\n");
    if (int rc = directmod_mechanism(handle, "ruvo", 0, &info); rc != 0) {
        if (rc == KV_PAM_AUTHINFO_UNAVAIL)
            debug("  Invalid authentication method: %s (%s)\n", mechanism != nullptr ? mechanism : "", "ruvo");
        else
            debug("  Failed to retrieve the authentication data: %d(0x%x)\n", rc, static_cast<unsigned>(rc));
        return rc;
    }
    auto* record = info != nullptr ? static_cast<ytauthn_ruvo_info_t*>(info->mech_info) : nullptr;
    if (record == nullptr) {
        debug("  Failed to retrieve the authentication data: %d(0x%x)\n", KV_PAM_AUTHINFO_UNAVAIL, KV_PAM_AUTHINFO_UNAVAIL);
        return KV_PAM_AUTHINFO_UNAVAIL;
    }
    debug("Authentication information: \n");
    debug("  key file:          %s\n", record->key_file != nullptr ? record->key_file : "(cached)");
    debug("  token length:      %d\n", static_cast<int>(record->token_length));

    if (record->token_length == 0) {
        debug("Configuring.....\n");
        if (g_keys.load() != nullptr) {
            debug("  Error: CDAS is already configured!)\n");
            return KV_PAM_SYSTEM_ERR;
        }
        if (record->key_file == nullptr) {
            debug("  Error: No keyfile has been supplied!\n");
            return KV_PAM_SYSTEM_ERR;
        }
        ruvo_key_set* keys = nullptr;
        if (int rc = ruvo_read_key_file(record->key_file, record->key_file_password, &keys); rc != 0)
            return map_ruvo_error(handle, "ruvo_read_key_file", rc);
        ruvo_key_set* expected = nullptr;
        if (!g_keys.compare_exchange_strong(expected, keys)) {
            ruvo_delete_keys(keys);
            debug("  Error: CDAS is already configured!)\n");
            return KV_PAM_SYSTEM_ERR;
        }
        return KV_PAM_INCOMPLETE;  // configured
    }
    if (record->token_length < 0 || record->token == nullptr) return set_pam_error(handle, statusOf(RUVO_S_DECODE));

    ruvo_key_set* own = nullptr;
    if (record->key_file != nullptr) {
        if (int rc = ruvo_read_key_file(record->key_file, record->key_file_password, &own); rc != 0)
            return map_ruvo_error(handle, "ruvo_read_key_file", rc);
    }
    const ruvo_key_set* keys = own != nullptr ? own : g_keys.load();
    if (keys == nullptr) {
        debug("  Error: No keyfile has been supplied!\n");
        return KV_PAM_SYSTEM_ERR;
    }
    char* user = nullptr;
    char* realm = nullptr;
    long expiration = 0;
    const int decoded = ruvo_token_decode2(keys, record->token, static_cast<size_t>(record->token_length), &user, &realm,
                                           &record->creation, &expiration, &record->version);
    if (decoded != 0) {
        debug("  Failed to authenticate the RUVO token: %d(0x%x)\n", decoded, static_cast<unsigned>(decoded));
        ruvo_delete_keys(own);
        return map_ruvo_error(handle, "ruvo_token_decode2", decoded);
    }
    record->user = user;
    record->realm = realm;
    record->expiration = expiration;
    if (own != nullptr) {
        if (int rc = ruvo_delete_keys(own); rc != 0) return map_ruvo_error(handle, "ruvo_delete_keys", rc);
    }
    debug("Authenticated information: \n");
    debug("  user name:       %s\n", user);
    debug("  realm:           %s\n", realm);
    debug("  creation time:   %s (%d)\n", localTime(record->creation).c_str(), static_cast<int>(record->creation));
    debug("  expiration time: %s (%d)\n", localTime(expiration).c_str(), static_cast<int>(expiration));
    debug("  version:         %ld\n", record->version);

    auto* identity = static_cast<yt_identity_t*>(std::calloc(1, sizeof(yt_identity_t)));
    if (identity != nullptr) {
        identity->type = bexa_is_registry() != 0 ? 2 : 1;
        identity->name = strdup(user);
        identity->mech_info = strdup(kMechInfo);
    }
    if (identity == nullptr || identity->name == nullptr || identity->mech_info == nullptr) {
        debug("  Failed to set the identity info: %d(0x%x)\n", KV_PAM_BUF_ERR, KV_PAM_BUF_ERR);
        KV_SVC_MSG(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA0150E);
        return directmod_fail(handle, identity, 0x1321206f);
    }
    if (int rc = directmod_attach_identity(handle, identity); rc != 0) {
        debug("  Failed to attach the identity: %d(0x%x)\n", rc, static_cast<unsigned>(rc));
        return set_pam_error(handle, static_cast<unsigned long>(rc));
    }
    debug("ruvo_authenticate(ruvoauthn) exit - success\n");
    return KV_PAM_SUCCESS;
}

}  // namespace

extern "C" {

/* Logs the token library's code and publishes its status; returns 3. */
KV_PAM_ENTRY int map_ruvo_error(kv_pam_handle_t* handle, const char* function, long code) {
    KV_SVC_MSG(trv_svc_handle, wwa_s_ruvo, svc_c_sev_warning, QNFWA0308W, function, code);
    return set_pam_error(handle, statusOf(code));
}

KV_PAM_ENTRY int pam_sm_init(kv_pam_handle_t* handle, int, int argc, const char** argv) {
    for (int i = 0; i < argc; ++i)
        if (argv[i] != nullptr && std::strcmp(argv[i], "debug") == 0) g_debug = true;
    const int rc = directmod_init(handle);
    debug("pam_sm_authenticate(pam_sm_init) exit - 0x%8x\n", static_cast<unsigned>(rc));
    return rc;
}

KV_PAM_ENTRY int pam_sm_authenticate(kv_pam_handle_t* handle, int, int, const char**) {
    debug("pam_sm_authenticate(ruvoauthn) entry\n");
    const int rc = authenticate(handle);
    if (rc == KV_PAM_SUCCESS) debug("pam_sm_authenticate(ruvoauthn) exit - success\n");
    return rc;
}

KV_PAM_ENTRY int pam_sm_chauthtok(kv_pam_handle_t* handle, int, int, const char**) {
    debug("pam_sm_chauthtok(ruvoauthn) entry\n");
    const int rc = directmod_unsupported(handle);
    debug("pam_sm_chauthtok(ruvoauth) exit: 0x%8x\n", static_cast<unsigned>(rc));
    return rc;
}

}  // extern "C"
