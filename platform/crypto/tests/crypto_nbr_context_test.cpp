// The context's life: settings, attaching, FIPS refusal and fall-back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nbr/nbr.h"

namespace {

// Follows a context from creation through its mode setting and attaching to termination, checking
// at each stage what is refused and how the refusal is reported. Settings and attaching answer
// through a status structure, while the working calls return 0 or null and put their reason in an
// error queue. The helpers read or empty that queue, and reading removes an entry, so the order of
// checks matters. A guard ends the context in most tests, even when an assertion leaves early.
std::string next_error_text()
{
    const unsigned long code = NBR_ERR_get_error();
    if (code == 0) return "";
    char text[512];
    return NBR_ERR_error_string(code, text, sizeof text);
}

void drain_queue()
{
    while (NBR_ERR_get_error() != 0) {
    }
}

// Terminates on scope exit, which covers the early return of a failed ASSERT. A pointer still null
// at that point is acceptable to NBR_Terminate.
struct ContextGuard {
    NBR_Context* ctx = nullptr;
    ~ContextGuard() { NBR_Terminate(&ctx); }
};

// Needs both a cipher lookup and a random draw to succeed; it encrypts nothing. On failure it
// leaves its errors queued, so the caller has to drain them.
bool cipher_works(NBR_Context* ctx)
{
    const NBR_EVP_CIPHER* cipher = NBR_EVP_get_cipherbyname(ctx, "AES-128-CBC");
    unsigned char bytes[16];
    return cipher != nullptr && NBR_RAND_bytes(ctx, bytes, sizeof bytes) == 1;
}

TEST(NbrContext, UnattachedContextRefusesWorkAndSaysWhy)
{
    NBR_Status status{};
    ContextGuard guard;
    guard.ctx = NBR_Init(&status, nullptr);
    ASSERT_NE(guard.ctx, nullptr);
    EXPECT_EQ(status.major, NBR_OK);
    drain_queue();

    unsigned char bytes[8];
    EXPECT_EQ(NBR_RAND_bytes(guard.ctx, bytes, sizeof bytes), 0);
    // Reads the error right after the call that caused it. The final check for an empty queue
    // shows that these failures left no further entries.
    EXPECT_NE(next_error_text().find("NBR_RAND_bytes: toolkit context is not attached"),
              std::string::npos);
    EXPECT_EQ(NBR_EVP_get_cipherbyname(guard.ctx, "AES-128-CBC"), nullptr);
    EXPECT_NE(next_error_text().find("NBR_EVP_get_cipherbyname"), std::string::npos);
    EXPECT_EQ(NBR_EVP_CIPHER_CTX_new(nullptr), nullptr);
    EXPECT_NE(next_error_text().find("no toolkit context"), std::string::npos);
    EXPECT_EQ(NBR_ERR_get_error(), 0u);
}

TEST(NbrContext, BadSettingsAreRefused)
{
    // Values are matched exactly, so "ON" is refused although "on" is a valid value; the last case
    // pairs a valid value with an unknown setting.
    struct Case {
        int setting;
        const char* value;
    } cases[] = {{NBR_FIPS_APPROVED_MODE, "ON"},  {NBR_FIPS_APPROVED_MODE, ""},
                 {NBR_FIPS_APPROVED_MODE, "yes"}, {NBR_FIPS_APPROVED_MODE, nullptr},
                 {7, "on"}};
    for (const Case& c : cases) {
        NBR_Status status{};
        ContextGuard guard;
        guard.ctx = NBR_Init(&status, nullptr);
        ASSERT_NE(guard.ctx, nullptr);
        NBR_SetValue(guard.ctx, &status, c.setting, c.value);
        // The null value is replaced before printing, because streaming a null char pointer is
        // undefined.
        EXPECT_EQ(status.major, NBR_ERROR) << c.setting << " " << (c.value ? c.value : "NULL");
        EXPECT_EQ(status.minor, NBR_MINOR_BAD_ARGUMENT);
        EXPECT_NE(status.description[0], '\0');
    }
}

TEST(NbrContext, AttachWithoutSettingWarnsAndRunsNonFips)
{
    NBR_Status status{};
    ContextGuard guard;
    guard.ctx = NBR_Init(&status, nullptr);
    NBR_Attach(guard.ctx, &status);
    // A warning still leaves the context attached and usable, so callers must treat only NBR_ERROR
    // as failure.
    EXPECT_EQ(status.major, NBR_WARNING);
    EXPECT_NE(std::strstr(status.description, "non-FIPS"), nullptr);
    char mode[8];
    NBR_GetValue(guard.ctx, &status, NBR_FIPS_APPROVED_MODE, mode, sizeof mode);
    EXPECT_STREQ(mode, "off");
    EXPECT_TRUE(cipher_works(guard.ctx));

    // The mode is fixed once attached.
    NBR_SetValue(guard.ctx, &status, NBR_FIPS_APPROVED_MODE, "on");
    EXPECT_EQ(status.major, NBR_ERROR);
    EXPECT_EQ(status.minor, NBR_MINOR_BAD_STATE);
}

// This installation has no FIPS provider: an explicit request must fail with
// the answer that lets automatic callers fall back, and must not leave a
// context that attaches anyway.
TEST(NbrContext, FipsRequestFailsClearlyAndFallbackWorks)
{
    NBR_Status status{};
    ContextGuard guard;
    guard.ctx = NBR_Init(&status, nullptr);
    NBR_SetValue(guard.ctx, &status, NBR_FIPS_APPROVED_MODE, "on");
    if (status.major == NBR_OK) GTEST_SKIP() << "a FIPS provider is installed here";

    EXPECT_EQ(status.major, NBR_ERROR);
    EXPECT_EQ(status.minor, NBR_MINOR_FIPS_UNAVAILABLE);
    EXPECT_NE(std::strstr(status.description, "FIPS-approved mode is not available"), nullptr)
        << status.description;
    EXPECT_EQ(NBR_ERR_get_error(), 0u) << "the reason belongs in the status, not the queue";

    // A separate status keeps the result of attaching apart from that of the setting.
    NBR_Status attach{};
    NBR_Attach(guard.ctx, &attach);
    EXPECT_EQ(attach.major, NBR_ERROR);
    EXPECT_FALSE(cipher_works(guard.ctx));
    drain_queue();

    // The same context recovers once the mode is set to "off"; DVWNBR::init depends on this, as
    // its automatic mode sets "off" on the context that just refused "on".
    NBR_SetValue(guard.ctx, &status, NBR_FIPS_APPROVED_MODE, "off");
    EXPECT_EQ(status.major, NBR_OK) << status.description;
    NBR_Attach(guard.ctx, &attach);
    EXPECT_EQ(attach.major, NBR_OK) << attach.description;
    EXPECT_TRUE(cipher_works(guard.ctx));
}

TEST(NbrContext, TerminateClearsThePointer)
{
    NBR_Status status{};
    NBR_Context* ctx = NBR_Init(&status, nullptr);
    NBR_SetValue(ctx, &status, NBR_FIPS_APPROVED_MODE, "off");
    NBR_Attach(ctx, &status);
    // Uses the context first, so that termination is tried on one that has already done a lookup.
    ASSERT_NE(NBR_EVP_get_digestbyname(ctx, "SHA256"), nullptr);
    NBR_Terminate(&ctx);
    EXPECT_EQ(ctx, nullptr);
    NBR_Terminate(&ctx);  // a second call is harmless
}

}  // namespace
