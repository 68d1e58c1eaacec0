// DER output: identifiers, minimal definite lengths, the primitive values
// the tokens carry, and constructed elements whose length is inserted in
// front of their content when they close.
#include "asn1/DerWriter.h"

#include <cstring>

namespace kvasn1 {

size_t encodeLength(size_t length, uint8_t* buf) {
    if (length < 0x80) {
        buf[0] = static_cast<uint8_t>(length);
        return 1;
    }
    size_t octets = 0;
    for (size_t rest = length; rest != 0; rest >>= 8) ++octets;
    buf[0] = static_cast<uint8_t>(0x80 | octets);
    for (size_t i = 0; i < octets; ++i) {
        buf[octets - i] = static_cast<uint8_t>(length >> (8 * i));
    }
    return octets + 1;
}

void DerWriter::writeIdentifier(TagClass tagClass, bool constructed, uint32_t tag) {
    const uint8_t first = static_cast<uint8_t>(tagClass) | (constructed ? 0x20 : 0x00);
    if (tag < 31) {
        out_.push_back(static_cast<uint8_t>(first | tag));
        return;
    }
    out_.push_back(static_cast<uint8_t>(first | 0x1f));
    uint8_t digits[5];
    size_t n = 0;
    for (uint32_t rest = tag; rest != 0 || n == 0; rest >>= 7) digits[n++] = rest & 0x7f;
    while (n > 1) out_.push_back(static_cast<uint8_t>(digits[--n] | 0x80));
    out_.push_back(digits[0]);
}

void DerWriter::writeLength(size_t length) {
    uint8_t buf[9];
    const size_t n = encodeLength(length, buf);
    out_.insert(out_.end(), buf, buf + n);
}

void DerWriter::writePrimitive(TagClass tagClass, uint32_t tag, const void* content, size_t length) {
    writeIdentifier(tagClass, false, tag);
    writeLength(length);
    writeRaw(content, length);
}

void DerWriter::writeRaw(const void* data, size_t length) {
    if (length == 0) return;
    const auto* p = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), p, p + length);
}

void DerWriter::writeInteger(int64_t value) {
    // Minimal two's complement: drop leading octets that only repeat the
    // sign of the next one.
    uint8_t octets[8];
    for (int i = 0; i < 8; ++i) octets[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (56 - 8 * i));
    int first = 0;
    while (first < 7 && ((octets[first] == 0x00 && (octets[first + 1] & 0x80) == 0) ||
                         (octets[first] == 0xff && (octets[first + 1] & 0x80) != 0))) {
        ++first;
    }
    writePrimitive(TagClass::universal, kTagInteger, octets + first, static_cast<size_t>(8 - first));
}

void DerWriter::writeOctetString(const void* data, size_t length) {
    writePrimitive(TagClass::universal, kTagOctetString, data, length);
}

void DerWriter::writeOid(const void* content, size_t length) {
    writePrimitive(TagClass::universal, kTagOid, content, length);
}

void DerWriter::writeBitString(uint8_t unusedBits, const void* bits, size_t length) {
    writeIdentifier(TagClass::universal, false, kTagBitString);
    writeLength(length + 1);
    out_.push_back(length == 0 ? 0 : unusedBits);
    writeRaw(bits, length);
}

void DerWriter::begin(TagClass tagClass, uint32_t tag) {
    writeIdentifier(tagClass, true, tag);
    open_.push_back(out_.size());
}

bool DerWriter::end() {
    if (open_.empty()) return false;
    const size_t start = open_.back();
    open_.pop_back();
    uint8_t buf[9];
    const size_t n = encodeLength(out_.size() - start, buf);
    out_.insert(out_.begin() + static_cast<std::ptrdiff_t>(start), buf, buf + n);
    return true;
}

std::vector<uint8_t> DerWriter::take() {
    std::vector<uint8_t> out;
    out.swap(out_);
    open_.clear();
    return out;
}

void DerWriter::clear() {
    out_.clear();
    open_.clear();
}

}  // namespace kvasn1
