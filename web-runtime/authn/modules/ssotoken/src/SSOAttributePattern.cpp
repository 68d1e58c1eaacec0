#include "ssotoken/SSOAttributePattern.h"

#include <cstring>
#include <new>

#include "webcore/dvw_utf8.h"
#include "webcore/wildmat.h"
#include <strings.h>

namespace {

std::string lower(const char* text) {
    char* l = dvw_utf8_strtolower(text);
    if (l == nullptr) throw std::bad_alloc();
    std::string out = l;
    std::free(l);
    return out;
}

}  // namespace

int SSOAttributePattern::set(const char* text) {
    try {
        pattern_ = lower(text != nullptr ? text : "");
    } catch (const std::bad_alloc&) {
        return 5;
    }
    wildcard_ = pattern_.find_first_of("*?[]\\") != std::string::npos;
    return 0;
}

bool SSOAttributePattern::match(const char* name) const {
    if (name == nullptr) return false;
    if (!wildcard_) return dvw_utf8_stricmp(name, pattern_.c_str()) == 0;
    try {
        return wildmat(lower(name).c_str(), pattern_.c_str()) == 1;
    } catch (const std::bad_alloc&) {
        return false;  // an error while matching is no match
    }
}
