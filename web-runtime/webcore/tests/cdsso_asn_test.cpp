// The DER forms of the token structures and the container: read by an
// independent parser (openssl asn1parse), carried back field by field, and
// refused when malformed.
#include <locale.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <type_traits>

#include "kvtest/token_der.h"
#include "cdsso_test_support.h"
#include "config_test_support.h"
#include "kvtest/in_locale.h"
#include "webcore/cdsso/cdsso_asn.h"

using namespace cdsso_test;

namespace {

// Builds an attribute list from literals. An attribute with no values is allowed, and a repeated
// name stays a separate entry. The tests hand the list to a create function and afterwards free
// only the token.
cdsso_attrlist* attrs(std::initializer_list<std::pair<const char*, std::vector<const char*>>> items) {
    cdsso_attrlist* list = plox_create_usr_attr_list();
    for (const auto& [name, values] : items) {
        cdsso_user_attr* a = plox_create_usr_attr(name);
        for (const char* v : values) plox_add_value_to_attr(v, a);
        plox_add_attr_to_list(a, list);
    }
    return list;
}

// Writes a list as text, so that two structures can be compared and a failure shows the
// difference. One attribute g with values 1 and 2 becomes "{g:[1,2] }". A trailing "null" marks an
// attribute whose value array is missing, which an empty pair of brackets alone would not show.
std::string describe(const cdsso_attrlist* list) {
    if (list == nullptr) return "<no list>";
    std::string out = "{";
    for (int32_t i = 0; i < list->count; ++i) {
        const cdsso_user_attr* a = list->items[i];
        out += std::string(a->name) + ":[";
        for (int32_t j = 0; j < a->count; ++j) out += std::string(j ? "," : "") + a->values[j];
        out += a->values == nullptr ? "]null " : "] ";
    }
    return out + "}";
}

// The quotes keep an empty text ('') apart from a missing one (NULL); the decoders treat the two
// differently.
std::string text(const char* s) { return s != nullptr ? "'" + std::string(s) + "'" : "NULL"; }

// The overloads share one name so that the generic round-trip lambda below can describe whichever
// structure it is given.
std::string describe(const cdsso_authtok* t) {
    return std::to_string(t->version) + " " + std::to_string(t->reserved) + " " + text(t->principal) + " " +
           text(t->domain) + " " + std::to_string(t->timestamp) + " " + describe(t->attributes);
}
// Carries the status as well, which has its own element at the end of the encoding.
std::string describe(const cdsso_vft* t) {
    return std::to_string(t->status) + " " + text(t->user) + " " + text(t->domain) + " " + text(t->community) +
           " " + std::to_string(t->timestamp) + " " + describe(t->attributes);
}
std::string describe(const cdsso_ecc* t) {
    return text(t->host) + " " + text(t->community) + " " + text(t->vf_url) + " " + std::to_string(t->timestamp) +
           " " + describe(t->attributes);
}

// The encoders answer 1 for success, unlike the create functions, which answer 0. After a failure
// the test goes on with empty bytes, so the later comparison fails as well. lcp asks for texts in
// the local code page.
Bytes encode_authtok(const cdsso_authtok* t, int lcp = 0) {
    size_t n = 0;
    unsigned char* der = nullptr;
    EXPECT_EQ(asnEncodeAuthTok(t, lcp, &n, &der), 1);
    return der != nullptr ? take(der, n) : Bytes{};
}
Bytes encode_vft(const cdsso_vft* t, int lcp = 0) {
    size_t n = 0;
    unsigned char* der = nullptr;
    EXPECT_EQ(asnEncodeVFT(t, lcp, &n, &der), 1);
    return der != nullptr ? take(der, n) : Bytes{};
}
Bytes encode_ecc(const cdsso_ecc* t, int lcp = 0) {
    size_t n = 0;
    unsigned char* der = nullptr;
    EXPECT_EQ(asnEncodeECC(t, lcp, &n, &der), 1);
    return der != nullptr ? take(der, n) : Bytes{};
}

// The elements as openssl lists them: "<depth> <type> <value>" per line.
std::vector<std::string> asn1parse(const Bytes& der) {
    // Lives until the function returns, so the file is still there while openssl reads it.
    config_test::TempDir dir;
    const std::string path = dir.path() + "/x.der";
    // The temporary stream is closed at the end of the statement; the file is complete before
    // openssl starts.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(der.data()),
                                                static_cast<std::streamsize>(der.size()));
    // Standard error is merged in, so a complaint of openssl ends up in the listing and spoils the
    // comparison visibly.
    FILE* p = popen(("openssl asn1parse -inform DER -in " + path + " 2>&1").c_str(), "r");
    std::vector<std::string> lines;
    // An empty listing equals none of the expected ones, so a failed start shows up as a test
    // failure.
    if (p == nullptr) return lines;
    // Captures depth, type and an optional value. A line such as "2:d=1 hl=2 l=   1 prim: INTEGER
    // :01" becomes "1 INTEGER 01". The type has to end in a letter or digit, which keeps the
    // column padding out of it, and the "[HEX DUMP]" mark is skipped.
    static const std::regex line(
        R"(d=(\d+)\s+hl=\d+\s+l=\s*\d+\s+(?:prim|cons):\s+([A-Z][A-Z0-9 ]*[A-Z0-9])\s*(?:\[HEX DUMP\])?(?::(\S*))?\s*$)");
    char buf[4096];
    while (fgets(buf, sizeof buf, p) != nullptr) {
        std::cmatch m;
        std::string s(buf);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        if (std::regex_search(s.c_str(), m, line)) {
            std::string entry = m[1].str() + " " + m[2].str();
            // Constructed elements and empty strings have no value and end after the type.
            if (m[3].length() > 0) entry += " " + m[3].str();
            lines.push_back(entry);
        } else {
            // A line of another shape is kept with a mark instead of being dropped, so it cannot
            // go unnoticed.
            lines.push_back("?? " + s);
        }
    }
    pclose(p);
    return lines;
}

using Listing = std::vector<std::string>;

// A fixed time makes the listings predictable; its hexadecimal digits appear unchanged in the
// INTEGER.
constexpr time_t kStamp = 0x12345678;

TEST_F(TokenTest, AuthenticationTokenElementsInOrder) {
    cdsso_authtok* t = nullptr;
    ASSERT_EQ(cdsso_authtok_create("ab", "c.d", attrs({{"g", {"x", "y"}}}), &t), 0);
    t->timestamp = kStamp;
    // Differs from the two leading ones, so that the listing shows where this field goes.
    t->reserved = 7;
    // Texts are encoded with their terminating NUL: "ab" is 616200. Each attribute is a SEQUENCE
    // of its own with a leading INTEGER, the name and a nested SEQUENCE of values.
    EXPECT_EQ(asn1parse(encode_authtok(t)),
              (Listing{"0 SEQUENCE", "1 INTEGER 01", "1 INTEGER 01", "1 INTEGER 07", "1 INTEGER 12345678",
                       "1 OCTET STRING 616200", "1 OCTET STRING 632E6400", "1 SEQUENCE", "2 INTEGER 01",
                       "2 SEQUENCE", "3 SEQUENCE", "4 INTEGER 01", "4 OCTET STRING 6700", "4 SEQUENCE",
                       "5 OCTET STRING 7800", "5 OCTET STRING 7900"}));
    cdsso_authtok_free(&t);
}

// The missing user is written as a lone NUL octet and comes back as an empty string, not as NULL.
// The attribute list is present although it is empty, and the negative status follows it at depth
// 1.
TEST_F(TokenTest, VouchForTokenWithOnlyAStatusHasAnEmptyUserAndTheStatusLast) {
    cdsso_vft* t = nullptr;
    ASSERT_EQ(cdsso_vft_create_with_status(-5, "v.example", "comm", &t), 0);
    t->timestamp = kStamp;
    const Bytes der = encode_vft(t);
    EXPECT_EQ(asn1parse(der),
              (Listing{"0 SEQUENCE", "1 INTEGER 01", "1 INTEGER 12345678", "1 OCTET STRING 00",
                       "1 OCTET STRING 762E6578616D706C6500", "1 OCTET STRING 636F6D6D00", "1 SEQUENCE",
                       "2 INTEGER 01", "2 SEQUENCE", "1 INTEGER -05"}));
    cdsso_vft* back = nullptr;
    ASSERT_EQ(asnDecodeVFT(der.size(), der.data(), 0, &back), 1);
    // Compares all fields at once, the status and the fixed timestamp included.
    EXPECT_EQ(describe(back), describe(t));
    EXPECT_STREQ(back->user, "");
    cdsso_vft_free(&back);
    cdsso_vft_free(&t);
}

// Here the timestamp comes directly after the leading INTEGER, ahead of the three texts. The
// attribute p has no values, so the listing ends with a SEQUENCE that contains nothing.
TEST_F(TokenTest, CommunityCookieElementsInOrder) {
    cdsso_ecc* t = nullptr;
    ASSERT_EQ(cdsso_ecc_create("h", "c", "u", attrs({{"p", {}}}), &t), 0);
    t->timestamp = kStamp;
    EXPECT_EQ(asn1parse(encode_ecc(t)),
              (Listing{"0 SEQUENCE", "1 INTEGER 01", "1 INTEGER 12345678", "1 OCTET STRING 6800",
                       "1 OCTET STRING 6300", "1 OCTET STRING 7500", "1 SEQUENCE", "2 INTEGER 01", "2 SEQUENCE",
                       "3 SEQUENCE", "4 INTEGER 01", "4 OCTET STRING 7000", "4 SEQUENCE"}));
    cdsso_ecc_free(&t);
}

TEST_F(TokenTest, ContainerHasSixElementsInOrder) {
    unsigned char signature[3] = {0xaa, 0xbb, 0xcc};
    unsigned char data[2] = {0x01, 0x02};
    // The version 410 is 0x19A and needs two octets, hence 019A in the listing. The two byte
    // arrays go out with their given lengths and no NUL; those lengths are not elements of their
    // own.
    cdsso_token token{410, 2, 1, 3, signature, 2, data};
    size_t n = 0;
    unsigned char* der = nullptr;
    // Fatal on failure, since der would not point at an encoding to take over.
    ASSERT_EQ(asnEncodeToken(&token, 0, &n, &der), 1);
    const Bytes bytes = take(der, n);
    EXPECT_EQ(asn1parse(bytes), (Listing{"0 SEQUENCE", "1 INTEGER 01", "1 INTEGER 019A", "1 INTEGER 02",
                                         "1 INTEGER 01", "1 OCTET STRING AABBCC", "1 OCTET STRING 0102"}));
    cdsso_token* back = nullptr;
    ASSERT_EQ(asnDecodeToken(bytes.size(), bytes.data(), 0, &back), 1);
    EXPECT_EQ(back->version, 410);
    EXPECT_EQ(back->encrypted, 2);
    EXPECT_EQ(back->sign, 1);
    EXPECT_EQ(Bytes(back->signature, back->signature + back->signature_length), Bytes(signature, signature + 3));
    EXPECT_EQ(Bytes(back->data, back->data + back->data_length), Bytes(data, data + 2));
    // Takes the pointer itself, whereas the free functions of the other structures take its
    // address.
    cdsso_token_struct_free(back);
}

TEST_F(TokenTest, StructuresRoundTripAndPaddingAfterTheElementIsIgnored) {
    cdsso_authtok* a = nullptr;
    // Has a repeated name, several values and an attribute without values, the cases a decoder
    // could merge or lose.
    cdsso_authtok_create("alice", "a.example", attrs({{"g", {"1", "2"}}, {"g", {"3"}}, {"none", {}}}), &a);
    cdsso_vft* v = nullptr;
    cdsso_vft_create("bob", "b.example", "comm", attrs({{"k", {"v"}}}), &v);
    cdsso_ecc* e = nullptr;
    cdsso_ecc_create("vf.example", "comm", "https://vf.example/vf", attrs({{"http", {"80"}}, {"https", {"443"}}}),
                     &e);
    // Encodes, pads and decodes back one structure.
    auto round_trip = [](const auto* original, Bytes der, auto decode, auto release) {
        // Once without padding and once with seven zero octets behind the element; the decoder has
        // to go by the outer length and not by the size of the input.
        for (size_t pad : {size_t{0}, size_t{7}}) {
            Bytes padded = der;
            padded.resize(der.size() + pad, 0);
            // Derives the plain structure type from the const pointer, so that one lambda serves
            // all three structures.
            std::remove_const_t<std::remove_pointer_t<decltype(original)>>* back = nullptr;
            // A fatal failure leaves only the lambda, so the remaining structures are still
            // checked.
            ASSERT_EQ(decode(padded.size(), padded.data(), 0, &back), 1) << pad;
            EXPECT_EQ(describe(back), describe(original));
            release(&back);
        }
    };
    round_trip(a, encode_authtok(a), asnDecodeAuthTok, cdsso_authtok_free);
    round_trip(v, encode_vft(v), asnDecodeVFT, cdsso_vft_free);
    round_trip(e, encode_ecc(e), asnDecodeECC, cdsso_ecc_free);
    // The round trip only shows that both sides agree. This literal shows that the starting list
    // really held the two entries named g separately.
    EXPECT_EQ(describe(a->attributes), "{g:[1,2] g:[3] none:[]null }");
    cdsso_authtok_free(&a);
    cdsso_vft_free(&v);
    cdsso_ecc_free(&e);
}

// An authentication token as a peer may write it: fields given as DER.
Bytes authtok_der(const char* principal, size_t principalLength, const char* domain, size_t domainLength,
                  int64_t stamp) {
    // The lengths are passed because the texts hold their NUL: "u" with length 2 is the octet 75
    // followed by 00, while length 0 gives an element with no content at all, which the encoders
    // here do not write for an empty text.
    const std::vector<uint8_t> der =
        kvtest::authtokDer(std::string(principal, principalLength), std::string(domain, domainLength), stamp);
    return Bytes(der.begin(), der.end());
}

// An element without even a NUL is taken as "no domain" in an authentication token. In the
// principal, or in the community of a vouch-for token, it makes the decoder refuse the whole
// structure and leave the result NULL.
TEST_F(TokenTest, EmptyDomainDecodesAsNullButOtherEmptyTextsFail) {
    const Bytes emptyDomain = authtok_der("u", 2, "", 0, 1);
    cdsso_authtok* t = nullptr;
    ASSERT_EQ(asnDecodeAuthTok(emptyDomain.size(), emptyDomain.data(), 0, &t), 1);
    EXPECT_EQ(t->domain, nullptr);
    EXPECT_STREQ(t->principal, "u");
    cdsso_authtok_free(&t);

    const Bytes emptyPrincipal = authtok_der("", 0, "d", 2, 1);
    EXPECT_EQ(asnDecodeAuthTok(emptyPrincipal.size(), emptyPrincipal.data(), 0, &t), 0);
    EXPECT_EQ(t, nullptr);

    cdsso_vft* v = nullptr;
    cdsso_vft_create("u", "d", "c", nullptr, &v);
    Bytes der = encode_vft(v);
    cdsso_vft_free(&v);
    // The community "c\0" becomes an empty element: 04 02 63 00 -> 04 00,
    // with the outer lengths shortened to match.
    const Bytes community = {0x04, 0x02, 0x63, 0x00};
    auto at = std::search(der.begin(), der.end(), community.begin(), community.end());
    ASSERT_NE(at, der.end());
    // Removes the two content octets; the iterator then stands just behind the length octet, which
    // is set to zero next.
    at = der.erase(at + 2, at + 4);
    *(at - 1) = 0x00;
    // The community lies directly in the outer SEQUENCE, so this is the only enclosing length to
    // correct. It is a single octet because the encoding is shorter than 128 octets.
    der[1] -= 2;
    EXPECT_EQ(asnDecodeVFT(der.size(), der.data(), 0, &v), 0);
}

// The encoder writes the time as a signed 32-bit number: 0x80000000 goes out as -2147483648 and
// 0xffffffff as -1. The decoder has to turn these back into the positive times.
TEST_F(TokenTest, TimestampsPast2038GoAsNegativeIntegersAndComeBackUnsigned) {
    for (time_t stamp : {time_t{0x80000000}, time_t{0xffffffff}}) {
        cdsso_authtok* t = nullptr;
        cdsso_authtok_create("u", "d", nullptr, &t);
        t->timestamp = stamp;
        const Bytes der = encode_authtok(t);
        const Listing listing = asn1parse(der);
        // Guards the index below: entry 4 is the timestamp, after the SEQUENCE line and three
        // INTEGERs.
        ASSERT_GT(listing.size(), 4u);
        // rfind with start position 0 is a prefix test; the digits after the minus sign are left
        // open.
        EXPECT_EQ(listing[4].rfind("1 INTEGER -", 0), 0u) << listing[4];
        cdsso_authtok* back = nullptr;
        ASSERT_EQ(asnDecodeAuthTok(der.size(), der.data(), 0, &back), 1);
        EXPECT_EQ(back->timestamp, stamp);
        cdsso_authtok_free(&back);
        cdsso_authtok_free(&t);
    }
    // A writer that sent the same bits as an unsigned INTEGER is read alike.
    const Bytes unsignedStamp = authtok_der("u", 2, "d", 2, 0x80000000LL);
    cdsso_authtok* back = nullptr;
    ASSERT_EQ(asnDecodeAuthTok(unsignedStamp.size(), unsignedStamp.data(), 0, &back), 1);
    EXPECT_EQ(back->timestamp, time_t{0x80000000});
    cdsso_authtok_free(&back);
}

// Code that walks the values must go by count, since the array itself is NULL when there are none.
TEST_F(TokenTest, AttributeWithoutValuesComesBackWithoutValueArray) {
    cdsso_ecc* e = nullptr;
    cdsso_ecc_create("h", "c", "u", attrs({{"empty", {}}}), &e);
    const Bytes der = encode_ecc(e);
    cdsso_ecc* back = nullptr;
    ASSERT_EQ(asnDecodeECC(der.size(), der.data(), 0, &back), 1);
    ASSERT_EQ(back->attributes->count, 1);
    EXPECT_EQ(back->attributes->items[0]->count, 0);
    EXPECT_EQ(back->attributes->items[0]->values, nullptr);
    cdsso_ecc_free(&back);
    cdsso_ecc_free(&e);
}

// Every cut of a valid encoding, any corrupted length octet and any extra
// element is refused; nothing is read past the input (the decoders read
// from an exactly sized heap copy, which ASan builds check).
TEST_F(TokenTest, MalformedDerIsRefusedWithoutReadingPastTheInput) {
    cdsso_vft* v = nullptr;
    cdsso_vft_create("user", "dom", "comm", attrs({{"a", {"1", "2"}}}), &v);
    const Bytes der = encode_vft(v);
    cdsso_vft_free(&v);
    // Gives the decoder a heap copy that is freed right after the call, so a result that still
    // pointed into the input would show up under a memory checker.
    auto decodes = [](const Bytes& in) {
        auto* copy = static_cast<unsigned char*>(std::malloc(in.size() + 1));
        std::copy(in.begin(), in.end(), copy);
        // Starts as a non-null pointer, so that a refusal counts only if the decoder really sets
        // the result to NULL.
        cdsso_vft* out = reinterpret_cast<cdsso_vft*>(1);
        const int ok = asnDecodeVFT(in.size(), copy, 0, &out);
        std::free(copy);
        // A result must exist exactly when the decoder reports success.
        EXPECT_EQ(ok == 1, out != nullptr);
        cdsso_vft_free(&out);
        return ok == 1;
    };
    // The untouched encoding has to pass first, or the refusals below would prove nothing.
    ASSERT_TRUE(decodes(der));
    // Runs from the empty input to one octet short; the full length is left out because it is
    // valid.
    for (size_t cut = 0; cut < der.size(); ++cut) {
        EXPECT_FALSE(decodes(Bytes(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(cut)))) << cut;
    }
    // Puts each value at each position. Where it lands on a length octet, 0x7f claims 127 octets,
    // and 0x81 and 0x84 announce one or four further length octets.
    for (size_t i = 0; i < der.size(); ++i) {
        for (unsigned char value : {0x7f, 0x81, 0x84, 0xff}) {
            Bytes bad = der;
            bad[i] = value;
            decodes(bad);  // may or may not parse; must not crash or over-read
        }
    }
    // Lengths past the buffer: the outer SEQUENCE and the attribute list's
    // SEQUENCE OF claim more than is there.
    Bytes longer = der;
    // The outer SEQUENCE now claims one octet more than the input holds.
    longer[1] = static_cast<unsigned char>(longer[1] + 1);
    EXPECT_FALSE(decodes(longer));
    // An element the form does not have, inside the SEQUENCE.
    Bytes extra = der;
    // Adds a well-formed INTEGER 0 of three octets and raises the outer length by the same three,
    // so the lengths agree and only the surplus element can be the reason for the refusal.
    extra.insert(extra.end(), {0x02, 0x01, 0x00});
    extra[1] = static_cast<unsigned char>(extra[1] + 3);
    EXPECT_FALSE(decodes(extra));
    EXPECT_FALSE(decodes(Bytes{}));
    cdsso_token* token = nullptr;
    // A valid vouch-for encoding must not pass as a container either, although both begin with a
    // SEQUENCE and an INTEGER 1.
    EXPECT_EQ(asnDecodeToken(der.size(), der.data(), 0, &token), 0);
}

// 1 when the decoder takes the bytes; what it decoded is freed.
template <typename T, typename Release>
int takes(int (*decode)(size_t, const unsigned char*, int, T**), Release release, const Bytes& bytes) {
    // T is deduced from the decoder's signature. release gets the plain pointer, so free functions
    // that want its address are wrapped in a lambda by the caller.
    T* decoded = nullptr;
    const int ok = decode(bytes.size(), bytes.data(), 0, &decoded);
    if (decoded != nullptr) release(decoded);
    return ok;
}

// Every structure opens with an INTEGER 1 that its writers always set; a
// reader that took another value would take a text whose first cipher
// block was bent for a token it had not seen. Each leading INTEGER (of
// the token, its attribute list and each attribute) set to 2 is refused.
TEST_F(TokenTest, AStructureWhoseLeadingIntegerIsNotOneIsRefused) {
    cdsso_authtok* a = nullptr;
    cdsso_authtok_create("alice", "a.example", attrs({{"g", {"1"}}}), &a);
    cdsso_vft* v = nullptr;
    cdsso_vft_create("bob", "b.example", "comm", attrs({{"k", {"v"}}}), &v);
    cdsso_ecc* e = nullptr;
    cdsso_ecc_create("vf.example", "comm", "https://vf.example/vf", attrs({{"p", {"x"}}}), &e);
    unsigned char data[2] = {0x01, 0x02};
    // Unsigned: no signature pointer and length 0, which the encoder must accept.
    cdsso_token container{410, 2, 0, 0, nullptr, 2, data};
    size_t n = 0;
    unsigned char* der = nullptr;
    ASSERT_EQ(asnEncodeToken(&container, 0, &n, &der), 1);
    // std::function hides the different structure types, so one table and one loop cover all four.
    struct Case {
        const char* name;
        Bytes der;
        std::function<int(const Bytes&)> decodes;
    };
    const std::vector<Case> cases = {
        {"authentication token", encode_authtok(a),
         [](const Bytes& b) { return takes(asnDecodeAuthTok, [](cdsso_authtok* t) { cdsso_authtok_free(&t); }, b); }},
        {"vouch-for token", encode_vft(v),
         [](const Bytes& b) { return takes(asnDecodeVFT, [](cdsso_vft* t) { cdsso_vft_free(&t); }, b); }},
        {"community cookie", encode_ecc(e),
         [](const Bytes& b) { return takes(asnDecodeECC, [](cdsso_ecc* t) { cdsso_ecc_free(&t); }, b); }},
        {"container", take(der, n), [](const Bytes& b) { return takes(asnDecodeToken, cdsso_token_struct_free, b); }},
    };
    // The cases hold finished encodings and no longer need the structures.
    cdsso_authtok_free(&a);
    cdsso_vft_free(&v);
    cdsso_ecc_free(&e);
    for (const Case& c : cases) {
        // Shows that the unchanged bytes are accepted, so that a later refusal comes from the one
        // changed octet.
        ASSERT_EQ(c.decodes(c.der), 1) << c.name;
        int leading = 0;
        // A leading INTEGER is the first element of a SEQUENCE (short form).
        for (size_t at = 2; at + 2 < c.der.size(); ++at) {
            // Looks for 30, any length octet, then 02 01 01. In 30 0A 02 01 01 the match is at
            // position 2. Other INTEGERs with value 1, such as a version, are passed over because
            // no SEQUENCE header stands directly before them.
            if (c.der[at - 2] != 0x30 || c.der[at] != 0x02 || c.der[at + 1] != 0x01 || c.der[at + 2] != 0x01) continue;
            ++leading;
            Bytes bent = c.der;
            // Only the content octet changes, from 1 to 2; tags and lengths stay valid, so the
            // value alone has to be refused.
            bent[at + 2] = 0x02;
            EXPECT_EQ(c.decodes(bent), 0) << c.name << ": the INTEGER at " << at;
        }
        // Without this count a search that matched nothing would let the test pass without
        // checking anything.
        EXPECT_GE(leading, 1) << c.name;
    }
}

// Under an ISO-8859-1 locale (in a child: the local code page is fixed
// on first use) texts go out in Latin-1 and come back as UTF-8.
TEST_F(TokenTest, LocalCodePageFlagConvertsTextsBothWays) {
    // Problems are collected as text and returned, because an expectation that fails inside a
    // child process is not recorded by the test run in the parent.
    kvtest::in_locale("de_DE.ISO-8859-1", [] {
        std::string error;
        cdsso_authtok* t = nullptr;
        cdsso_authtok_create("caf\xc3\xa9", "d", attrs({{"n\xc3\xa4me", {"v\xc3\xa4l"}}}), &t);
        const Bytes local = encode_authtok(t, 1);
        const Bytes utf8 = encode_authtok(t, 0);
        const std::string localText(local.begin(), local.end());
        const std::string utf8Text(utf8.begin(), utf8.end());
        // The explicit length 5 takes the terminating NUL into the search: in Latin-1 the last
        // letter is the single octet E9, in UTF-8 the pair C3 A9, which makes that text 6 octets
        // long.
        if (localText.find(std::string("caf\xe9\0", 5)) == std::string::npos) error += "principal not Latin-1\n";
        if (localText.find(std::string("n\xe4me\0", 5)) == std::string::npos) error += "name not Latin-1\n";
        if (utf8Text.find(std::string("caf\xc3\xa9\0", 6)) == std::string::npos) error += "flag 0 changed bytes\n";
        cdsso_authtok* back = nullptr;
        // Reading with the flag set must restore the UTF-8 texts. Comparing the descriptions
        // covers the attribute's value too, which the searches above leave out.
        if (asnDecodeAuthTok(local.size(), local.data(), 1, &back) != 1) {
            error += "local form not decoded\n";
        } else if (describe(back) != describe(t)) {
            error += "local form came back as " + describe(back) + "\n";
        }
        cdsso_authtok_free(&back);
        // Read without the flag, the Latin-1 bytes stay as they are.
        if (asnDecodeAuthTok(local.size(), local.data(), 0, &back) != 1 || std::string(back->principal) != "caf\xe9") {
            error += "flag 0 converted on reading\n";
        }
        cdsso_authtok_free(&back);
        cdsso_authtok_free(&t);
        return error;
    });
}

}  // namespace
