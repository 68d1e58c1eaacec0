// The cipher of the protected values a configuration database carries:
// triple DES (three keys, ECB, PKCS#5 padding, no IV) over the value's
// bytes and one zero byte, in standard base64. The format is what every
// server that exchanges databases reads and writes, so it stays, weak as
// ECB is; the key is the first 24 bytes of a pass phrase that is the same
// on all of them and is itself a protected value of each server's
// configuration ([server] cfgdb-pass-phrase), never built in.
#ifndef KX_ADMIN_CFGDB_CIPHER_H
#define KX_ADMIN_CFGDB_CIPHER_H

#include <string>

namespace cfgdb {

inline constexpr const char* kCipherName = "DES-EDE3";
inline constexpr const char* kPassPhraseStanza = "server";
inline constexpr const char* kPassPhraseKey = "cfgdb-pass-phrase";
inline constexpr size_t kKeyLength = 24;

// The configured pass phrase (empty when none or shorter than the key).
std::string passPhrase(const std::string& configFile);

// 0 and the base64 text, or 0x38ad54c4 (the crypto toolkit failed).
unsigned long encryptValue(const std::string& passPhrase, const std::string& value, std::string* text);
// 0 and the value (its bytes up to the first zero byte), or 0x38ad54c4.
unsigned long decryptValue(const std::string& passPhrase, const std::string& text, std::string* value);

}  // namespace cfgdb

#endif
