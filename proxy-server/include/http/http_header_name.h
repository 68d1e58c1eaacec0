// A header name that code looks for on every message (a configured name):
// its well-known slot, or its lower-cased key with the named-header table's
// hash, made once instead of on every message.
#ifndef HTTP_HTTP_HEADER_NAME_H
#define HTTP_HTTP_HEADER_NAME_H

#include <cstdint>
#include <string>

#include "zfc/ZUTF8String.h"

class HTTPHeaderName {
public:
    HTTPHeaderName() = default;
    explicit HTTPHeaderName(const char* name) { refer(name); }

    // Names `name` (null or empty: no header). A name spelt as the one held
    // already costs one compare, so a holder may call this per message with
    // the configured text and see a changed configuration at once.
    void refer(const char* name);

    bool empty() const { return spelling_.empty(); }
    // The well-known slot, or 0 for a name kept in the named table.
    uint32_t slot() const { return slot_; }
    // For a name without a slot: the table's key and its hash.
    const ZUTF8String_7_0_0& key() const { return key_; }
    uint32_t hash() const { return hash_; }

private:
    std::string spelling_;  // as given, to tell a changed name
    uint32_t slot_ = 0;
    ZUTF8String_7_0_0 key_;
    uint32_t hash_ = 0;
};

#endif
