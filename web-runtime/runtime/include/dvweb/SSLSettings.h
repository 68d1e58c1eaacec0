// The junction TLS configuration handed to SSLConnection::initSSL: the key
// database, protocol switches, time-outs and the revocation and device
// settings, gathered from the [junction] and [ssl] stanzas.
#ifndef DVWEB_SSLSETTINGS_H
#define DVWEB_SSLSETTINGS_H

#include <cstdint>
#include <string>

struct SSLSettings {
    // Base crypto library value meaning "not set".
    static constexpr int32_t kCryptoLibraryUnset = 548;

    std::string keyFile;
    std::string keyFilePassword;
    std::string stashFile;
    int32_t sslv2Timeout = 0;
    int32_t sslv3Timeout = 0;
    int32_t ioTimeout = 0;
    std::string crlLdapServer;
    int32_t crlLdapServerPort = 0;
    std::string crlLdapUser;
    std::string crlLdapUserPassword;
    std::string pkcs11DriverPath;
    std::string pkcs11TokenLabel;
    std::string pkcs11TokenPassword;
    uint8_t pkcs11SymmetricCipherSupport = 0;
    uint8_t disableNCipher = 0;
    uint8_t disableRainbow = 0;
    uint8_t negDelayFixDisabled = 0;
    int32_t crlCacheSize = 0;
    int32_t crlCacheEntryLifetime = 0;
    uint8_t disableSSLv2 = 1;
    uint8_t disableSSLv2Hello = 1;
    uint8_t disableSSLv3 = 1;
    uint8_t disableTLSv1 = 0;
    uint8_t disableTLSv11 = 0;
    uint8_t disableTLSv12 = 0;
    int32_t baseCryptoLibrary = kCryptoLibraryUnset;
    uint8_t ocspEnable = 0;
    std::string ocspUrl;
    uint8_t ocspNonceGeneration = 0;
    uint8_t ocspNonceCheck = 0;
    std::string ocspSigningKeyLabel;
    int32_t ocspSigningAlgorithm = 0;
    std::string ocspProxyServerName;
    uint16_t ocspProxyServerPort = 0;
    uint8_t ocspRetrieveViaGet = 0;
    int32_t ocspMaxResponseSize = 0;
    // 0 nothing, 2 log and reject, any other positive value log.
    int32_t undeterminedRevocationAction = 0;
    uint8_t enableMissingServerDnWarning = 1;
};

#endif
