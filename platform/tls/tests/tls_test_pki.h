// Certificates for the toolkit's tests, made with libcrypto: a signing CA,
// end-entity certificates it signs, PEM files and PKCS#12 key databases
// whose friendly names are the labels.
#ifndef TLS_TEST_PKI_H
#define TLS_TEST_PKI_H

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tlstest {

// Builds throwaway P-256 certificates in memory and packs them, with their keys, into
// password-protected PKCS#12 files. A CA pair is made first with no issuer, then passed as the
// issuer of each certificate it signs, and the resulting pairs are handed by pointer to the
// database writer. Each pair owns its key and certificate and frees both, so an issuer or listed
// pair must stay alive during the call that uses it. OpenSSL failures that are checked surface as
// std::runtime_error.
struct KeyPair {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    KeyPair() = default;
    KeyPair(const KeyPair&) = delete;
    KeyPair& operator=(const KeyPair&) = delete;
    // Nulling the source leaves one owner, so the two destructors do not free the same objects
    // twice.
    KeyPair(KeyPair&& o) noexcept : key(o.key), cert(o.cert) { o.key = nullptr; o.cert = nullptr; }
    // Both free functions accept null, so a moved-from or half-built pair can be destroyed.
    ~KeyPair() {
        EVP_PKEY_free(key);
        X509_free(cert);
    }
};

// `names` is a list of (field, value), e.g. {{"O","Kv Test"},{"CN","ca"}};
// `ocspUrl`, when given, is the responder the certificate names.
inline KeyPair make_cert(const std::vector<std::pair<std::string, std::string>>& names,
                         const KeyPair* issuer, bool ca, long serial, const std::string& ocspUrl = "") {
    KeyPair out;
    out.key = EVP_EC_gen("P-256");
    out.cert = X509_new();
    if (out.key == nullptr || out.cert == nullptr) throw std::runtime_error("key generation failed");
    // The field counts from zero: 2 means X.509 v3, the version that allows the extensions added
    // below.
    X509_set_version(out.cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(out.cert), serial);
    // Valid from an hour ago until 48 hours ahead (86400 * 2 = 172800 seconds), so a slightly slow
    // clock still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(out.cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(out.cert), 86400L * 2);
    X509_NAME* name = X509_get_subject_name(out.cert);
    for (const auto& n : names)
        X509_NAME_add_entry_by_txt(name, n.first.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(n.second.c_str()), -1, -1, 0);
    // Without an issuer the certificate names itself. The name is copied, so the subject must be
    // filled in before this.
    X509_set_issuer_name(out.cert, issuer != nullptr ? X509_get_subject_name(issuer->cert) : name);
    X509_set_pubkey(out.cert, out.key);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer != nullptr ? issuer->cert : out.cert, out.cert, nullptr, nullptr, 0);
    const char* constraints = ca ? "critical,CA:TRUE" : "CA:FALSE";
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, constraints);
    X509_add_ext(out.cert, ext, -1);
    X509_EXTENSION_free(ext);
    if (ca) {
        ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
        X509_add_ext(out.cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    if (!ocspUrl.empty()) {
        ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_info_access, ("OCSP;URI:" + ocspUrl).c_str());
        X509_add_ext(out.cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // The signature covers the name, key and extensions, so signing comes last; a self-signed
    // certificate uses its own key.
    if (X509_sign(out.cert, issuer != nullptr ? issuer->key : out.key, EVP_sha256()) <= 0)
        throw std::runtime_error("signing failed");
    return out;
}

struct LabelledKey {
    std::string label;
    // Borrowed, not owned.
    const KeyPair* pair;
};

// A PKCS#12 key database: personal certificates under their labels and the
// trusted signers (without keys).
inline void write_key_database(const std::string& path, const std::string& password,
                               const std::vector<LabelledKey>& personal,
                               const std::vector<const KeyPair*>& trusted) {
    // The first add creates each stack; one that gets no bag stays null and its safe is skipped
    // below.
    STACK_OF(PKCS12_SAFEBAG)* certBags = nullptr;
    STACK_OF(PKCS12_SAFEBAG)* keyBags = nullptr;
    for (const LabelledKey& p : personal) {
        unsigned char id[EVP_MAX_MD_SIZE];
        unsigned int idLength = 0;
        // The certificate's SHA-256 digest goes on both bags as the local key ID, which is how a
        // reader pairs certificate and key.
        X509_digest(p.pair->cert, EVP_sha256(), id, &idLength);
        PKCS12_SAFEBAG* bag = PKCS12_add_cert(&certBags, p.pair->cert);
        PKCS12_add_friendlyname(bag, p.label.c_str(), -1);
        PKCS12_add_localkeyid(bag, id, static_cast<int>(idLength));
        bag = PKCS12_add_key(&keyBags, p.pair->key, 0, PKCS12_DEFAULT_ITER, NID_aes_256_cbc,
                             password.c_str());
        if (bag == nullptr) throw std::runtime_error("PKCS12_add_key failed");
        PKCS12_add_friendlyname(bag, p.label.c_str(), -1);
        PKCS12_add_localkeyid(bag, id, static_cast<int>(idLength));
    }
    for (const KeyPair* t : trusted) PKCS12_add_cert(&certBags, t->cert);
    STACK_OF(PKCS7)* safes = nullptr;
    if (certBags != nullptr &&
        !PKCS12_add_safe(&safes, certBags, NID_aes_256_cbc, PKCS12_DEFAULT_ITER, password.c_str()))
        throw std::runtime_error("PKCS12_add_safe failed");
    // NID -1 leaves this safe unencrypted, as each key was already encrypted in its own bag.
    if (keyBags != nullptr && !PKCS12_add_safe(&safes, keyBags, -1, 0, nullptr))
        throw std::runtime_error("PKCS12_add_safe failed");
    PKCS12* p12 = PKCS12_add_safes(safes, 0);
    // The MAC is computed over the assembled safes, so it follows them, and it uses the same
    // password as the encryption.
    if (p12 == nullptr ||
        !PKCS12_set_mac(p12, password.c_str(), -1, nullptr, 0, PKCS12_DEFAULT_ITER, EVP_sha256()))
        throw std::runtime_error("PKCS12 assembly failed");
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    i2d_PKCS12_fp(f, p12);
    fclose(f);
    PKCS12_free(p12);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    sk_PKCS12_SAFEBAG_pop_free(certBags, PKCS12_SAFEBAG_free);
    sk_PKCS12_SAFEBAG_pop_free(keyBags, PKCS12_SAFEBAG_free);
}

}  // namespace tlstest

#endif
