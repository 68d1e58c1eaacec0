// Bounded DER/BER input: every length is compared with the bytes left
// before anything is read under it.
#include "asn1/BerReader.h"

namespace kvasn1 {

const char* statusName(Status status) {
    switch (status) {
    case Status::ok: return "ok";
    case Status::truncated: return "truncated";
    case Status::lengthPastInput: return "length past input";
    case Status::indefiniteLength: return "indefinite length";
    case Status::badLength: return "bad length";
    case Status::badTag: return "bad tag";
    case Status::badValue: return "bad value";
    case Status::trailingData: return "trailing data";
    }
    return "unknown";
}

Status BerReader::readIdentifier(Identifier& out) {
    if (pos_ == end_) return Status::truncated;
    const uint8_t first = *pos_++;
    out.tagClass = static_cast<TagClass>(first & 0xc0);
    out.constructed = (first & 0x20) != 0;
    if ((first & 0x1f) != 0x1f) {
        out.tag = first & 0x1fu;
        return Status::ok;
    }
    // High-tag-number form: base-128 digits, the last without bit 8.
    uint32_t tag = 0;
    for (int digits = 0;; ++digits) {
        if (pos_ == end_) return Status::truncated;
        if (digits == 4) return Status::badTag;
        const uint8_t b = *pos_++;
        tag = (tag << 7) | (b & 0x7fu);
        if ((b & 0x80) == 0) break;
    }
    out.tag = tag;
    return Status::ok;
}

Status BerReader::readLength(size_t& out) {
    if (pos_ == end_) return Status::truncated;
    const uint8_t first = *pos_++;
    size_t length = 0;
    if ((first & 0x80) == 0) {
        length = first;
    } else {
        const size_t octets = first & 0x7fu;
        if (octets == 0) return Status::indefiniteLength;
        if (octets == 0x7f) return Status::badLength;
        if (octets > remaining()) return Status::truncated;
        for (size_t i = 0; i < octets; ++i) {
            // A value that needs more than a size_t is larger than any input.
            if ((length >> (8 * sizeof(size_t) - 8)) != 0) return Status::lengthPastInput;
            length = (length << 8) | *pos_++;
        }
    }
    if (length > remaining()) return Status::lengthPastInput;
    out = length;
    return Status::ok;
}

Status BerReader::readElement(Element& out) {
    const uint8_t* const start = pos_;
    Identifier id;
    size_t length = 0;
    Status st = readIdentifier(id);
    if (st == Status::ok) st = readLength(length);
    if (st != Status::ok) {
        pos_ = start;
        return st;
    }
    out.id = id;
    out.content = pos_;
    out.length = length;
    pos_ += length;
    return Status::ok;
}

Status BerReader::expect(TagClass tagClass, bool constructed, uint32_t tag, Element& out) {
    const uint8_t* const start = pos_;
    Status st = readElement(out);
    if (st != Status::ok) return st;
    if (!out.id.is(tagClass, constructed, tag)) {
        pos_ = start;
        return Status::badTag;
    }
    return Status::ok;
}

Status decodeInteger(const uint8_t* content, size_t length, int64_t& out) {
    if (length == 0 || length > 8) return Status::badValue;
    uint64_t value = (content[0] & 0x80) != 0 ? ~uint64_t{0} : 0;
    for (size_t i = 0; i < length; ++i) value = (value << 8) | content[i];
    out = static_cast<int64_t>(value);
    return Status::ok;
}

Status decodeBitString(const uint8_t* content, size_t length, uint8_t& unusedBits,
                       const uint8_t*& bits, size_t& bitsLength) {
    if (length == 0 || content[0] > 7 || (length == 1 && content[0] != 0)) return Status::badValue;
    unusedBits = content[0];
    bits = content + 1;
    bitsLength = length - 1;
    return Status::ok;
}

Status BerReader::readInteger(int64_t& out) {
    Element e;
    Status st = expect(TagClass::universal, false, kTagInteger, e);
    if (st != Status::ok) return st;
    return decodeInteger(e.content, e.length, out);
}

Status BerReader::readInt32(int32_t& out) {
    int64_t value = 0;
    Status st = readInteger(value);
    if (st != Status::ok) return st;
    if (value < INT32_MIN || value > int64_t{UINT32_MAX}) return Status::badValue;
    out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
    return Status::ok;
}

Status BerReader::readOctetString(const uint8_t*& data, size_t& length) {
    Element e;
    Status st = expect(TagClass::universal, false, kTagOctetString, e);
    if (st != Status::ok) return st;
    data = e.content;
    length = e.length;
    return Status::ok;
}

Status BerReader::readOid(const uint8_t*& data, size_t& length) {
    Element e;
    Status st = expect(TagClass::universal, false, kTagOid, e);
    if (st != Status::ok) return st;
    if (e.length == 0) return Status::badValue;
    data = e.content;
    length = e.length;
    return Status::ok;
}

Status BerReader::readSequence(BerReader& inner) {
    Element e;
    Status st = expect(TagClass::universal, true, kTagSequence, e);
    if (st != Status::ok) return st;
    inner = BerReader(e);
    return Status::ok;
}

}  // namespace kvasn1
