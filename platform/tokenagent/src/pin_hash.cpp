#include "pin_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <vector>

namespace kvace {
namespace {

constexpr unsigned kIterations = 10000;
constexpr size_t kSaltLength = 16;
constexpr size_t kHashLength = 32;
constexpr unsigned kMaxIterations = 10000000;

std::string hex(const unsigned char* bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

bool unhex(std::string_view text, std::vector<unsigned char>& out) {
    if (text.empty() || text.size() % 2 != 0) return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        if (ec != std::errc() || end != text.data() + i + 2) return false;
        out.push_back(static_cast<unsigned char>(value));
    }
    return true;
}

bool derive(std::string_view pin, const unsigned char* salt, size_t saltLength, unsigned iterations,
            unsigned char* out, size_t outLength) {
    return PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), salt, static_cast<int>(saltLength),
                             static_cast<int>(iterations), EVP_sha256(), static_cast<int>(outLength), out) == 1;
}

}  // namespace

std::string hashPin(std::string_view pin) {
    unsigned char salt[kSaltLength];
    unsigned char hash[kHashLength];
    if (RAND_bytes(salt, sizeof salt) != 1) return {};
    if (!derive(pin, salt, sizeof salt, kIterations, hash, sizeof hash)) return {};
    const std::string out =
        "pbkdf2-sha256:" + std::to_string(kIterations) + ":" + hex(salt, sizeof salt) + ":" + hex(hash, sizeof hash);
    OPENSSL_cleanse(hash, sizeof hash);
    return out;
}

bool pinMatches(std::string_view stored, std::string_view pin) {
    constexpr std::string_view kScheme = "pbkdf2-sha256:";
    if (stored.substr(0, kScheme.size()) != kScheme) return false;
    stored.remove_prefix(kScheme.size());
    const size_t first = stored.find(':');
    const size_t second = first == std::string_view::npos ? first : stored.find(':', first + 1);
    if (second == std::string_view::npos) return false;
    unsigned iterations = 0;
    const std::string_view count = stored.substr(0, first);
    const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), iterations);
    if (ec != std::errc() || end != count.data() + count.size() || iterations == 0 || iterations > kMaxIterations)
        return false;
    std::vector<unsigned char> salt, expected;
    if (!unhex(stored.substr(first + 1, second - first - 1), salt) || !unhex(stored.substr(second + 1), expected) ||
        expected.size() > 64)
        return false;
    unsigned char actual[64];
    if (!derive(pin, salt.data(), salt.size(), iterations, actual, expected.size())) return false;
    const bool same = CRYPTO_memcmp(actual, expected.data(), expected.size()) == 0;
    OPENSSL_cleanse(actual, sizeof actual);
    return same;
}

}  // namespace kvace
