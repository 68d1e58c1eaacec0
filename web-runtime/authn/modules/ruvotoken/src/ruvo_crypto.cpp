// Crypto steps of the token library over the process-wide toolkit context.
// The algorithms are those of the partner format (SHA-1, triple-DES,
// AES-128 with its key as IV): weak by today's measure, kept because the
// application servers that share the key file read nothing else.
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "nbr/nbr.h"
#include "ruvo_internal.h"
#include "webcore/dvw_base64.h"
#include "webcore/dvwnbr.h"

namespace ruvo {

Secret::~Secret() {
    if (!value_.empty()) OPENSSL_cleanse(value_.data(), value_.size());
}

bool sha1(const void* data, std::size_t length, unsigned char* out) {
    NBR_Context* ctx = DVWNBRGetContext();
    const NBR_EVP_MD* md = NBR_EVP_get_digestbyname(ctx, "SHA1");
    if (md == nullptr) {
        DVWNBRLogError("NBR_EVP_get_digestbyname");
        return false;
    }
    NBR_EVP_MD_CTX* mctx = NBR_EVP_MD_CTX_new(ctx);
    if (mctx == nullptr) {
        DVWNBRLogError("NBR_EVP_MD_CTX_new");
        return false;
    }
    bool ok = true;
    if (NBR_EVP_DigestInit(mctx, md) != 1) {
        DVWNBRLogError("NBR_EVP_DigestInit");
        ok = false;
    } else if (NBR_EVP_DigestUpdate(mctx, data, length) != 1) {
        DVWNBRLogError("NBR_EVP_DigestUpdate");
        ok = false;
    } else if (NBR_EVP_DigestFinal(mctx, out, nullptr) != 1) {
        DVWNBRLogError("NBR_EVP_DigestFinal");
        ok = false;
    }
    NBR_EVP_MD_CTX_free(mctx);
    return ok;
}

int runCipher(const char* name, bool encrypt, bool padding, const unsigned char* key, const unsigned char* iv,
              const unsigned char* in, std::size_t length, std::string& out) {
    out.clear();
    if (length > 1u << 20) return 2;
    NBR_Context* ctx = DVWNBRGetContext();
    const NBR_EVP_CIPHER* cipher = NBR_EVP_get_cipherbyname(ctx, name);
    if (cipher == nullptr) {
        DVWNBRLogError("NBR_EVP_get_cipherbyname");
        return 1;
    }
    NBR_EVP_CIPHER_CTX* cctx = NBR_EVP_CIPHER_CTX_new(ctx);
    if (cctx == nullptr) {
        DVWNBRLogError("NBR_EVP_CIPHER_CTX_new");
        return 1;
    }
    int status = 0;
    const int init = encrypt ? NBR_EVP_EncryptInit(cctx, cipher, key, iv) : NBR_EVP_DecryptInit(cctx, cipher, key, iv);
    if (init != 1) {
        DVWNBRLogError(encrypt ? "NBR_EVP_EncryptInit" : "NBR_EVP_DecryptInit");
        status = 1;
    } else if (!padding && NBR_EVP_CIPHER_CTX_set_padding(cctx, 0) != 1) {
        DVWNBRLogError("NBR_EVP_CIPHER_CTX_set_padding");
        status = 1;
    }
    if (status == 0) {
        const int block = NBR_EVP_CIPHER_block_size(cipher);
        out.resize(length + static_cast<std::size_t>(block > 0 ? block : 1) * 2);
        auto* buffer = reinterpret_cast<unsigned char*>(out.data());
        int written = 0, final = 0;
        const int update = encrypt ? NBR_EVP_EncryptUpdate(cctx, buffer, &written, in, static_cast<int>(length))
                                   : NBR_EVP_DecryptUpdate(cctx, buffer, &written, in, static_cast<int>(length));
        if (update != 1) {
            DVWNBRLogError(encrypt ? "NBR_EVP_EncryptUpdate" : "NBR_EVP_DecryptUpdate");
            status = 2;
        } else if ((encrypt ? NBR_EVP_EncryptFinal(cctx, buffer + written, &final)
                            : NBR_EVP_DecryptFinal(cctx, buffer + written, &final)) != 1) {
            DVWNBRLogError(encrypt ? "NBR_EVP_EncryptFinal" : "NBR_EVP_DecryptFinal");
            status = 2;
        }
        if (status == 0) {
            out.resize(static_cast<std::size_t>(written + final));
        } else {
            OPENSSL_cleanse(out.data(), out.size());
            out.clear();
        }
    }
    NBR_EVP_CIPHER_CTX_free(cctx);
    return status;
}

std::string base64(const void* data, std::size_t length) {
    std::string out(DVW_BASE64_ENCODED_LEN(length) + 1, '\0');
    std::size_t written = 0;
    base64_std_encode2(data, length, out.data(), &written);
    out.resize(written);
    return out;
}

void unbase64(const char* text, std::size_t length, std::string& out) {
    out.clear();
    if (text == nullptr || length == 0) return;
    out.resize(length + 1);
    std::size_t written = 0;
    base64_std_decode2(text, length, out.data(), &written);
    out.resize(written <= length ? written : 0);
}

void unbase64Canonical(const char* text, std::size_t length, std::string& out) {
    out.clear();
    if (text == nullptr || length == 0) return;
    out.resize(length / 4 * 3 + 1);
    std::size_t written = 0;
    if (base64_std_decode_canonical(text, length, out.data(), &written) == 0) written = 0;
    out.resize(written);
}

bool sameText(const std::string& a, const char* b, std::size_t length) {
    if (a.size() != length || b == nullptr) return false;
    return CRYPTO_memcmp(a.data(), b, length) == 0;
}

char* copyOut(const std::string& text) {
    auto* p = static_cast<char*>(std::malloc(text.size() + 1));
    if (p == nullptr) return nullptr;
    std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    return p;
}

}  // namespace ruvo
