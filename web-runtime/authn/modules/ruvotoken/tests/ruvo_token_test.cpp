// Both token versions: what encoding writes (checked with openssl alone:
// the ciphers, the signatures and the plaintext layout), and what decoding
// makes of texts the test builds itself.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <utility>
#include <vector>

#include "ruvo_internal.h"
#include "ruvo_test_keys.h"

namespace {

using ruvotest::hex;
using ruvotest::keyFile;
using ruvotest::kPassword;
using ruvotest::lineValue;
using ruvotest::readAll;

// Exercises token encoding and decoding from both ends. Some tests take the library's output apart
// with the openssl program and compare cipher, layout and signature; others build a plaintext,
// have the library sign and seal it, and compare the status and values that decoding hands out.
// The fixture reads one key set for the whole suite, which its static helpers share, and keeps the
// raw secret key, public key and modulus beside it for the openssl checks. The quoting functions
// are tested without the fixture.
class RuvoToken : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(ruvo_read_key_file(keyFile().c_str(), kPassword, &keys_), 0);
        const std::string text = readAll(keyFile());
        secret_ = ruvotest::unprotectedValue(lineValue(text, RUVO_KEYFILE_3DES));
        pem_ = ruvotest::publicKeyPem(text, "token-pub");
        modulus_ = ruvotest::unbase64(lineValue(text, RUVO_KEYFILE_PUBKEY)).substr(1, 128);
    }
    static void TearDownTestSuite() {
        ruvo_delete_keys(keys_);
        keys_ = nullptr;
    }

    // A token of the given plaintext made the library's way, the signature
    // made by the library's signer over the user information given.
    static std::string seal(int version, const std::string& plain) {
        std::string out;
        const auto* data = reinterpret_cast<const unsigned char*>(plain.data());
        if (version == 1) {
            std::string padded = plain;
            // Version 1 runs the cipher with padding off, so it is added here: 13 bytes get three
            // bytes of value 3, and a length that is a multiple of eight gets a whole block of
            // eight 8s.
            padded.append(8 - padded.size() % 8, static_cast<char>(8 - padded.size() % 8));
            EXPECT_EQ(ruvo::runCipher("DES-EDE3", true, false, keys_->secret_key, nullptr,
                                      reinterpret_cast<const unsigned char*>(padded.data()), padded.size(), out),
                      0);
        } else {
            // Version 2 leaves the padding to the cipher and passes the secret key a second time
            // as the initialisation vector.
            EXPECT_EQ(ruvo::runCipher("AES-128-CBC", true, true, keys_->secret_key, keys_->secret_key, data,
                                      plain.size(), out),
                      0);
        }
        return ruvo::base64(out.data(), out.size());
    }
    // The signature covers info alone. The tail lies outside it, so a test can put any expiry text
    // there and still have a signature that verifies, which leaves the parser to decide the
    // status.
    static std::string signedToken(int version, const std::string& info, const std::string& tail) {
        std::string signature;
        EXPECT_EQ(version == 1 ? ruvo::signature1(keys_, info, signature) : ruvo::signature2(keys_, info, signature), 0);
        return seal(version, info + "%" + tail + "%" + signature);
    }
    static int decode(int version, const std::string& token, char** user, char** realm, long* expiry) {
        return version == 1 ? ruvo_token_decode(keys_, token.data(), token.size(), user, realm, nullptr, expiry, nullptr)
                            : ruvo_token_decode2(keys_, token.data(), token.size(), user, realm, nullptr, expiry, nullptr);
    }
    static std::string encode(int version, const std::string& user, long lifetime) {
        char* token = nullptr;
        size_t length = 0;
        const int status = version == 1 ? ruvo_token_encode(keys_, user.c_str(), lifetime, &token, &length)
                                        : ruvo_token_encode2(keys_, user.c_str(), lifetime, &token);
        EXPECT_EQ(status, 0);
        std::string out = token != nullptr ? token : "";
        if (version == 1) {
            EXPECT_EQ(length, out.size());
        }
        ruvo_free(token);
        return out;
    }

    static ruvo_key_set* keys_;
    static std::string secret_, pem_, modulus_;
};

ruvo_key_set* RuvoToken::keys_ = nullptr;
std::string RuvoToken::secret_, RuvoToken::pem_, RuvoToken::modulus_;

const std::string kQuotedRealm = "ex\\:am\\$p\\%le";

TEST_F(RuvoToken, VersionTwoDecryptsAndVerifiesWithOpensslAlone) {
    const long before = static_cast<long>(std::time(nullptr));
    const std::string token = encode(2, "a:b$c", 600);
    int status = 0;
    const std::string plain = ruvotest::opensslEnc(
        "-d -aes-128-cbc -K " + hex(secret_.substr(0, 16)) + " -iv " + hex(secret_.substr(0, 16)),
        ruvotest::unbase64(token), &status);
    ASSERT_EQ(status, 0);
    std::smatch m;
    // The expiry stands twice, once as the signed expire attribute and once after the first
    // unescaped "%", in milliseconds made by putting 000 behind the seconds. A 128-byte signature
    // takes 172 base64 characters: 43 groups of four.
    const std::regex layout(R"(^(expire:(\d+)000\$u:user\\:ex\\:am\\\$p\\%le/a\\:b\\\$c)%(\d+)000%([A-Za-z0-9+/=]{172})$)");
    ASSERT_TRUE(std::regex_match(plain, m, layout)) << plain;
    EXPECT_EQ(m[2].str(), m[3].str());
    const long expiry = std::atol(m[2].str().c_str());
    EXPECT_GE(expiry, before + 600);
    EXPECT_LE(expiry, before + 600 + 120);
    // PKCS #1 v1.5 RSA/SHA-1 over the 20 digest bytes of the user information.
    ruvotest::writeAll(ruvotest::tempPath("v2.sig"), ruvotest::unbase64(m[4].str()));
    // The file holds the digest, not the text: openssl dgst hashes its input once more, so the
    // signature verifies over the SHA-1 of the SHA-1.
    ruvotest::writeAll(ruvotest::tempPath("v2.digest"), ruvotest::opensslSha1(m[1].str()));
    const std::string verified = kvtest::shellOutput("openssl dgst -sha1 -verify " + pem_ + " -signature " +
                                                     ruvotest::tempPath("v2.sig") + " " +
                                                     ruvotest::tempPath("v2.digest") + " 2>&1");
    EXPECT_NE(verified.find("Verified OK"), std::string::npos) << verified;

    char* user = nullptr;
    char* realm = nullptr;
    long decodedExpiry = 0;
    ASSERT_EQ(decode(2, token, &user, &realm, &decodedExpiry), 0);
    EXPECT_STREQ(user, "a:b$c");
    EXPECT_STREQ(realm, "ex:am$p%le");
    EXPECT_EQ(decodedExpiry, expiry);
    ruvo_free(user);
    ruvo_free(realm);
}

// The ISO/IEC 9796-1 representative of a digest for a 1024-bit modulus, as
// the standard lays it out.
std::string iso9796(const std::string& digest) {
    // Substitutes each half byte when a redundancy byte is formed: 0x12 gives pi[1] = 3 and pi[2]
    // = 5, so 0x35.
    static const unsigned char pi[16] = {14, 3, 5, 8, 9, 4, 2, 15, 0, 13, 11, 6, 7, 10, 12, 1};
    std::string m(128, '\0');
    // Fills the 128 bytes from the right in 64 pairs, each a digest byte with its redundancy byte
    // before it. The 20 digest bytes are taken last to first and start over at k = 20, so
    // digest[19] goes to bytes 127, 87, 47 and 7.
    for (int k = 0; k < 64; ++k) {
        const auto z = static_cast<unsigned char>(digest[19 - k % 20]);
        m[127 - 2 * k] = static_cast<char>(z);
        m[126 - 2 * k] = static_cast<char>((pi[z >> 4] << 4) | pi[z & 15]);
    }
    // Byte 88 is the redundancy byte of k = 19, the pair of digest[0]. Its flipped low bit marks
    // where the first full copy of the digest ends.
    m[88] = static_cast<char>(m[88] ^ 1);
    // The top two bits become 01, which keeps the value below a modulus whose top bit is set.
    m[0] = static_cast<char>((m[0] & 0x3F) | 0x40);
    // The last byte keeps only the low half of digest[19], followed by 6: 0x3A becomes 0xA6. The
    // high half is still present, substituted, in byte 126.
    m[127] = static_cast<char>(((static_cast<unsigned char>(digest[19]) & 15) << 4) | 6);
    return m;
}

// Subtracts big-endian numbers of equal length from the last byte to the first. m must not exceed
// n, as a borrow left at the end is dropped. For 0x0100 minus 0x0001 the last byte gives -1,
// stored as 255 with a borrow, and the first gives 0: 0x00FF.
std::string minus(const std::string& n, const std::string& m) {
    std::string out(n.size(), '\0');
    int borrow = 0;
    for (size_t i = n.size(); i-- > 0;) {
        int d = static_cast<unsigned char>(n[i]) - static_cast<unsigned char>(m[i]) - borrow;
        borrow = d < 0;
        out[i] = static_cast<char>(d + 256 * borrow);
    }
    return out;
}

TEST_F(RuvoToken, VersionOneDecryptsAndItsSignatureRecoversTheRepresentative) {
    const std::string token = encode(1, "bob", 600);
    int status = 0;
    // -nopad leaves the padding in the output, where the test can check it: 1 to 8 bytes, each
    // holding the count.
    const std::string plain =
        ruvotest::opensslEnc("-d -des-ede3 -nopad -K " + hex(secret_.substr(0, 24)), ruvotest::unbase64(token), &status);
    ASSERT_EQ(status, 0);
    ASSERT_FALSE(plain.empty());
    const auto pad = static_cast<unsigned char>(plain.back());
    ASSERT_TRUE(pad >= 1 && pad <= 8);
    EXPECT_EQ(plain.size() % 8, 0u);
    EXPECT_EQ(plain.substr(plain.size() - pad), std::string(pad, static_cast<char>(pad)));
    const std::string text = plain.substr(0, plain.size() - pad);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, std::regex(R"(^(u:user\\:ex\\:am\\\$p\\%le/bob)%(\d+)000%([A-Za-z0-9+/=]{172})$)")))
        << text;
    ruvotest::writeAll(ruvotest::tempPath("v1.sig"), ruvotest::unbase64(m[3].str()));
    const std::string recovered = kvtest::shellOutput("openssl pkeyutl -verifyrecover -pubin -inkey " + pem_ +
                                                      " -pkeyopt rsa_padding_mode:none -in " +
                                                      ruvotest::tempPath("v1.sig") + " 2>/dev/null");
    ASSERT_EQ(recovered.size(), 128u);
    const std::string representative = iso9796(ruvotest::opensslSha1(m[1].str()));
    // An ISO 9796-1 signer may hand out n - s in place of s, whichever is smaller. With an odd
    // exponent that recovers to n - m instead of m, so both values are accepted.
    EXPECT_TRUE(recovered == representative || recovered == minus(modulus_, representative));

    char* user = nullptr;
    ASSERT_EQ(decode(1, token, &user, nullptr, nullptr), 0);
    EXPECT_STREQ(user, "bob");
    ruvo_free(user);
}

struct DecodeCase {
    const char* name;
    int version;
    std::string info;  // signed user information
    std::string tail;  // the expiry after the first "%"
    int status;
    const char* user;
    const char* realm;
    // In seconds, while the tail is in milliseconds.
    long expiry;
};

// The signatures here are valid, so a status of 5 comes from parsing. The expiry loses its last
// three characters and the leading digits of the rest count: "77000" gives 77, "12x000" gives 12
// and "abcd000" gives 0. Realm and user part at the first "/", so "ex/am/bob" yields realm "ex"
// and user "am/bob". Version 1 also ends the user at a colon.
TEST_F(RuvoToken, DecodingTable) {
    const std::string v2 = "u:user\\:r/bob";
    const DecodeCase cases[] = {
        {"v2 quoted user", 2, "expire:77000$u:user\\:r/a\\:b\\$c", "77000", 0, "a:b$c", "r", 77},
        {"v1 user cut at its colon", 1, "u:user\\:r/us:er", "77000", 0, "us", "r", 77},
        {"v1 realm holding a slash", 1, "u:user\\:ex/am/bob", "77000", 0, "am/bob", "ex", 77},
        {"v2 realm holding a slash", 2, "expire:5000$u:user\\:ex/am/bob", "5000", 0, "am/bob", "ex", 5},
        {"v2 expiry of three characters", 2, "expire:123$" + v2, "123", 5, nullptr, nullptr, 0},
        {"v1 expiry 12x000", 1, "u:user\\:r/bob", "12x000", 0, "bob", "r", 12},
        {"v1 expiry abcd000", 1, "u:user\\:r/bob", "abcd000", 0, "bob", "r", 0},
        {"v2 without expire attribute", 2, v2, "4242000", 0, "bob", "r", 4242},
        {"v2 two attributes of one name", 2, "expire:5000$u:user\\:r/bob$u:user\\:r/eve", "5000", 5, nullptr, nullptr, 0},
        {"v2 no user attribute", 2, "expire:5000$x:user\\:r/bob", "5000", 5, nullptr, nullptr, 0},
        {"v2 user without realm separator", 2, "expire:5000$u:user\\:bob", "5000", 5, nullptr, nullptr, 0},
    };
    for (const DecodeCase& c : cases) {
        const std::string token = signedToken(c.version, c.info, c.tail);
        char* user = reinterpret_cast<char*>(0x1);
        char* realm = reinterpret_cast<char*>(0x1);
        long expiry = -1;
        EXPECT_EQ(decode(c.version, token, &user, &realm, &expiry), c.status) << c.name;
        if (c.status == 0) {
            EXPECT_STREQ(user, c.user) << c.name;
            EXPECT_STREQ(realm, c.realm) << c.name;
            EXPECT_EQ(expiry, c.expiry) << c.name;
            ruvo_free(user);
            ruvo_free(realm);
        } else {
            // A failed parse hands nothing out and resets the places.
            EXPECT_EQ(user, nullptr) << c.name;
            EXPECT_EQ(realm, nullptr) << c.name;
            EXPECT_EQ(expiry, 0) << c.name;
        }
    }
}

TEST_F(RuvoToken, BrokenTokensAndNullPlaces) {
    for (int version : {1, 2}) {
        const std::string token = encode(version, "bob", 60);
        // Null places: success, nothing produced, the expiry not read.
        EXPECT_EQ(decode(version, token, nullptr, nullptr, nullptr), 0) << version;
        // The table shows version 2 refusing a three-character expiry when the caller asks for it.
        // Here it is one character long and still passes, since no place for it is given.
        EXPECT_EQ(decode(version, signedToken(version, version == 1 ? "u:user\\:r/bob" : "expire:1$u:user\\:r/bob", "1"),
                         nullptr, nullptr, nullptr),
                  0)
            << version;
        char* user = reinterpret_cast<char*>(0x1);
        // An empty token fails before the place is reset, unlike the parse failures in the table,
        // which null it.
        EXPECT_EQ(decode(version, "", &user, nullptr, nullptr), 7) << version;
        EXPECT_EQ(user, reinterpret_cast<char*>(0x1)) << "kept before the user information is parsed";
        EXPECT_EQ(decode(version, "!!!!", nullptr, nullptr, nullptr), 7) << version;
        // Valid base64, but 18 bytes are no whole number of cipher blocks, neither of 8 nor of 16.
        EXPECT_EQ(decode(version, ruvo::base64("0123456789abcdefXY", 18), nullptr, nullptr, nullptr), 7) << version;
        // No second separator.
        EXPECT_EQ(decode(version, seal(version, "u:user\\:r/bob%1000"), nullptr, nullptr, nullptr), 5) << version;
        // A signature altered in one character.
        std::string signature;
        const std::string info = version == 1 ? "u:user\\:r/bob" : "expire:9000$u:user\\:r/bob";
        ASSERT_EQ(version == 1 ? ruvo::signature1(keys_, info, signature) : ruvo::signature2(keys_, info, signature), 0);
        signature[10] = signature[10] == 'A' ? 'B' : 'A';
        EXPECT_EQ(decode(version, seal(version, info + "%9000%" + signature), nullptr, nullptr, nullptr), 5) << version;
        // An embedded NUL.
        EXPECT_EQ(decode(version, seal(version, std::string("u:user\\:r/b\0b%1000%x", 20)), nullptr, nullptr, nullptr), 7)
            << version;
    }
}

// A token is read only in the one base64 spelling the encoder writes: text
// a lenient decoder would skip or stop at (blanks, line ends, characters
// outside the alphabet, text after the padding), padding left out, and set
// bits below the last byte are no token.
TEST_F(RuvoToken, OtherSpellingsOfATokenDoNotDecode) {
    for (int version : {1, 2}) {
        // A token whose text ends in padding, so that its unused bits and
        // its padding can be spelt otherwise: the user name's length moves
        // the cipher text across its blocks.
        std::string token;
        // Base64 ends in "=" unless the byte count divides by three. A longer name adds cipher
        // blocks and so changes the remainder: 16 bytes give two "=", 24 give none.
        for (size_t n = 1; n < 64 && token.find('=') == std::string::npos; ++n)
            token = encode(version, std::string(n, 'b'), 60);
        ASSERT_NE(token.find('='), std::string::npos) << version;
        ASSERT_EQ(decode(version, token, nullptr, nullptr, nullptr), 0) << version;
        std::string unpadded = token;
        while (unpadded.back() == '=') unpadded.pop_back();
        std::string loose = unpadded;
        // The last character before the padding with a bit set that the
        // padding leaves unused (decoders that ignore those bits read the
        // same bytes).
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // One "=" leaves two low bits unused and two leave four, all zero in the encoder's text,
        // so index | 1 changes an unused bit only: "Q" at 16 becomes "R" at 17.
        loose.back() = alphabet[(std::strchr(alphabet, loose.back()) - alphabet) | 1];
        loose += token.substr(unpadded.size());
        const std::vector<std::pair<std::string, std::string>> spellings = {
            {"padding left out", unpadded},
            {"a blank inside", token.substr(0, 8) + " " + token.substr(8)},
            {"a line end inside", token.substr(0, 8) + "\r\n" + token.substr(8)},
            {"a character outside the alphabet", token.substr(0, 8) + "*" + token.substr(8)},
            {"text after the padding", token + "AAAA"},
            {"a blank at the end", token + " "},
            {"unused bits set", loose},
        };
        for (const auto& [name, text] : spellings) {
            ASSERT_NE(text, token) << name;
            EXPECT_EQ(decode(version, text, nullptr, nullptr, nullptr), RUVO_S_DECODE) << version << ": " << name;
        }
    }
}

TEST_F(RuvoToken, VersionOnePaddingCountsThatDoNotFitAreRefused) {
    // Plaintexts laid out by hand (multiples of eight bytes), their padding
    // bytes the ones under test.
    const std::string info = "u:user\\:r/bob";
    std::string signature;
    ASSERT_EQ(ruvo::signature1(keys_, info, signature), 0);
    const std::string head = info + "%9000%" + signature;
    // seal() would add correct padding, so this encrypts the bytes as they are; the cipher's
    // padding is off, which requires whole blocks of eight.
    auto sealRaw = [&](std::string plain) {
        std::string out;
        EXPECT_EQ(plain.size() % 8, 0u);
        EXPECT_EQ(ruvo::runCipher("DES-EDE3", true, false, keys_->secret_key, nullptr,
                                  reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), out),
                  0);
        return ruvo::base64(out.data(), out.size());
    };
    // The head is 13 + 6 + 172 = 191 bytes, 7 more than a multiple of eight, so fill is 1.
    const size_t fill = 8 - head.size() % 8;
    struct {
        const char* name;
        std::string tail;
        int status;
    } cases[] = {
        {"proper padding", std::string(fill, static_cast<char>(fill)), 0},
        {"count 250", std::string(fill - 1, 'x') + std::string(1, static_cast<char>(250)), 5},
        {"count above eight", std::string(fill + 8 - 1, '\x09') + "\x09", 5},
        {"padding bytes that do not hold the count",
         std::string(fill - 1, 'x') + std::string(1, static_cast<char>(fill)), fill == 1 ? 0 : 5},
    };
    for (const auto& c : cases) {
        std::string plain = head + c.tail;
        plain.resize(plain.size() + (8 - plain.size() % 8) % 8, static_cast<char>(c.tail.back()));
        EXPECT_EQ(decode(1, sealRaw(plain), nullptr, nullptr, nullptr), c.status) << c.name;
    }
}

// With the wrong key the cipher's padding check normally fails, giving 7. Now and then random
// bytes pass for padding and the garbled text is refused further on, possibly with 5, so both are
// accepted.
TEST_F(RuvoToken, TokensOfAnotherKeyFileDoNotDecode) {
    const std::string other = kvtest::writeRuvoKeyFile(KV_RUVOKEYFILE, ruvotest::workDir(), "other.kdb", "ex:am$p%le",
                                                       kPassword);
    ruvo_key_set* otherKeys = nullptr;
    ASSERT_EQ(ruvo_read_key_file(other.c_str(), kPassword, &otherKeys), 0);
    char* token = nullptr;
    ASSERT_EQ(ruvo_token_encode2(otherKeys, "bob", 60, &token), 0);
    const int status = decode(2, token, nullptr, nullptr, nullptr);
    EXPECT_TRUE(status == 7 || status == 5) << status;
    ruvo_free(token);
    ruvo_delete_keys(otherKeys);
}

// Only the separators get a backslash. A backslash already in the text is left as it is, so the
// end of the string comes back unchanged.
TEST(RuvoQuote, QuotesSeparatorsAndFindsUnescapedCharacters) {
    char* q = ruvoQuoteString("a$b%c:d\\e");
    EXPECT_STREQ(q, "a\\$b\\%c\\:d\\e");
    ruvo_free(q);
    const char* text = "x\\%y%z";
    EXPECT_EQ(ruvoQuotedStrchr(text, '%'), text + 4);
    EXPECT_EQ(ruvoQuotedStrchr("x\\%", '%'), nullptr);
}

}  // namespace
