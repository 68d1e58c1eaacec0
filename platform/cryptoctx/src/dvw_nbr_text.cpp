// Encryption of short texts (configuration values, instance keys) for
// transport as standard base64.
//
// Every text gets a fresh random IV, so equal inputs never give equal
// outputs, and an integrity check, so a changed text is refused instead of
// decrypting to garbage that a caller might trust. Ciphers without a
// chaining mode are run in CBC mode; ciphers that cannot take an IV at all
// are refused.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "kv/dvwnbr.h"
#include "kvfmt/base64_codec.h"
#include "nbr_report.h"
#include "wyt_nbr_msgs.h"

namespace {

constexpr size_t kMacLength = 32;       // HMAC-SHA-256
constexpr size_t kAeadTagLength = 16;   // full GCM / Poly1305 tag
// Longest plaintext taken: the cipher calls count in int, and the output
// grows by IV, padding and check.
constexpr size_t kMaxLength = INT_MAX / 2;

// Label of the integrity key, derived from the cipher key so that callers
// keep passing one key (HKDF-Expand with the cipher key as the pseudorandom
// key, one block).
const unsigned char kMacKeyInfo[] = "DVWNBR short-text integrity key\x01";

struct CipherUse {
    const NBR_EVP_CIPHER* cipher = nullptr;
    bool aead = false;
    size_t keyLength = 0;
    size_t ivLength = 0;
    size_t blockSize = 1;
    size_t checkLength = 0;
};

struct CipherCtxFree {
    void operator()(NBR_EVP_CIPHER_CTX* c) const { NBR_EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<NBR_EVP_CIPHER_CTX, CipherCtxFree>;

void refuse_cipher(const char* name, const char* why)
{
    KV_SVC_DEBUG(kvnbr::report_handle(), kvnbr::report_subcomponent(), 1, "cipher %s cannot encrypt short texts: %s",
                 name, why);
    const std::string call = std::string("NBR_EVP_get_cipherbyname(") + name + ")";
    KV_SVC_MSG(kvnbr::report_handle(), kvnbr::report_subcomponent(), svc_c_sev_error, QNFYT1222E,
               call.c_str());
}

// How the named cipher is used; false after a report when it cannot be.
bool resolve(NBR_Context* ctx, const char* name, CipherUse& use)
{
    const NBR_EVP_CIPHER* cipher = NBR_EVP_get_cipherbyname(ctx, name);
    if (cipher == nullptr) {
        DVWNBR::logError("NBR_EVP_get_cipherbyname");
        return false;
    }
    if (NBR_EVP_CIPHER_mode(cipher) == NBR_EVP_CIPH_ECB_MODE) {
        std::string chained = NBR_EVP_CIPHER_name(cipher);
        if (chained.size() < 4 || strcasecmp(chained.c_str() + chained.size() - 4, "-ECB") != 0) {
            refuse_cipher(name, "no CBC form of this ECB cipher");
            return false;
        }
        chained.replace(chained.size() - 3, 3, "CBC");
        cipher = NBR_EVP_get_cipherbyname(ctx, chained.c_str());
        if (cipher == nullptr) {
            DVWNBR::logError("NBR_EVP_get_cipherbyname");
            return false;
        }
    }

    use.cipher = cipher;
    use.aead = NBR_EVP_CIPHER_is_aead(cipher) != 0;
    const int mode = NBR_EVP_CIPHER_mode(cipher);
    const int iv = NBR_EVP_CIPHER_iv_length(cipher);
    const bool usable =
        iv > 0 && (use.aead ? (mode == NBR_EVP_CIPH_GCM_MODE || mode == NBR_EVP_CIPH_STREAM_CIPHER)
                            : (mode == NBR_EVP_CIPH_CBC_MODE || mode == NBR_EVP_CIPH_CFB_MODE ||
                               mode == NBR_EVP_CIPH_OFB_MODE || mode == NBR_EVP_CIPH_CTR_MODE ||
                               mode == NBR_EVP_CIPH_STREAM_CIPHER));
    if (!usable) {
        refuse_cipher(name, "it takes no IV or needs a mode of use this code does not offer");
        return false;
    }
    use.keyLength = static_cast<size_t>(NBR_EVP_CIPHER_key_length(cipher));
    use.ivLength = static_cast<size_t>(iv);
    use.blockSize = static_cast<size_t>(NBR_EVP_CIPHER_block_size(cipher));
    use.checkLength = use.aead ? kAeadTagLength : kMacLength;
    return true;
}

// HMAC-SHA-256 of the cipher's canonical name and the data under the integrity key
// that belongs to the cipher key. The name is covered so that a text sealed
// with one cipher is refused by another cipher of the same key length (they
// derive the same integrity key) instead of decrypting into garbage.
bool compute_mac(NBR_Context* ctx, const unsigned char* key, size_t keyLength,
                 const char* cipherName, const unsigned char* data, size_t length,
                 unsigned char* mac)
{
    const NBR_EVP_MD* sha256 = NBR_EVP_get_digestbyname(ctx, "SHA256");
    if (sha256 == nullptr) {
        DVWNBR::logError("NBR_EVP_get_digestbyname");
        return false;
    }
    std::vector<unsigned char> covered(cipherName, cipherName + std::strlen(cipherName) + 1);
    covered.insert(covered.end(), data, data + length);
    unsigned char macKey[kMacLength];
    bool ok = NBR_HMAC(ctx, sha256, key, keyLength, kMacKeyInfo, sizeof kMacKeyInfo - 1, macKey,
                       nullptr) == 1 &&
              NBR_HMAC(ctx, sha256, macKey, sizeof macKey, covered.data(), covered.size(), mac,
                       nullptr) == 1;
    explicit_bzero(macKey, sizeof macKey);
    if (!ok) DVWNBR::logError("NBR_HMAC");
    return ok;
}

}  // namespace

unsigned long DVWNBR::encrypt(const unsigned char* key, const char* cipherName, const void* data,
                              size_t length, char** text, size_t* text_length)
{
    if (key == nullptr || cipherName == nullptr || text == nullptr || text_length == nullptr ||
        (length > 0 && data == nullptr) || length > kMaxLength)
        return QNFYT1220E;
    NBR_Context* ctx = getContext();
    if (ctx == nullptr) return QNFYT1220E;
    CipherUse use;
    if (!resolve(ctx, cipherName, use)) return QNFYT1220E;

    std::vector<unsigned char> sealed(use.ivLength + length + use.blockSize + use.checkLength);
    unsigned char* iv = sealed.data();
    unsigned char* body = iv + use.ivLength;
    if (NBR_RAND_bytes(ctx, iv, use.ivLength) != 1) {
        logError("NBR_RAND_bytes");
        return QNFYT1220E;
    }
    CipherCtx cctx(NBR_EVP_CIPHER_CTX_new(ctx));
    if (!cctx) {
        logError("NBR_EVP_CIPHER_CTX_new");
        return QNFYT1220E;
    }
    if (NBR_EVP_EncryptInit(cctx.get(), use.cipher, key, iv) != 1) {
        logError("NBR_EVP_EncryptInit");
        return QNFYT1220E;
    }
    int n1 = 0, n2 = 0;
    if (NBR_EVP_EncryptUpdate(cctx.get(), body, &n1, static_cast<const unsigned char*>(data),
                              static_cast<int>(length)) != 1) {
        logError("NBR_EVP_EncryptUpdate");
        return QNFYT1220E;
    }
    if (NBR_EVP_EncryptFinal(cctx.get(), body + n1, &n2) != 1) {
        logError("NBR_EVP_EncryptFinal");
        return QNFYT1220E;
    }
    const size_t bodyLength = static_cast<size_t>(n1) + static_cast<size_t>(n2);
    unsigned char* check = body + bodyLength;
    if (use.aead) {
        if (NBR_EVP_CIPHER_CTX_get_tag(cctx.get(), check, static_cast<int>(use.checkLength)) != 1) {
            logError("NBR_EVP_CIPHER_CTX_get_tag");
            return QNFYT1220E;
        }
    } else if (!compute_mac(ctx, key, use.keyLength, NBR_EVP_CIPHER_name(use.cipher), iv,
                                  use.ivLength + bodyLength, check)) {
        return QNFYT1220E;
    }

    const size_t sealedLength = use.ivLength + bodyLength + use.checkLength;
    char* encoded = static_cast<char*>(std::malloc(kv_base64::encoded_length(sealedLength) + 1));
    if (encoded == nullptr) return QNFYT1220E;
    const size_t written = kv_base64::encode(kv_base64::kStandard, sealed.data(), sealedLength, encoded);
    *text = encoded;
    *text_length = written;
    return 0;
}

unsigned long DVWNBR::decrypt(const unsigned char* key, const char* cipherName, const char* text,
                              size_t length, unsigned char** data, size_t* data_length)
{
    if (length == 0 || text == nullptr || key == nullptr || cipherName == nullptr ||
        data == nullptr || data_length == nullptr)
        return QNFYT1220E;
    // Characters outside the alphabet are skipped and "=" ends the text, as
    // everywhere the system reads standard base64.
    std::unique_ptr<unsigned char, decltype(&std::free)> decoded(
        static_cast<unsigned char*>(std::malloc(length + 1)), &std::free);
    if (!decoded) return QNFYT1220E;
    const size_t decodedLength = kv_base64::decode(kv_base64::kStandard, text, length, decoded.get(),
                                                   kv_base64::DecodeRules{false});
    if (decodedLength == 0) return QNFYT1220E;

    NBR_Context* ctx = getContext();
    if (ctx == nullptr) return QNFYT1220E;
    CipherUse use;
    if (!resolve(ctx, cipherName, use)) return QNFYT1220E;
    // Too short to hold an IV and a check, or too long for the cipher calls:
    // not a text this code made.
    if (decodedLength < use.ivLength + use.checkLength ||
        decodedLength - use.ivLength - use.checkLength > kMaxLength)
        return QNFYT1220E;

    const unsigned char* iv = decoded.get();
    const unsigned char* body = iv + use.ivLength;
    const size_t bodyLength = decodedLength - use.ivLength - use.checkLength;
    const unsigned char* check = body + bodyLength;
    if (!use.aead) {
        unsigned char mac[kMacLength];
        if (!compute_mac(ctx, key, use.keyLength, NBR_EVP_CIPHER_name(use.cipher), iv,
                         use.ivLength + bodyLength, mac))
            return QNFYT1220E;
        if (NBR_CRYPTO_memcmp(mac, check, kMacLength) != 0) {
            KV_SVC_DEBUG(kvnbr::report_handle(), kvnbr::report_subcomponent(), 2,
                         "refused an encrypted text: it was changed or made under another key");
            return QNFYT1220E;
        }
    }

    CipherCtx cctx(NBR_EVP_CIPHER_CTX_new(ctx));
    if (!cctx) {
        logError("NBR_EVP_CIPHER_CTX_new");
        return QNFYT1220E;
    }
    if (NBR_EVP_DecryptInit(cctx.get(), use.cipher, key, iv) != 1) {
        logError("NBR_EVP_DecryptInit");
        return QNFYT1220E;
    }
    const size_t room = bodyLength + use.blockSize + 1;
    unsigned char* plain = static_cast<unsigned char*>(std::malloc(room));
    if (plain == nullptr) return QNFYT1220E;
    auto discard = [&]() {
        explicit_bzero(plain, room);
        std::free(plain);
        return QNFYT1220E;
    };
    int n1 = 0, n2 = 0;
    if (NBR_EVP_DecryptUpdate(cctx.get(), plain, &n1, body, static_cast<int>(bodyLength)) != 1) {
        logError("NBR_EVP_DecryptUpdate");
        return discard();
    }
    if (use.aead && NBR_EVP_CIPHER_CTX_set_tag(cctx.get(), check,
                                               static_cast<int>(use.checkLength)) != 1) {
        logError("NBR_EVP_CIPHER_CTX_set_tag");
        return discard();
    }
    if (NBR_EVP_DecryptFinal(cctx.get(), plain + n1, &n2) != 1) {
        if (use.aead) {
            // The tag did not match: outside input, not a toolkit failure.
            while (NBR_ERR_get_error() != 0) {
            }
            KV_SVC_DEBUG(kvnbr::report_handle(), kvnbr::report_subcomponent(), 2,
                         "refused an encrypted text: it was changed or made under another key");
        } else {
            logError("NBR_EVP_DecryptFinal");
        }
        return discard();
    }
    const size_t plainLength = static_cast<size_t>(n1) + static_cast<size_t>(n2);
    plain[plainLength] = '\0';
    *data = plain;
    *data_length = plainLength;
    return 0;
}

extern "C" {

unsigned long DVWNBREncrypt(const unsigned char* key, const char* cipher, const void* data,
                            size_t length, char** text, size_t* text_length)
{
    kvnbr::define_messages();
    if (!DVWNBR::initialized()) return QNFYT1220E;
    return DVWNBR::encrypt(key, cipher, data, length, text, text_length);
}

unsigned long DVWNBRDecrypt(const unsigned char* key, const char* cipher, const char* text,
                            size_t length, unsigned char** data, size_t* data_length)
{
    kvnbr::define_messages();
    if (!DVWNBR::initialized()) return QNFYT1220E;
    return DVWNBR::decrypt(key, cipher, text, length, data, data_length);
}

}  // extern "C"
