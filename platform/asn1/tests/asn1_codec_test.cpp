#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "asn1/BerReader.h"
#include "asn1/DerWriter.h"

using namespace kvasn1;

namespace {

using Bytes = std::vector<uint8_t>;

std::string hex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

struct IntegerCase {
    int64_t value;
    const char* der;
};

void PrintTo(const IntegerCase& c, std::ostream* os) { *os << c.value; }

class DerInteger : public ::testing::TestWithParam<IntegerCase> {};

// The writer's INTEGERs are minimal two's complement, and read back equal.
TEST_P(DerInteger, IsMinimalAndReadsBack) {
    DerWriter w;
    w.writeInteger(GetParam().value);
    EXPECT_EQ(hex(w.bytes()), GetParam().der);
    BerReader r(w.bytes().data(), w.bytes().size());
    int64_t back = 0;
    ASSERT_EQ(r.readInteger(back), Status::ok);
    EXPECT_EQ(back, GetParam().value);
    EXPECT_TRUE(r.atEnd());
}

INSTANTIATE_TEST_SUITE_P(Values, DerInteger,
                         ::testing::Values(IntegerCase{0, "020100"}, IntegerCase{1, "020101"},
                                           IntegerCase{127, "02017f"}, IntegerCase{128, "02020080"},
                                           IntegerCase{256, "02020100"}, IntegerCase{-1, "0201ff"},
                                           IntegerCase{-128, "020180"}, IntegerCase{-129, "0202ff7f"},
                                           IntegerCase{410, "0202019a"},
                                           IntegerCase{INT32_MIN, "020480000000"},
                                           IntegerCase{INT64_MAX, "02087fffffffffffffff"}));

// Lengths switch to the long form at 128 and use as few octets as possible.
TEST(DerLength, LongFormIsMinimalAndNestedLengthsAreFilledIn) {
    for (size_t n : {size_t{0}, size_t{127}, size_t{128}, size_t{255}, size_t{256}, size_t{65536}}) {
        DerWriter w;
        w.beginSequence();
        const std::string payload(n, 'x');
        w.writeOctetString(payload.data(), payload.size());
        ASSERT_TRUE(w.end());
        ASSERT_TRUE(w.complete());
        BerReader r(w.bytes().data(), w.bytes().size());
        BerReader seq(nullptr, 0);
        ASSERT_EQ(r.readSequence(seq), Status::ok) << n;
        const uint8_t* data = nullptr;
        size_t length = 0;
        ASSERT_EQ(seq.readOctetString(data, length), Status::ok) << n;
        EXPECT_EQ(length, n);
        EXPECT_TRUE(seq.atEnd());
        EXPECT_TRUE(r.atEnd());
    }
    uint8_t buf[9];
    EXPECT_EQ(encodeLength(127, buf), 1u);
    EXPECT_EQ(encodeLength(128, buf), 2u);
    EXPECT_EQ(buf[0], 0x81);
    EXPECT_EQ(encodeLength(256, buf), 3u);
    EXPECT_EQ(buf[0], 0x82);
    EXPECT_FALSE(DerWriter().end());
}

TEST(DerIdentifier, HighTagNumbersRoundTrip) {
    for (uint32_t tag : {0u, 30u, 31u, 127u, 128u, 16383u, 16384u, (1u << 28) - 1}) {
        DerWriter w;
        w.begin(TagClass::context, tag);
        w.end();
        BerReader r(w.bytes().data(), w.bytes().size());
        Element e;
        ASSERT_EQ(r.readElement(e), Status::ok) << tag;
        EXPECT_TRUE(e.id.is(TagClass::context, true, tag)) << tag;
        EXPECT_EQ(e.length, 0u);
    }
}

struct BadInput {
    const char* name;
    Bytes input;
    Status status;
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class BerReaderBadInput : public ::testing::TestWithParam<BadInput> {};

// Each malformed input is refused with its reason, and the reader stays
// where it was (nothing past the input is touched: ASan would see it).
TEST_P(BerReaderBadInput, IsRefused) {
    const BadInput& c = GetParam();
    // A heap copy of exactly the input's size.
    auto* copy = new uint8_t[c.input.size() + (c.input.empty() ? 1 : 0)];
    std::copy(c.input.begin(), c.input.end(), copy);
    BerReader r(copy, c.input.size());
    Element e;
    EXPECT_EQ(r.readElement(e), c.status);
    EXPECT_EQ(r.remaining(), c.input.size());
    delete[] copy;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BerReaderBadInput,
    ::testing::Values(BadInput{"Empty", {}, Status::truncated},
                      BadInput{"IdentifierOnly", {0x30}, Status::truncated},
                      BadInput{"HighTagCut", {0x1f, 0x81}, Status::truncated},
                      BadInput{"HighTagTooLong", {0x1f, 0x81, 0x81, 0x81, 0x81, 0x01, 0x00}, Status::badTag},
                      BadInput{"Indefinite", {0x30, 0x80, 0x00, 0x00}, Status::indefiniteLength},
                      BadInput{"ReservedLength", {0x04, 0xff, 0x00}, Status::badLength},
                      BadInput{"LengthOctetsCut", {0x04, 0x82, 0x01}, Status::truncated},
                      BadInput{"ContentCut", {0x04, 0x05, 'a', 'b'}, Status::lengthPastInput},
                      BadInput{"LongFormPastInput", {0x04, 0x81, 0x80, 'a'}, Status::lengthPastInput},
                      BadInput{"HugeLength", {0x04, 0x88, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
                               Status::lengthPastInput},
                      BadInput{"NineLengthOctets",
                               {0x04, 0x89, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                               Status::lengthPastInput}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BerReader, LongFormWithLeadingZerosIsBerAndAccepted) {
    const Bytes in = {0x04, 0x82, 0x00, 0x02, 'h', 'i'};
    BerReader r(in.data(), in.size());
    const uint8_t* data = nullptr;
    size_t length = 0;
    ASSERT_EQ(r.readOctetString(data, length), Status::ok);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "hi");
}

TEST(BerReader, TypedReadersCheckTheTagAndLeaveAWrongElementUnread) {
    DerWriter w;
    w.writeOctetString("x", 1);
    BerReader r(w.bytes().data(), w.bytes().size());
    int64_t value = 0;
    EXPECT_EQ(r.readInteger(value), Status::badTag);
    BerReader inner(nullptr, 0);
    EXPECT_EQ(r.readSequence(inner), Status::badTag);
    EXPECT_EQ(r.remaining(), w.bytes().size());
    const uint8_t* data = nullptr;
    size_t length = 0;
    EXPECT_EQ(r.readOctetString(data, length), Status::ok);
}

struct Int32Case {
    Bytes der;
    Status status;
    int32_t value;
};

void PrintTo(const Int32Case& c, std::ostream* os) { *os << hex(c.der); }

class BerInt32 : public ::testing::TestWithParam<Int32Case> {};

// 32-bit values may come signed or unsigned; anything wider is refused.
TEST_P(BerInt32, KeepsTheLow32Bits) {
    BerReader r(GetParam().der.data(), GetParam().der.size());
    int32_t value = 7;
    ASSERT_EQ(r.readInt32(value), GetParam().status);
    if (GetParam().status == Status::ok) {
        EXPECT_EQ(value, GetParam().value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, BerInt32,
    ::testing::Values(Int32Case{{0x02, 0x04, 0x80, 0x00, 0x00, 0x00}, Status::ok, INT32_MIN},
                      Int32Case{{0x02, 0x05, 0x00, 0x80, 0x00, 0x00, 0x00}, Status::ok, INT32_MIN},
                      Int32Case{{0x02, 0x05, 0x00, 0xff, 0xff, 0xff, 0xff}, Status::ok, -1},
                      Int32Case{{0x02, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00}, Status::badValue, 0},
                      Int32Case{{0x02, 0x05, 0xff, 0x7f, 0xff, 0xff, 0xff}, Status::badValue, 0},
                      Int32Case{{0x02, 0x00}, Status::badValue, 0},
                      Int32Case{{0x02, 0x09, 0, 0, 0, 0, 0, 0, 0, 0, 1}, Status::badValue, 0}));

TEST(BerBitString, UnusedBitsAreCheckedAndTheBitsKept) {
    const uint8_t ok[] = {0x01, 0xa0};
    uint8_t unused = 9;
    const uint8_t* bits = nullptr;
    size_t n = 0;
    ASSERT_EQ(decodeBitString(ok, sizeof ok, unused, bits, n), Status::ok);
    EXPECT_EQ(unused, 1);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(bits[0], 0xa0);
    const uint8_t empty[] = {0x00};
    EXPECT_EQ(decodeBitString(empty, 1, unused, bits, n), Status::ok);
    EXPECT_EQ(n, 0u);
    const uint8_t tooMany[] = {0x08, 0x00};
    EXPECT_EQ(decodeBitString(tooMany, 2, unused, bits, n), Status::badValue);
    const uint8_t unusedWithoutBits[] = {0x03};
    EXPECT_EQ(decodeBitString(unusedWithoutBits, 1, unused, bits, n), Status::badValue);
    EXPECT_EQ(decodeBitString(ok, 0, unused, bits, n), Status::badValue);

    DerWriter w;
    w.writeBitString(1, "\xa0", 1);
    EXPECT_EQ(hex(w.bytes()), "030201a0");
}

TEST(BerReader, ASequenceReaderStaysInsideItsElement) {
    // A SEQUENCE of 3 bytes followed by an outside byte: the inner reader
    // sees only its 3 bytes, and a claimed inner length past them fails.
    const Bytes in = {0x30, 0x03, 0x04, 0x02, 'a', 0x04};
    BerReader r(in.data(), in.size());
    BerReader seq(nullptr, 0);
    ASSERT_EQ(r.readSequence(seq), Status::ok);
    EXPECT_EQ(seq.remaining(), 3u);
    const uint8_t* data = nullptr;
    size_t length = 0;
    EXPECT_EQ(seq.readOctetString(data, length), Status::lengthPastInput);
    EXPECT_EQ(r.remaining(), 1u);
}

}  // namespace
