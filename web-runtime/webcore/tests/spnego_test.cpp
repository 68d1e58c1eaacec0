// The Negotiate token reader over hand-built tokens: what it takes, what it
// refuses, and its one out-of-memory path.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "asn1/DerWriter.h"
#include "webcore/dvw_base64.h"
#include "webcore/spnego.h"

using kvasn1::DerWriter;
using kvasn1::TagClass;

namespace {

using Bytes = std::vector<unsigned char>;

// The OID constants hold content bytes only; writeOid adds the tag and the length.
const Bytes kSpnego = {0x2b, 0x06, 0x01, 0x05, 0x05, 0x02};
const Bytes kKerberos = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02};
const Bytes kMech = {0x60, 0x01, 0x02, 0x03};  // stands for the inner Kerberos token
const Bytes kMic = {0xde, 0xad};

// The first argument is taken by value, so the shared constants stay unchanged when they are
// extended.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One part of a NegTokenInit: [tag] { element }.
using Part = std::function<void(DerWriter&)>;

// Part 0 lists a single mechanism. Each end() closes the most recent begin, so the number of end
// calls must match the nesting.
Part mech_types() {
    return [](DerWriter& w) {
        w.begin(TagClass::context, 0);
        w.beginSequence();
        w.writeOid(kKerberos.data(), kKerberos.size());
        w.end();
        w.end();
    };
}
// The first content byte of a BIT STRING gives the number of unused bits in the last byte, 0 to 7.
// The parameter lets a case pass 8, which must be refused.
Part req_flags(uint8_t unused = 1) {
    return [unused](DerWriter& w) {
        w.begin(TagClass::context, 1);
        const uint8_t content[] = {unused, 0x60};
        w.writePrimitive(TagClass::universal, kvasn1::kTagBitString, content, sizeof content);
        w.end();
    };
}
// The value is captured by copy because the part runs later, inside neg_token, when a temporary
// argument could be gone.
Part octets(uint32_t tag, const Bytes& value) {
    return [tag, value](DerWriter& w) {
        w.begin(TagClass::context, tag);
        w.writeOctetString(value.data(), value.size());
        w.end();
    };
}
// Writes the content as it stands, so a case can place a wrong type or a stray byte where a proper
// element belongs.
Part raw_part(uint32_t tag, const Bytes& content) {
    return [tag, content](DerWriter& w) {
        w.begin(TagClass::context, tag);
        w.writeRaw(content.data(), content.size());
        w.end();
    };
}

// [choice] { SEQUENCE { parts } }
Bytes neg_token(const std::vector<Part>& parts, uint32_t choice = 0) {
    // The parts are written in the order given, without checks, so repeated and unknown ones can
    // be built too. Choice 0 makes a NegTokenInit, choice 1 a NegTokenResp.
    DerWriter w;
    w.begin(TagClass::context, choice);
    w.beginSequence();
    for (const Part& p : parts) p(w);
    w.end();
    w.end();
    return w.take();
}

// [APPLICATION 0] { OID, inner }
Bytes gss(const Bytes& oid, const Bytes& inner, uint32_t tag = 0) {
    // The inner bytes follow the OID as they are, and the enclosing length covers both. A tag
    // other than 0 exists for the refusal case.
    DerWriter w;
    w.begin(TagClass::application, tag);
    w.writeOid(oid.data(), oid.size());
    w.writeRaw(inner.data(), inner.size());
    w.end();
    return w.take();
}

// Built during static initialization, so it must stay below the constants it uses: within one file
// they are set up in order of definition.
const Bytes kInit = gss(kSpnego, neg_token({mech_types(), octets(2, kMech)}));

// For a refused input the type and the mechanism token play no part, and the table fills them with
// 0 and an empty list.
struct Case {
    const char* name;
    Bytes input;
    int result;
    int type;
    Bytes mechToken;  // what spnegoGetMechToken hands out
};

// Lets the test framework print a case by its name and not as a dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SpnegoDecode : public ::testing::TestWithParam<Case> {};

TEST_P(SpnegoDecode, ResultTypeAndMechanismToken) {
    const Case& c = GetParam();
    // Raw bytes, from an exactly sized heap copy.
    auto* copy = static_cast<char*>(std::malloc(c.input.size() + 1));
    std::memcpy(copy, c.input.data(), c.input.size());
    // An invalid non-null start value proves that a failing decode sets the output to null.
    spnego_token_t* token = reinterpret_cast<spnego_token_t*>(1);
    // The last argument selects the input form: 0 for raw bytes, 1 for base64.
    EXPECT_EQ(spnegoDecode(copy, c.input.size(), &token, 0), c.result);
    // The input goes away before the token is looked at, so reading the type and freeing the token
    // must not depend on it.
    std::free(copy);
    if (c.result != SPNEGO_OK) {
        EXPECT_EQ(token, nullptr);
    } else {
        ASSERT_NE(token, nullptr);
        EXPECT_EQ(token->type, c.type);
        spnegoFree(&token);
        // spnegoFree also clears the caller's pointer, so a second call finds null.
        EXPECT_EQ(token, nullptr);
    }

    // The same through the base64 entry point.
    char* text = base64_std_encode(c.input.data(), c.input.size());
    const unsigned char* mech = reinterpret_cast<const unsigned char*>(1);
    // Both outputs start with junk; a refusal must reset them to null and 0.
    size_t mechLength = 99;
    EXPECT_EQ(spnegoGetMechToken(text, std::strlen(text), &mech, &mechLength, &token), c.result);
    std::free(text);
    if (c.result == SPNEGO_OK) {
        ASSERT_NE(mech, nullptr);
        // The bytes are compared while the token still exists, as spnegoFree follows on the next
        // line.
        EXPECT_EQ(Bytes(mech, mech + mechLength), c.mechToken);
        spnegoFree(&token);
    } else {
        EXPECT_EQ(mech, nullptr);
        EXPECT_EQ(mechLength, 0u);
        EXPECT_EQ(token, nullptr);
    }
}

// The 8-byte signature, its closing zero included, is followed by filler. ntlm(4) has 12 bytes and
// is accepted; ntlm(0) is the signature alone and is refused.
Bytes ntlm(size_t extra) {
    Bytes b = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
    b.resize(8 + extra, 0x01);
    return b;
}

Bytes with_byte(Bytes b, uint8_t extra) {
    b.push_back(extra);
    return b;
}

// The same framing as for SPNEGO but with the Kerberos OID. Such a token is itself the mechanism
// token, so it must come back whole, header included.
const Bytes kKerberosToken = gss(kKerberos, kMech);

// IndefiniteLength replaces the two header bytes of kInit by 0x60 0x80 and appends the two zero
// bytes that would end such a form. Skipping exactly two bytes is right because kInit has 35
// content bytes, so its length fits in one byte. LengthPastTheInput announces 0x7f, or 127, bytes
// but only two follow. In the cases with a trailing byte, the token before it is valid by itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpnegoDecode,
    ::testing::Values(
        Case{"InitWithoutReqFlags", kInit, 0, SPNEGO_NEG_TOKEN_INIT, kMech},
        Case{"InitWithEveryPart",
             gss(kSpnego, neg_token({mech_types(), req_flags(), octets(2, kMech), octets(3, kMic)})), 0,
             SPNEGO_NEG_TOKEN_INIT, kMech},
        Case{"InitWithoutGssHeader", neg_token({octets(2, kMech)}), 0, SPNEGO_NEG_TOKEN_INIT, kMech},
        Case{"KerberosTokenIsTakenWhole", kKerberosToken, 0, SPNEGO_KERBEROS, kKerberosToken},
        Case{"Ntlm", ntlm(4), 0, SPNEGO_NTLM, ntlm(4)},
        Case{"NtlmSignatureAlone", ntlm(0), 1, 0, {}},
        Case{"MechTokenTwice", gss(kSpnego, neg_token({octets(2, kMech), octets(2, kMech)})), 1, 0, {}},
        Case{"NegTokenResp", gss(kSpnego, neg_token({octets(2, kMech)}, 1)), 1, 0, {}},
        Case{"BareNegTokenResp", neg_token({octets(2, kMech)}, 1), 1, 0, {}},
        Case{"ByteAfterTheToken", with_byte(kInit, 0x00), 1, 0, {}},
        Case{"ByteAfterTheBareToken", with_byte(neg_token({octets(2, kMech)}), 0x00), 1, 0, {}},
        Case{"ByteAfterTheKerberosToken", with_byte(kKerberosToken, 0x00), 1, 0, {}},
        Case{"UnknownMechanism", gss({0x2a, 0x03}, neg_token({octets(2, kMech)})), 1, 0, {}},
        Case{"ApplicationTagOne", gss(kSpnego, neg_token({octets(2, kMech)}), 1), 1, 0, {}},
        Case{"UniversalFirst", Bytes{0x30, 0x00}, 1, 0, {}},
        Case{"PrimitiveContext", Bytes{0x80, 0x00}, 1, 0, {}},
        Case{"UnknownPart", gss(kSpnego, neg_token({octets(2, kMech), octets(4, kMic)})), 1, 0, {}},
        Case{"MechTokenNotOctets", gss(kSpnego, neg_token({raw_part(2, {0x02, 0x01, 0x05})})), 1, 0, {}},
        Case{"MechTokenWithTrailingByte", gss(kSpnego, neg_token({raw_part(2, {0x04, 0x01, 0x05, 0x00})})), 1, 0,
             {}},
        Case{"MechTypesNotSequence", gss(kSpnego, neg_token({raw_part(0, {0x04, 0x00}), octets(2, kMech)})), 1, 0,
             {}},
        Case{"ReqFlagsBadUnusedBits", gss(kSpnego, neg_token({req_flags(8), octets(2, kMech)})), 1, 0, {}},
        Case{"LengthPastTheInput", Bytes{0x60, 0x7f, 0x06, 0x06}, 1, 0, {}},
        Case{"IndefiniteLength", concat({0x60, 0x80}, concat(Bytes(kInit.begin() + 2, kInit.end()), {0, 0})), 1, 0,
             {}},
        Case{"Cut", Bytes(kInit.begin(), kInit.end() - 1), 1, 0, {}},
        Case{"Empty", Bytes{}, 1, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Spnego, EveryCutOfATokenIsRefused) {
    const Bytes full = gss(kSpnego, neg_token({mech_types(), req_flags(), octets(2, kMech), octets(3, kMic)}));
    // Stops one short of the full size, as the complete token is valid. Each cut leaves the
    // outermost length promising more bytes than there are. The copy has exactly n bytes, so a
    // memory checker would notice a read beyond the cut.
    for (size_t n = 1; n < full.size(); ++n) {
        auto* copy = static_cast<char*>(std::malloc(n));
        std::memcpy(copy, full.data(), n);
        spnego_token_t* token = nullptr;
        EXPECT_EQ(spnegoDecode(copy, n, &token, 0), SPNEGO_MALFORMED) << n;
        std::free(copy);
    }
}

// A NegTokenInit may lack the mechanism token, so decoding succeeds and leaves that field null.
// Asking for the mechanism token is then an error, and no decoded token is handed out with it.
TEST(Spnego, InitWithoutMechTokenDecodesButHasNoMechanismToken) {
    const Bytes input = gss(kSpnego, neg_token({mech_types(), req_flags()}));
    spnego_token_t* token = nullptr;
    ASSERT_EQ(spnegoDecode(reinterpret_cast<const char*>(input.data()), input.size(), &token, 0), 0);
    EXPECT_EQ(token->mechToken.data, nullptr);
    spnegoFree(&token);
    char* text = base64_std_encode(input.data(), input.size());
    const unsigned char* mech = nullptr;
    size_t length = 0;
    EXPECT_EQ(spnegoGetMechToken(text, std::strlen(text), &mech, &length, &token), SPNEGO_MALFORMED);
    EXPECT_EQ(token, nullptr);
    EXPECT_EQ(mech, nullptr);
    std::free(text);
}

TEST(Spnego, Base64ThatDecodesToNothingIsMalformed) {
    spnego_token_t* token = nullptr;
    // None of these characters belongs to the base64 alphabet, so no bytes are left to decode, and
    // the result is the one for a malformed token, not a success without content.
    EXPECT_EQ(spnegoDecode("!!!!", 4, &token, 1), SPNEGO_MALFORMED);
    EXPECT_EQ(spnegoDecode("", 0, &token, 1), SPNEGO_MALFORMED);
    EXPECT_EQ(token, nullptr);
}

TEST(Spnego, NullOutputDecodesNothingAndGivesZero) {
    char* text = base64_std_encode(kInit.data(), kInit.size());
    const unsigned char* mech = reinterpret_cast<const unsigned char*>(1);
    size_t length = 5;
    // With nowhere to put the decoded token nothing is decoded, yet the call reports 0 and clears
    // the other outputs. A caller must therefore not take 0 alone as proof of a mechanism token.
    EXPECT_EQ(spnegoGetMechToken(text, std::strlen(text), &mech, &length, nullptr), 0);
    EXPECT_EQ(mech, nullptr);
    EXPECT_EQ(length, 0u);
    spnego_token_t* token = reinterpret_cast<spnego_token_t*>(1);
    // The same holds when the pointer for the mechanism token is missing: the token output is set
    // to null.
    EXPECT_EQ(spnegoGetMechToken(text, std::strlen(text), nullptr, &length, &token), 0);
    EXPECT_EQ(token, nullptr);
    std::free(text);
    // Both a null argument and a pointer to a null token are accepted, so clean-up needs no check.
    spnegoFree(nullptr);
    spnegoFree(&token);
}

TEST(Spnego, EveryPartIsKept) {
    const Bytes input = gss(kSpnego, neg_token({mech_types(), req_flags(), octets(2, kMech), octets(3, kMic)}));
    spnego_token_t* t = nullptr;
    ASSERT_EQ(spnegoDecode(reinterpret_cast<const char*>(input.data()), input.size(), &t, 0), 0);
    // The kept bytes are the inside of the SEQUENCE: the OID with its own tag 0x06 and length, but
    // without the header of the sequence.
    EXPECT_EQ(Bytes(t->mechTypes.data, t->mechTypes.data + t->mechTypes.length),
              concat({0x06, static_cast<unsigned char>(kKerberos.size())}, kKerberos));
    // The count of unused bits is dropped: the content 0x01 0x60 is kept as 0x60 alone.
    EXPECT_EQ(Bytes(t->reqFlags.data, t->reqFlags.data + t->reqFlags.length), Bytes{0x60});
    EXPECT_EQ(Bytes(t->mechListMIC.data, t->mechListMIC.data + t->mechListMIC.length), kMic);
    spnegoFree(&t);
}

// The decoder's only allocation that can fail on a browser's say-so is the
// base64 buffer: with the address space capped below it, the result is 2.
[[noreturn]] void decode_under_a_capped_address_space() {
    // 64 Mi characters of base64 decode to 48 MiB, well above the 16 MiB of room left below, so
    // the allocation of the buffer must fail.
    const size_t size = 64u << 20;
    char* text = static_cast<char*>(std::malloc(size));
    // Runs in a child process and ends it with a code for the step that failed: 3 for this
    // allocation, 4 for the limit, 10 plus the result for an unexpected outcome.
    if (text == nullptr) _exit(3);
    std::memset(text, 'A', size);
    long pages = 0;
    // The first number in statm is the total size of the address space in pages. It is read after
    // the text was allocated, so the text is already counted.
    std::ifstream("/proc/self/statm") >> pages;
    // The present size in bytes plus 16 MiB: small allocations still work, the large one does not.
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (16u << 20);
    const struct rlimit cap = {limit, limit};
    if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(4);
    spnego_token_t* token = reinterpret_cast<spnego_token_t*>(1);
    const int rc = spnegoDecode(text, size, &token, 1);
    // Success needs both the out-of-memory result and a cleared output. A malformed result, 1,
    // would end as 11. _exit skips exit handlers, which might need memory under the cap.
    _exit(rc == SPNEGO_NO_MEMORY && token == nullptr ? 0 : 10 + rc);
}

TEST(Spnego, OutOfMemoryGives2) {
    // In this style the child starts the test program anew and does not just continue from a fork.
    // The address space limit applies to the child alone, so later tests are unaffected.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(decode_under_a_capped_address_space(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
