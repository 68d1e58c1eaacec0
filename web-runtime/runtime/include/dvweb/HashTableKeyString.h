// The string key of the proxy's hash-table template. A key first refers to
// the caller's text; takeOwnership() gives it its own copy, which callers do
// before they store a key in a table that outlives their buffer. Hashing and
// comparison are the base string's, so an owning and a referring key with
// the same characters are equal and hash alike.
#ifndef DVWEB_HASHTABLEKEYSTRING_H
#define DVWEB_HASHTABLEKEYSTRING_H

#include "zfc/ZUTF8ConstString.h"

class HashTableKeyString : public ZUTF8ConstString_7_0_0 {
public:
    HashTableKeyString() = default;
    HashTableKeyString(const char* text) : ZUTF8ConstString_7_0_0(text) {}  // NOLINT: implicit
    HashTableKeyString(const HashTableKeyString& other);
    HashTableKeyString& operator=(const HashTableKeyString& other);
    ~HashTableKeyString() override;

    // 0, or QNFWA0150E when the copy cannot be allocated (the key then still
    // refers to the caller's text).
    unsigned long takeOwnership();
    bool ownsText() const { return ownedCopy != nullptr; }

private:
    char* ownedCopy = nullptr;
};

#endif
