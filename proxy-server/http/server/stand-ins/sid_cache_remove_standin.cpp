// Stand-in for the TLS session-id cache's removal until the TLS layer's
// cache is linked: weak, so the real one replaces it; it records the last
// id for the tests.
#include <cstdarg>
#include <string>

#include "authn/mark_ssl_entry.h"

std::string sid_cache_remove_standin_last;

extern "C" __attribute__((weak)) void sid_cache_remove(const char* id, int length, ...) {
    if (id != nullptr && length > 0)
        sid_cache_remove_standin_last.assign(id, static_cast<std::size_t>(length));
}
