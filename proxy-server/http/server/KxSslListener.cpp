// The HTTPS listener: its TLS environment, built once from the
// configuration, and the session-type callbacks of certificate prompting.
#include "http/server/KxSslListener.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "credscache/callback_cache.h"
#include "http/server/KxSslConnector.h"
#include "http/server/KxSslInterface.h"
#include "server/config/kx_config.h"
#include "server/logging/kx_trace_setup.h"
#include "ssl/listener_tlk_attrs.h"
#include "ssl/sid_cache.h"
#include "webcore/dvwtrace.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

// The failed-call name of one attribute row: the call and the attribute.
std::string callName(const char* call, const char* attribute) {
    // For example "tlk_attribute_set_enum" and "TLK_OCSP_ENABLE" give
    // "tlk_attribute_set_enum(TLK_OCSP_ENABLE)", the text that fail() puts in its message.
    return std::string(call) + "(" + attribute + ")";
}

// Warns once for each [ssl] setting that switches on a TLS version the
// toolkit never offers.
void warnNeverOffered() {
    // Static, so the warnings come once per process even though every HTTPS listener that starts
    // calls this.
    static bool warned = false;
    if (warned) return;
    warned = true;
    const struct {
        int32_t disabled;
        const char* key;
    } keys[] = {{kxcfg.ssl_disable_ssl_v2, "disable-ssl-v2"},
                {kxcfg.ssl_disable_ssl_v3, "disable-ssl-v3"},
                {kxcfg.ssl_disable_tls_v1, "disable-tls-v1"},
                {kxcfg.ssl_disable_tls_v11, "disable-tls-v11"}};
    for (const auto& k : keys) {
        // The settings say "disabled", so it is a 0 that means the version was switched on and
        // earns the warning.
        if (!k.disabled) KV_SVC_MSG(trv_svc_handle, wwa_s_ssl, svc_c_sev_warning, QNFWA0357W, k.key);
    }
}

}  // namespace

// Chooses the session type for the given id when certificates are prompted for as needed: an entry
// in the callback cache raises it to client authentication, and anything else, a null id included,
// makes it a plain server session.
extern "C" void kvkx_ssl_needs_cert(unsigned* sessionType, const char* id) {
    if (sessionType == nullptr) return;
    // A session that already asks for a certificate is never lowered, and its cache entry, if
    // there is one, is not used up.
    if (*sessionType == TLK_SESSION_TYPE_SERVER_WITH_CLIENT_AUTH ||
        *sessionType == TLK_SESSION_TYPE_SERVER_WITH_CLIENT_AUTH_CRITICAL)
        return;
    // Finding the entry also deletes it, so one entry asks for a certificate once; the next call
    // with the same id gets a plain server session unless a new entry was added.
    if (id != nullptr && callback_cache_entry_find_and_delete(id, static_cast<int>(std::strlen(id))))
        *sessionType = TLK_SESSION_TYPE_SERVER_WITH_CLIENT_AUTH;
    else
        *sessionType = TLK_SESSION_TYPE_SERVER;
}

// Registered when prompting as needed is off: the session type set in setupEnvironment() stands
// unchanged.
extern "C" void kvkx_ssl_no_cert(unsigned*, const char*) {}

// Releases what setupEnvironment() has built so far, logs the call and its status, and ends the
// process. Callers count on it not returning: they carry on after the call as if the step had
// succeeded.
void KxSslListener::fail(const char* call, int status) {
    if (sidCacheRegistered_) {
        sid_cache_destroy();
        sidCacheRegistered_ = 0;
    }
    if (environment_ != nullptr) tlk_environment_close(&environment_);
    KV_SVC_MSG(webcore_svc_handle, wyt_s_ssl, svc_c_sev_warning, QNFYT1210W, call,
               static_cast<unsigned>(status), tlk_strerror(status));
    // The worker pools already run: ending without the static destructors
    // keeps them from meeting freed state on the way out.
    std::fflush(nullptr);
    // _Exit leaves stdio buffers unwritten on Linux, so the flush just before it is what gets
    // buffered messages out.
    std::_Exit(1);
}

// Opens the environment, writes the configuration into it, registers the callbacks and the session
// cache, initialises it and then looks up the certificate label. False is returned only when that
// label is not found, with the environment closed again; every failure that goes to fail() ends
// the process instead. labelDropped leaves the label out and skips its lookup.
bool KxSslListener::setupEnvironment(bool labelDropped) {
    // A first pass that returned false closed its environment but left its session cache
    // registered; it goes here, before the second pass creates another.
    if (sidCacheRegistered_) {
        sid_cache_destroy();
        sidCacheRegistered_ = 0;
    }
    int rc = tlk_environment_open(&environment_);
    if (rc != 0) fail("tlk_environment_open", rc);

    const auto* iface = static_cast<const KxSslInterface*>(interface_);
    tlk_env_handle env = environment_;
    auto setEnum = [&](int id, const char* name, int value) {
        const int r = tlk_attribute_set_enum(env, id, value);
        if (r != 0) fail(callName("tlk_attribute_set_enum", name).c_str(), r);
    };
    auto setNumber = [&](int id, const char* name, int value) {
        const int r = tlk_attribute_set_numeric_value(env, id, value);
        if (r != 0) fail(callName("tlk_attribute_set_numeric_value", name).c_str(), r);
    };
    auto setBuffer = [&](int id, const char* name, const char* value, int length) {
        const int r = tlk_attribute_set_buffer(env, id, value, length);
        if (r != 0) fail(callName("tlk_attribute_set_buffer", name).c_str(), r);
    };
    // Settings for features the toolkit does not have are warned about and
    // left out rather than stopping the server.
    auto optional = [&](int r, const char* call, const char* name, const char* key) {
        // True means the attribute was accepted, so callers can chain the settings that depend on
        // it with &&. Only the three "unsupported" codes give false; any other error is fatal.
        if (r == 0) return true;
        if (r == TLK_ERR_UNSUPPORTED_PKCS11 || r == TLK_ERR_UNSUPPORTED_LDAP_CRL ||
            r == TLK_ERR_UNSUPPORTED_CRYPTO_LIBRARY) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_ssl, svc_c_sev_warning, QNFWA0358W, key);
            return false;
        }
        fail(callName(call, name).c_str(), r);
    };

    setEnum(TLK_ENFORCE_TDEA_RESTRICTION, "TLK_ENFORCE_TDEA_RESTRICTION", 1);
    if (kxcfg.base_crypto_library != TLK_BASE_CRYPTO_LIBRARY_UNSET) {
        optional(tlk_attribute_set_enum(env, TLK_BASE_CRYPTO_LIBRARY, kxcfg.base_crypto_library),
                 "tlk_attribute_set_enum", "TLK_BASE_CRYPTO_LIBRARY", "base-crypto-library");
    }
    if (kxcfg.ssl_fips_mode_processing)
        setEnum(TLK_SSL_FIPS_MODE_PROCESSING, "TLK_SSL_FIPS_MODE_PROCESSING", TLK_FIPS_MODE_ON);
    // In the OCSP settings a zero or null means not configured: the attribute is not written, and
    // the toolkit keeps its own value.
    if (kxcfg.ssl_ocsp_enable) setEnum(TLK_OCSP_ENABLE, "TLK_OCSP_ENABLE", 1);
    if (kxcfg.ssl_ocsp_url != nullptr) setBuffer(TLK_OCSP_URL, "TLK_OCSP_URL", kxcfg.ssl_ocsp_url, 0);
    if (kxcfg.ssl_ocsp_nonce_generation_enable)
        setEnum(TLK_OCSP_NONCE_GENERATION_ENABLE, "TLK_OCSP_NONCE_GENERATION_ENABLE", 1);
    if (kxcfg.ssl_ocsp_nonce_check_enable) setEnum(TLK_OCSP_NONCE_CHECK_ENABLE, "TLK_OCSP_NONCE_CHECK_ENABLE", 1);
    if (kxcfg.ssl_ocsp_request_sigkeylabel != nullptr)
        setBuffer(TLK_OCSP_REQUEST_SIGKEYLABEL, "TLK_OCSP_REQUEST_SIGKEYLABEL", kxcfg.ssl_ocsp_request_sigkeylabel, 0);
    if (kxcfg.ocsp_sigalg != 0) setNumber(TLK_OCSP_REQUEST_SIGALG, "TLK_OCSP_REQUEST_SIGALG", kxcfg.ocsp_sigalg);
    if (kxcfg.ssl_ocsp_proxy_server_name != nullptr)
        setBuffer(TLK_OCSP_PROXY_SERVER_NAME, "TLK_OCSP_PROXY_SERVER_NAME", kxcfg.ssl_ocsp_proxy_server_name, 0);
    if (kxcfg.ssl_ocsp_proxy_server_port != 0)
        setNumber(TLK_OCSP_PROXY_SERVER_PORT, "TLK_OCSP_PROXY_SERVER_PORT", kxcfg.ssl_ocsp_proxy_server_port);
    if (kxcfg.ssl_ocsp_retrieve_via_get) setEnum(TLK_OCSP_RETRIEVE_VIA_GET, "TLK_OCSP_RETRIEVE_VIA_GET", 1);
    if (kxcfg.ssl_ocsp_max_response_size != 0)
        setNumber(TLK_OCSP_MAX_RESPONSE_SIZE, "TLK_OCSP_MAX_RESPONSE_SIZE", kxcfg.ssl_ocsp_max_response_size);
    setBuffer(TLK_KEYRING_FILE, "TLK_KEYRING_FILE",
              kxcfg.ssl_vortane_cert_keyfile != nullptr ? kxcfg.ssl_vortane_cert_keyfile : "", 0);
    if (kxcfg.ssl_vortane_cert_keyfile_pwd != nullptr)
        setBuffer(TLK_KEYRING_PW, "TLK_KEYRING_PW", kxcfg.ssl_vortane_cert_keyfile_pwd, 0);
    for (char** v = kxcfg.ssl_vortane_cert_keyfile_sni; v != nullptr && *v != nullptr; ++v) {
        std::string value = *v;
        // The first colon becomes a NUL, which makes two C strings in one buffer: "www:site" is
        // passed as "www", NUL, "site", NUL with length 9. The length has to be given, since a
        // plain C string would end after "www". Without a colon the value goes over as one string.
        const size_t colon = value.find(':');
        if (colon != std::string::npos) value[colon] = '\0';
        setBuffer(TLK_SSL_EXTN_SERVERNAME_LIST, "TLK_SSL_EXTN_SERVERNAME_LIST", value.c_str(),
                  static_cast<int>(value.size() + 1));
    }
    // The two CRL cache values are written even when they are 0, unlike the OCSP numbers above.
    setNumber(TLK_CRL_CACHE_SIZE, "TLK_CRL_CACHE_SIZE", kxcfg.ssl_tlk_crl_cache_size);
    setNumber(TLK_CRL_CACHE_ENTRY_LIFETIME, "TLK_CRL_CACHE_ENTRY_LIFETIME", kxcfg.ssl_tlk_crl_cache_entry_lifetime);
    if (kxcfg.ssl_vortane_cert_keyfile_stash != nullptr)
        setBuffer(TLK_KEYRING_STASH_FILE, "TLK_KEYRING_STASH_FILE", kxcfg.ssl_vortane_cert_keyfile_stash, 0);
    if (!iface->certLabel().empty() && !labelDropped)
        setBuffer(TLK_KEYRING_LABEL, "TLK_KEYRING_LABEL", iface->certLabel().c_str(), 0);
    // The port is set only once the server name was accepted. On a toolkit without LDAP support,
    // setting it regardless could turn a warning into a fatal error.
    if (kxcfg.ssl_crl_ldap_server != nullptr &&
        optional(tlk_attribute_set_buffer(env, TLK_LDAP_SERVER, kxcfg.ssl_crl_ldap_server, 0),
                 "tlk_attribute_set_buffer", "TLK_LDAP_SERVER", "crl-ldap-server"))
        setNumber(TLK_LDAP_SERVER_PORT, "TLK_LDAP_SERVER_PORT", kxcfg.ssl_crl_ldap_server_port);
    // The password likewise follows only an accepted user name.
    if (kxcfg.ssl_crl_ldap_user != nullptr &&
        optional(tlk_attribute_set_buffer(env, TLK_LDAP_USER, kxcfg.ssl_crl_ldap_user, 0),
                 "tlk_attribute_set_buffer", "TLK_LDAP_USER", "crl-ldap-user"))
        setBuffer(TLK_LDAP_USER_PW, "TLK_LDAP_USER_PW",
                  kxcfg.ssl_crl_ldap_user_password != nullptr ? kxcfg.ssl_crl_ldap_user_password : "", 0);
    if (kxcfg.ssl_disable_ncipher_bsafe)
        setEnum(TLK_ACCELERATOR_NCIPHER_NF, "TLK_ACCELERATOR_NCIPHER_NF", TLK_ACCELERATOR_NCIPHER_NF_OFF);
    if (kxcfg.ssl_disable_rainbow_bsafe)
        setEnum(TLK_ACCELERATOR_RAINBOW_CS, "TLK_ACCELERATOR_RAINBOW_CS", TLK_ACCELERATOR_RAINBOW_CS_OFF);
    // The driver path, token label and token password count only together: with one of them null,
    // nothing of PKCS#11 is set. The driver goes first, since its refusal decides whether the
    // token settings are tried.
    if (kxcfg.ssl_pkcs11_driver_path != nullptr && kxcfg.ssl_pkcs11_token_label != nullptr &&
        kxcfg.ssl_pkcs11_token_pwd != nullptr &&
        optional(tlk_attribute_set_buffer(env, TLK_PKCS11_DRIVER_PATH, kxcfg.ssl_pkcs11_driver_path, 0),
                 "tlk_attribute_set_buffer", "TLK_PKCS11_DRIVER_PATH", "pkcs11-driver-path")) {
        setBuffer(TLK_PKCS11_TOKEN_LABEL, "TLK_PKCS11_TOKEN_LABEL", kxcfg.ssl_pkcs11_token_label, 0);
        setBuffer(TLK_PKCS11_TOKEN_PWD, "TLK_PKCS11_TOKEN_PWD", kxcfg.ssl_pkcs11_token_pwd, 0);
        if (kxcfg.ssl_pkcs11_symmetric_cipher_support) {
            const int r = tlk_attribute_set_enum(env, TLK_PKCS11_ACCELERATOR_MODE, TLK_PKCS11_ACCELERATOR_SYMMETRIC);
            if (r != 0) fail("tlk_attribute_set_enum (TLK_PKCS11_ACCELERATOR_MODE)", r);
        }
    }
    if (!kxcfg.ssl_disable_ssl_v2) setNumber(TLK_V2_SESSION_TIMEOUT, "TLK_V2_SESSION_TIMEOUT", kxcfg.ssl_ssl_v2_timeout);
    // One time-out serves SSLv3 up to TLS 1.2, so a single enabled version is enough to set it:
    // with only TLS 1.2 left on, the last test is true and the value is written.
    if (!kxcfg.ssl_disable_ssl_v3 || !kxcfg.ssl_disable_tls_v1 || !kxcfg.ssl_disable_tls_v11 ||
        !kxcfg.ssl_disable_tls_v12)
        setNumber(TLK_V3_SESSION_TIMEOUT, "TLK_V3_SESSION_TIMEOUT", kxcfg.ssl_ssl_v3_timeout);
    // Each protocol version is written as on or off explicitly, so the toolkit's defaults do not
    // decide which are offered.
    setEnum(TLK_PROTOCOL_SSLV2, "TLK_PROTOCOL_SSLV2",
            kxcfg.ssl_disable_ssl_v2 ? TLK_PROTOCOL_SSLV2_OFF : TLK_PROTOCOL_SSLV2_ON);
    if (kxcfg.ssl_disable_ssl_v2_hello) tlk_attribute_set_enum(env, TLK_PROTOCOL_SSLV2_HELLO, 0);
    setEnum(TLK_PROTOCOL_SSLV3, "TLK_PROTOCOL_SSLV3",
            kxcfg.ssl_disable_ssl_v3 ? TLK_PROTOCOL_SSLV3_OFF : TLK_PROTOCOL_SSLV3_ON);
    setEnum(TLK_PROTOCOL_TLSV1, "TLK_PROTOCOL_TLSV1",
            kxcfg.ssl_disable_tls_v1 ? TLK_PROTOCOL_TLSV1_OFF : TLK_PROTOCOL_TLSV1_ON);
    setEnum(TLK_PROTOCOL_TLSV11, "TLK_PROTOCOL_TLSV11", kxcfg.ssl_disable_tls_v11 ? 0 : 1);
    setEnum(TLK_PROTOCOL_TLSV12, "TLK_PROTOCOL_TLSV12", kxcfg.ssl_disable_tls_v12 ? 0 : 1);

    const int32_t mode = iface->clientCertMode();
    const bool prompt = iface->certPromptAsNeeded() != 0;
    // Modes other than KX_CERT_NEVER accept a client certificate here, including optional with
    // prompting, where a session may be raised to client authentication later.
    setEnum(TLK_CLIENT_AUTH_TYPE, "TLK_CLIENT_AUTH_TYPE",
            mode == KX_CERT_NEVER ? TLK_CLIENT_AUTH_NONE : TLK_CLIENT_AUTH_ACCEPTED);
    int sessionType = TLK_SESSION_TYPE_SERVER;
    // Required asks in every session, and so does optional without prompting. Optional with
    // prompting stays a plain server session, which kvkx_ssl_needs_cert() raises when a
    // certificate is wanted; never stays plain too.
    if (mode == KX_CERT_REQUIRED || (mode == KX_CERT_OPTIONAL && !prompt))
        sessionType = TLK_SESSION_TYPE_SERVER_WITH_CLIENT_AUTH;
    else if (mode == KX_CERT_CRITICAL)
        sessionType = TLK_SESSION_TYPE_SERVER_WITH_CLIENT_AUTH_CRITICAL;
    setEnum(TLK_SESSION_TYPE, "TLK_SESSION_TYPE", sessionType);

    // The toolkit waits for the client between transfers, outside OpenSSL.
    static const tlk_io_callbacks callbacks{kv_ssl_read, kv_ssl_write, nullptr, kv_set_socket_options, kv_ssl_wait,
                                            nullptr};
    static const tlk_io_callbacks callbacksNoOptions{kv_ssl_read, kv_ssl_write, nullptr, nullptr, kv_ssl_wait,
                                                     nullptr};
    // Both tables are static, so the pointer handed over stays valid after this method returns.
    // They differ only in the socket options callback, which the setting leaves out.
    rc = tlk_attribute_set_callback(env, TLK_IO_CALLBACK,
                                    kxcfg.ssl_neg_delay_fix_disable ? &callbacksNoOptions : &callbacks);
    if (rc != 0) fail("tlk_attribute_set_callback(TLK_IO_CALLBACK)", rc);
    if (prompt) {
        rc = tlk_attribute_set_callback(env, TLK_RESET_SESSION_TYPE_CALLBACK,
                                        reinterpret_cast<const void*>(&kvkx_ssl_needs_cert));
        if (rc != 0) fail("tlk_attribute_set_callback(TLK_RESET_SESSION_TYPE_CALLBACK)", rc);
    } else {
        tlk_attribute_set_callback(env, TLK_RESET_SESSION_TYPE_CALLBACK, reinterpret_cast<const void*>(&kvkx_ssl_no_cert));
    }
    if (tlk_attribute_set_enum(env, TLK_NO_RENEGOTIATION, 1) == TLK_ERR_NOT_SUPPORTED)
        std::fputs("Warning: TLK_NO_RENEGOTIATION option not available\n", stderr);
    if (tlk_attribute_set_enum(env, TLK_ALLOW_ABBREVIATED_RENEGOTIATION, 0) == TLK_ERR_NOT_SUPPORTED)
        std::fputs("Warning: TLK_ALLOW_ABBREVIATED_RENEGOTIATION option not available\n", stderr);
    tlk_attribute_set_enum(env, TLK_OMIT_ROOT_CERT, kxcfg.certificate_omit_root_cert ? 1 : 0);

    const char* attrCall = nullptr;
    // On failure attrCall names the call that went wrong, for the message of fail().
    rc = listener_tlk_attrs_apply(env, &attrCall);
    if (rc != 0) fail(attrCall, rc);

    rc = sid_cache_create(env, static_cast<unsigned>(kxcfg.ssl_ssl_max_entries));
    if (rc != 0) fail("sid_cache_create()", rc);
    // Set only after the cache exists, so that fail(), shutdown() and a second pass never destroy
    // one that was not created.
    sidCacheRegistered_ = 1;

    // Initialisation comes after the attributes, callbacks and session cache are in place; the
    // label lookup and the AES query below work on the initialised environment.
    rc = tlk_environment_init(env);
    if (rc != 0) fail("tlk_environment_init", rc);

    // The lookup needs the opened key file, so a wrong label shows only now. It costs a warning
    // and a second pass rather than the server's start.
    if (!iface->certLabel().empty() && !labelDropped &&
        tlk_get_cert_by_label(env, iface->certLabel().c_str(), nullptr, nullptr) == TLK_ERR_LABEL_NOT_FOUND) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_ssl, svc_c_sev_warning, QNFWA1518W, iface->certLabel().c_str());
        rc = tlk_environment_close(&environment_);
        if (rc != 0) fail("tlk_environment_close()", rc);
        return false;
    }
    int aes = TLK_AES_UNSUPPORTED;
    // When the query fails, aesSupport_ keeps the value it had.
    if (tlk_attribute_get_enum(env, TLK_AES_SUPPORT, &aes) == 0) aesSupport_ = aes;
    return true;
}

void KxSslListener::start() {
    warnNeverOffered();
    // Two passes at most: the second skips the label and its lookup, the only source of a false
    // return, so its result needs no test. The base listener starts only afterwards, with the
    // environment ready.
    if (!setupEnvironment(false)) setupEnvironment(true);
    KxListener::start();
}

// The environment and the session cache outlive a stop; shutdown() releases them.
void KxSslListener::stop() { KxListener::stop(); }

// The base listener is shut down before the environment it served is closed. The flag keeps a
// repeated call from destroying the session cache twice.
void KxSslListener::shutdown() {
    KxListener::shutdown();
    if (environment_ != nullptr) tlk_environment_close(&environment_);
    if (sidCacheRegistered_) {
        sid_cache_destroy();
        sidCacheRegistered_ = 0;
    }
}

// The caller takes over the new connector; once queued, the worker pool deletes it, in
// entry_cleanup() after serving or in closeQueued() at shutdown, unless it is parked for
// keep-alive.
KxConnector* KxSslListener::createConnector(int socket, const sockaddr* address, socklen_t length) {
    return new KxSslConnector(this, socket, address, length);
}
