// The process-wide crypto context, short-text encryption and random bytes.
//
// The context is set up once per process, so every test about how it gets
// set up runs in a fresh child process (a death test in "threadsafe" style
// re-executes this program); the child reports a broken expectation on
// standard error and exits with 1.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "nbr/nbr.h"
#include "webcore/dvw_base64.h"
#include "webcore/dvwnbr.h"
#include "webcore/webmsg.h"
#include "wwm_msgs.h"
#include "wyt_msgs.h"
#include "wyt_nbr_msgs.h"

// The base runtime's compliance query, answered by the test: NULL means
// "not configured".
static const char* g_compliance = "none";
// Reads the variable at each call, so a child process chooses the answer by setting g_compliance
// before it first touches the context.
extern "C" const char* getCompliance(void)
{
    return g_compliance;
}

namespace {

using Check = std::function<std::string()>;

// Runs body in a child process and expects exit code 0 and standard error matching the pattern.
// The body returns an empty string for success or the reason for failure, because a failed
// expectation inside the child would not reach the parent's results.
void run_fresh(const Check& body, const std::string& stderr_pattern)
{
    // Has to be set before EXPECT_EXIT. The child then starts the program anew and runs the same
    // test up to that statement, so whatever a test does ahead of run_fresh happens in the child
    // too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string failure = body();
            if (!failure.empty()) std::fprintf(stderr, "child check failed: %s\n", failure.c_str());
            std::fflush(stderr);
            std::_Exit(failure.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), stderr_pattern);
}

void run_fresh(const Check& body)
{
    // An empty pattern accepts whatever the child prints.
    run_fresh(body, "");
}

// Messages reach standard error only once the proxy's components exist.
void start_messages()
{
    // Set before the messages are initialised, so that the texts the tests match do not depend on
    // the user's locale.
    setenv("LC_ALL", "C", 1);
    kvwrte_msg_init("crypto_tests", nullptr);
}

std::string fips_setting(NBR_Context* ctx)
{
    NBR_Status status{};
    // Starts empty, so a read that writes nothing gives neither "on" nor "off" and fails the
    // comparison.
    char value[8] = "";
    NBR_GetValue(ctx, &status, NBR_FIPS_APPROVED_MODE, value, sizeof value);
    return value;
}

// Finds out by trying: it asks for FIPS mode on a context of its own and looks at the status. The
// process-wide context is not touched, so tests may call this ahead of their checks on
// initialisation.
bool fips_provider_installed()
{
    NBR_Status status{};
    NBR_Context* ctx = NBR_Init(&status, nullptr);
    NBR_SetValue(ctx, &status, NBR_FIPS_APPROVED_MODE, "on");
    NBR_Terminate(&ctx);
    // A refused mode can leave errors in the toolkit's queue; they are drained so that a later
    // error report does not pick them up.
    while (NBR_ERR_get_error() != 0) {
    }
    return status.major == NBR_OK;
}

std::vector<unsigned char> decode(const std::string& text)
{
    // Base64 never decodes to more bytes than it has characters, so this size is enough, and the
    // extra byte keeps the buffer non-empty for an empty text.
    std::vector<unsigned char> out(text.size() + 1);
    size_t n = 0;
    base64_std_decode2(text.data(), text.size(), out.data(), &n);
    out.resize(n);
    return out;
}

std::string encode(const std::vector<unsigned char>& bytes)
{
    // One byte more than the encoded length leaves room for a terminator; the resize then cuts the
    // string to the length reported.
    std::string out(DVW_BASE64_ENCODED_LEN(bytes.size()) + 1, '\0');
    size_t n = 0;
    base64_std_encode2(bytes.data(), bytes.size(), out.data(), &n);
    out.resize(n);
    return out;
}

// 32 key bytes serve every cipher used here (each reads its key length).
const unsigned char kKey[] = "0123456789abcdefghijklmnopqrstuv";
// The characters of kKey in reverse, which differ from it in every position.
const unsigned char kOtherKey[] = "vutsrqponmlkjihgfedcba9876543210";

// Returns the sealed text, or an empty string with a failed expectation when encryption fails. The
// buffer from encrypt is released with free, and the reported length leaves out the terminating
// NUL.
std::string seal(const unsigned char* key, const char* cipher, const std::string& plain)
{
    char* text = nullptr;
    size_t length = 0;
    EXPECT_EQ(DVWNBR::encrypt(key, cipher, plain.data(), plain.size(), &text, &length), 0u)
        << cipher;
    if (text == nullptr) return "";
    std::string out(text, length);
    EXPECT_EQ(std::strlen(text), length);
    free(text);
    return out;
}

// The plaintext, or the status when decryption fails.
struct Opened {
    // When this is not 0, plain stays empty.
    unsigned long status = 0;
    std::string plain;
};

// Also checks the contract of decrypt: on failure the output pointer is null and there is nothing
// to free; on success the buffer holds one NUL beyond the reported length and is freed here.
Opened unseal(const unsigned char* key, const char* cipher, const std::string& text)
{
    Opened result;
    unsigned char* data = nullptr;
    size_t length = 0;
    result.status = DVWNBR::decrypt(key, cipher, text.data(), text.size(), &data, &length);
    if (result.status == 0) {
        EXPECT_NE(data, nullptr);
        EXPECT_EQ(data[length], '\0') << "plaintext must be NUL-terminated";
        result.plain.assign(reinterpret_cast<char*>(data), length);
        free(data);
    } else {
        EXPECT_EQ(data, nullptr);
    }
    return result;
}

// Covers ciphers with 8-byte and 16-byte blocks, stream modes and authenticated modes. They differ
// in padding, IV and tag, so a change to the sealed layout should be tried on all of them.
const char* const kCiphers[] = {"DES-EDE3", "DES-EDE3-CBC", "AES-128-CBC", "AES-128-ECB",
                                "AES-256-CTR", "AES-256-GCM", "ChaCha20-Poly1305"};

TEST(CryptoText, RoundTripsShortTexts)
{
    // The lengths sit at the edges: empty, one byte, a full DES block of 8, a full AES block of
    // 16, and several blocks. The texts with NUL bytes need an explicit length, as a plain literal
    // would end at the first NUL.
    const std::string texts[] = {
        "",
        "x",
        std::string("instance-one\0", 13),  // a name with its NUL, as instance keys are made
        "exactly8",
        "sixteen bytes!!!",
        std::string(100, 'q'),
        std::string("\0\xff\x80 binary", 10),
    };
    for (const char* cipher : kCiphers) {
        for (const std::string& plain : texts) {
            const std::string text = seal(kKey, cipher, plain);
            ASSERT_FALSE(text.empty()) << cipher;
            const Opened back = unseal(kKey, cipher, text);
            EXPECT_EQ(back.status, 0u) << cipher << " length " << plain.size();
            EXPECT_EQ(back.plain, plain) << cipher << " length " << plain.size();
        }
    }
}

// Texts written by an earlier build (configuration values and instance keys
// on disk, vault passwords) must keep opening: the layout of a sealed text
// and the derivation of its integrity key are a stored format.
TEST(CryptoText, TextsSealedByAnEarlierBuildStillOpen)
{
    // The texts below open only with exactly these 32 bytes, 0xa0 to 0xbf.
    unsigned char key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(0xa0 + i);
    const struct {
        const char* cipher;
        const char* text;
    } sealed[] = {
        {"AES-128-CBC",
         "Jhqh7QtMm+KttDNF5AIverfaG7shrxL5x4apAlna7eZqT3Pk4lHHZGCPn8dzzvC9I2BleoagWVVArl4ycSIwpXhfoKoWuuIjB4HxT4w1XUY="},
        {"DES-EDE3", "bN1Wngf6No3iqKdza8cLaKZwLdQwsetpmz/M6MczRNFu++U1ZUMkmAXYj47E/1VD/YJHyQjZaVJ+sDlcC4o5Dg=="},
        {"AES-256-GCM", "kKnvMx8VnmGLC4T6/rueb1e1r9uaVOc5C6WLdtizjh208oVyG/z+RxryIKY6Qw=="},
        {"ChaCha20-Poly1305", "FKgOaSvEleLQ7YnDxc5MJrms3egElUkTphU2IXgyGw1iuUZfR/1eXTIGfRZsnA=="},
    };
    for (const auto& s : sealed) {
        const Opened back = unseal(key, s.cipher, s.text);
        EXPECT_EQ(back.status, 0u) << s.cipher;
        EXPECT_EQ(back.plain, "cfg value: s3cret!") << s.cipher;
    }
}

TEST(CryptoText, SameTextEncryptsDifferentlyEachTime)
{
    // Holds for AES-128-ECB too, although that mode uses no IV, so the difference cannot come from
    // a cipher IV alone.
    for (const char* cipher : kCiphers) {
        std::set<std::string> seen;
        // The set drops duplicates, so eight sealings leave eight entries only if no two are
        // equal.
        for (int i = 0; i < 8; ++i) seen.insert(seal(kKey, cipher, "same input"));
        EXPECT_EQ(seen.size(), 8u) << cipher;
    }
}

// Any change to a text, or the wrong key or cipher, must be refused rather
// than decrypted into something else.
TEST(CryptoText, ChangedTextsAndWrongKeysAreRefused)
{
    const std::string plain = "a configuration value of some length";
    // AES-256-CTR is the telling one: the mode itself detects nothing, and a flipped ciphertext
    // bit would just flip a plaintext bit. The refusal has to come from a separate integrity
    // check.
    for (const char* cipher : {"DES-EDE3", "AES-128-CBC", "AES-256-CTR", "AES-256-GCM"}) {
        const std::string text = seal(kKey, cipher, plain);
        const std::vector<unsigned char> raw = decode(text);
        // Keeps the positions and cuts below inside the buffer, such as size - 17 and the first 4
        // bytes.
        ASSERT_GT(raw.size(), 32u);

        std::vector<std::string> bad;
        // Touches the first bytes, the middle, the last byte before the final 16, and the very
        // end. With 80 raw bytes these are 0, 5, 40, 63 and 79.
        for (size_t at : {size_t{0}, size_t{5}, raw.size() / 2, raw.size() - 17, raw.size() - 1}) {
            // A new copy for each position, so each bad text differs from the good one by a single
            // bit.
            std::vector<unsigned char> changed = raw;
            changed[at] ^= 0x01;
            bad.push_back(encode(changed));
        }
        std::vector<unsigned char> shorter(raw.begin(), raw.end() - 1);
        bad.push_back(encode(shorter));
        std::vector<unsigned char> longer = raw;
        longer.push_back(0);
        bad.push_back(encode(longer));
        std::vector<unsigned char> tiny(raw.begin(), raw.begin() + 4);
        bad.push_back(encode(tiny));
        bad.push_back("!!!!");  // decodes to nothing

        // The case number in a failure tells the change: 0 to 4 are flipped bits, 5 is one byte
        // short, 6 one byte long, 7 cut to four bytes, 8 not decodable.
        for (size_t i = 0; i < bad.size(); ++i)
            EXPECT_EQ(unseal(kKey, cipher, bad[i]).status, QNFYT1220E) << cipher << " case " << i;
        EXPECT_EQ(unseal(kOtherKey, cipher, text).status, QNFYT1220E) << cipher;
        // The unchanged text must still open, which shows that the refusals above come from the
        // changes and not from a bad text.
        EXPECT_EQ(unseal(kKey, cipher, text).plain, plain) << cipher;
    }
    // Triple DES and AES-192 both take 24 key bytes, so the same key material is read and the
    // different cipher is what must be noticed.
    const std::string des = seal(kKey, "DES-EDE3", plain);
    EXPECT_EQ(unseal(kKey, "AES-192-CBC", des).status, QNFYT1220E);
}

TEST(CryptoText, CiphersThatCannotTakeAFreshIvAreRefused)
{
    // Takes in an unknown name and an empty one besides two real modes. Both directions must
    // refuse them with the same status.
    for (const char* cipher : {"NO-SUCH-CIPHER", "AES-128-WRAP", "AES-128-XTS", ""}) {
        char* text = nullptr;
        size_t length = 0;
        EXPECT_EQ(DVWNBR::encrypt(kKey, cipher, "abc", 3, &text, &length), QNFYT1220E) << cipher;
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(unseal(kKey, cipher, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA").status,
                  QNFYT1220E)
            << cipher;
    }
    char* text = nullptr;
    size_t length = 0;
    // A null key, null data with a length of 3, and an empty sealed text are refused too. An empty
    // plaintext is different: it is valid and round-trips above.
    EXPECT_EQ(DVWNBR::encrypt(nullptr, "AES-128-CBC", "abc", 3, &text, &length), QNFYT1220E);
    EXPECT_EQ(DVWNBR::encrypt(kKey, "AES-128-CBC", nullptr, 3, &text, &length), QNFYT1220E);
    unsigned char* data = nullptr;
    EXPECT_EQ(DVWNBR::decrypt(kKey, "AES-128-CBC", "", 0, &data, &length), QNFYT1220E);
}

TEST(CryptoRandom, BytesDifferAndZeroLengthIsInvalid)
{
    unsigned char a[16] = {}, b[16] = {};
    ASSERT_EQ(dvw_get_random_bytes(a, sizeof a), 0u);
    ASSERT_EQ(dvw_get_random_bytes(b, sizeof b), 0u);
    // Two equal draws of 16 random bytes have a chance of 1 in 2^128, so equality means the source
    // is not random.
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    EXPECT_EQ(DVWRandom::random(a, 0), STZ_E_INVALID_ARGUMENT);
    EXPECT_EQ(DVWRandom::random(nullptr, 4), STZ_E_INVALID_ARGUMENT);

    // With 32-bit values a repeat among 64 draws is very rare, and the limit of more than 60 still
    // tolerates three. All 64 being non-negative has a chance of 1 in 2^64.
    std::set<int> values;
    bool negative = false;
    for (int i = 0; i < 64; ++i) {
        const int v = dvw_get_random_int();
        values.insert(v);
        negative = negative || v < 0;
    }
    EXPECT_GT(values.size(), 60u);
    EXPECT_TRUE(negative) << "all 64 values non-negative: the sign bit is not random";
}

struct ComplianceCase {
    const char* setting;  // NULL: not configured
    unsigned long status;
    int fips;  // flag after the load; 7 = left alone
};

TEST(CryptoContext, ComplianceModeIsLoadedFromTheBaseRuntime)
{
    // Only the exact word "fips" turns the flag on: "FIPS" gives 0. A null answer is an error and
    // leaves the caller's flag at 7, a value the load never stores in these cases.
    const ComplianceCase cases[] = {
        {"fips", 0, 1}, {"", 0, 0}, {"none", 0, 0}, {"FIPS", 0, 0}, {nullptr, QNFYT0156E, 7},
    };
    for (const ComplianceCase& c : cases) {
        // A null setting is replaced by a word, as a null pointer must not be made into a string.
        SCOPED_TRACE(c.setting ? c.setting : "NULL");
        run_fresh([&]() -> std::string {
            g_compliance = c.setting;
            int fips = 7;
            if (DVWNBRLoadFIPSMode(&fips) != c.status) return "wrong status";
            if (fips != c.fips) return "wrong flag " + std::to_string(fips);
            g_compliance = "fips";  // loaded once: a changed answer is not asked for
            fips = 7;
            // The status is remembered like the flag: after a null answer the second call fails
            // again, although the setting now reads "fips".
            if (DVWNBRLoadFIPSMode(&fips) != c.status || fips != c.fips) return "loaded twice";
            return "";
        });
    }
}

// With no compliance setting the context asks for FIPS mode and, as this
// installation cannot give it, falls back to non-FIPS mode.
TEST(CryptoContext, GetContextFallsBackFromFips)
{
    // The expected mode depends on the machine, so it is found out first and handed to the check.
    const bool fips_here = fips_provider_installed();
    run_fresh([fips_here]() -> std::string {
        g_compliance = nullptr;
        // Shows that DVWNBRGetContext does the set-up itself and that nothing before it did.
        if (DVWNBR::initialized()) return "initialised too early";
        NBR_Context* ctx = DVWNBRGetContext();
        if (ctx == nullptr || !DVWNBR::initialized()) return "no context";
        if (fips_setting(ctx) != (fips_here ? "on" : "off")) return "mode " + fips_setting(ctx);
        return "";
    });
    run_fresh([]() -> std::string {
        g_compliance = "none";
        NBR_Context* ctx = DVWNBRGetContext();
        if (ctx == nullptr || fips_setting(ctx) != "off") return "not in non-FIPS mode";
        return "";
    });
}

TEST(CryptoContext, ExplicitFipsRequestEndsTheProcessWithAReason)
{
    // With a provider installed the request would succeed and the process would not end.
    if (fips_provider_installed()) GTEST_SKIP() << "a FIPS provider is installed here";
    // run_fresh does not fit here because it expects exit code 0, while this child must die by
    // SIGABRT with the reason on standard error.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            start_messages();
            DVWNBRInit(1);
        },
        ::testing::KilledBySignal(SIGABRT),
        "QNFYT1221E.*NBR_SetValue\\(NBR_FIPS_APPROVED_MODE, on\\).*FIPS-approved mode is not "
        "available");
}

// The first call settles non-FIPS mode; later calls, whatever they ask for, must leave both the
// context pointer and its mode as they are.
TEST(CryptoContext, FirstRequestDecidesTheMode)
{
    run_fresh([]() -> std::string {
        DVWNBRInit(0);
        NBR_Context* ctx = DVWNBRGetContext();
        DVWNBRInit(1);  // would end the process if it tried FIPS mode now
        DVWNBRInitAutoFips(1);
        if (DVWNBRGetContext() != ctx || fips_setting(ctx) != "off") return "mode changed";
        return "";
    });
}

TEST(CryptoContext, InitialisesOnceUnderConcurrency)
{
    run_fresh([]() -> std::string {
        constexpr int kThreads = 24;
        // Holds all 24 threads until the last has arrived, so that their first calls really
        // compete.
        std::latch start(kThreads);
        std::vector<NBR_Context*> seen(kThreads, nullptr);
        // Starts at 1, so a thread that never stored its result counts as a failure. Each thread
        // writes only its own element, and the vectors keep their size, so no lock is needed.
        std::vector<unsigned long> random_status(kThreads, 1);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                // Eight threads take each route. The last group asks for no mode and reaches the
                // context through the random bytes.
                switch (i % 3) {
                case 0: DVWNBRInitAutoFips(0); break;
                case 1: DVWNBRInit(0); break;
                default: break;
                }
                unsigned char bytes[8];
                random_status[i] = DVWRandom::random(bytes, sizeof bytes);
                seen[i] = DVWNBRGetContext();
            });
        }
        // All threads must have ended before their results are read.
        for (std::thread& t : threads) t.join();
        for (int i = 0; i < kThreads; ++i) {
            if (seen[i] == nullptr || seen[i] != seen[0]) return "threads saw different contexts";
            if (random_status[i] != 0) return "random bytes failed";
        }
        return "";
    });
}

// DVWNBREncrypt and DVWNBRDecrypt refuse to work without a context and must not create one.
// DVWRandom::random does create it, and afterwards the same calls succeed.
TEST(CryptoContext, ExportedCallsNeedAnInitialisedContext)
{
    run_fresh([]() -> std::string {
        char* text = nullptr;
        size_t length = 0;
        unsigned char* data = nullptr;
        if (DVWNBREncrypt(kKey, "AES-128-CBC", "abc", 3, &text, &length) != QNFYT1220E)
            return "encrypt before initialisation";
        // The text is valid base64, so the refusal is not about its form.
        if (DVWNBRDecrypt(kKey, "AES-128-CBC", "QUJD", 4, &data, &length) != QNFYT1220E)
            return "decrypt before initialisation";
        if (DVWNBR::initialized()) return "the exported calls initialised the context";

        unsigned char bytes[8];
        if (DVWRandom::random(bytes, sizeof bytes) != 0 || !DVWNBR::initialized())
            return "random bytes did not initialise the context";
        if (DVWNBREncrypt(kKey, "AES-128-CBC", "abc", 3, &text, &length) != 0)
            return "encrypt after initialisation";
        // Compares four bytes for a length of 3, which takes in the NUL behind the plaintext.
        if (DVWNBRDecrypt(kKey, "AES-128-CBC", text, length, &data, &length) != 0 ||
            length != 3 || std::memcmp(data, "abc", 4) != 0)
            return "decrypt after initialisation";
        free(text);
        free(data);
        return "";
    });
}

TEST(CryptoContext, ToolkitErrorsAreReportedOncePerFailure)
{
    run_fresh(
        []() -> std::string {
            start_messages();
            NBR_Context* ctx = DVWNBRGetContext();
            // The failed lookup leaves an error in the toolkit's queue, which the next call is to
            // report.
            if (NBR_EVP_get_cipherbyname(ctx, "NO-SUCH-CIPHER") != nullptr) return "found it";
            // The first report gives QNFYT1221E with the cipher name on the same line. The second
            // finds an empty queue and gives QNFYT1222E, which the pattern expects somewhere after
            // it.
            DVWNBRLogError("first_call");
            DVWNBRLogError("second_call");  // the queue was emptied by the first report
            return "";
        },
        "QNFYT1221E[^\n]*first_call[^\n]*NO-SUCH-CIPHER(.|\n)*QNFYT1222E[^\n]*second_call");
}

}  // namespace
