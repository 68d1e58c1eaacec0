// The elements of TLK_PARTNER_CERT_INFO: what the peer's certificate says,
// element by element, as the modules that map certificates to users read it.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>

#include "tlk_internal.h"

namespace {

// Copies the text gathered in a memory BIO. The BIO keeps ownership of its buffer, so the copy has
// to be made before the caller frees the BIO, as timeText does.
std::string memText(BIO* out) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(out, &data);
    return std::string(data, n > 0 ? static_cast<size_t>(n) : 0);
}

// Writes two upper-case digits for each byte, high half first. With colons set, the bytes 0x0A
// 0xFF give "0A:FF", without it "0AFF"; the i > 0 test keeps a colon from leading the text.
std::string hex(const unsigned char* bytes, size_t n, bool colons) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (colons && i > 0) out += ':';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// The first value of one attribute type of a name, as UTF-8.
bool nameEntry(const X509_NAME* name, int nid, std::string& out) {
    // Starting from -1 makes the search include the first entry. An attribute that occurs several
    // times, such as the organizational unit, yields its first occurrence only.
    const int at = X509_NAME_get_index_by_NID(name, nid, -1);
    if (at < 0) return false;
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, data);
    // A negative length means the conversion failed and nothing was allocated. `out` is then left
    // untouched, so callers must look at the result before using it.
    if (n < 0) return false;
    out.assign(reinterpret_cast<const char*>(utf8), static_cast<size_t>(n));
    OPENSSL_free(utf8);
    return true;
}

std::string timeText(const ASN1_TIME* t) {
    BIO* out = BIO_new(BIO_s_mem());
    if (out == nullptr) return {};
    ASN1_TIME_print(out, t);
    std::string text = memText(out);
    BIO_free(out);
    return text;
}

// Lets i2d_X509_NAME allocate the buffer by passing a null pointer, then copies it, since the
// OpenSSL buffer must go back through OPENSSL_free.
std::string der(const X509_NAME* name) {
    unsigned char* bytes = nullptr;
    const int n = i2d_X509_NAME(name, &bytes);
    std::string out(reinterpret_cast<const char*>(bytes), n > 0 ? static_cast<size_t>(n) : 0);
    OPENSSL_free(bytes);
    return out;
}

}  // namespace

// Replaces the contents of `out` with (id, value) pairs. An element the certificate does not have
// is mostly left out rather than added empty, so readers must look for an id and not count on a
// position.
void tlk_cert_elements(X509* peer, std::vector<std::pair<int, std::string>>& out) {
    out.clear();
    unsigned char* bytes = nullptr;
    const int n = i2d_X509(peer, &bytes);
    const std::string body(reinterpret_cast<const char*>(bytes), n > 0 ? static_cast<size_t>(n) : 0);
    OPENSSL_free(bytes);
    out.emplace_back(TLK_CERT_DER_BODY, body);
    {
        // Base64 turns every started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds
        // a NUL. For 4 bytes that is 4 * (6 / 3) + 1 = 9: 8 characters and the NUL, which the
        // resize below cuts off.
        std::string b64(4 * ((body.size() + 2) / 3) + 1, '\0');
        const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                        reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size()));
        b64.resize(len > 0 ? static_cast<size_t>(len) : 0);
        out.emplace_back(TLK_CERT_BASE64_BODY, b64);
    }
    if (const ASN1_INTEGER* serial = X509_get0_serialNumber(peer))
        out.emplace_back(TLK_CERT_SERIAL_NUMBER, hex(serial->data, static_cast<size_t>(serial->length), true));

    struct Part {
        int nid;
        int subjectId;
        int issuerId;
    };
    // Each row pairs an attribute with its element id in the subject and in the issuer; the issuer
    // id is the subject id plus 40, as in 610 and 650.
    const Part parts[] = {{NID_commonName, 610, 650},         {NID_localityName, 611, 651},
                          {NID_stateOrProvinceName, 612, 652}, {NID_countryName, 613, 653},
                          {NID_organizationName, 614, 654},    {NID_organizationalUnitName, 615, 655},
                          {NID_postalCode, 618, 658},          {NID_pkcs9_emailAddress, 619, 659}};
    const X509_NAME* subject = X509_get_subject_name(peer);
    const X509_NAME* issuer = X509_get_issuer_name(peer);
    std::string value;
    for (const Part& p : parts)
        if (nameEntry(subject, p.nid, value)) out.emplace_back(p.subjectId, value);
    out.emplace_back(TLK_CERT_SUBJECT_DN, tlk_name_text(subject));
    out.emplace_back(TLK_CERT_DER_SUBJECT_DN, der(subject));
    for (const Part& p : parts)
        if (nameEntry(issuer, p.nid, value)) out.emplace_back(p.issuerId, value);
    out.emplace_back(TLK_CERT_ISSUER_DN, tlk_name_text(issuer));
    out.emplace_back(TLK_CERT_DER_ISSUER_DN, der(issuer));

    // The encoded version counts from zero, so a v3 certificate holds 2 and is reported as "3".
    out.emplace_back(660, std::to_string(X509_get_version(peer) + 1));
    out.emplace_back(661, OBJ_nid2ln(X509_get_signature_nid(peer)));
    out.emplace_back(662, timeText(X509_get0_notBefore(peer)));
    out.emplace_back(663, timeText(X509_get0_notAfter(peer)));
    // The key is borrowed from the certificate and must not be freed here. If it cannot be
    // decoded, 664 to 666 are left out.
    if (EVP_PKEY* key = X509_get0_pubkey(peer)) {
        out.emplace_back(664, OBJ_nid2ln(EVP_PKEY_get_base_id(key)));
        unsigned char* keyDer = nullptr;
        const int k = i2d_PUBKEY(key, &keyDer);
        if (k > 0) out.emplace_back(665, hex(keyDer, static_cast<size_t>(k), false));
        OPENSSL_free(keyDer);
        out.emplace_back(666, std::to_string(EVP_PKEY_get_bits(key)));
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    if (X509_digest(peer, EVP_sha256(), md, &mdLen) == 1) {
        out.emplace_back(667, "SHA256");
        out.emplace_back(668, hex(md, mdLen, true));
    }
    if (auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(peer, NID_subject_alt_name, nullptr, nullptr))) {
        // One flag for each of the ids 672 to 676, indexed by id - 672, so a DNS name (673) uses
        // seen[1]. A new id outside that range needs a larger array.
        bool seen[5] = {};
        for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
            const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
            int id = 0;
            std::string text;
            if (g->type == GEN_EMAIL || g->type == GEN_DNS || g->type == GEN_URI) {
                id = g->type == GEN_EMAIL ? 672 : g->type == GEN_DNS ? 673 : 675;
                // The length comes from the ASN.1 string, so the text is taken whole even if it
                // has a NUL inside.
                text.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(g->d.ia5)),
                            static_cast<size_t>(ASN1_STRING_length(g->d.ia5)));
            } else if (g->type == GEN_IPADD && g->d.ip->length == 4) {
                id = 676;
                const unsigned char* a = g->d.ip->data;
                char buffer[16];
                std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
                text = buffer;
            } else if (g->type == GEN_DIRNAME) {
                id = 674;
                text = tlk_name_text(g->d.directoryName);
            }
            // The test for 0 must come first: an unhandled kind would otherwise index the array at
            // -672.
            if (id == 0 || seen[id - 672]) continue;  // the first name of each kind
            seen[id - 672] = true;
            out.emplace_back(id, text);
        }
        GENERAL_NAMES_free(names);
    }
    if (auto* bc = static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(peer, NID_basic_constraints, nullptr, nullptr))) {
        out.emplace_back(678, bc->ca ? "TRUE" : "FALSE");
        // The path length is optional in the extension, so 679 appears only when the certificate
        // states a limit.
        if (bc->pathlen != nullptr) out.emplace_back(679, std::to_string(ASN1_INTEGER_get(bc->pathlen)));
        BASIC_CONSTRAINTS_free(bc);
    }
}
