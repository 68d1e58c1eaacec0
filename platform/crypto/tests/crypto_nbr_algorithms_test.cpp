// Ciphers, digests, HMAC and random bytes of an attached non-FIPS context,
// checked against published known-answer vectors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nbr/nbr.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Runs the toolkit's ciphers, digests, HMAC, random generators and constant-time compare, and
// holds their results against fixed vectors or against properties such as length, parity and
// inequality. The fixture gives each test its own context, set to non-FIPS and attached before the
// body starts. Vectors are written as hex text and turned into bytes first; block cipher tests
// then go through one helper that does a whole encryption or decryption, while the GCM test makes
// the calls itself because it must handle the tag. Failures also land in an error queue, which has
// to be emptied before a test can tell whose error it reads.
Bytes hex(const std::string& text)
{
    Bytes out;
    // Takes two digits at a time, so "2b7e" gives 0x2b, 0x7e; a leftover odd digit is dropped and
    // an empty string gives no bytes. Separators are not handled: std::stoul skips leading blanks,
    // so a pair such as " 6" would quietly become 0x06 and shift everything after it.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

class NbrAlgorithms : public ::testing::Test {
protected:
    // The mode has to be set before attaching, since an attached context refuses to change it. A
    // failed ASSERT here makes GoogleTest skip the test body, but TearDown still runs.
    void SetUp() override
    {
        NBR_Status status{};
        ctx = NBR_Init(&status, nullptr);
        ASSERT_NE(ctx, nullptr);
        NBR_SetValue(ctx, &status, NBR_FIPS_APPROVED_MODE, "off");
        ASSERT_EQ(status.major, NBR_OK) << status.description;
        NBR_Attach(ctx, &status);
        ASSERT_EQ(status.major, NBR_OK) << status.description;
    }
    // Takes the address of the pointer because the call also sets it to null.
    void TearDown() override { NBR_Terminate(&ctx); }

    // Runs one whole encryption or decryption; an empty optional-like flag
    // reports failure through ok.
    Bytes run(bool encrypt, const char* name, const Bytes& key, const Bytes& iv,
              const Bytes& input, bool padding, bool* ok)
    {
        *ok = false;
        const NBR_EVP_CIPHER* cipher = NBR_EVP_get_cipherbyname(ctx, name);
        if (cipher == nullptr) return {};
        NBR_EVP_CIPHER_CTX* cctx = NBR_EVP_CIPHER_CTX_new(ctx);
        // Padding adds at most one block, 16 bytes for the largest block size used here, so two
        // extra blocks leave room to spare.
        Bytes out(input.size() + 2 * 16);
        int n1 = 0, n2 = 0;
        // An empty IV is passed as null, which is how the ECB vectors say that they have none.
        const unsigned char* ivp = iv.empty() ? nullptr : iv.data();
        bool good = encrypt ? NBR_EVP_EncryptInit(cctx, cipher, key.data(), ivp) == 1
                            : NBR_EVP_DecryptInit(cctx, cipher, key.data(), ivp) == 1;
        // Each later step is guarded by good, so the first failure skips the rest while control
        // still reaches the free below.
        good = good && NBR_EVP_CIPHER_CTX_set_padding(cctx, padding ? 1 : 0) == 1;
        if (encrypt) {
            good = good && NBR_EVP_EncryptUpdate(cctx, out.data(), &n1, input.data(),
                                                 static_cast<int>(input.size())) == 1;
            // Final writes its last block right behind the n1 bytes that Update produced; the
            // result is the first n1 + n2 bytes of the buffer.
            good = good && NBR_EVP_EncryptFinal(cctx, out.data() + n1, &n2) == 1;
        } else {
            good = good && NBR_EVP_DecryptUpdate(cctx, out.data(), &n1, input.data(),
                                                 static_cast<int>(input.size())) == 1;
            good = good && NBR_EVP_DecryptFinal(cctx, out.data() + n1, &n2) == 1;
        }
        NBR_EVP_CIPHER_CTX_free(cctx);
        // An empty result is also what a padded empty plaintext decrypts to, so callers must look
        // at ok to tell failure from success.
        if (!good) return {};
        out.resize(static_cast<size_t>(n1 + n2));
        *ok = true;
        return out;
    }

    NBR_Context* ctx = nullptr;
};

// One known answer, usable in both directions. An empty iv means the cipher takes none; plain may
// contain spaces for legibility, but key, iv and cipher may not, as they go to hex() unchanged.
struct CipherVector {
    const char* name;
    const char* key;
    const char* iv;
    std::string plain;  // hex
    const char* cipher;
};

TEST_F(NbrAlgorithms, BlockCipherKnownAnswers)
{
    const CipherVector vectors[] = {
        // NIST SP 800-38A F.2.1, first block.
        {"AES-128-CBC", "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
         "6bc1bee22e409f96e93d7e117393172a", "7649abac8119b246cee98e9b12e9197d"},
        // NIST SP 800-38A F.1.5, first block (AES-256-ECB).
        {"AES-256-ECB", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "",
         "6bc1bee22e409f96e93d7e117393172a", "f3eed1bdb5d2a03c064b5a7e3db181f8"},
        // NIST SP 800-67 example: three-key triple DES in ECB, as the
        // cross-domain tokens use it (kept for their format only).
        {"DES-EDE3", "0123456789abcdef23456789abcdef01456789abcdef0123", "",
         "5468652071756663 6b2062726f776e20 666f78206a756d70",
         "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900"},
    };
    for (const CipherVector& v : vectors) {
        // Spaces are removed first because hex() would misread the digit pairs that follow one.
        std::string plain_hex;
        for (char c : v.plain)
            if (c != ' ') plain_hex += c;
        bool ok = false;
        // Padding is off so that the output is as long as the input and can equal the vector: with
        // it, the 16-byte AES blocks would encrypt to 32 bytes. This requires inputs that are
        // whole blocks, such as the 24 bytes of the triple DES case.
        const Bytes out = run(true, v.name, hex(v.key), hex(v.iv), hex(plain_hex), false, &ok);
        ASSERT_TRUE(ok) << v.name;
        EXPECT_EQ(out, hex(v.cipher)) << v.name;
        const Bytes back = run(false, v.name, hex(v.key), hex(v.iv), out, false, &ok);
        ASSERT_TRUE(ok) << v.name;
        EXPECT_EQ(back, hex(plain_hex)) << v.name;
    }
}

TEST_F(NbrAlgorithms, PaddedRoundTripsAcrossBlockBoundaries)
{
    const char* names[] = {"AES-256-CBC", "DES-EDE3-CBC", "des-ede3"};
    for (const char* name : names) {
        const NBR_EVP_CIPHER* cipher = NBR_EVP_get_cipherbyname(ctx, name);
        ASSERT_NE(cipher, nullptr) << name;
        const int block = NBR_EVP_CIPHER_block_size(cipher);
        // Key and IV sizes come from the cipher itself, so one loop serves all the names; for
        // "des-ede3" the IV is empty and run() passes null.
        Bytes key(static_cast<size_t>(NBR_EVP_CIPHER_key_length(cipher)), 0x5a);
        Bytes iv(static_cast<size_t>(NBR_EVP_CIPHER_iv_length(cipher)), 0x11);
        // The lengths sit on and around the 8-byte DES and 16-byte AES block edges, plus the empty
        // input and one of several blocks.
        for (size_t length : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 100u}) {
            Bytes plain(length);
            // Differing byte values make swapped or repeated blocks visible; a constant fill would
            // hide them.
            for (size_t i = 0; i < length; ++i) plain[i] = static_cast<unsigned char>(i * 7);
            bool ok = false;
            const Bytes sealed = run(true, name, key, iv, plain, true, &ok);
            ASSERT_TRUE(ok) << name << " " << length;
            // Padding is added even when the input already fills its last block. With 16-byte
            // blocks, 15 bytes give (15 / 16 + 1) * 16 = 16, but 16 bytes give 32; an empty input
            // gives one full block.
            EXPECT_EQ(sealed.size(), (length / block + 1) * block) << name << " " << length;
            EXPECT_EQ(run(false, name, key, iv, sealed, true, &ok), plain) << name << " " << length;
            EXPECT_TRUE(ok);
        }
    }
}

TEST_F(NbrAlgorithms, CipherPropertiesAndUnknownNames)
{
    const NBR_EVP_CIPHER* ecb = NBR_EVP_get_cipherbyname(ctx, "DES-EDE3");
    ASSERT_NE(ecb, nullptr);
    EXPECT_EQ(NBR_EVP_CIPHER_mode(ecb), NBR_EVP_CIPH_ECB_MODE);
    EXPECT_EQ(NBR_EVP_CIPHER_key_length(ecb), 24);
    EXPECT_EQ(NBR_EVP_CIPHER_iv_length(ecb), 0);
    EXPECT_EQ(NBR_EVP_CIPHER_block_size(ecb), 8);
    EXPECT_STRCASEEQ(NBR_EVP_CIPHER_name(ecb), "DES-EDE3-ECB");
    // Compares pointers: both spellings must lead to the same cipher object, not merely to an
    // equal one.
    EXPECT_EQ(NBR_EVP_get_cipherbyname(ctx, "des-ede3"), ecb) << "names are case-insensitive";

    const NBR_EVP_CIPHER* gcm = NBR_EVP_get_cipherbyname(ctx, "AES-256-GCM");
    ASSERT_NE(gcm, nullptr);
    EXPECT_EQ(NBR_EVP_CIPHER_mode(gcm), NBR_EVP_CIPH_GCM_MODE);
    EXPECT_TRUE(NBR_EVP_CIPHER_is_aead(gcm));
    EXPECT_FALSE(NBR_EVP_CIPHER_is_aead(ecb));

    // Empties the queue so that the code read after the failing lookup belongs to that lookup and
    // not to something earlier.
    while (NBR_ERR_get_error() != 0) {
    }
    EXPECT_EQ(NBR_EVP_get_cipherbyname(ctx, "NO-SUCH-CIPHER"), nullptr);
    const unsigned long code = NBR_ERR_get_error();
    ASSERT_NE(code, 0u);
    char text[512];
    // The message must carry the requested name, so that a log shows which cipher was asked for.
    EXPECT_NE(std::string(NBR_ERR_error_string(code, text, sizeof text)).find("NO-SUCH-CIPHER"),
              std::string::npos)
        << text;
    EXPECT_EQ(NBR_EVP_get_digestbyname(ctx, "NO-SUCH-DIGEST"), nullptr);
    EXPECT_NE(NBR_ERR_get_error(), 0u);
}

// McGrew and Viega's GCM test case 2 (AES-128, zero key, zero IV, one zero block).
TEST_F(NbrAlgorithms, GcmKnownAnswerAndTamperedTagIsRefused)
{
    const NBR_EVP_CIPHER* gcm = NBR_EVP_get_cipherbyname(ctx, "AES-128-GCM");
    ASSERT_NE(gcm, nullptr);
    const Bytes key(16, 0), iv(12, 0), plain(16, 0);
    NBR_EVP_CIPHER_CTX* cctx = NBR_EVP_CIPHER_CTX_new(ctx);
    Bytes out(32);
    unsigned char tag[16];
    int n1 = 0, n2 = 0;
    ASSERT_EQ(NBR_EVP_EncryptInit(cctx, gcm, key.data(), iv.data()), 1);
    ASSERT_EQ(NBR_EVP_EncryptUpdate(cctx, out.data(), &n1, plain.data(), 16), 1);
    ASSERT_EQ(NBR_EVP_EncryptFinal(cctx, out.data() + n1, &n2), 1);
    // The tag covers the whole message, so it can be read only after EncryptFinal has succeeded.
    ASSERT_EQ(NBR_EVP_CIPHER_CTX_get_tag(cctx, tag, sizeof tag), 1);
    NBR_EVP_CIPHER_CTX_free(cctx);
    out.resize(static_cast<size_t>(n1 + n2));
    EXPECT_EQ(out, hex("0388dace60b6a392f328c2b971b2fe78"));
    EXPECT_EQ(Bytes(tag, tag + 16), hex("ab6e47d42cec13bdf53a67b21257bddf"));

    // Flipping one bit in the first and in the last byte shows that the whole tag is compared; a
    // check of just a prefix would accept the change at 15.
    for (int flip : {-1, 0, 15}) {  // -1: the genuine tag
        unsigned char check[16];
        std::memcpy(check, tag, sizeof check);
        if (flip >= 0) check[flip] ^= 0x01;
        cctx = NBR_EVP_CIPHER_CTX_new(ctx);
        Bytes back(32);
        ASSERT_EQ(NBR_EVP_DecryptInit(cctx, gcm, key.data(), iv.data()), 1);
        // Update succeeds even when the tag will turn out wrong, as nothing has been verified yet.
        // Output must not be relied on until DecryptFinal returns 1.
        ASSERT_EQ(NBR_EVP_DecryptUpdate(cctx, back.data(), &n1, out.data(), 16), 1);
        // The expected tag has to be in place before DecryptFinal, which does the comparison.
        ASSERT_EQ(NBR_EVP_CIPHER_CTX_set_tag(cctx, check, sizeof check), 1);
        EXPECT_EQ(NBR_EVP_DecryptFinal(cctx, back.data() + n1, &n2), flip < 0 ? 1 : 0) << flip;
        NBR_EVP_CIPHER_CTX_free(cctx);
    }
    while (NBR_ERR_get_error() != 0) {
    }
}

TEST_F(NbrAlgorithms, DigestKnownAnswers)
{
    struct Case {
        const char* name;
        std::string data;
        const char* digest;
    } cases[] = {
        {"SHA1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"SHA1", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"SHA256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"SHA256", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& c : cases) {
        const NBR_EVP_MD* md = NBR_EVP_get_digestbyname(ctx, c.name);
        ASSERT_NE(md, nullptr) << c.name;
        NBR_EVP_MD_CTX* mctx = NBR_EVP_MD_CTX_new(ctx);
        ASSERT_EQ(NBR_EVP_DigestInit(mctx, md), 1);
        // Fed in two halves: the digest must not depend on how input is split.
        const size_t half = c.data.size() / 2;
        ASSERT_EQ(NBR_EVP_DigestUpdate(mctx, c.data.data(), half), 1);
        ASSERT_EQ(NBR_EVP_DigestUpdate(mctx, c.data.data() + half, c.data.size() - half), 1);
        unsigned char out[NBR_EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        ASSERT_EQ(NBR_EVP_DigestFinal(mctx, out, &n), 1);
        NBR_EVP_MD_CTX_free(mctx);
        // Final reports the length through n, which must agree with the size the digest
        // advertises.
        EXPECT_EQ(static_cast<int>(n), NBR_EVP_MD_size(md));
        EXPECT_EQ(Bytes(out, out + n), hex(c.digest)) << c.name << " '" << c.data << "'";
    }
}

// RFC 4231 test cases 1, 2 and 6.
TEST_F(NbrAlgorithms, HmacKnownAnswers)
{
    // Keys are byte vectors because some are not text. The 131-byte key is longer than SHA-256's
    // 64-byte block, so HMAC has to hash it first, while "Jefe" takes the path for short keys.
    struct Case {
        const char* digest;
        Bytes key;
        std::string data;
        const char* mac;
    } cases[] = {
        {"SHA256", Bytes(20, 0x0b), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"SHA256", text_bytes("Jefe"), "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"SHA512", text_bytes("Jefe"), "what do ya want for nothing?",
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
         "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        {"SHA256", Bytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const Case& c : cases) {
        const NBR_EVP_MD* md = NBR_EVP_get_digestbyname(ctx, c.digest);
        ASSERT_NE(md, nullptr);
        unsigned char out[NBR_EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        ASSERT_EQ(NBR_HMAC(ctx, md, c.key.data(), c.key.size(), c.data.data(), c.data.size(),
                           out, &n),
                  1);
        EXPECT_EQ(Bytes(out, out + n), hex(c.mac)) << c.digest << " " << c.data;
    }
}

TEST_F(NbrAlgorithms, RandomBytesDiffer)
{
    unsigned char a[32] = {}, b[32] = {};
    ASSERT_EQ(NBR_RAND_bytes(ctx, a, sizeof a), 1);
    ASSERT_EQ(NBR_RAND_bytes(ctx, b, sizeof b), 1);
    // Two honest 32-byte draws match with a chance of 1 in 2^256, so a match means a broken
    // generator.
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    const unsigned char zero[32] = {};
    // Catches a call that reports success but leaves the zeroed buffer untouched.
    EXPECT_NE(std::memcmp(a, zero, sizeof a), 0);
    // A null buffer with a nonzero length must be refused, not written to.
    EXPECT_EQ(NBR_RAND_bytes(ctx, nullptr, 4), 0);
    while (NBR_ERR_get_error() != 0) {
    }
}

TEST_F(NbrAlgorithms, DesRandomKeysHaveOddParity)
{
    unsigned char first[8] = {};
    // A byte without parity adjustment is odd half the time, so a single key could pass by luck;
    // 200 keys make 1600 bytes to check.
    for (int round = 0; round < 200; ++round) {
        unsigned char key[8];
        ASSERT_EQ(NBR_DES_random_key(ctx, key), 1);
        // DES keeps a parity bit in each key byte, so the number of set bits must be odd: 0x01
        // passes, 0x03 does not.
        for (unsigned char byte : key) EXPECT_EQ(__builtin_popcount(byte) % 2, 1) << round;
        if (round == 0) {
            std::memcpy(first, key, 8);
        } else if (round == 1) {
            EXPECT_NE(std::memcmp(first, key, 8), 0);
        }
    }
}

TEST_F(NbrAlgorithms, ConstantTimeCompare)
{
    const unsigned char a[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    unsigned char b[20];
    std::memcpy(b, a, sizeof b);
    EXPECT_EQ(NBR_CRYPTO_memcmp(a, b, sizeof a), 0);
    // One difference at the start, the middle and the end: a compare that stopped early or missed
    // the last byte would report equality.
    for (size_t at : {size_t{0}, size_t{10}, size_t{19}}) {
        b[at] ^= 0x80;
        EXPECT_NE(NBR_CRYPTO_memcmp(a, b, sizeof a), 0) << at;
        // A second XOR with the same bit restores the byte, so each pass differs from a in exactly
        // one place.
        b[at] ^= 0x80;
    }
}

}  // namespace
