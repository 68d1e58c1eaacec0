/*
 * Turns passwords into text that can be stored and checks passwords against it, using PBKDF2 with
 * HMAC-SHA-256 from OpenSSL. hashPassword draws a fresh salt and writes scheme, iteration count,
 * salt and key as four parts joined by '$'. verifyPassword splits that text, derives a key again
 * with the stored salt and count, and compares the two keys. The derivations go through derive,
 * which also adds to a process-wide count of the rounds asked for. The random source serves
 * newUuid as well.
 */
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "kv/kv_registry.h"

namespace kvreg {
namespace {

constexpr const char* kScheme = "pbkdf2-sha256";
constexpr int kIterations = 60000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
// Stored hashes from elsewhere may ask for more work, but not without bound.
constexpr long kMaxIterations = 10000000;

std::string encode(const unsigned char* data, size_t length) {
    // Base64 writes 4 characters for each started group of 3 bytes, and EVP_EncodeBlock adds a
    // NUL, hence the extra 1. 16 salt bytes need 24 + 1, 32 key bytes 44 + 1; the resize below
    // drops the NUL.
    std::string out(4 * ((length + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(length));
    out.resize(static_cast<size_t>(n));
    return out;
}

bool decode(std::string_view text, std::vector<unsigned char>& out) {
    // Base64 with padding comes in whole groups of 4. The upper limit also keeps the cast to int
    // and the buffer small.
    if (text.empty() || text.size() % 4 != 0 || text.size() > 1024) return false;
    out.assign(text.size() / 4 * 3 + 1, 0);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return false;
    // EVP_DecodeBlock counts padding as zero bytes, so it has to be taken off by hand. A 32-byte
    // key is 44 characters ending in one '=': n is 33, pad is 1, and 32 bytes remain.
    size_t pad = 0;
    if (text.back() == '=') ++pad;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
    out.resize(static_cast<size_t>(n) - pad);
    return true;
}

// Relaxed order is enough, since no other data is published through this counter.
std::atomic<uint64_t> g_rounds{0};

bool derive(std::string_view password, const std::vector<unsigned char>& salt, long iterations,
            unsigned char* out, size_t length) {
    g_rounds.fetch_add(static_cast<uint64_t>(iterations), std::memory_order_relaxed);
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                             static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                             static_cast<int>(length), out) == 1;
}

}  // namespace

uint64_t passwordHashRounds() { return g_rounds.load(std::memory_order_relaxed); }

// Spends one derivation at the default count and answers false whatever the password, so a login
// without a stored hash need not answer sooner than one with a wrong password.
bool verifyPasswordAgainstNothing(std::string_view password) {
    std::vector<unsigned char> salt(kSaltBytes, 0);
    RAND_bytes(salt.data(), static_cast<int>(salt.size()));
    unsigned char hash[kHashBytes];
    // An empty password costs the same as any other here.
    derive(password.empty() ? std::string_view("-") : password, salt, kIterations, hash, sizeof hash);
    OPENSSL_cleanse(hash, sizeof hash);
    return false;
}

std::string hashPassword(std::string_view password) {
    if (password.empty()) throw std::runtime_error("an empty password cannot be stored");
    std::vector<unsigned char> salt(kSaltBytes);
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
        throw std::runtime_error("no random bytes for the password salt");
    unsigned char hash[kHashBytes];
    if (!derive(password, salt, kIterations, hash, sizeof hash))
        throw std::runtime_error("password hashing failed");
    std::string out = std::string(kScheme) + "$" + std::to_string(kIterations) + "$" +
                      encode(salt.data(), salt.size()) + "$" + encode(hash, sizeof hash);
    OPENSSL_cleanse(hash, sizeof hash);
    return out;
}

bool verifyPassword(std::string_view password, std::string_view stored) {
    if (password.empty()) return false;
    std::vector<std::string_view> parts;
    size_t start = 0;
    // Empty parts are kept, so "a$$b$c" still gives four parts and fails later on its empty count.
    // The base64 alphabet has no '$', so encoded bytes cannot split a part.
    for (;;) {
        size_t dollar = stored.find('$', start);
        parts.push_back(stored.substr(start, dollar == std::string_view::npos ? std::string_view::npos
                                                                                : dollar - start));
        if (dollar == std::string_view::npos) break;
        start = dollar + 1;
    }
    if (parts.size() != 4 || parts[0] != kScheme) return false;
    long iterations = 0;
    for (char c : parts[1]) {
        // The limit is tested before the multiplication: the value is at most 10000000 here, so
        // the next step yields at most 100000009 and cannot overflow.
        if (c < '0' || c > '9' || iterations > kMaxIterations) return false;
        iterations = iterations * 10 + (c - '0');
    }
    // An empty count leaves 0 and is refused here, as is one whose last digit took it over the
    // limit.
    if (iterations < 1 || iterations > kMaxIterations) return false;
    std::vector<unsigned char> salt, expected;
    // A shortened hash would verify against a prefix of the derived key.
    if (!decode(parts[2], salt) || !decode(parts[3], expected) || expected.size() != kHashBytes) return false;
    std::vector<unsigned char> actual(expected.size());
    if (!derive(password, salt, iterations, actual.data(), actual.size())) return false;
    // CRYPTO_memcmp takes the same time wherever the first difference lies, which an ordinary
    // memcmp does not promise.
    bool same = CRYPTO_memcmp(actual.data(), expected.data(), expected.size()) == 0;
    OPENSSL_cleanse(actual.data(), actual.size());
    return same;
}

std::string newUuid() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for an identifier");
    // Sets the version nibble to 4 and, on the next line, the top two bits of byte 8 to binary 10,
    // as a random UUID requires. A byte 0xff becomes 0x4f here and 0xbf there.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 digit grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 0xf];
    }
    return out;
}

}  // namespace kvreg
