// The token signatures. Version 1: an ISO/IEC 9796-1 representative of the
// SHA-1 digest put through the raw private-key operation, the smaller of s
// and n - s kept. Version 2: a PKCS #1 v1.5 RSA/SHA-1 signature over the
// 20 digest bytes. Both are what the partner servers verify; the digest is
// SHA-1 because the format fixes it.
#include <openssl/crypto.h>

#include <array>
#include <cstring>

#include "nbr/nbr_rsa.h"
#include "ruvo_internal.h"
#include "webcore/dvwnbr.h"

namespace ruvo {
namespace {

constexpr std::size_t kModulusSize = 128;

// The standard's nibble permutation.
constexpr unsigned char kPi[16] = {0xE, 0x3, 0x5, 0x8, 0x9, 0x4, 0x2, 0xF, 0x0, 0xD, 0xB, 0x6, 0x7, 0xA, 0xC, 0x1};

unsigned char redundancy(unsigned char b) {
    return static_cast<unsigned char>((kPi[b >> 4] << 4) | kPi[b & 0x0F]);
}

// The representative of a 20-byte digest for a 1024-bit modulus.
int padISO9796(const unsigned char* digest, unsigned char* out, std::size_t size) {
    if (size < kModulusSize) return RUVO_S_ISO9796;
    for (std::size_t k = 0; k < kModulusSize / 2; ++k) {
        const unsigned char b = digest[kSha1Size - 1 - (k % kSha1Size)];
        out[kModulusSize - 1 - 2 * k] = b;
        out[kModulusSize - 2 - 2 * k] = redundancy(b);
    }
    out[kModulusSize - 2 * kSha1Size] ^= 1;
    out[0] = static_cast<unsigned char>((out[0] & 0x3F) | 0x40);
    out[kModulusSize - 1] = static_cast<unsigned char>(((digest[kSha1Size - 1] & 0x0F) << 4) | 0x06);
    return RUVO_S_SUCCESS;
}

// s replaced by n - s when s is above n / 2 (both big-endian, 128 bytes).
void complementSmodN(unsigned char* s, const unsigned char* n) {
    std::array<unsigned char, kModulusSize> half{};
    unsigned carry = 0;
    for (std::size_t i = 0; i < kModulusSize; ++i) {
        half[i] = static_cast<unsigned char>((carry << 7) | (n[i] >> 1));
        carry = n[i] & 1u;
    }
    if (std::memcmp(s, half.data(), kModulusSize) <= 0) return;
    int borrow = 0;
    for (std::size_t i = kModulusSize; i-- > 0;) {
        int d = static_cast<int>(n[i]) - static_cast<int>(s[i]) - borrow;
        borrow = d < 0 ? 1 : 0;
        s[i] = static_cast<unsigned char>(d + (borrow << 8));
    }
}

}  // namespace

int signature1(const ruvo_key_set* keys, const std::string& text, std::string& out) {
    out.clear();
    const std::string head = signedPart(text);
    unsigned char digest[kSha1Size];
    if (!sha1(head.data(), head.size(), digest)) return RUVO_S_INTERNAL;
    std::array<unsigned char, kModulusSize> representative{}, s{};
    if (keys->modulus == nullptr || keys->modulus_length != kModulusSize) return RUVO_S_ISO9796;
    if (int status = padISO9796(digest, representative.data(), representative.size()); status != 0) return status;
    if (NBR_RSA_private_raw(keys->rsa, representative.data(), representative.size(), s.data()) != 1) {
        DVWNBRLogError("NBR_RSA_private_raw");
        return RUVO_S_ENCODE;
    }
    complementSmodN(s.data(), keys->modulus);
    out = base64(s.data(), s.size());
    OPENSSL_cleanse(representative.data(), representative.size());
    return out.empty() ? RUVO_S_ENCODE : RUVO_S_SUCCESS;
}

int signature2(const ruvo_key_set* keys, const std::string& text, std::string& out) {
    out.clear();
    const std::string head = signedPart(text);
    unsigned char digest[kSha1Size];
    if (!sha1(head.data(), head.size(), digest)) return RUVO_S_INTERNAL;
    const NBR_EVP_MD* md = NBR_EVP_get_digestbyname(DVWNBRGetContext(), "SHA1");
    if (md == nullptr) {
        DVWNBRLogError("NBR_EVP_get_digestbyname");
        return RUVO_S_INTERNAL;
    }
    std::array<unsigned char, 512> signature{};
    if (NBR_RSA_size(keys->rsa) <= 0 || static_cast<std::size_t>(NBR_RSA_size(keys->rsa)) > signature.size())
        return RUVO_S_INTERNAL;
    std::size_t length = 0;
    if (NBR_RSA_sign(keys->rsa, md, digest, sizeof digest, signature.data(), &length) != 1) {
        DVWNBRLogError("NBR_RSA_sign");
        return RUVO_S_INTERNAL;
    }
    out = base64(signature.data(), length);
    return out.empty() ? RUVO_S_INTERNAL : RUVO_S_SUCCESS;
}

}  // namespace ruvo
