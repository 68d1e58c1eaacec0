// The key files the token tests share: one made once per test program by
// ruvokeyfile, its lines, and openssl run on the side to check the formats
// without the library.
#ifndef RUVO_TEST_KEYS_H
#define RUVO_TEST_KEYS_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>

#include "kvtest/ruvo_key_file.h"
#include "ruvo/ruvo_token.h"

namespace ruvotest {

inline const std::string& workDir() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/ruvo-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp");
    }();
    return dir;
}

constexpr const char* kPassword = "key file pa$$word";

// The shared key file of the realm "ex:am$p%le" (every quoted character).
inline const std::string& keyFile() {
    static const std::string path =
        kvtest::writeRuvoKeyFile(KV_RUVOKEYFILE, workDir(), "shared.kdb", "ex:am$p%le", kPassword);
    return path;
}

inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeAll(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The value of the line that starts with name= in the key file text.
inline std::string lineValue(const std::string& text, const std::string& name) {
    const auto at = text.find("\n" + name + "=");
    if (at == std::string::npos) return {};
    const auto start = at + name.size() + 2;
    return text.substr(start, text.find('\n', start) - start);
}

inline std::string replaceLine(std::string text, const std::string& name, const std::string& value) {
    const auto at = text.find("\n" + name + "=");
    const auto start = at + name.size() + 2;
    return text.replace(start, text.find('\n', start) - start, value);
}

inline std::string hex(const std::string& bytes) {
    std::ostringstream out;
    for (unsigned char c : bytes) out << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(c);
    return out.str();
}

inline std::string tempPath(const std::string& name) { return workDir() + "/" + name; }

// base64 (coreutils) both ways, through files.
inline std::string unbase64(const std::string& text) {
    writeAll(tempPath("b64.in"), text);
    return kvtest::shellOutput("base64 -d " + tempPath("b64.in"));
}
inline std::string tobase64(const std::string& bytes) {
    writeAll(tempPath("b64.raw"), bytes);
    std::string out = kvtest::shellOutput("base64 -w0 " + tempPath("b64.raw"));
    return out;
}

inline std::string opensslSha1(const std::string& bytes) {
    writeAll(tempPath("sha.in"), bytes);
    return kvtest::shellOutput("openssl dgst -sha1 -binary " + tempPath("sha.in"));
}

// openssl enc over bytes; flags name the cipher, key and IV.
inline std::string opensslEnc(const std::string& flags, const std::string& bytes, int* status = nullptr) {
    writeAll(tempPath("enc.in"), bytes);
    return kvtest::shellOutput("openssl enc " + flags + " -nosalt -in " + tempPath("enc.in") + " 2>/dev/null", status);
}

// The key file's protection, done by openssl: triple-DES ECB under SHA-1 of
// the password and four zero bytes, PKCS #5 padding, base64.
inline std::string protectedValue(const std::string& plain, const std::string& password = kPassword) {
    const std::string key = opensslSha1(password) + std::string(4, '\0');
    return tobase64(opensslEnc("-e -des-ede3 -K " + hex(key), plain));
}

inline std::string unprotectedValue(const std::string& base64Text, const std::string& password = kPassword) {
    const std::string key = opensslSha1(password) + std::string(4, '\0');
    return opensslEnc("-d -des-ede3 -K " + hex(key), unbase64(base64Text));
}

// The public key of a key file as a PEM file made by openssl from the
// modulus and exponent of the public key blob.
inline std::string publicKeyPem(const std::string& keyFileText, const std::string& name) {
    const std::string blob = unbase64(lineValue(keyFileText, RUVO_KEYFILE_PUBKEY));
    const std::string conf = "asn1=SEQUENCE:pub\n[pub]\nn=INTEGER:0x" + hex(blob.substr(1, 128)) +
                             "\ne=INTEGER:0x" + hex(blob.substr(129)) + "\n";
    writeAll(tempPath(name + ".conf"), conf);
    const std::string der = tempPath(name + ".der"), pem = tempPath(name + ".pem");
    kvtest::shellOutput("openssl asn1parse -genconf " + tempPath(name + ".conf") + " -noout -out " + der +
                        " && openssl rsa -RSAPublicKey_in -inform DER -in " + der + " -pubout -out " + pem +
                        " 2>/dev/null");
    return pem;
}

}  // namespace ruvotest

#endif
