/*
 * Encrypts a session id together with its four kind bytes under AES-256-GCM, and opens such a text
 * again. The key is derived on demand from the shared key of the authorization runtime, so another
 * process with the same shared key can open what this one sealed. A sealed text is the nonce, the
 * ciphertext and the tag, in that order. Opening succeeds only if the tag verifies and the sealed
 * kind equals the one the caller passes.
 */
#include "credscache/user_session_seal.h"

#include <cstring>
#include <memory>

#include "azn.h"
#include "webcore/dvwnbr.h"

namespace {

// Goes into the key derivation, so changing it changes the key, and identifiers sealed before
// would no longer open.
constexpr char kLabel[] = "vortane user session id key v1";
constexpr std::size_t kKeySize = 32;
// With the tag and the kind these fix the sealed size: an id of 20 bytes becomes 12 + (4 + 20) +
// 16 = 52.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kKindSize = 4;

struct CipherCtxFree {
    void operator()(NBR_EVP_CIPHER_CTX* c) const { NBR_EVP_CIPHER_CTX_free(c); }
};

// HKDF-SHA-256 (extract with an all-zero salt, one expand block).
bool deriveKey(unsigned char out[kKeySize]) {
    unsigned char shared[256];
    std::size_t sharedLength = 0;
    if (azn_util_shared_key(shared, sizeof shared, &sharedLength) != 0 || sharedLength == 0 ||
        sharedLength > sizeof shared)
        return false;
    NBR_Context* ctx = DVWNBRGetContext();
    const NBR_EVP_MD* sha256 = NBR_EVP_get_digestbyname(ctx, "SHA256");
    if (sha256 == nullptr) return false;
    unsigned char salt[kKeySize] = {};
    unsigned char prk[NBR_EVP_MAX_MD_SIZE];
    unsigned int prkLength = 0;
    bool ok = NBR_HMAC(ctx, sha256, salt, sizeof salt, shared, sharedLength, prk, &prkLength) == 1;
    // The shared key is needed for the extract step only and is wiped before the result of that
    // step is looked at.
    std::memset(shared, 0, sizeof shared);
    // The array size counts the label's terminating zero, and that last place takes the block
    // counter 0x01 instead. The input is thus the label followed by the counter, as for the first
    // expand block.
    unsigned char info[sizeof kLabel];
    std::memcpy(info, kLabel, sizeof kLabel - 1);
    info[sizeof kLabel - 1] = 0x01;
    unsigned char okm[NBR_EVP_MAX_MD_SIZE];
    unsigned int okmLength = 0;
    // One SHA-256 output has 32 bytes, exactly the key size, so a single block is enough.
    ok = ok && NBR_HMAC(ctx, sha256, prk, prkLength, info, sizeof info, okm, &okmLength) == 1 &&
         okmLength >= kKeySize;
    if (ok) std::memcpy(out, okm, kKeySize);
    std::memset(prk, 0, sizeof prk);
    std::memset(okm, 0, sizeof okm);
    return ok;
}

// May give null; both callers test for that in their chain of conditions before using the cipher.
const NBR_EVP_CIPHER* gcm() {
    return NBR_EVP_get_cipherbyname(DVWNBRGetContext(), "AES-256-GCM");
}

}  // namespace

// The output string is assigned only after every step has succeeded; on failure it keeps its old
// content.
bool user_session_seal(const unsigned char* data, std::size_t length, const unsigned char kind[4],
                       std::string* sealed) {
    unsigned char key[kKeySize];
    if (!deriveKey(key)) return false;
    unsigned char nonce[kNonceSize];
    const NBR_EVP_CIPHER* cipher = gcm();
    std::unique_ptr<NBR_EVP_CIPHER_CTX, CipherCtxFree> c(
        NBR_EVP_CIPHER_CTX_new(DVWNBRGetContext()));
    // The kind travels inside the sealed text, so it cannot be changed
    // beside it.
    std::string plain(reinterpret_cast<const char*>(kind), kKindSize);
    plain.append(reinterpret_cast<const char*>(data), length);
    // The last 16 bytes are working room for the cipher calls and are cut off below. GCM gives as
    // many bytes as it takes, which the chain checks.
    std::string out(kNonceSize + plain.size() + kTagSize + 16, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    int written = 0;
    int last = 0;
    // A fresh nonce for every identifier.
    bool ok = cipher != nullptr && c != nullptr &&
              NBR_RAND_bytes(DVWNBRGetContext(), nonce, sizeof nonce) == 1 &&
              NBR_EVP_EncryptInit(c.get(), cipher, key, nonce) == 1 &&
              NBR_EVP_EncryptUpdate(c.get(), bytes + kNonceSize, &written,
                                    reinterpret_cast<const unsigned char*>(plain.data()),
                                    static_cast<int>(plain.size())) == 1 &&
              NBR_EVP_EncryptFinal(c.get(), bytes + kNonceSize + written, &last) == 1 &&
              static_cast<std::size_t>(written + last) == plain.size() &&
              NBR_EVP_CIPHER_CTX_get_tag(c.get(), bytes + kNonceSize + plain.size(), kTagSize) == 1;
    out.resize(kNonceSize + plain.size() + kTagSize);
    std::memset(key, 0, sizeof key);
    if (!ok) return false;
    // The nonce is stored in front unencrypted, because opening needs it to start the cipher.
    std::memcpy(bytes, nonce, kNonceSize);
    *sealed = std::move(out);
    return true;
}

bool user_session_open(const unsigned char* sealed, std::size_t length, const unsigned char kind[4],
                       std::string* data) {
    // Must come before the subtraction below: with 27 bytes the unsigned text length would wrap
    // around to a huge number.
    if (length < kNonceSize + kTagSize) return false;
    unsigned char key[kKeySize];
    if (!deriveKey(key)) return false;
    const std::size_t textLength = length - kNonceSize - kTagSize;
    const NBR_EVP_CIPHER* cipher = gcm();
    std::unique_ptr<NBR_EVP_CIPHER_CTX, CipherCtxFree> c(
        NBR_EVP_CIPHER_CTX_new(DVWNBRGetContext()));
    std::string out(textLength + 16, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    int written = 0;
    int last = 0;
    unsigned char tag[kTagSize];
    std::memcpy(tag, sealed + kNonceSize + textLength, kTagSize);
    // The final step verifies the tag, so the decrypted bytes count for nothing until the whole
    // chain has succeeded.
    const bool ok = cipher != nullptr && c != nullptr &&
                    NBR_EVP_DecryptInit(c.get(), cipher, key, sealed) == 1 &&
                    NBR_EVP_DecryptUpdate(c.get(), bytes, &written, sealed + kNonceSize,
                                          static_cast<int>(textLength)) == 1 &&
                    NBR_EVP_CIPHER_CTX_set_tag(c.get(), tag, kTagSize) == 1 &&
                    NBR_EVP_DecryptFinal(c.get(), bytes + written, &last) == 1;
    std::memset(key, 0, sizeof key);
    if (!ok) return false;
    out.resize(static_cast<std::size_t>(written + last));
    // A tag that verifies is not enough: a text sealed for kind 2 is refused when it is presented
    // with kind 3.
    if (out.size() < kKindSize || std::memcmp(out.data(), kind, kKindSize) != 0) return false;
    *data = out.substr(kKindSize);
    return true;
}
