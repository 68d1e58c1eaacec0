// The mechanisms of a request in their order, over real requests and a real
// policy store: which one claims, with which credential and status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "authn/authn_mechanisms.h"
#include "credscache/KXCredsCacheEntry.h"
#include "http/http_header_table.h"
#include "http/http_request.h"
#include "http/server/h_s_t.h"
#include "ias_msgs.h"
#include "kvtest/authn_store.h"
#include "server/config/kx_config.h"
#include "settings_guard.h"
#include "wad_msgs.h"
#include "wwa_msgs.h"

namespace {

using kvtest::attribute;

using authn_test::SettingsGuard;

class Mechanisms : public kvtest::AuthnStore {
  protected:
    void SetUp() override {
        AuthnStore::SetUp();
        addUser("alice", "alice-pw-1");
        start();
        ASSERT_EQ(kvtest::initTable({}), 0u);
        unsigned long status = 0;
        KXCacheEntry::setup(&status);
        KXCredsCacheEntry::setup(&status);
    }
    void TearDown() override {
        hfreeall(&h_);
        AuthnStore::TearDown();
    }
    SettingsGuard settings_;
    h_s_t h_;
};

using Pairs = std::vector<std::pair<const char*, const char*>>;

TEST_F(Mechanisms, TheFirstMechanismWithEvidenceClaims) {
    struct Case {
        const char* label;
        unsigned valid;
        const char* url;
        Pairs headers;
        Pairs form;
        int unsolicited;
        bool session;
        unsigned claimed;
        unsigned long status;
        const char* principal;
        const char* loginName;
    };
    const Pairs goodForm{
        {"username", "alice"}, {"password", "alice-pw-1"}, {"login-form-type", "pwd"}};
    const Pairs badForm{{"username", "alice"}, {"password", "nope"}, {"login-form-type", "pwd"}};
    const Pairs basicAlice{
        {"authorization", "Basic YWxpY2U6YWxpY2UtcHctMQ=="}};  // alice:alice-pw-1
    const Case cases[] = {
        {"basic header", 0x30, "/jct/x", basicAlice, {}, 1, false, 0x20, 0, "alice", "alice"},
        {"basic, wrong password",
         0x20,
         "/jct/x",
         {{"authorization", "Basic YWxpY2U6bm9wZQ=="}},
         {},
         1,
         false,
         0x20,
         QNFIA0200E,
         "",
         "alice"},
        {"undecodable header claims with the decoder's status",
         0x20,
         "/jct/x",
         {{"authorization", "Basic Ym9iOg=="}},
         {},
         1,
         false,
         0x20,
         QNFWA1507E,
         "",
         ""},
        {"no evidence", 0x30, "/jct/x", {}, {}, 1, false, 0, 0, "", ""},
        {"basic not allowed", 0x10, "/jct/x", basicAlice, {}, 1, false, 0, 0, "", ""},
        {"login form", 0x30, "/qzrvlogin.form", {}, goodForm, 1, false, 0x10, 0, "alice", "alice"},
        {"login form before basic", 0x30, "/qzrvlogin.form", basicAlice, badForm, 1, false, 0x10,
         QNFIA0200E, "", "alice"},
        {"form fields elsewhere are no login",
         0x30,
         "/jct/x",
         {},
         goodForm,
         1,
         false,
         0,
         0,
         "",
         ""},
        {"unsolicited login refused",
         0x10,
         "/qzrvlogin.form",
         {},
         goodForm,
         0,
         false,
         0,
         QNFAD1060E,
         "",
         ""},
        {"solicited login",
         0x10,
         "/qzrvlogin.form",
         {},
         goodForm,
         0,
         true,
         0x10,
         0,
         "alice",
         "alice"},
        {"empty password ends the search unclaimed",
         0x30,
         "/qzrvlogin.form",
         basicAlice,
         {{"username", "alice"}, {"password", ""}, {"login-form-type", "pwd"}},
         1,
         false,
         0x10,
         0,
         "",
         ""},
        {"delegated: basic alone", 0x20, "/jct/x", basicAlice, goodForm, 1, false, 0x20, 0, "alice",
         "alice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        kxcfg.server_allow_unsolicited_logins = c.unsolicited;
        HTTPRequest request;
        ASSERT_EQ(request.url.buildUrl(c.url), 0u);
        for (const auto& [name, value] : c.headers) request.headers.put(name, value);
        for (const auto& [name, value] : c.form) request.postArgs.put(name, value);
        unsigned long status = 1;
        std::unique_ptr<KXCredsCacheEntry> session(
            c.session ? KXCredsCacheEntry::getNewEntry(&status) : nullptr);
        KXCredsCacheEntry* entry = session.get();
        azn_creds_h_t creds = 0;
        unsigned used = 99, first = 99;
        char* loginName = nullptr;
        long createTime = 0;
        long* lifetime = nullptr;
        doAuthentication(&h_, &request, nullptr, nullptr, nullptr, &entry, c.valid, 0, &createTime,
                         &lifetime, nullptr, &creds, &used, &first, &loginName, &status);
        EXPECT_EQ(used, c.claimed);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(first, 0u);
        EXPECT_EQ(creds != 0 ? attribute(creds, azn_cred_principal_name) : "", c.principal);
        EXPECT_EQ(std::string(loginName != nullptr ? loginName : ""), c.loginName);
        std::free(loginName);
        if (creds != 0) azn_creds_delete(&creds);
    }
}

TEST_F(Mechanisms, PasswordChangeFormLogsInWithTheOldPassword) {
    kxcfg.acnt_mgt_change_password_auth = 1;
    struct Case {
        unsigned valid;
        const char* old;
        unsigned claimed;
        const char* principal;
    };
    const Case cases[] = {
        {0x30, "alice-pw-1", 0x10, "alice"},
        {0x20, "alice-pw-1", 0x20, "alice"},
        // Token cards alone: the credential serves the request without a
        // session login.
        {0x08, "alice-pw-1", 0, "alice"},
        {0x30, "nope", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.valid) + c.old);
        HTTPRequest request;
        ASSERT_EQ(request.url.buildUrl("/qzrvpasswd.form"), 0u);
        for (const auto& [name, value] :
             Pairs{{"username", "alice"}, {"old", c.old}, {"new1", "n-pw-9"}, {"new2", "n-pw-9"}}) {
            request.postArgs.put(name, value);
        }
        unsigned long status = 1;
        azn_creds_h_t creds = 0;
        unsigned type = 99;
        char* loginName = nullptr;
        h_.flags = 0;
        const mechanism_claim_e claim =
            doChpasswdAuth(&h_, &request, 0, &creds, c.valid, &type, &loginName, &status);
        EXPECT_EQ(claim, *c.principal != '\0' ? MECH_CLAIM : MECH_NO_CLAIM);
        EXPECT_EQ(type, c.claimed);
        EXPECT_EQ(creds != 0 ? attribute(creds, azn_cred_principal_name) : "", c.principal);
        EXPECT_EQ((h_.flags & H_FLAG_PASSWORD_VERIFIED) != 0, creds != 0);
        std::free(loginName);
        if (creds != 0) azn_creds_delete(&creds);
    }
}

}  // namespace
