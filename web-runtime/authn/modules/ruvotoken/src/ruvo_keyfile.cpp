// Reading the key file shared with the partner application servers: a
// properties-style text whose first line is always skipped, holding the
// public key, the password-protected private and secret keys, the realm and
// the version. The protection (triple-DES in ECB mode under the SHA-1 digest
// of the password) is the partners' format, kept for compatibility.
#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "nbr/nbr_rsa.h"
#include "ruvo_internal.h"
#include "webcore/dvwnbr.h"

namespace ruvo {
namespace {

constexpr std::size_t kReadLimit = 5012;
constexpr std::size_t kNameArea = 520;   // NUL included
constexpr std::size_t kValueArea = 512;  // NUL included
constexpr std::size_t kWorkArea = 528;
constexpr std::size_t kModulusSize = 128;
constexpr std::size_t kPrimeSize = 64;
constexpr std::size_t kSecretKeySize = 24;

// The value of the first entry whose name begins with key: RUVO_S_SUCCESS,
// or RUVO_S_KEYFILE_PARSE when it is missing, empty or overlong.
int lookup(const std::string& body, const char* key, Secret& value) {
    const std::size_t keyLength = std::strlen(key);
    std::size_t pos = 0;
    while (pos < body.size()) {
        if (body[pos] == '#') {
            const auto end = body.find('\n', pos);
            pos = end == std::string::npos ? body.size() : end + 1;
            continue;
        }
        // The name runs to the next "=", across line ends: a line without
        // one is read together with the lines after it.
        const auto eq = body.find('=', pos);
        if (eq == std::string::npos) break;
        auto end = body.find_first_of("\r\n", eq + 1);
        if (end == std::string::npos) end = body.size();
        const std::size_t nameLength = eq - pos;
        if (nameLength >= keyLength && body.compare(pos, keyLength, key) == 0) {
            if (nameLength >= kNameArea || end - eq - 1 >= kValueArea) return RUVO_S_KEYFILE_PARSE;
            std::string& out = value.str();
            out.clear();
            for (std::size_t i = eq + 1; i < end; ++i)
                if (body[i] != '\\') out.push_back(body[i]);
            return out.empty() ? RUVO_S_KEYFILE_PARSE : RUVO_S_SUCCESS;
        }
        const auto next = body.find('\n', eq + 1);
        pos = next == std::string::npos ? body.size() : next + 1;
    }
    return RUVO_S_KEYFILE_PARSE;
}

// A password-protected value: base64, triple-DES ECB under SHA-1(password)
// and four zero bytes, PKCS #5 padding.
int unprotect(const std::string& text, const char* password, Secret& out) {
    Secret raw;
    unbase64(text.data(), text.size(), raw.str());
    if (raw.str().empty()) return RUVO_S_KEYFILE_PARSE;
    if (raw.str().size() % 8 != 0 || raw.str().size() > kWorkArea) return RUVO_S_DECODE;
    unsigned char key[kSecretKeySize] = {};
    if (!sha1(password, std::strlen(password), key)) return RUVO_S_INTERNAL;
    const int rc = runCipher("DES-EDE3", false, false, key, nullptr,
                             reinterpret_cast<const unsigned char*>(raw.str().data()), raw.str().size(), out.str());
    OPENSSL_cleanse(key, sizeof key);
    if (rc != 0) return RUVO_S_INTERNAL;
    std::string& plain = out.str();
    const auto pad = plain.empty() ? 0u : static_cast<unsigned char>(plain.back());
    if (pad < 1 || pad > 8 || pad > plain.size()) return RUVO_S_KEYFILE_PASSWORD;
    OPENSSL_cleanse(plain.data() + plain.size() - pad, pad);
    plain.resize(plain.size() - pad);
    return RUVO_S_SUCCESS;
}

const unsigned char* bytes(const std::string& s, std::size_t offset = 0) {
    return reinterpret_cast<const unsigned char*>(s.data()) + offset;
}

// The RSA key from the public blob (ignored byte, 128-byte modulus, public
// exponent) and the private blob (length L of the private exponent field,
// L bytes of which the last 128 count, a field as long as the public
// exponent, then p and q of 64 bytes each behind one ignored byte).
int convertRSAKeys(const std::string& pub, const std::string& priv, ruvo_key_set* keys) {
    const std::size_t exponentLength = pub.size() - 1 - kModulusSize;
    if (priv.size() < 4) return RUVO_S_KEYFILE_PASSWORD;
    const std::size_t field = (static_cast<std::size_t>(bytes(priv)[0]) << 24) |
                              (static_cast<std::size_t>(bytes(priv)[1]) << 16) |
                              (static_cast<std::size_t>(bytes(priv)[2]) << 8) | bytes(priv)[3];
    if (field != 128 && field != 129) return RUVO_S_KEYFILE_PASSWORD;
    const std::size_t pOffset = 4 + field + exponentLength + 1;
    const std::size_t qOffset = pOffset + kPrimeSize + 1;
    if (priv.size() < qOffset + kPrimeSize) return RUVO_S_KEYFILE_PASSWORD;
    NBR_RSA* rsa = NBR_RSA_from_numbers(DVWNBRGetContext(), bytes(pub, 1), kModulusSize, bytes(pub, 1 + kModulusSize),
                                        exponentLength, bytes(priv, 4 + field - kModulusSize), kModulusSize,
                                        bytes(priv, pOffset), kPrimeSize, bytes(priv, qOffset), kPrimeSize);
    if (rsa == nullptr || NBR_RSA_size(rsa) != static_cast<int>(kModulusSize)) {
        if (rsa == nullptr) DVWNBRLogError("NBR_RSA_from_numbers");
        NBR_RSA_free(rsa);
        DVWTRACE(trace(), 9, "Unable to convert RSA keys to a Vortane format.");
        return RUVO_S_INTERNAL;
    }
    keys->modulus = static_cast<unsigned char*>(std::malloc(kModulusSize));
    if (keys->modulus == nullptr) {
        NBR_RSA_free(rsa);
        return RUVO_S_INTERNAL;
    }
    std::memcpy(keys->modulus, bytes(pub, 1), kModulusSize);
    keys->modulus_length = kModulusSize;
    keys->rsa = rsa;
    return RUVO_S_SUCCESS;
}

int readKeyFile(const char* path, const char* password, ruvo_key_set** out) {
    if (out == nullptr) return RUVO_S_INTERNAL;
    if (password == nullptr) return RUVO_S_KEYFILE_PASSWORD;
    std::FILE* file = path == nullptr ? nullptr : std::fopen(path, "rb");
    if (file == nullptr) {
        DVWTRACE(trace(), 9, "Unable to open key file.");
        return RUVO_S_KEYFILE_OPEN;
    }
    Secret content;
    content.str().resize(kReadLimit);
    const std::size_t got = std::fread(content.str().data(), 1, kReadLimit, file);
    std::fclose(file);
    content.str().resize(got);
    if (got == 0) {
        DVWTRACE(trace(), 9, "Unable to read key file.");
        return RUVO_S_KEYFILE_OPEN;
    }
    const auto firstLine = content.str().find('\n');
    if (firstLine == std::string::npos) {
        DVWTRACE(trace(), 9, "Unable to retrieve public key from key file.");
        return RUVO_S_KEYFILE_PARSE;
    }
    const std::string body = content.str().substr(firstLine + 1);

    Secret text, pub, priv, secret, realm, version;
    int status = lookup(body, RUVO_KEYFILE_PUBKEY, text);
    if (status == 0) {
        unbase64(text.str().data(), text.str().size(), pub.str());
        if (pub.str().empty())
            status = RUVO_S_DECODE;
        else if (pub.str().size() < 1 + kModulusSize + 1)
            status = RUVO_S_KEYFILE_PARSE;
    }
    if (status != 0) {
        DVWTRACE(trace(), 9, "Unable to retrieve public key from key file.");
        return status;
    }
    status = lookup(body, RUVO_KEYFILE_PRIVKEY, text);
    if (status == 0) status = unprotect(text.str(), password, priv);
    if (status != 0) {
        DVWTRACE(trace(), 9, "Unable to retrieve private key from key file.");
        return status;
    }
    status = lookup(body, RUVO_KEYFILE_3DES, text);
    if (status == 0) status = unprotect(text.str(), password, secret);
    if (status == 0 && secret.str().size() < kSecretKeySize) status = RUVO_S_KEYFILE_PARSE;
    if (status != 0) {
        DVWTRACE(trace(), 9, "Unable to retrieve 3DES key from key file.");
        return status;
    }
    if ((status = lookup(body, RUVO_KEYFILE_REALM, realm)) != 0) {
        DVWTRACE(trace(), 9, "Unable to retrieve the realm.");
        return status;
    }
    // A token names its user after the realm and the first "/", which the
    // realm's quoting leaves as it is: a realm holding one would hand every
    // token's reader another user than the one it was made for. Such a file
    // cannot be used.
    if (realm.str().find('/') != std::string::npos) {
        DVWTRACE(trace(), 9, "Unable to retrieve the realm.");
        return RUVO_S_KEYFILE_PARSE;
    }
    if ((status = lookup(body, RUVO_KEYFILE_VERSION, version)) != 0) {
        DVWTRACE(trace(), 9, "Unable to retrieve the version.");
        return status;
    }
    if (version.str().compare(0, std::strlen(RUVO_SUPPORTED_VERSION), RUVO_SUPPORTED_VERSION) != 0) {
        DVWTRACE(trace(), 9, "RUVO version (%s) not supported.", version.str().c_str());
        return RUVO_S_KEYFILE_VERSION;
    }

    auto* keys = static_cast<ruvo_key_set*>(std::calloc(1, sizeof(ruvo_key_set)));
    if (keys == nullptr) return RUVO_S_INTERNAL;
    keys->version = copyOut(version.str());
    keys->realm = ruvoQuoteString(realm.str().c_str());
    keys->secret_key = static_cast<unsigned char*>(std::malloc(secret.str().size()));
    if (keys->secret_key != nullptr) {
        std::memcpy(keys->secret_key, secret.str().data(), secret.str().size());
        keys->secret_key_length = secret.str().size();
    }
    if (keys->version == nullptr || keys->realm == nullptr || keys->secret_key == nullptr) {
        ruvo_delete_keys(keys);
        return RUVO_S_INTERNAL;
    }
    if ((status = convertRSAKeys(pub.str(), priv.str(), keys)) != 0) {
        ruvo_delete_keys(keys);
        return status;
    }
    *out = keys;
    return RUVO_S_SUCCESS;
}

}  // namespace
}  // namespace ruvo

extern "C" {

int ruvo_read_key_file(const char* path, const char* password, ruvo_key_set** keys) {
    DVWTRACE(ruvo::trace(), 8, "CII ENTER ruvo_read_key_file");
    DVWTRACE(ruvo::trace(), 9, "Parameters - keyfile_path= %s", path != nullptr ? path : "(null)");
    const int status = ruvo::readKeyFile(path, password, keys);
    DVWTRACE(ruvo::trace(), 8, "CII EXIT ruvo_read_key_file returning %d", status);
    return status;
}

int ruvo_delete_keys(ruvo_key_set* keys) {
    if (keys == nullptr) return RUVO_S_SUCCESS;
    if (keys->secret_key_length != 0 && keys->secret_key != nullptr) {
        OPENSSL_cleanse(keys->secret_key, keys->secret_key_length);
    }
    std::free(keys->secret_key);
    std::free(keys->modulus);
    std::free(keys->realm);
    NBR_RSA_free(keys->rsa);
    std::free(keys->version);
    std::free(keys);
    return RUVO_S_SUCCESS;
}

void ruvo_free(void* p) { std::free(p); }

}  // extern "C"
