// A distributed-session cookie value as a browser sends it: the identifier
// read from it lies inside the value, is at most 99 characters, and only a
// leading digit and "_" are ever dropped; what is written back for it reads
// back as the same identifier.
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <cstdint>

#include "zkn_dsess_cookie_value.h"

namespace {

void check(bool condition) {
    if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* text = reinterpret_cast<const char*>(data);
    const ZKNStringRef value(text, static_cast<int>(size));
    ZKNStringRef external;
    const bool read = zkn_dsess_remove_cookie_prefix(value, &external);
    check(read == (size > 0 && size < static_cast<size_t>(kZknDSessMaxCookieValue)));
    if (!read) return 0;
    check(external.getData() >= text && external.getData() + external.getLen() == text + size);
    check(external.getData() == text || (external.getData() == text + 2 && text[0] >= '0' && text[0] <= '9' &&
                                         text[1] == '_'));
    // The identifier written back: "1_" before it, read back the same.
    char id[kZknDSessMaxCookieValue + 1];
    memcpy(id, external.getData(), static_cast<size_t>(external.getLen()));
    id[external.getLen()] = '\0';
    if (strlen(id) != static_cast<size_t>(external.getLen())) return 0;  // a NUL inside: not an identifier
    ZKNString cookie;
    check(zkn_dsess_add_cookie_prefix(id, &cookie));
    ZKNStringRef again;
    if (zkn_dsess_remove_cookie_prefix(ZKNStringRef(cookie.getData(), cookie.getLen()), &again)) {
        check(again.getLen() == external.getLen());
        check(memcmp(again.getData(), id, static_cast<size_t>(again.getLen())) == 0);
    }
    return 0;
}
