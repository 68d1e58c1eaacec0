#include "dvweb/SSLConnectionState.h"

#include <cstring>
#include <string>

#include "dvweb/SSLConnection.h"
#include "ssl_toolkit_log.h"
#include "tlk/tlk.h"
#include "webcore/DVWTLKAttr.h"
#include "webcore/webmsg.h"
#include "wyt_msgs.h"

int32_t SSLConnectionState::ioTimeout_ = 0;
int32_t SSLConnectionState::crypto_system_ = SSLSettings::kCryptoLibraryUnset;
bool SSLConnectionState::enable_dup_ssl_dn_msgs = true;

namespace {

// One attribute setting of the environment, named as the warning names it.
struct Setter {
    tlk_handle env = nullptr;
    const char* failedCall = nullptr;
    int code = TLK_OK;

    bool buffer(int id, const char* name, const std::string& value) {
        if (code != TLK_OK) return false;
        code = tlk_attribute_set_buffer(env, id, value.c_str(), static_cast<int>(value.size()));
        if (code != TLK_OK) note("tlk_attribute_set_buffer", name);
        return code == TLK_OK;
    }
    bool enumeration(int id, const char* name, int value) {
        if (code != TLK_OK) return false;
        code = tlk_attribute_set_enum(env, id, value);
        if (code != TLK_OK) note("tlk_attribute_set_enum", name);
        return code == TLK_OK;
    }
    bool number(int id, const char* name, int value) {
        if (code != TLK_OK) return false;
        code = tlk_attribute_set_numeric_value(env, id, value);
        if (code != TLK_OK) note("tlk_attribute_set_numeric_value", name);
        return code == TLK_OK;
    }
    void note(const char* function, const char* name) {
        callText = std::string(function) + " (" + name + ")";
        failedCall = callText.c_str();
    }
    std::string callText;
};

}  // namespace

SSLConnectionState::SSLConnectionState() : ioTimeout_value_(ioTimeout_) {
    creationStatus_ = create();
}

SSLConnectionState::~SSLConnectionState() {
    if (environment_ != nullptr) tlk_environment_close(&environment_);
}

unsigned long SSLConnectionState::create() {
    hasSavedSession_ = false;
    int code = tlk_environment_open(&environment_);
    if (code != TLK_OK) {
        environment_ = nullptr;
        dvwssl::logToolkitFailure("tlk_environment_open", code);
        return QNFYT1217W;
    }
    const SSLSettings& s = SSLConnection::settings();
    Setter set;
    set.env = environment_;
    // Without a key database the environment trusts no signer: every
    // back end's certificate is then refused.
    if (!s.keyFile.empty()) {
        set.buffer(TLK_KEYRING_FILE, "TLK_KEYRING_FILE", s.keyFile);
        if (!s.keyFilePassword.empty()) {
            set.buffer(TLK_KEYRING_PW, "TLK_KEYRING_PW", s.keyFilePassword);
        } else if (!s.stashFile.empty()) {
            set.buffer(TLK_KEYRING_STASH_FILE, "TLK_KEYRING_STASH_FILE", s.stashFile);
        } else if (set.code == TLK_OK) {
            // Neither: the database could never be opened.
            set.code = TLK_ERR_NO_PASSWORD;
            set.note("tlk_attribute_set_buffer", "TLK_KEYRING_STASH_FILE");
        }
    }
    set.number(TLK_V2_SIDCACHE_SIZE, "TLK_V2_SIDCACHE_SIZE", 32);
    set.number(TLK_V3_SIDCACHE_SIZE, "TLK_V3_SIDCACHE_SIZE", 32);
    set.number(TLK_V2_SESSION_TIMEOUT, "TLK_V2_SESSION_TIMEOUT", s.sslv2Timeout);
    set.number(TLK_V3_SESSION_TIMEOUT, "TLK_V3_SESSION_TIMEOUT", s.sslv3Timeout);
    set.enumeration(TLK_PROTOCOL_SSLV2, "TLK_PROTOCOL_SSLV2",
                    s.disableSSLv2 ? TLK_PROTOCOL_SSLV2_OFF : TLK_PROTOCOL_SSLV2_ON);
    if (s.disableSSLv2Hello) set.enumeration(TLK_PROTOCOL_SSLV2_HELLO, "TLK_PROTOCOL_SSLV2_HELLO", 0);
    set.enumeration(TLK_PROTOCOL_SSLV3, "TLK_PROTOCOL_SSLV3",
                    s.disableSSLv3 ? TLK_PROTOCOL_SSLV3_OFF : TLK_PROTOCOL_SSLV3_ON);
    set.enumeration(TLK_PROTOCOL_TLSV1, "TLK_PROTOCOL_TLSV1",
                    s.disableTLSv1 ? TLK_PROTOCOL_TLSV1_OFF : TLK_PROTOCOL_TLSV1_ON);
    set.enumeration(TLK_PROTOCOL_TLSV11, "TLK_PROTOCOL_TLSV11", s.disableTLSv11 ? 0 : 1);
    set.enumeration(TLK_PROTOCOL_TLSV12, "TLK_PROTOCOL_TLSV12", s.disableTLSv12 ? 0 : 1);
    if (!s.crlLdapServer.empty()) {
        set.buffer(TLK_LDAP_SERVER, "TLK_LDAP_SERVER", s.crlLdapServer);
        set.number(TLK_LDAP_SERVER_PORT, "TLK_LDAP_SERVER_PORT", s.crlLdapServerPort);
        if (!s.crlLdapUser.empty()) {
            set.buffer(TLK_LDAP_USER, "TLK_LDAP_USER", s.crlLdapUser);
            set.buffer(TLK_LDAP_USER_PW, "TLK_LDAP_USER_PW", s.crlLdapUserPassword);
        }
    }
    if (s.crlCacheSize != 0) set.number(TLK_CRL_CACHE_SIZE, "TLK_CRL_CACHE_SIZE", s.crlCacheSize);
    if (s.crlCacheEntryLifetime != 0)
        set.number(TLK_CRL_CACHE_ENTRY_LIFETIME, "TLK_CRL_CACHE_ENTRY_LIFETIME", s.crlCacheEntryLifetime);
    if (s.disableNCipher)
        set.enumeration(TLK_ACCELERATOR_NCIPHER_NF, "TLK_ACCELERATOR_NCIPHER_NF", TLK_ACCELERATOR_NCIPHER_NF_OFF);
    if (s.disableRainbow)
        set.enumeration(TLK_ACCELERATOR_RAINBOW_CS, "TLK_ACCELERATOR_RAINBOW_CS", TLK_ACCELERATOR_RAINBOW_CS_OFF);
    const bool pkcs11 = !s.pkcs11DriverPath.empty() && !s.pkcs11TokenLabel.empty() &&
                        !s.pkcs11TokenPassword.empty();
    if (pkcs11) {
        set.buffer(TLK_PKCS11_DRIVER_PATH, "TLK_PKCS11_DRIVER_PATH", s.pkcs11DriverPath);
        set.buffer(TLK_PKCS11_TOKEN_LABEL, "TLK_PKCS11_TOKEN_LABEL", s.pkcs11TokenLabel);
        set.buffer(TLK_PKCS11_TOKEN_PWD, "TLK_PKCS11_TOKEN_PWD", s.pkcs11TokenPassword);
        if (s.pkcs11SymmetricCipherSupport)
            set.enumeration(TLK_PKCS11_ACCELERATOR_MODE, "TLK_PKCS11_ACCELERATOR_MODE",
                            TLK_PKCS11_ACCELERATOR_SYMMETRIC);
    }
    if (s.baseCryptoLibrary != SSLSettings::kCryptoLibraryUnset)
        set.enumeration(TLK_BASE_CRYPTO_LIBRARY, "TLK_BASE_CRYPTO_LIBRARY", s.baseCryptoLibrary);
    if (s.ocspEnable) set.enumeration(TLK_OCSP_ENABLE, "TLK_OCSP_ENABLE", 1);
    if (!s.ocspUrl.empty()) set.buffer(TLK_OCSP_URL, "TLK_OCSP_URL", s.ocspUrl);
    if (s.ocspNonceGeneration)
        set.enumeration(TLK_OCSP_NONCE_GENERATION_ENABLE, "TLK_OCSP_NONCE_GENERATION_ENABLE", 1);
    if (s.ocspNonceCheck) set.enumeration(TLK_OCSP_NONCE_CHECK_ENABLE, "TLK_OCSP_NONCE_CHECK_ENABLE", 1);
    if (!s.ocspSigningKeyLabel.empty())
        set.buffer(TLK_OCSP_REQUEST_SIGKEYLABEL, "TLK_OCSP_REQUEST_SIGKEYLABEL", s.ocspSigningKeyLabel);
    if (s.ocspSigningAlgorithm != 0)
        set.number(TLK_OCSP_REQUEST_SIGALG, "TLK_OCSP_REQUEST_SIGALG", s.ocspSigningAlgorithm);
    if (!s.ocspProxyServerName.empty())
        set.buffer(TLK_OCSP_PROXY_SERVER_NAME, "TLK_OCSP_PROXY_SERVER_NAME", s.ocspProxyServerName);
    if (s.ocspProxyServerPort != 0)
        set.number(TLK_OCSP_PROXY_SERVER_PORT, "TLK_OCSP_PROXY_SERVER_PORT", s.ocspProxyServerPort);
    if (s.ocspRetrieveViaGet) set.enumeration(TLK_OCSP_RETRIEVE_VIA_GET, "TLK_OCSP_RETRIEVE_VIA_GET", 1);
    if (s.ocspMaxResponseSize != 0)
        set.number(TLK_OCSP_MAX_RESPONSE_SIZE, "TLK_OCSP_MAX_RESPONSE_SIZE", s.ocspMaxResponseSize);

    if (set.code == TLK_OK) {
        // The configured extra attributes; their failure is the creation
        // status as it is.
        const unsigned long extra = DVWTLKAttr_apply(dvwssl::extraAttributes(), environment_);
        if (extra != 0) return extra;
    }
    if (set.code == TLK_OK) {
        set.code = tlk_environment_init(environment_);
        if (set.code != TLK_OK) set.failedCall = "tlk_environment_init";
    }
    if (set.code != TLK_OK) {
        // The code 1 of a missing password has no toolkit text of its own.
        dvwssl::logToolkitFailure(set.failedCall, set.code, set.code == TLK_ERR_NO_PASSWORD ? "" : nullptr);
        tlk_environment_close(&environment_);
        environment_ = nullptr;
        return QNFYT1217W;
    }
    return 0;
}

bool SSLConnectionState::savedSession(std::string* value) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!hasSavedSession_) return false;
    value->assign(savedSession_, kSessionValueSize);
    return true;
}

bool SSLConnectionState::hasSavedSession() {
    std::lock_guard<std::mutex> hold(mutex_);
    return hasSavedSession_;
}

void SSLConnectionState::saveSessionIfNone(const std::string& value) {
    if (value.size() != kSessionValueSize) return;
    std::lock_guard<std::mutex> hold(mutex_);
    if (hasSavedSession_) return;
    std::memcpy(savedSession_, value.data(), kSessionValueSize);
    hasSavedSession_ = true;
}

void SSLConnectionState::dropSavedSession() {
    std::lock_guard<std::mutex> hold(mutex_);
    hasSavedSession_ = false;
    std::memset(savedSession_, 0, kSessionValueSize);
}
