// What the ASN.1 reader and writer share: tag classes, the universal tags
// the tokens use, an element's identifier and the reader's result codes.
#ifndef ASN1_ASN1_TYPES_H
#define ASN1_ASN1_TYPES_H

#include <cstddef>
#include <cstdint>

namespace kvasn1 {

// Tag classes, as they sit in the top two bits of the identifier octet.
enum class TagClass : uint8_t {
    universal = 0x00,
    application = 0x40,
    context = 0x80,
    privateUse = 0xc0,
};

// Universal tag numbers.
constexpr uint32_t kTagInteger = 2;
constexpr uint32_t kTagBitString = 3;
constexpr uint32_t kTagOctetString = 4;
constexpr uint32_t kTagOid = 6;
constexpr uint32_t kTagSequence = 16;

struct Identifier {
    TagClass tagClass = TagClass::universal;
    bool constructed = false;
    uint32_t tag = 0;

    bool is(TagClass c, bool cons, uint32_t t) const {
        return tagClass == c && constructed == cons && tag == t;
    }
};

// One element: its identifier and where its content lies in the input.
struct Element {
    Identifier id;
    const uint8_t* content = nullptr;
    size_t length = 0;
};

enum class Status {
    ok = 0,
    truncated,         // the input ends inside an identifier or a length
    lengthPastInput,   // a length larger than the bytes left
    indefiniteLength,  // BER's indefinite form: never accepted
    badLength,         // reserved or over-long length octets
    badTag,            // a tag number too large, or not the expected element
    badValue,          // content that is not a valid value of its type
    trailingData,      // bytes left where the element should have ended
};

const char* statusName(Status status);

}  // namespace kvasn1

#endif
