// libfocookieauthn through the framework, fed with real failover cookies:
// each cookie is written with the failover token code under a key file,
// read back the way the cookie reader does (decode, age and stamp checks,
// mechanism from the method), and its record authenticated by the module.
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kv/kv_base.h"
#include "kvtest/authn_store.h"
#include "webcore/cdsso.h"
#include "webcore/cdsso/CDSSODesKey.h"
#include "webcore/cdsso/CDSSOHasher.h"
#include "webcore/dvw_base64.h"
#include "webcore/dvwnbr.h"
#include "webcore/failover/FailoverToken.h"

namespace {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// What a cookie's stamps say, relative to the time of the test.
struct CookieSpec {
    const char* user = "carol";
    Attributes attributes{{azn_cred_auth_method, "password"}};
    long issuedAgo = 0;                    // the token's timestamp and "dvwfo0"
    std::optional<long> activityIn = 600;  // "dvwfo1" - now
    std::optional<long> lifetimeIn;        // "dvwfo2" - now
};

// What reading a cookie and authenticating its record gave.
struct Outcome {
    int token = -1;         // decode status
    unsigned findings = 0;  // failover::Finding bits
    std::string mechanism;  // "" when not reached, "<unknown>" outside the table
    kvtest::LoginResult login;
};

class Focookieauthn : public kvtest::AuthnStore {
protected:
    void SetUp() override {
        AuthnStore::SetUp();
        ASSERT_EQ(DVWNBRInit(0), 0u);
        cdsso_set_use_ecbdes(0);
        cdsso_keytab_remove_all();
        addUser("carol", "carol-pw-1", {"--dn", "cn=carol,o=example"});
        keyFile_ = newKeyFile("failover.key");
        ASSERT_EQ(cdsso_keytab_add_file(CDSSO_FAILOVER_KEY_NAME, keyFile_.c_str()), CDSSO_OK);
    }
    void TearDown() override {
        cdsso_keytab_remove_all();
        cdsso_set_use_ecbdes(0);
        AuthnStore::TearDown();
    }

    // A key file as the cluster's key generator writes it.
    std::string newKeyFile(const std::string& name) {
        const std::string path = dir_ + "/" + name;
        CDSSODesKey key(nullptr);
        EXPECT_EQ(key.generateRandom(), 0);
        EXPECT_EQ(key.writeToFile(path.c_str()), 0);
        return path;
    }
    // Another server's failover key: the next cookies are written under
    // it, until the original key is back.
    void useKeyFile(const std::string& path) {
        cdsso_keytab_remove(CDSSO_FAILOVER_KEY_NAME);
        ASSERT_EQ(cdsso_keytab_add_file(CDSSO_FAILOVER_KEY_NAME, path.c_str()), CDSSO_OK);
    }

    void load(const char* registryType, const std::string& arguments = " & -l 2") {
        ASSERT_EQ(policyctl({"registry", "--type", registryType}), 0);
        start();
        const std::string module = std::string(KV_MODULE_PATH) + arguments;
        ASSERT_EQ(kvtest::initTable({{"failover-password", module}, {"failover-certificate", module}}), 0u);
    }

    static std::string write(const CookieSpec& spec) {
        const std::time_t now = std::time(nullptr);
        failover::Stamps stamps;
        stamps.issued = now - spec.issuedAgo;
        if (spec.activityIn) stamps.activityExpiry = *spec.activityIn == 0 ? 0 : now + *spec.activityIn;
        if (spec.lifetimeIn) stamps.lifetimeExpiry = *spec.lifetimeIn == 0 ? 0 : now + *spec.lifetimeIn;
        stamps.created = now - spec.issuedAgo;
        cdsso_attrlist* copied = plox_create_usr_attr_list();
        for (const auto& [name, value] : spec.attributes) {
            cdsso_user_attr* a = plox_create_usr_attr(name.c_str());
            plox_add_value_to_attr(value.c_str(), a);
            plox_add_attr_to_list(a, copied);
        }
        cdsso_authtok* token = failover::makeToken(spec.user, "example", stamps, copied);
        char* text = nullptr;
        size_t length = 0;
        const int rc = failover::encode(token, 0, &text, &length);
        cdsso_authtok_free(&token);
        EXPECT_EQ(rc, CDSSO_OK);
        std::string out(text != nullptr ? text : "", length);
        cdsso_free(text);
        return out;
    }

    // The cookie reader's path up to the framework's answer.
    static Outcome present(const std::string& cookie, const failover::Rules& rules = {},
                           std::vector<std::string> wanted = {"AUTHENTICATION_LEVEL", "tagvalue_user_session_id",
                                                              azn_cred_authnmech_info, azn_cred_auth_method}) {
        Outcome out;
        cdsso_authtok* token = nullptr;
        out.token = failover::decode(cookie.data(), cookie.size(), 0, &token);
        if (out.token != CDSSO_OK) return out;
        out.findings = failover::check(*token, rules, std::time(nullptr)).findings;
        if (out.findings == 0) {
            const char* method = failover::method(*token);
            const char* mechanism = failover::mechanismFor(method);
            out.mechanism = mechanism != nullptr ? mechanism : "<unknown>";
            if (mechanism != nullptr) {
                ytauthn_failover_info_t record{token->principal, const_cast<char*>(method), token->attributes};
                out.login = kvtest::login(mechanism, &record, std::move(wanted));
            }
        }
        cdsso_authtok_free(&token);
        return out;
    }

    std::string keyFile_;
};

// The cookie with its n-th 8-byte block of cipher text (the IV is block 0)
// taken out: the blocks still chain, the structure inside no longer fits.
std::string withoutBlock(const std::string& cookie, size_t n) {
    const std::string body = cookie.substr(6);  // after "KV-ID="
    unsigned char* bytes = nullptr;
    size_t length = 0;
    base64_std_decode(body.data(), body.size(), &bytes, &length);
    std::string raw(reinterpret_cast<char*>(bytes), length);
    std::free(bytes);
    raw.erase(8 * n, 8);
    char* text = base64_std_encode(raw.data(), raw.size());
    const std::string out = "KV-ID=" + std::string(text);
    std::free(text);
    return out;
}

CookieSpec with(std::function<void(CookieSpec&)> change) {
    CookieSpec spec;
    change(spec);
    return spec;
}

TEST_F(Focookieauthn, CookiesFromTheClusterLogTheirUserIn) {
    load("local");
    const std::string otherKey = newKeyFile("other.key");
    const std::string valid = write({});
    useKeyFile(otherKey);
    const std::string otherServers = write({});
    useKeyFile(keyFile_);
    cdsso_set_use_ecbdes(1);
    const std::string ecbWriter = write({});
    cdsso_set_use_ecbdes(0);
    const std::string truncated = valid.substr(0, valid.size() - 12);  // 9 bytes: no whole cipher block

    failover::Rules requireBoth;
    requireBoth.requireActivity = requireBoth.requireLifetime = true;
    const std::string ok = "failover-password";

    const struct {
        const char* what;
        std::string cookie;
        failover::Rules rules;
        int token;
        unsigned findings;
        std::string mechanism;
        const char* principal;  // nullptr: the framework is not reached
    } cases[] = {
        {"valid", valid, {}, CDSSO_OK, 0, ok, "carol"},
        {"valid, read by a server that requires both stamps", write(with([](CookieSpec& s) { s.lifetimeIn = 60; })),
         requireBoth, CDSSO_OK, 0, ok, "carol"},
        {"no method", write(with([](CookieSpec& s) { s.attributes.clear(); })), {}, CDSSO_OK, 0, ok, "carol"},
        {"issued for a certificate login",
         write(with([](CookieSpec& s) { s.attributes = {{azn_cred_auth_method, "ssl"}}; })), {}, CDSSO_OK, 0,
         "failover-certificate", "carol"},
        {"issued for a forms method the table does not know",
         write(with([](CookieSpec& s) { s.attributes = {{azn_cred_auth_method, "forms"}}; })), {}, CDSSO_OK, 0,
         "<unknown>", nullptr},
        {"a user the registry does not know", write(with([](CookieSpec& s) { s.user = "mallory"; })), {}, CDSSO_OK,
         0, ok, ""},
        {"written longer ago than the lifetime", write(with([](CookieSpec& s) { s.issuedAgo = 3601; })), {},
         CDSSO_OK, failover::kTooOld, "", nullptr},
        {"stamped further ahead than the lifetime", write(with([](CookieSpec& s) { s.issuedAgo = -3700; })), {},
         CDSSO_OK, failover::kTooOld, "", nullptr},
        {"inactive since a second", write(with([](CookieSpec& s) { s.activityIn = -1; })), {}, CDSSO_OK,
         failover::kActivityOver, "", nullptr},
        {"session lifetime over", write(with([](CookieSpec& s) { s.lifetimeIn = -1; })), {}, CDSSO_OK,
         failover::kLifetimeOver, "", nullptr},
        {"a session without time-outs (stamps of 0)", write(with([](CookieSpec& s) {
             s.activityIn = 0;
             s.lifetimeIn = 0;
         })),
         {}, CDSSO_OK, 0, ok, "carol"},
        {"stamps missing where required", write(with([](CookieSpec& s) { s.activityIn.reset(); })), requireBoth,
         CDSSO_OK, failover::kActivityMissing | failover::kLifetimeMissing, "", nullptr},
        {"written under another server's key", otherServers, {}, CDSSO_DECODE_FAILED, 0, "", nullptr},
        {"a cipher block cut out", withoutBlock(valid, 3), {}, CDSSO_DECODE_FAILED, 0, "", nullptr},
        {"cut short", truncated, {}, CDSSO_DECRYPT_FAILED, 0, "", nullptr},
        {"written with pre-410 (ECB) keys, read in CBC mode", ecbWriter, {}, CDSSO_DECODE_FAILED, 0, "", nullptr},
        {"empty", "", {}, CDSSO_BAD_ARGUMENT, 0, "", nullptr},
        {"only the tag", "KV-ID=", {}, CDSSO_BAD_ARGUMENT, 0, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome out = present(c.cookie, c.rules);
        EXPECT_EQ(out.token, c.token);
        EXPECT_EQ(out.findings, c.findings);
        EXPECT_EQ(out.mechanism, c.mechanism);
        if (c.principal == nullptr) {
            EXPECT_EQ(out.login.status, 1u) << "the framework must not be asked";
            continue;
        }
        EXPECT_EQ(out.login.principal, c.principal);
        if (*c.principal == '\0') {
            EXPECT_EQ(out.login.status, 0x132120d2u) << "no credential for an unknown user";
            continue;
        }
        ASSERT_EQ(out.login.status, 0u);
        const Attributes expected = {{"AUTHENTICATION_LEVEL", "2"},
                                     {"tagvalue_user_session_id", "<none>"},
                                     {azn_cred_authnmech_info, "<none>"},
                                     {azn_cred_auth_method, c.mechanism}};
        EXPECT_EQ(out.login.wanted, expected);
    }
    // Without the failover key nothing can be read.
    cdsso_keytab_remove(CDSSO_FAILOVER_KEY_NAME);
    EXPECT_EQ(present(valid).token, CDSSO_KEY_NOT_FOUND);
}

TEST_F(Focookieauthn, TheCookiesUserSessionIdGoesIntoTheCredential) {
    load("local");
    const auto out = present(write(with([](CookieSpec& s) {
        s.attributes.emplace_back("tagvalue_user_session_id", "node-a_c2Vzc2lvbg==_1");
        s.attributes.emplace_back("tagvalue_user_session_id", "a-second-value-is-ignored");
    })));
    ASSERT_EQ(out.login.status, 0u);
    EXPECT_EQ(out.login.wanted[1].second, "node-a_c2Vzc2lvbg==_1");
}

TEST_F(Focookieauthn, StubRegistryGivesTheDistinguishedNameAndTags) {
    // The registry tags are read only with the registry adapter off.
    const char* path = kv_get_path("/opt/Quellmark/etc/kv.conf");
    ASSERT_EQ(std::system(("mkdir -p '" + std::string(path).substr(0, std::string(path).rfind('/')) + "'").c_str()), 0);
    std::ofstream(path) << "[ldap-ext-cred-tags-41]\nemail = mail\n";
    ASSERT_EQ(policyctl({"account", "carol", "--attribute", "mail=carol@example.com"}), 0);
    ASSERT_EQ(policyctl({"registry", "--adapter", "no"}), 0);
    load("Stub", "");

    const struct {
        const char* method;
        const char* mechanism;
        const char* tag;
    } cases[] = {
        {"failover-password", "failover-password", "carol@example.com"},
        {"password", "failover-password", "carol@example.com"},
        {"ssl", "failover-certificate", "<none>"},  // tags only for password logins
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        const Outcome out =
            present(write(with([&](CookieSpec& s) { s.attributes = {{azn_cred_auth_method, c.method}}; })), {},
                    {azn_cred_authnmech_info, "tagvalue_email"});
        ASSERT_EQ(out.login.status, 0u);
        EXPECT_EQ(out.mechanism, c.mechanism);
        EXPECT_EQ(out.login.principal, "carol") << "the store maps the distinguished name to its user";
        const Attributes expected = {{azn_cred_authnmech_info, "Failover Authentication"}, {"tagvalue_email", c.tag}};
        EXPECT_EQ(out.login.wanted, expected);
    }
    EXPECT_EQ(present(write(with([](CookieSpec& s) { s.user = "nobody"; }))).login.status, 0x132120cau)
        << "the registry knows no such user";
}

}  // namespace
