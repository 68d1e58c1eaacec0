// Encoding and decoding the two token versions. Plaintext: the user
// information, "%", the expiry in milliseconds, "%", the base64 signature
// of the user information. Version 1 pads it with PKCS #5 and encrypts with
// triple-DES in ECB mode; version 2 uses AES-128-CBC with the key as its
// IV. Both ciphers are the partner format's, kept for compatibility.
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ruvo_internal.h"

namespace ruvo {
namespace {

constexpr std::size_t kTripleDesKey = 24;

bool usable(const ruvo_key_set* keys) {
    return keys != nullptr && keys->rsa != nullptr && keys->secret_key != nullptr &&
           keys->secret_key_length >= kTripleDesKey && keys->realm != nullptr;
}

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

int encode(int version, const ruvo_key_set* keys, const char* user, long lifetime, char** token, std::size_t* length) {
    if (token == nullptr) return RUVO_S_INTERNAL;
    *token = nullptr;
    if (length != nullptr) *length = 0;
    if (!usable(keys) || user == nullptr) return RUVO_S_INTERNAL;
    const std::string expiry = std::to_string(static_cast<long>(std::time(nullptr)) + lifetime) + "000";
    Secret plain;
    std::string& text = plain.str();
    if (version == 1) {
        text = std::string(TOKEN_USER_DELIM) + TOKEN_USER_DELIM2 + keys->realm + TOKEN_REALM_DELIM + user;
    } else {
        char* quoted = ruvoQuoteString(user);
        if (quoted == nullptr) {
            DVWTRACE(trace(), 9, "Error generating user info and expiration");
            return RUVO_S_INTERNAL;
        }
        text = "expire:" + expiry + "$" + TOKEN_USER_DELIM + TOKEN_USER_DELIM2 + keys->realm + TOKEN_REALM_DELIM +
               quoted;
        std::free(quoted);
    }
    text += TOKEN_DELIM + expiry + TOKEN_DELIM;
    std::string signature;
    const int signedStatus = version == 1 ? signature1(keys, text, signature) : signature2(keys, text, signature);
    if (signedStatus != 0) {
        DVWTRACE(trace(), 9, version == 1 ? "Unable to generate the user signature for the token." : "Error generating signature");
        return version == 1 ? signedStatus : RUVO_S_INTERNAL;
    }
    text += signature;
    Secret sealed;
    int rc = 0;
    if (version == 1) {
        const std::size_t pad = 8 - text.size() % 8;
        text.append(pad, static_cast<char>(pad));
        rc = runCipher("DES-EDE3", true, false, keys->secret_key, nullptr, bytes(text), text.size(), sealed.str());
    } else {
        rc = runCipher("AES-128-CBC", true, true, keys->secret_key, keys->secret_key, bytes(text), text.size(),
                       sealed.str());
    }
    std::string out;
    if (rc == 0) out = base64(sealed.str().data(), sealed.str().size());
    if (rc != 0 || out.empty()) {
        DVWTRACE(trace(), 9, version == 1 ? "Unable to 3DES encrypt and base64 encode the token." : "Error encrypting token");
        return version == 1 ? (rc != 0 ? RUVO_S_INTERNAL : RUVO_S_ENCODE) : RUVO_S_INTERNAL;
    }
    *token = copyOut(out);
    if (*token == nullptr) return version == 1 ? RUVO_S_ENCODE : RUVO_S_INTERNAL;
    if (length != nullptr) *length = out.size();
    return RUVO_S_SUCCESS;
}

int decode(int version, const ruvo_key_set* keys, const char* token, std::size_t length, char** user, char** realm,
           long* expiry) {
    if (!usable(keys)) return RUVO_S_INTERNAL;
    Secret sealed, plain;
    unbase64Canonical(token, token == nullptr ? 0 : length, sealed.str());
    if (sealed.str().empty()) {
        DVWTRACE(trace(), 9, "Unable to decode or decrypt the token.");
        return RUVO_S_DECODE;
    }
    int rc = 0;
    if (version == 1)
        rc = runCipher("DES-EDE3", false, false, keys->secret_key, nullptr, bytes(sealed.str()), sealed.str().size(),
                       plain.str());
    else
        rc = runCipher("AES-128-CBC", false, true, keys->secret_key, keys->secret_key, bytes(sealed.str()),
                       sealed.str().size(), plain.str());
    std::string& text = plain.str();
    if (rc != 0 || text.empty() || std::memchr(text.data(), '\0', text.size()) != nullptr) {
        DVWTRACE(trace(), 9, "Unable to decode or decrypt the token.");
        return version == 1 && rc == 1 ? RUVO_S_INTERNAL : RUVO_S_DECODE;
    }
    const char* first = ruvoQuotedStrchr(text.c_str(), '%');
    const char* second = first == nullptr ? nullptr : ruvoQuotedStrchr(first + 1, '%');
    if (second == nullptr) {
        DVWTRACE(trace(), 9, "Unable to retrieve signature from the token.");
        return RUVO_S_INTERNAL;
    }
    const std::size_t cut = static_cast<std::size_t>(second - text.c_str());
    const char* signature = text.c_str() + cut + 1;
    std::size_t signatureLength = text.size() - cut - 1;
    const std::string info = text.substr(0, cut);

    std::string expected;
    bool good = (version == 1 ? signature1(keys, info, expected) : signature2(keys, info, expected)) == 0;
    if (good && version == 1) {
        // The PKCS #5 bytes stay behind the signature: take their count
        // only when it is one the padding can hold and every byte holds it.
        const auto pad = signatureLength == 0 ? 0u : static_cast<unsigned char>(signature[signatureLength - 1]);
        good = pad >= 1 && pad <= 8 && pad <= signatureLength;
        for (std::size_t i = 0; good && i < pad; ++i)
            good = static_cast<unsigned char>(signature[signatureLength - 1 - i]) == pad;
        if (good) signatureLength -= pad;
    }
    if (!good || !sameText(expected, signature, signatureLength)) {
        DVWTRACE(trace(), 9, "Unable to verify the signature.");
        return RUVO_S_INTERNAL;
    }
    if (!parseUserInfoAndExpiration(info.c_str(), user, realm, expiry)) {
        DVWTRACE(trace(), 9, "Unable to retrieve user info and expiration from token.");
        return RUVO_S_INTERNAL;
    }
    return RUVO_S_SUCCESS;
}

}  // namespace
}  // namespace ruvo

extern "C" {

int ruvo_token_encode(const ruvo_key_set* keys, const char* user, long lifetime, char** token, size_t* token_length) {
    DVWTRACE(ruvo::trace(), 8, "CII ENTER ruvo_token_encode");
    const int status = ruvo::encode(1, keys, user, lifetime, token, token_length);
    DVWTRACE(ruvo::trace(), 8, "CII EXIT ruvo_token_encode returning %d", status);
    return status;
}

int ruvo_token_encode2(const ruvo_key_set* keys, const char* user, long lifetime, char** token) {
    DVWTRACE(ruvo::trace(), 8, "CII ENTER ruvo_token_encode2");
    const int status = ruvo::encode(2, keys, user, lifetime, token, nullptr);
    DVWTRACE(ruvo::trace(), 8, "CII EXIT ruvo_token_encode2 returning %d", status);
    return status;
}

int ruvo_token_decode(const ruvo_key_set* keys, const char* token, size_t token_length, char** user, char** realm,
                      long*, long* expiry, long*) {
    DVWTRACE(ruvo::trace(), 8, "CII ENTER ruvo_token_decode");
    const int status = ruvo::decode(1, keys, token, token_length, user, realm, expiry);
    DVWTRACE(ruvo::trace(), 8, "CII EXIT ruvo_token_decode returning %d", status);
    return status;
}

int ruvo_token_decode2(const ruvo_key_set* keys, const char* token, size_t token_length, char** user, char** realm,
                       long*, long* expiry, long*) {
    DVWTRACE(ruvo::trace(), 8, "CII ENTER ruvo_token_decode2");
    const int status = ruvo::decode(2, keys, token, token_length, user, realm, expiry);
    DVWTRACE(ruvo::trace(), 8, "CII EXIT ruvo_token_decode2 returning %d", status);
    return status;
}

}  // extern "C"
