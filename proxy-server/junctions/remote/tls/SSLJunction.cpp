#include "junctions/remote/SSLJunction.h"

#include "junctions/JunctionKinds.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "dvweb/SSLConnection.h"
#include "dvweb/SSLIDWatcher.h"
#include "junctions/remote/SSLJunctionServer.h"
#include "kv/kv_svc.h"
#include "server/VortaneMgr.h"
#include "server/config/kx_config.h"
#include "webcore/webmsg.h"
#include "wyt_msgs.h"

namespace {

std::string text(const char* value) { return value != nullptr ? value : ""; }

// The server's key database left out because it is missing: reported once,
// when the first junction that speaks TLS to its back end is made. Without
// such a junction nothing needs the file, and its absence is no news.
struct MissingKeyDatabase {
    std::mutex mutex;
    std::string call;
    int error = 0;
    bool pending = false;
};

MissingKeyDatabase& missingKeyDatabase() {
    static MissingKeyDatabase state;
    return state;
}

uint8_t flag(int32_t value) { return value != 0 ? 1 : 0; }

}  // namespace

JunctionServer* SSLJunction::newServer(const kv_uuid_t& uuid) { return new SSLJunctionServer(uuid); }

void SSLJunctionFactory::noteTlsJunction() {
    MissingKeyDatabase& missing = missingKeyDatabase();
    std::lock_guard<std::mutex> lock(missing.mutex);
    if (!missing.pending) return;
    missing.pending = false;
    KV_SVC_MSG(webcore_svc_handle, wyt_s_ssl, svc_c_sev_warning, QNFYT1210W, missing.call.c_str(), missing.error,
               std::strerror(missing.error));
}

void SSLJunctionFactory::settingsFromConfiguration(SSLSettings* s) {
    *s = SSLSettings();
    if (kxcfg.junction_jct_cert_keyfile != nullptr && kxcfg.junction_jct_cert_keyfile[0] != '\0') {
        s->keyFile = kxcfg.junction_jct_cert_keyfile;
        s->keyFilePassword = text(kxcfg.junction_jct_cert_keyfile_pwd);
        s->stashFile = text(kxcfg.junction_jct_cert_keyfile_stash);
    } else {
        s->keyFile = text(kxcfg.ssl_vortane_cert_keyfile);
        s->keyFilePassword = text(kxcfg.ssl_vortane_cert_keyfile_pwd);
        s->stashFile = text(kxcfg.ssl_vortane_cert_keyfile_stash);
        // The server's own key database is shipped as a default path that a
        // new instance may not have yet. Junctions then start without a key
        // database: no back end's certificate is trusted, so every TLS
        // junction refuses its servers until one is configured. A junction
        // key database that is named but missing still stops the start.
        MissingKeyDatabase& missing = missingKeyDatabase();
        std::lock_guard<std::mutex> lock(missing.mutex);
        missing.pending = false;
        if (!s->keyFile.empty() && access(s->keyFile.c_str(), F_OK) != 0) {
            missing.error = errno;
            missing.call = "tlk_attribute_set_buffer (TLK_KEYRING_FILE) " + s->keyFile;
            missing.pending = true;
            s->keyFile.clear();
            s->keyFilePassword.clear();
            s->stashFile.clear();
        }
    }
    s->sslv2Timeout = kxcfg.ssl_ssl_v2_timeout;
    s->sslv3Timeout = kxcfg.ssl_ssl_v3_timeout;
    s->ioTimeout = kxcfg.junction_https_timeout;
    s->crlLdapServer = text(kxcfg.junction_crl_ldap_server);
    s->crlLdapServerPort = kxcfg.junction_crl_ldap_server_port;
    s->crlLdapUser = text(kxcfg.junction_crl_ldap_user);
    s->crlLdapUserPassword = text(kxcfg.junction_crl_ldap_user_password);
    s->ocspEnable = flag(kxcfg.junction_jct_ocsp_enable);
    s->ocspUrl = text(kxcfg.junction_jct_ocsp_url);
    s->ocspNonceGeneration = flag(kxcfg.junction_jct_ocsp_nonce_generation_enable);
    s->ocspNonceCheck = flag(kxcfg.junction_jct_ocsp_nonce_check_enable);
    s->ocspSigningKeyLabel = text(kxcfg.junction_jct_ocsp_request_sigkeylabel);
    s->ocspSigningAlgorithm = kxcfg.jct_ocsp_sigalg;
    s->ocspProxyServerName = text(kxcfg.junction_jct_ocsp_proxy_server_name);
    s->ocspProxyServerPort = kxcfg.junction_jct_ocsp_proxy_server_port;
    s->ocspRetrieveViaGet = flag(kxcfg.junction_jct_ocsp_retrieve_via_get);
    s->ocspMaxResponseSize = kxcfg.junction_jct_ocsp_max_response_size;
    s->undeterminedRevocationAction = kxcfg.jct_ocsp_action;
    s->pkcs11DriverPath = text(kxcfg.ssl_pkcs11_driver_path);
    s->pkcs11TokenLabel = text(kxcfg.ssl_pkcs11_token_label);
    s->pkcs11TokenPassword = text(kxcfg.ssl_pkcs11_token_pwd);
    s->pkcs11SymmetricCipherSupport = flag(kxcfg.ssl_pkcs11_symmetric_cipher_support);
    s->negDelayFixDisabled = flag(kxcfg.ssl_neg_delay_fix_disable);
    s->disableNCipher = flag(kxcfg.ssl_disable_ncipher_bsafe);
    s->disableRainbow = flag(kxcfg.ssl_disable_rainbow_bsafe);
    s->crlCacheSize = kxcfg.ssl_tlk_crl_cache_size;
    s->crlCacheEntryLifetime = kxcfg.ssl_tlk_crl_cache_entry_lifetime;
    s->baseCryptoLibrary = kxcfg.base_crypto_library;
    s->enableMissingServerDnWarning = flag(kxcfg.ssl_enable_duplicate_ssl_dn_not_found_msgs);
    s->disableSSLv2 = flag(kxcfg.junction_disable_ssl_v2);
    s->disableSSLv2Hello = flag(kxcfg.junction_disable_ssl_v2_hello);
    s->disableSSLv3 = flag(kxcfg.junction_disable_ssl_v3);
    s->disableTLSv1 = flag(kxcfg.junction_disable_tls_v1);
    s->disableTLSv11 = flag(kxcfg.junction_disable_tls_v11);
    s->disableTLSv12 = flag(kxcfg.junction_disable_tls_v12);
}

unsigned long SSLJunctionFactory::initSSLJunctions(SSLSettings& settings) {
    SSLIDWatcher::setMaxRenegCountPerMin(kxcfg.junction_jct_ssl_reneg_warning_rate);
    return SSLConnection::initSSL(settings, kxcfg.junction_pre_610_compatible_junction_behavior != 0,
                                  config_file_path);
}

void SSLJunctionFactory::shutdownSSLJunctions() { SSLConnection::shutdownSSL(); }

namespace {
// The junctions' TLS context is made once from the server's settings, before
// the first table opens, and freed when the junctions close.
unsigned long setUpSSLJunctions() {
    SSLSettings settings;
    SSLJunctionFactory::settingsFromConfiguration(&settings);
    return SSLJunctionFactory::initSSLJunctions(settings);
}

const JunctionKindRegistration registration{JunctionKind{JCT_TYPE_SSL,
                                                         [] () -> JunctionFactory* { return new SSLJunctionFactory(); },
                                                         setUpSSLJunctions, SSLJunctionFactory::shutdownSSLJunctions}};
}  // namespace
