// A DER writer: primitive elements and constructed ones of any class with
// definite, minimal lengths. Constructed elements are opened and closed in
// order; their lengths are filled in when they close.
#ifndef ASN1_DERWRITER_H
#define ASN1_DERWRITER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "asn1/asn1_types.h"

namespace kvasn1 {

class DerWriter {
public:
    DerWriter() = default;

    void writeInteger(int64_t value);
    void writeOctetString(const void* data, size_t length);
    // The OID's content octets as given (already encoded).
    void writeOid(const void* content, size_t length);
    void writeBitString(uint8_t unusedBits, const void* bits, size_t length);
    // Any primitive element.
    void writePrimitive(TagClass tagClass, uint32_t tag, const void* content, size_t length);
    // Bytes copied as they are (an element encoded elsewhere).
    void writeRaw(const void* data, size_t length);

    void beginSequence() { begin(TagClass::universal, kTagSequence); }
    void begin(TagClass tagClass, uint32_t tag);
    // Closes the innermost open element. False when none is open.
    bool end();

    // True when every opened element was closed.
    bool complete() const { return open_.empty(); }
    const std::vector<uint8_t>& bytes() const { return out_; }
    std::vector<uint8_t> take();
    void clear();

private:
    void writeIdentifier(TagClass tagClass, bool constructed, uint32_t tag);
    void writeLength(size_t length);

    std::vector<uint8_t> out_;
    std::vector<size_t> open_;  // where each open element's content starts
};

// Octets of the DER length field for `length`: into buf (at least 9
// bytes); returns how many.
size_t encodeLength(size_t length, uint8_t* buf);

}  // namespace kvasn1

#endif
