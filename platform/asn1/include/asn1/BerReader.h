// A bounded reader of DER and BER input (definite lengths only). It reads
// identifiers, lengths and whole elements from a byte range and the values
// of the primitive types the tokens use. It never reads past its range:
// every length is checked against the bytes left before it is believed, so
// a count or length in the input can never make it allocate or read more
// than the input holds. The reader keeps no copy; elements point into the
// caller's bytes.
#ifndef ASN1_BERREADER_H
#define ASN1_BERREADER_H

#include <cstddef>
#include <cstdint>

#include "asn1/asn1_types.h"

namespace kvasn1 {

class BerReader {
public:
    BerReader(const void* data, size_t length)
        : pos_(static_cast<const uint8_t*>(data)), end_(pos_ + (data != nullptr ? length : 0)) {}
    explicit BerReader(const Element& element) : BerReader(element.content, element.length) {}

    size_t remaining() const { return static_cast<size_t>(end_ - pos_); }
    bool atEnd() const { return pos_ == end_; }
    const uint8_t* position() const { return pos_; }

    // The identifier octets (low-tag and high-tag forms; a tag number above
    // 2^28 - 1 is refused).
    Status readIdentifier(Identifier& out);
    // The length octets: short or long form, never the indefinite form, and
    // never more than the bytes left after them.
    Status readLength(size_t& out);
    // Identifier, length and content; the reader moves past the content.
    Status readElement(Element& out);
    // readElement, then the identifier must be the given one.
    Status expect(TagClass tagClass, bool constructed, uint32_t tag, Element& out);

    // Universal elements of one type, read whole.
    Status readInteger(int64_t& out);
    // An INTEGER holding a 32-bit quantity: a value in [-2^31, 2^32 - 1],
    // of which the low 32 bits are kept (signed and unsigned writers of the
    // same bits read the same).
    Status readInt32(int32_t& out);
    Status readOctetString(const uint8_t*& data, size_t& length);
    Status readOid(const uint8_t*& data, size_t& length);
    // A constructed SEQUENCE; `inner` reads its content.
    Status readSequence(BerReader& inner);

private:
    const uint8_t* pos_;
    const uint8_t* end_;
};

// Content decoders, for content already cut out of the input.
// INTEGER: 1 to 8 two's-complement octets.
Status decodeInteger(const uint8_t* content, size_t length, int64_t& out);
// BIT STRING: the unused-bits octet (0-7; 0 when there are no bits) and the
// bit octets after it.
Status decodeBitString(const uint8_t* content, size_t length, uint8_t& unusedBits,
                       const uint8_t*& bits, size_t& bitsLength);

}  // namespace kvasn1

#endif
