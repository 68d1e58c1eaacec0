// Triple-DES token keys. The cipher, the ECB mode and the SHA-1 signature
// are kept because the peers that exchange tokens with us use them; see
// CDSSODesKey.h for the wire forms.
#include "webcore/cdsso/CDSSODesKey.h"

#include <string.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "webcore/cdsso/CDSSOHasher.h"
#include "webcore/dvwnbr.h"

int CDSSODesKey::useCBC = 1;
int CDSSODesKey::usePre510Tokens = 0;

namespace {

constexpr size_t kBlock = 8;

size_t padded(size_t n) { return (n + kBlock - 1) / kBlock * kBlock; }

// A zero-padded copy that wipes itself: it may hold token plaintext.
class Plain {
public:
    explicit Plain(size_t n) : bytes_(n, 0) {}
    ~Plain() {
        if (!bytes_.empty()) explicit_bzero(bytes_.data(), bytes_.size());
    }
    unsigned char* data() { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }

private:
    std::vector<unsigned char> bytes_;
};

// One pass of the named cipher over n bytes (a multiple of the block) with
// padding off; out receives n bytes.
bool run_cipher(bool encrypt, const char* name, const unsigned char* key, const unsigned char* iv,
                const unsigned char* in, size_t n, unsigned char* out) {
    if (n > static_cast<size_t>(INT_MAX) - 2 * kBlock) return false;
    NBR_Context* ctx = DVWNBRGetContext();
    if (ctx == nullptr) return false;
    NBR_EVP_CIPHER_CTX* cctx = NBR_EVP_CIPHER_CTX_new(ctx);
    if (cctx == nullptr) {
        DVWNBRLogError("NBR_EVP_CIPHER_CTX_new");
        return false;
    }
    bool ok = false;
    int outl = 0;
    int finl = 0;
    const NBR_EVP_CIPHER* cipher = NBR_EVP_get_cipherbyname(ctx, name);
    if (cipher == nullptr) {
        DVWNBRLogError("NBR_EVP_get_cipherbyname");
    } else if ((encrypt ? NBR_EVP_EncryptInit(cctx, cipher, key, iv)
                        : NBR_EVP_DecryptInit(cctx, cipher, key, iv)) != 1) {
        DVWNBRLogError(encrypt ? "NBR_EVP_EncryptInit" : "NBR_EVP_DecryptInit");
    } else if (NBR_EVP_CIPHER_CTX_set_padding(cctx, 0) != 1) {
        DVWNBRLogError("NBR_EVP_CIPHER_CTX_set_padding");
    } else if ((encrypt ? NBR_EVP_EncryptUpdate(cctx, out, &outl, in, static_cast<int>(n))
                        : NBR_EVP_DecryptUpdate(cctx, out, &outl, in, static_cast<int>(n))) != 1) {
        DVWNBRLogError(encrypt ? "NBR_EVP_EncryptUpdate" : "NBR_EVP_DecryptUpdate");
    } else if ((encrypt ? NBR_EVP_EncryptFinal(cctx, out + outl, &finl)
                        : NBR_EVP_DecryptFinal(cctx, out + outl, &finl)) != 1) {
        DVWNBRLogError(encrypt ? "NBR_EVP_EncryptFinal" : "NBR_EVP_DecryptFinal");
    } else {
        ok = static_cast<size_t>(outl) + static_cast<size_t>(finl) == n;
    }
    NBR_EVP_CIPHER_CTX_free(cctx);
    return ok;
}

// Sixteen fresh random bytes: the clear IV and the random first block of a
// CBC encryption, so equal tokens never encrypt to equal texts. A random
// generator that fails leaves nothing safe to do: the process ends.
void cbc_prefix(unsigned char prefix[16]) {
    NBR_Context* ctx = DVWNBRGetContext();
    if (ctx == nullptr) std::abort();
    if (NBR_RAND_bytes(ctx, prefix, 16) != 1) {
        DVWNBRLogError("NBR_RAND_bytes");
        std::abort();
    }
}

unsigned char* new_buffer(size_t n) { return static_cast<unsigned char*>(std::malloc(n != 0 ? n : 1)); }

}  // namespace

int CDSSODesKey::generateRandom() {
    NBR_Context* ctx = DVWNBRGetContext();
    if (ctx == nullptr) return 1;
    auto* data = static_cast<unsigned char*>(std::malloc(KEY_SIZE));
    if (data == nullptr) return 1;
    for (uint32_t i = 0; i < NUMBER_OF_KEYS; ++i) {
        if (NBR_DES_random_key(ctx, data + 8 * i) != 1) {
            DVWNBRLogError("NBR_DES_random_key");
            explicit_bzero(data, KEY_SIZE);
            std::free(data);
            return 1;
        }
    }
    setKeyData(data);
    setKeyLen(KEY_SIZE);
    return 0;
}

int CDSSODesKey::encryptBuffer(size_t length, const unsigned char* data, size_t* outLength,
                               unsigned char** out) {
    if (!validate() || getKeyData() == nullptr || outLength == nullptr || out == nullptr) return 1;
    if (length != 0 && data == nullptr) return 1;
    if (length > static_cast<size_t>(INT_MAX) - 4 * kBlock) return 1;
    if (!useCBC) {
        Plain plain(padded(length));
        if (length != 0) memcpy(plain.data(), data, length);
        unsigned char* result = new_buffer(plain.size());
        if (result == nullptr) return 1;
        if (!run_cipher(true, "DES-EDE3", getKeySchedule(), nullptr, plain.data(), plain.size(), result)) {
            std::free(result);
            return 1;
        }
        *out = result;
        *outLength = plain.size();
        return 0;
    }
    unsigned char prefix[16];
    cbc_prefix(prefix);
    Plain plain(padded(kBlock + length));
    memcpy(plain.data(), prefix + kBlock, kBlock);
    if (length != 0) memcpy(plain.data() + kBlock, data, length);
    unsigned char* result = new_buffer(kBlock + plain.size());
    if (result == nullptr) return 1;
    memcpy(result, prefix, kBlock);
    if (!run_cipher(true, "DES-EDE3-CBC", getKeySchedule(), prefix, plain.data(), plain.size(),
                    result + kBlock)) {
        std::free(result);
        return 1;
    }
    *out = result;
    *outLength = kBlock + plain.size();
    return 0;
}

int CDSSODesKey::decryptBuffer(size_t length, const unsigned char* data, size_t* outLength,
                               unsigned char** out) {
    if (!validate() || getKeyData() == nullptr || outLength == nullptr || out == nullptr) return 1;
    if (data == nullptr || length % kBlock != 0) return 1;
    if (!useCBC) {
        if (length == 0) return 1;
        unsigned char* result = new_buffer(length);
        if (result == nullptr) return 1;
        if (!run_cipher(false, "DES-EDE3", getKeySchedule(), nullptr, data, length, result)) {
            std::free(result);
            return 1;
        }
        *out = result;
        *outLength = length;
        return 0;
    }
    if (length <= 2 * kBlock) return 1;
    // The first block is the IV; the first decrypted block is the random
    // block, dropped.
    Plain plain(length - kBlock);
    if (!run_cipher(false, "DES-EDE3-CBC", getKeySchedule(), data, data + kBlock, plain.size(),
                    plain.data())) {
        return 1;
    }
    const size_t n = plain.size() - kBlock;
    unsigned char* result = new_buffer(n);
    if (result == nullptr) return 1;
    memcpy(result, plain.data() + kBlock, n);
    *out = result;
    *outLength = n;
    return 0;
}

namespace {

// SHA-1 of the zero-padded data: 0 and the digest, or 1.
int padded_digest(CDSSOHasher* hasher, size_t length, const unsigned char* data, size_t* digestLength,
                  unsigned char** digest) {
    if (length != 0 && data == nullptr) return 1;
    if (length % kBlock == 0) return hasher->hashBuffer(length, data, digestLength, digest);
    Plain plain(padded(length));
    memcpy(plain.data(), data, length);
    return hasher->hashBuffer(plain.size(), plain.data(), digestLength, digest);
}

}  // namespace

int CDSSODesKey::signBuffer(size_t length, const unsigned char* data, size_t* outLength,
                            unsigned char** signature) {
    CDSSOHasher* hasher = getHasher();
    if (hasher == nullptr) return 2;
    size_t digestLength = 0;
    unsigned char* digest = nullptr;
    if (padded_digest(hasher, length, data, &digestLength, &digest) != 0) return 1;
    const int rc = encryptBuffer(digestLength, digest, outLength, signature) == 0 ? 0 : 1;
    std::free(digest);
    return rc;
}

int CDSSODesKey::verifyBuffer(size_t length, const unsigned char* data, size_t signatureLength,
                              const unsigned char* signature) {
    CDSSOHasher* hasher = getHasher();
    if (hasher == nullptr) return 2;
    size_t plainLength = 0;
    unsigned char* plain = nullptr;
    if (decryptBuffer(signatureLength, signature, &plainLength, &plain) != 0) return 1;
    size_t digestLength = 0;
    unsigned char* digest = nullptr;
    int rc = 1;
    if (padded_digest(hasher, length, data, &digestLength, &digest) == 0) {
        // The sender controls a CBC signature's IV and first block: a compare
        // that stopped at the first difference would tell how much of a
        // forgery matches. The digest is compared in constant time; the
        // trailing padding of the decrypted signature is not compared.
        if (plainLength >= digestLength && NBR_CRYPTO_memcmp(plain, digest, digestLength) == 0) rc = 0;
        std::free(digest);
    }
    std::free(plain);
    return rc;
}
