// Symmetric ciphers: looked up by name in the context's providers and run
// through OpenSSL's EVP interface. Lengths beyond what one call can take are
// refused rather than cut.
#include <openssl/err.h>

#include <string>

#include "nbr_internal.h"

extern "C" {

// Finds ciphers by name, reports their properties and runs encryption and decryption as thin,
// checked calls into OpenSSL. A lookup needs an attached context and keeps the fetched cipher in
// that context's cache, which owns it until NBR_Terminate, so callers don't free it. The cipher
// then goes with a cipher context through Init, any number of Updates and Final. For AEAD ciphers
// the tag is read after EncryptFinal, or set before DecryptFinal. Bad arguments are refused with a
// queued error before OpenSSL is reached.
const NBR_EVP_CIPHER* NBR_EVP_get_cipherbyname(NBR_Context* ctx, const char* name)
{
    if (nbr::usable(ctx, "NBR_EVP_get_cipherbyname") == nullptr) return nullptr;
    if (name == nullptr || *name == '\0') {
        nbr::raise_error("NBR_EVP_get_cipherbyname: no cipher name");
        return nullptr;
    }
    const std::string key = nbr::cache_key(name);
    // Held across the fetch as well as the search: otherwise two threads could both miss and fetch
    // the same name, and the emplace that came second would insert nothing and lose its reference.
    std::lock_guard<std::mutex> lock(ctx->cache_mutex);
    auto found = ctx->ciphers.find(key);
    if (found != ctx->ciphers.end())
        return reinterpret_cast<const NBR_EVP_CIPHER*>(found->second);
    // The fetch gets the caller's spelling; the upper-cased key serves the cache alone. With no
    // property query the defaults set by load_mode apply, so a FIPS context yields approved
    // implementations.
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(ctx->libctx, name, nullptr);
    if (cipher == nullptr) return nullptr;  // OpenSSL queued the reason
    // Two names of one cipher, such as AES256 and AES-256-CBC, get an entry each, and each entry
    // holds its own reference to free.
    ctx->ciphers.emplace(key, cipher);
    return reinterpret_cast<const NBR_EVP_CIPHER*>(cipher);
}

const char* NBR_EVP_CIPHER_name(const NBR_EVP_CIPHER* cipher)
{
    return cipher == nullptr ? nullptr : EVP_CIPHER_get0_name(nbr::raw(cipher));
}

int NBR_EVP_CIPHER_key_length(const NBR_EVP_CIPHER* cipher)
{
    return cipher == nullptr ? 0 : EVP_CIPHER_get_key_length(nbr::raw(cipher));
}

// In bytes: 16 for AES-256-CBC, 12 for AES-256-GCM and 0 for ECB, which takes no IV.
int NBR_EVP_CIPHER_iv_length(const NBR_EVP_CIPHER* cipher)
{
    return cipher == nullptr ? 0 : EVP_CIPHER_get_iv_length(nbr::raw(cipher));
}

// 16 for AES-CBC but 1 for modes that work as a stream, such as CTR and GCM.
int NBR_EVP_CIPHER_block_size(const NBR_EVP_CIPHER* cipher)
{
    return cipher == nullptr ? 0 : EVP_CIPHER_get_block_size(nbr::raw(cipher));
}

int NBR_EVP_CIPHER_mode(const NBR_EVP_CIPHER* cipher)
{
    if (cipher == nullptr) return NBR_EVP_CIPH_OTHER_MODE;
    switch (EVP_CIPHER_get_mode(nbr::raw(cipher))) {
    case EVP_CIPH_STREAM_CIPHER: return NBR_EVP_CIPH_STREAM_CIPHER;
    case EVP_CIPH_ECB_MODE: return NBR_EVP_CIPH_ECB_MODE;
    case EVP_CIPH_CBC_MODE: return NBR_EVP_CIPH_CBC_MODE;
    case EVP_CIPH_CFB_MODE: return NBR_EVP_CIPH_CFB_MODE;
    case EVP_CIPH_OFB_MODE: return NBR_EVP_CIPH_OFB_MODE;
    case EVP_CIPH_CTR_MODE: return NBR_EVP_CIPH_CTR_MODE;
    case EVP_CIPH_GCM_MODE: return NBR_EVP_CIPH_GCM_MODE;
    // Modes without a constant in this switch, such as CCM and XTS, end here, as a null cipher
    // does above.
    default: return NBR_EVP_CIPH_OTHER_MODE;
    }
}

// Reads the cipher's flag instead of its mode, so AEAD ciphers other than GCM, such as CCM, count
// too.
int NBR_EVP_CIPHER_is_aead(const NBR_EVP_CIPHER* cipher)
{
    return cipher != nullptr &&
           (EVP_CIPHER_get_flags(nbr::raw(cipher)) & EVP_CIPH_FLAG_AEAD_CIPHER) != 0;
}

// The toolkit context is checked but not stored in the result; the provider comes with the cipher
// given to Init.
NBR_EVP_CIPHER_CTX* NBR_EVP_CIPHER_CTX_new(NBR_Context* ctx)
{
    if (nbr::usable(ctx, "NBR_EVP_CIPHER_CTX_new") == nullptr) return nullptr;
    return reinterpret_cast<NBR_EVP_CIPHER_CTX*>(EVP_CIPHER_CTX_new());
}

void NBR_EVP_CIPHER_CTX_free(NBR_EVP_CIPHER_CTX* cctx)
{
    EVP_CIPHER_CTX_free(nbr::raw(cctx));  // also wipes the key schedule
}

// Padding is on by default. With 0 the total input must be a multiple of the block size, or Final
// fails.
int NBR_EVP_CIPHER_CTX_set_padding(NBR_EVP_CIPHER_CTX* cctx, int padding)
{
    if (cctx == nullptr) {
        nbr::raise_error("NBR_EVP_CIPHER_CTX_set_padding: no cipher context");
        return 0;
    }
    return EVP_CIPHER_CTX_set_padding(nbr::raw(cctx), padding);
}

int NBR_EVP_CIPHER_CTX_get_tag(NBR_EVP_CIPHER_CTX* cctx, unsigned char* tag, int length)
{
    if (cctx == nullptr || tag == nullptr || length <= 0) {
        nbr::raise_error("NBR_EVP_CIPHER_CTX_get_tag: bad argument");
        return 0;
    }
    // The control call can also return a negative value, which a caller's plain truth test would
    // take for success; comparing with 1 turns it into 0.
    return EVP_CIPHER_CTX_ctrl(nbr::raw(cctx), EVP_CTRL_AEAD_GET_TAG, length, tag) == 1;
}

int NBR_EVP_CIPHER_CTX_set_tag(NBR_EVP_CIPHER_CTX* cctx, const unsigned char* tag, int length)
{
    if (cctx == nullptr || tag == nullptr || length <= 0) {
        nbr::raise_error("NBR_EVP_CIPHER_CTX_set_tag: bad argument");
        return 0;
    }
    // The control call takes a non-const pointer for all its commands; setting a tag just reads
    // the bytes, so the cast is sound.
    return EVP_CIPHER_CTX_ctrl(nbr::raw(cctx), EVP_CTRL_AEAD_SET_TAG, length,
                               const_cast<unsigned char*>(tag)) == 1;
}

int NBR_EVP_EncryptInit(NBR_EVP_CIPHER_CTX* cctx, const NBR_EVP_CIPHER* cipher,
                        const unsigned char* key, const unsigned char* iv)
{
    // The IV is left out of the check because ECB has none. The key is required, so cipher and key
    // are set in one call.
    if (cctx == nullptr || cipher == nullptr || key == nullptr) {
        nbr::raise_error("NBR_EVP_EncryptInit: no context, cipher or key");
        return 0;
    }
    return EVP_EncryptInit_ex2(nbr::raw(cctx), nbr::raw(cipher), key, iv, nullptr);
}

int NBR_EVP_EncryptUpdate(NBR_EVP_CIPHER_CTX* cctx, unsigned char* out, int* outl,
                          const unsigned char* in, int inl)
{
    // A null out is accepted only when inl is 0.
    if (cctx == nullptr || outl == nullptr || inl < 0 || (inl > 0 && (in == nullptr || out == nullptr))) {
        nbr::raise_error("NBR_EVP_EncryptUpdate: bad argument");
        return 0;
    }
    // Block modes hold back an incomplete block: 20 bytes into a new AES-CBC context give 16 bytes
    // out and leave 4 for the next call.
    return EVP_EncryptUpdate(nbr::raw(cctx), out, outl, in, inl);
}

int NBR_EVP_EncryptFinal(NBR_EVP_CIPHER_CTX* cctx, unsigned char* out, int* outl)
{
    if (cctx == nullptr || out == nullptr || outl == nullptr) {
        nbr::raise_error("NBR_EVP_EncryptFinal: bad argument");
        return 0;
    }
    // With padding on, the 4 bytes held back in that example are filled with 12 padding bytes, so
    // out needs room for one more block of 16.
    return EVP_EncryptFinal_ex(nbr::raw(cctx), out, outl);
}

int NBR_EVP_DecryptInit(NBR_EVP_CIPHER_CTX* cctx, const NBR_EVP_CIPHER* cipher,
                        const unsigned char* key, const unsigned char* iv)
{
    if (cctx == nullptr || cipher == nullptr || key == nullptr) {
        nbr::raise_error("NBR_EVP_DecryptInit: no context, cipher or key");
        return 0;
    }
    return EVP_DecryptInit_ex2(nbr::raw(cctx), nbr::raw(cipher), key, iv, nullptr);
}

int NBR_EVP_DecryptUpdate(NBR_EVP_CIPHER_CTX* cctx, unsigned char* out, int* outl,
                          const unsigned char* in, int inl)
{
    if (cctx == nullptr || outl == nullptr || inl < 0 || (inl > 0 && (in == nullptr || out == nullptr))) {
        nbr::raise_error("NBR_EVP_DecryptUpdate: bad argument");
        return 0;
    }
    // With padding on, the last whole block is held back because it may contain padding: 32 bytes
    // of AES-CBC give 16 here and the rest in Final. AEAD plaintext written here is not yet
    // authenticated.
    return EVP_DecryptUpdate(nbr::raw(cctx), out, outl, in, inl);
}

int NBR_EVP_DecryptFinal(NBR_EVP_CIPHER_CTX* cctx, unsigned char* out, int* outl)
{
    if (cctx == nullptr || out == nullptr || outl == nullptr) {
        nbr::raise_error("NBR_EVP_DecryptFinal: bad argument");
        return 0;
    }
    // Gives 0 when the padding is malformed or the AEAD tag does not match; the plaintext from the
    // Updates must then be discarded.
    return EVP_DecryptFinal_ex(nbr::raw(cctx), out, outl);
}

}  // extern "C"
