// Walks a header set: the well-known headers in slot order, then the named
// headers bucket by bucket, each bucket newest first. The proxy writes
// headers in this order. Valid only while the set does not change.
#ifndef HTTP_HTTP_HEADER_SET_ITERATOR_H
#define HTTP_HTTP_HEADER_SET_ITERATOR_H

#include <cstdint>
#include <string_view>

#include "http/http_header_set.h"

class HTTPHeaderSetIterator {
public:
    explicit HTTPHeaderSetIterator(HTTPHeaderSet& set);

    bool moveNext();
    void reset();
    // The current slot, or 0 on a named header.
    uint32_t getHeaderIndex() const;
    // The current name, lower-cased.
    const ZUTF8String_7_0_0* getHeaderName() const;
    // The current value as an object, to read: a value still a slice of
    // the message's head is copied into one first.
    const ZUTF8String_7_0_0* getHeaderValue() const;
    const ZUTF8String_7_0_0* getHeaderValuePtr() const;
    // The current value's text as it is held, copying nothing (empty when
    // there is none); valid while the set does not change.
    std::string_view getHeaderValueView() const;
    // The current value is still a slice of the head the message was read
    // from, split from it at its line ends: it holds no CR, LF or NUL.
    bool valueInHead() const { return index_ >= 1 && index_ <= HTTP_HDR_MAX && holder_->isSlice(index_); }

private:
    using Node = HTTPHeaderSet::NamedTable::Node;

    // 0 before the first step, 1..48 on a well-known header, 49 after them.
    uint32_t index_;
    HTTPHeaderSet* set_;
    // The set holding the current well-known header's value: set_, or the
    // set it shows when the header is one of those it has not edited.
    HTTPHeaderSet* holder_;
    const HTTPHeaderSet::NamedTable* table_;
    uint32_t bucket_;
    const Node* entry_;
    const Node* previous_;
    // The named headers have not been entered yet.
    uint8_t beforeNamed_;
};

#endif
