/*
 * Decodes a base64 TLS session id and removes that session from the cache; null, empty or
 * undecodable text removes nothing.
 */
#include "authn/mark_ssl_entry.h"

#include <cstdlib>

#include "ssl/sid_cache.h"
#include "webcore/dvw_base64.h"

void mark_ssl_entry_for_deletion(const char* tlsIdBase64, int length) {
    if (tlsIdBase64 == nullptr || length <= 0) return;
    unsigned char* id = nullptr;
    std::size_t idLength = 0;
    base64_std_decode(tlsIdBase64, static_cast<std::size_t>(length), &id, &idLength);
    if (id == nullptr) return;
    // An empty result skips the removal but is still freed.
    if (idLength > 0)
        sid_cache_remove(reinterpret_cast<const char*>(id), static_cast<int>(idLength), 0);
    std::free(id);
}
