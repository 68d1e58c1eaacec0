// The distributed-session cookie's value.
#include "zkn_dsess_cookie_value.h"

bool zkn_dsess_remove_cookie_prefix(const ZKNStringRef& value, ZKNStringRef* externalId) {
    const int length = value.getLen();
    if (value.getData() == nullptr || length <= 0 || length >= kZknDSessMaxCookieValue) return false;
    const char* text = value.getData();
    if (length >= 2 && text[0] >= '0' && text[0] <= '9' && text[1] == '_')
        externalId->set(text + 2, length - 2);
    else
        externalId->set(text, length);
    return true;
}

bool zkn_dsess_add_cookie_prefix(const char* externalId, ZKNString* out) {
    return out->set("1_", 2) != 0 && out->append(externalId, -1) != 0;
}
