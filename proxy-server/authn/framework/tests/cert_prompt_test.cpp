// The client-certificate prompt's pages against a real local session cache:
// which page follows which, the session a prompt makes, the TLS session
// registered for the certificate request and the prompts that fail.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "authn/authn_ssl.h"
#include "authn/authn_type.h"
#include "authn/last_url.h"
#include "authn/session_id.h"
#include "credscache/callback_cache.h"
#include "http/filters/ClientOutputInfo.h"
#include "http/http_header_table.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "session_test_support.h"
#include "wwa_msgs.h"

namespace {

using session_test::SessionFixture;

// The certificate status on the session entry while a prompt is under way; 0 means that none is
// pending.
constexpr int kPrompting = 1;
constexpr int kFailed = 3;

// entry_ and key_ outlive a single request, as a browser's session does, so successive run calls
// act as one browser's way through the prompt.
class CertPrompt : public SessionFixture {
  protected:
    void SetUp() override {
        SessionFixture::SetUp();
        callback_cache_create();
        // h_ only points at the member's bytes, which live as long as the fixture.
        h_.ssl_session_id = sslId_;
        h_.ssl_session_id_length = sizeof sslId_;
    }
    // The entry and the key are given back while the caches still exist; the base fixture is taken
    // down last.
    void TearDown() override {
        releaseEntry();
        free_session_id(&key_);
        callback_cache_destroy();
        SessionFixture::TearDown();
    }
    // May be called repeatedly: the pointer is nulled, so a second call does nothing and the next
    // run starts without a session.
    void releaseEntry() {
        if (entry_ == nullptr) return;
        unsigned long st = 0;
        cache_entry_release(entry_, nullptr, &st);
        entry_ = nullptr;
    }
    // The prompt for a request to path (with the login form's type).
    unsigned long run(const char* path, const char* formType = nullptr) {
        // Request and response are new for each call, so location() speaks of the last request
        // only.
        request_ = std::make_unique<HTTPRequest>();
        EXPECT_EQ(request_->url.buildUrl(path), 0u);
        response_ = std::make_unique<HTTPResponse>(0);
        kind_ = 0;
        // Set beforehand so a test can see the prompt clear it.
        h_.flags = H_FLAG_KEEPALIVE;
        unsigned long status = 1;
        handle_cert_prompt_requests(&h_, request_.get(), response_.get(), &info_, SESS_TYPE_COOKIE,
                                    formType, &entry_, &key_, &kind_, &status);
        return status;
    }
    // An empty text stands for a response without a redirect.
    std::string location() {
        const char* l = response_->headers.get(HDR_LOCATION);
        return l != nullptr ? l : "";
    }
    // The TLS layer asks with the id as lower-case hexadecimal text.
    bool registered() { return callback_cache_entry_find_and_delete("0102030405060708", 16); }

    // As hexadecimal text these eight bytes are the sixteen characters registered() looks up. The
    // lookup also removes the entry, so it is true once for each registration.
    unsigned char sslId_[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::unique_ptr<HTTPRequest> request_;
    std::unique_ptr<HTTPResponse> response_;
    ClientOutputInfo info_;
    KXCacheKey* key_ = nullptr;
    KXCredsCacheEntry* entry_ = nullptr;
    unsigned kind_ = 0;
};

// A login form that chooses the certificate starts the prompt in a new
// session that comes back to the form's page; the first stage follows.
TEST_F(CertPrompt, TheLoginFormStartsThePromptInANewSession) {
    struct Case {
        int maxTries;
        const char* next;
    };
    // With a limit of 2 the prompt uses the fixed pages for stages 1 and 2; with 3 it goes through
    // the counting page, stage n.
    for (const Case c : {Case{2, "/qzrvcertpromptstage1"}, Case{3, "/qzrvcertpromptstagen"}}) {
        SCOPED_TRACE(c.maxTries);
        // Drops the previous round's session, otherwise the second round would not show that a new
        // one is made.
        releaseEntry();
        free_session_id(&key_);
        kxcfg.certificate_cert_prompt_max_tries = c.maxTries;
        EXPECT_EQ(run("/qzrvlogin.form", "cert"), 0u);
        ASSERT_NE(entry_, nullptr);
        ASSERT_NE(key_, nullptr);
        EXPECT_NE(h_.session_key_text, nullptr) << "the new session's cookie goes out";
        EXPECT_EQ(entry_->getCertStatus(), kPrompting);
        EXPECT_EQ(entry_->getCertPromptNumTries(), 1);
        std::string last;
        EXPECT_NE(get_last_url(entry_, 0, &last), 0);
        EXPECT_EQ(last, "/qzrvlogin.form");
        EXPECT_NE(location().find(c.next), std::string::npos) << location();
        EXPECT_TRUE(registered()) << "the next handshake asks for a certificate";
        // The connection has to close, since the certificate is asked for in the handshake of the
        // next one.
        EXPECT_EQ(h_.flags & H_FLAG_KEEPALIVE, 0u);
    }
}

// The login form counts as the first try and stage 1 leaves the count alone, so the first stage n
// request makes it 2.
TEST_F(CertPrompt, StagesFollowEachOtherUntilTheTriesRunOut) {
    kxcfg.certificate_cert_prompt_max_tries = 3;
    ASSERT_EQ(run("/qzrvlogin.form", "cert"), 0u);
    ASSERT_TRUE(registered());

    EXPECT_EQ(run("/qzrvcertpromptstage1"), 0u);
    EXPECT_NE(location().find("/qzrvcertpromptstage2"), std::string::npos) << location();
    EXPECT_TRUE(registered());

    // Stage n counts the tries: past the limit the prompt fails.
    for (int tries = 2; tries <= 4; ++tries) {
        // With a limit of 3, the counts 2, 3 and 4 are still reached. The request after them finds
        // 4, which is past the limit, and fails.
        SCOPED_TRACE(tries);
        EXPECT_EQ(run("/qzrvcertpromptstagen"), 0u);
        EXPECT_EQ(entry_->getCertPromptNumTries(), tries);
        EXPECT_NE(location().find("/qzrvcertpromptstagen"), std::string::npos);
    }
    EXPECT_EQ(run("/qzrvcertpromptstagen"), QNFWA1124W);
    EXPECT_EQ(kind_, static_cast<unsigned>(AUTH_TYPE_CERT));
    EXPECT_EQ(location(), "") << "the failure page is the caller's";

    // Stage 2: the browser sent no certificate.
    entry_->setCertStatus(kPrompting);
    // Arriving here still prompting means that the handshake brought no certificate; the status
    // goes back to 0, so the prompt is over.
    EXPECT_EQ(run("/qzrvcertpromptstage2"), QNFWA1124W);
    EXPECT_EQ(entry_->getCertStatus(), 0);
}

// Covers prompts that fail and requests that are none of the prompt's business. In both groups no
// redirect is sent and no TLS session is registered.
TEST_F(CertPrompt, PromptsThatCannotGoOnFail) {
    struct Case {
        const char* label;
        const char* path;
        const char* formType;
        bool withSession;
        int certStatus;
        unsigned long status;
    };
    const Case cases[] = {
        {"stage n without a session", "/qzrvcertpromptstagen", nullptr, false, 0, QNFWA1124W},
        {"stage 1 without a session", "/qzrvcertpromptstage1", nullptr, false, 0, QNFWA1124W},
        {"the certificate already failed", "/qzrvcertpromptstage1", nullptr, true, kFailed,
         QNFWA1124W},
        {"a login form of another type", "/qzrvlogin.form", "pwd", false, 0, 0},
        {"an ordinary page", "/jct/page", nullptr, true, kPrompting, 0},
        {"the init page while the certificate login page is on", "/qzrvcertpromptinit", nullptr,
         false, 0, 0},
    };
    kxcfg.certificate_cert_prompt_max_tries = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        releaseEntry();
        free_session_id(&key_);
        if (c.withSession) {
            // A real prompt makes the session. The registered() check then uses up its
            // registration, so the one below sees only what the tested request does.
            ASSERT_EQ(run("/qzrvlogin.form", "cert"), 0u);
            ASSERT_TRUE(registered());
            entry_->setCertStatus(c.certStatus);
        }
        EXPECT_EQ(run(c.path, c.formType), c.status);
        // The type is reported with a failure only; the caller needs it to choose the page.
        EXPECT_EQ(kind_, c.status != 0 ? static_cast<unsigned>(AUTH_TYPE_CERT) : 0u);
        EXPECT_EQ(location(), "");
        EXPECT_FALSE(registered());
    }
    // With the certificate login page off, the init page starts the prompt.
    kxcfg.certificate_disable_cert_login_page = 1;
    releaseEntry();
    free_session_id(&key_);
    // The same path did nothing in the table above; only the setting has changed.
    EXPECT_EQ(run("/qzrvcertpromptinit"), 0u);
    ASSERT_NE(entry_, nullptr);
    EXPECT_EQ(entry_->getCertStatus(), kPrompting);
    EXPECT_TRUE(registered());
}

}  // namespace
