#include "webcore/DVWKeyString.h"

#include <stdlib.h>
#include <string.h>

#include "wwa_msgs.h"

namespace {

char* copy_text(const char* text) {
    size_t n = strlen(text) + 1;
    // The plain allocator: a failure is reported as a status, not a hook call.
    char* copy = static_cast<char*>(malloc(n));
    if (copy != nullptr) memcpy(copy, text, n);
    return copy;
}

}  // namespace

DVWKeyString::DVWKeyString(const DVWKeyString& other) : ZUTF8ConstString_7_0_0(other) {
    if (other.owned_ != nullptr) {
        owned_ = copy_text(other.owned_);
        // Without memory the key keeps referring to the source's copy, as a
        // key made from a plain text would.
        if (owned_ != nullptr) refer(owned_);
    }
}

DVWKeyString& DVWKeyString::operator=(const DVWKeyString& other) {
    if (this == &other) return *this;
    char* copy = other.owned_ != nullptr ? copy_text(other.owned_) : nullptr;
    free(owned_);
    owned_ = copy;
    ZUTF8ConstString_7_0_0::operator=(other);
    if (owned_ != nullptr) refer(owned_);
    return *this;
}

DVWKeyString::~DVWKeyString() {
    free(owned_);
}

unsigned long DVWKeyString::takeOwnership() {
    if (owned_ != nullptr) return 0;
    char* copy = copy_text(getChars());
    if (copy == nullptr) return QNFWA0150E;
    owned_ = copy;
    refer(owned_);
    return 0;
}
