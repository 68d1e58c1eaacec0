// Digests and HMAC, looked up by name in the context's providers.
#include <openssl/err.h>

#include <string>

#include "nbr_internal.h"

extern "C" {

// Looks up digests by name and computes hashes and HMACs with them. As with ciphers, the context's
// cache owns each fetched digest until NBR_Terminate, so callers don't free it. A hash runs
// through DigestInit, any number of DigestUpdates and DigestFinal on one digest context, while
// NBR_HMAC does its work in a single call and keeps no state.
const NBR_EVP_MD* NBR_EVP_get_digestbyname(NBR_Context* ctx, const char* name)
{
    if (nbr::usable(ctx, "NBR_EVP_get_digestbyname") == nullptr) return nullptr;
    if (name == nullptr || *name == '\0') {
        nbr::raise_error("NBR_EVP_get_digestbyname: no digest name");
        return nullptr;
    }
    const std::string key = nbr::cache_key(name);
    // Search, fetch and insert happen under one lock, so a name is fetched once even when several
    // threads ask for it together.
    std::lock_guard<std::mutex> lock(ctx->cache_mutex);
    auto found = ctx->digests.find(key);
    if (found != ctx->digests.end()) return reinterpret_cast<const NBR_EVP_MD*>(found->second);
    EVP_MD* md = EVP_MD_fetch(ctx->libctx, name, nullptr);
    if (md == nullptr) return nullptr;  // OpenSSL queued the reason
    ctx->digests.emplace(key, md);
    return reinterpret_cast<const NBR_EVP_MD*>(md);
}

// In bytes, 32 for SHA-256; this is the room DigestFinal and NBR_HMAC need in out.
int NBR_EVP_MD_size(const NBR_EVP_MD* md)
{
    return md == nullptr ? 0 : EVP_MD_get_size(nbr::raw(md));
}

NBR_EVP_MD_CTX* NBR_EVP_MD_CTX_new(NBR_Context* ctx)
{
    if (nbr::usable(ctx, "NBR_EVP_MD_CTX_new") == nullptr) return nullptr;
    return reinterpret_cast<NBR_EVP_MD_CTX*>(EVP_MD_CTX_new());
}

void NBR_EVP_MD_CTX_free(NBR_EVP_MD_CTX* mctx)
{
    EVP_MD_CTX_free(nbr::raw(mctx));
}

int NBR_EVP_DigestInit(NBR_EVP_MD_CTX* mctx, const NBR_EVP_MD* md)
{
    if (mctx == nullptr || md == nullptr) {
        nbr::raise_error("NBR_EVP_DigestInit: no digest context or digest");
        return 0;
    }
    // Starts afresh each time, so one digest context can serve many messages in turn.
    return EVP_DigestInit_ex2(nbr::raw(mctx), nbr::raw(md), nullptr);
}

int NBR_EVP_DigestUpdate(NBR_EVP_MD_CTX* mctx, const void* data, size_t length)
{
    // Null data is fine with length 0, which adds nothing to the hash.
    if (mctx == nullptr || (length > 0 && data == nullptr)) {
        nbr::raise_error("NBR_EVP_DigestUpdate: bad argument");
        return 0;
    }
    return EVP_DigestUpdate(nbr::raw(mctx), data, length);
}

int NBR_EVP_DigestFinal(NBR_EVP_MD_CTX* mctx, unsigned char* out, unsigned int* outl)
{
    if (mctx == nullptr || out == nullptr) {
        nbr::raise_error("NBR_EVP_DigestFinal: bad argument");
        return 0;
    }
    // outl may be null. The digest context needs a new DigestInit before it takes more data.
    return EVP_DigestFinal_ex(nbr::raw(mctx), out, outl);
}

int NBR_HMAC(NBR_Context* ctx, const NBR_EVP_MD* md, const void* key, size_t key_length,
             const void* data, size_t length, unsigned char* out, unsigned int* outl)
{
    if (nbr::usable(ctx, "NBR_HMAC") == nullptr) return 0;
    // The key pointer must not be null, even when key_length is 0.
    if (md == nullptr || key == nullptr || out == nullptr || (length > 0 && data == nullptr)) {
        nbr::raise_error("NBR_HMAC: bad argument");
        return 0;
    }
    const int size = EVP_MD_get_size(nbr::raw(md));
    size_t written = 0;
    // A size of 0 or less is stopped first: a negative one cast to size_t would tell OpenSSL that
    // out is enormous. The digest is passed by name and found again in this library context.
    if (size <= 0 ||
        EVP_Q_mac(ctx->libctx, "HMAC", nullptr, EVP_MD_get0_name(nbr::raw(md)), nullptr, key,
                  key_length, static_cast<const unsigned char*>(data), length, out,
                  static_cast<size_t>(size), &written) == nullptr)
        return 0;
    if (outl != nullptr) *outl = static_cast<unsigned int>(written);
    return 1;
}

}  // extern "C"
