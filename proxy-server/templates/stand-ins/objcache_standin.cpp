// Stand-in of the document cache: no cache is configured, so nothing comes
// from it and nothing is armed.
#include "templates/objcache.h"

bool objcache_enabled() { return false; }

void cacheCheckRequest(Junction*, ResourceInfo*, HTTPRequest*, const char*, ClientOutputInfo*,
                       HTTPResponse*, uint32_t, int, unsigned long* status) {
    *status = 0;
}
