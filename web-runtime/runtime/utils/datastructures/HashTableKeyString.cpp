#include "dvweb/HashTableKeyString.h"

#include <cstdlib>
#include <cstring>

#include "wwa_msgs.h"

HashTableKeyString::HashTableKeyString(const HashTableKeyString& other)
    : ZUTF8ConstString_7_0_0(other) {
    // A copy of an owning key must not share (and later free) the other's
    // text: it takes a duplicate of its own.
    if (other.ownedCopy != nullptr) takeOwnership();
}

HashTableKeyString& HashTableKeyString::operator=(const HashTableKeyString& other) {
    if (this == &other) return *this;
    char* previous = ownedCopy;
    ownedCopy = nullptr;
    ZUTF8ConstString_7_0_0::operator=(other);
    if (other.ownedCopy != nullptr) takeOwnership();
    free(previous);
    return *this;
}

HashTableKeyString::~HashTableKeyString() { free(ownedCopy); }

unsigned long HashTableKeyString::takeOwnership() {
    const std::string_view text = view();
    // Plain malloc: a failure is reported to the caller, not fatal.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) return QNFWA0150E;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    refer(copy);
    free(ownedCopy);
    ownedCopy = copy;
    return 0;
}
