/* What the toolkit's sources share: the context record and the helpers that
 * fill status records and put the toolkit's own errors on the queue. */
#ifndef NBR_INTERNAL_H
#define NBR_INTERNAL_H

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "nbr/nbr.h"

struct NBR_Context {
    enum class Mode { unset, off, on, failed };

    OSSL_LIB_CTX* libctx = nullptr;
    OSSL_PROVIDER* providers[2] = {nullptr, nullptr};
    Mode mode = Mode::unset;
    std::atomic<bool> attached{false};

    // Fetched algorithms, kept for the life of the context so that the
    // pointers handed out stay valid; keyed by the upper-cased request name.
    std::mutex cache_mutex;
    std::map<std::string, EVP_CIPHER*> ciphers;
    std::map<std::string, EVP_MD*> digests;
};

namespace nbr {

void set_status(NBR_Status* status, uint32_t major, uint32_t minor, const std::string& text);

// Puts one error of the toolkit itself on the calling thread's queue.
void raise_error(const char* text);

// The context when it is attached; otherwise queues an error and gives NULL.
NBR_Context* usable(NBR_Context* ctx, const char* call);

// Algorithm names are case-insensitive; this is the form the caches use.
std::string cache_key(const char* name);

// Drains the calling thread's queue into one line (for status records).
std::string drain_errors();

inline EVP_CIPHER_CTX* raw(NBR_EVP_CIPHER_CTX* c) { return reinterpret_cast<EVP_CIPHER_CTX*>(c); }
inline const EVP_CIPHER* raw(const NBR_EVP_CIPHER* c) { return reinterpret_cast<const EVP_CIPHER*>(c); }
inline EVP_MD_CTX* raw(NBR_EVP_MD_CTX* c) { return reinterpret_cast<EVP_MD_CTX*>(c); }
inline const EVP_MD* raw(const NBR_EVP_MD* m) { return reinterpret_cast<const EVP_MD*>(m); }

}  // namespace nbr

#endif
