// The failover handle over a real policy store: its configuration, cutting
// a cookie for a login's credential, cracking it into a new credential
// through the failover module, the checks that refuse a cookie, and
// re-issuing.
#include <sys/socket.h>

#include <langinfo.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "kvtest/token_key_file.h"
#include "store_test_support.h"
#include "webcore/cdsso.h"
#include "webcore/dvwnbr.h"
#include "webcore/failover/DVWFailoverCookieCutter.h"
#include "webcore/failover/FailoverToken.h"
#include "webcore/failover/dvw_failover.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

using store_test::ConfigFile;
using store_test::configInterface;

struct Cookie {
    std::string text;
    std::time_t nextUpdate = 0;
};

class FailoverCutter : public store_test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_EQ(DVWNBRInit(0), 0u);
        cdsso_set_use_ecbdes(0);
        cdsso_keytab_remove_all();
        addUser("dana", "dana-pw-1");
        start();
        ASSERT_EQ(kvtest::initTable({{"failover-password", KV_FOCOOKIE_MODULE},
                                     {"failover-certificate", KV_FOCOOKIE_MODULE}}),
                  0u);
        keyFile_ = newKeyFile("failover.key");
        path_ = dir_ + "/vortaned.conf";
        config_ = ConfigFile();
        config_.add("failover", "failover-auth", "both")
            .add("failover", "failover-cookies-keyfile", keyFile_)
            .add("failover", "failover-cookie-lifetime", "60")
            .add("failover", "enable-failover-cookie-for-domain", "no")
            .add("failover", "failover-update-cookie", "-1")
            .add("failover", "use-utf8", "yes")
            .add("failover", "failover-require-lifetime-timestamp-validation", "no")
            .add("failover", "failover-require-activity-timestamp-validation", "no");
    }
    void TearDown() override {
        dvw_release_failover_handle(&handle_);
        cdsso_keytab_remove_all();
        StoreTest::TearDown();
    }

    std::string newKeyFile(const std::string& name) { return kvtest::writeTokenKeyFile(dir_ + "/" + name); }
    // A handle over the configuration as it stands now.
    unsigned long open() {
        dvw_release_failover_handle(&handle_);
        config_.write(path_);
        return dvw_initialize_failover_handle3(path_.c_str(), configInterface(), "failover", nullptr, 1,
                                               "PD-ID", &handle_);
    }
    const DVWFailoverCookieCutter& cutter() const { return *static_cast<const DVWFailoverCookieCutter*>(handle_); }

    azn_creds_h_t dana(const std::vector<std::pair<std::string, std::string>>& extra = {}) {
        azn_creds_h_t creds = passwordLogin("dana", "dana-pw-1");
        EXPECT_NE(creds, 0u);
        return extra.empty() ? creds : withAttributes(creds, extra);
    }
    Cookie cut(azn_creds_h_t creds, std::time_t created = 0, std::time_t lifetime = 0, std::time_t activity = 0) {
        char* value = nullptr;
        size_t length = 0;
        Cookie out;
        EXPECT_EQ(dvw_generate_failover_cookie_contents2(handle_, creds, created, lifetime, activity, &value, &length,
                                                         &out.nextUpdate),
                  0u);
        if (value != nullptr) out.text.assign(value, length);
        std::free(value);
        return out;
    }
    // A cookie written as another server of the cluster would.
    static std::string forge(std::time_t issued, std::optional<std::time_t> activity,
                             std::optional<std::time_t> lifetime, const char* method = "password",
                             const char* user = "dana") {
        failover::Stamps stamps;
        stamps.issued = issued;
        stamps.activityExpiry = activity;
        stamps.lifetimeExpiry = lifetime;
        cdsso_attrlist* copied = plox_create_usr_attr_list();
        if (method != nullptr) {
            cdsso_user_attr* a = plox_create_usr_attr(azn_cred_auth_method);
            plox_add_value_to_attr(method, a);
            plox_add_attr_to_list(a, copied);
        }
        cdsso_authtok* token = failover::makeToken(user, nullptr, stamps, copied);
        char* text = nullptr;
        size_t length = 0;
        EXPECT_EQ(failover::encode(token, 0, &text, &length), CDSSO_OK);
        cdsso_authtok_free(&token);
        std::string out(text, length);
        cdsso_free(text);
        return out;
    }
    struct Cracked {
        unsigned long status = 1;
        std::string mechanism;
        azn_creds_h_t creds = 0;
        std::time_t created = -1, lifetime = -1;
    };
    Cracked crack(const std::string& cookie) {
        Cracked out;
        char* mechanism = nullptr;
        out.status = dvw_failover_cookie_authenticate2(handle_, cookie.data(), cookie.size(), "Default", AF_INET,
                                                       "127.0.0.1", "test-agent", "none", &mechanism, &out.creds,
                                                       &out.created, &out.lifetime);
        if (mechanism != nullptr) out.mechanism = mechanism;
        std::free(mechanism);
        return out;
    }
    // The decoded cookie's layout: "name=v1,v2;" per attribute.
    static std::string layout(const std::string& cookie, std::string* principal = nullptr,
                              std::string* domain = nullptr) {
        cdsso_authtok* token = nullptr;
        if (failover::decode(cookie.data(), cookie.size(), 0, &token) != CDSSO_OK) return "<undecodable>";
        std::string out;
        for (int32_t i = 0; i < token->attributes->count; ++i) {
            const cdsso_user_attr* a = token->attributes->items[i];
            out += std::string(a->name) + "=";
            for (int32_t v = 0; v < a->count; ++v) out += std::string(v != 0 ? "," : "") + a->values[v];
            out += ";";
        }
        if (principal != nullptr) *principal = token->principal;
        if (domain != nullptr) *domain = token->domain != nullptr ? token->domain : "";
        cdsso_authtok_free(&token);
        return out;
    }

    ConfigFile config_;
    std::string keyFile_, path_;
    void* handle_ = nullptr;
};

TEST_F(FailoverCutter, ConfigurationValuesAndRefusals) {
    struct Case {
        const char* name;
        const char* stanza;
        const char* key;
        const char* value;  // nullptr removes the key
        unsigned long status;
        unsigned long reported;  // 0: nothing particular
        std::int64_t lifetime = 3600;
    };
    const Case cases[] = {
        {"LifetimeZero", "failover", "failover-cookie-lifetime", "0", 0, 0, 3600},
        {"LifetimeNegative", "failover", "failover-cookie-lifetime", "-5", 0, 0, 3600},
        {"LifetimeOneHour", "failover", "failover-cookie-lifetime", "60", 0, 0, 3600},
        {"LifetimeLargestExact", "failover", "failover-cookie-lifetime", "35791393", 0, 0, 2147483580},
        {"LifetimeCapped", "failover", "failover-cookie-lifetime", "35791394", 0, 0, 2147483647},
        {"LifetimeTrailingLetters", "failover", "failover-cookie-lifetime", "60x", QNFWA0306E, QNFWA2023E},
        {"DomainWordUnknown", "failover", "enable-failover-cookie-for-domain", "on", QNFWA0306E, QNFWA2023E},
        {"UpdateNotNumeric", "failover", "failover-update-cookie", "soon", QNFWA0306E, QNFWA2023E},
        {"UpdateAbove32Bits", "failover", "failover-update-cookie", "2147483648", QNFWA0306E, QNFWA2023E},
        {"Utf8WordUnknown", "failover", "use-utf8", "1", QNFWA0306E, QNFWA2023E},
        {"RequireLifetimeWordUnknown", "failover", "failover-require-lifetime-timestamp-validation", "y",
         QNFWA2023E, QNFWA2023E},
        {"RequireActivityWordUnknown", "failover", "failover-require-activity-timestamp-validation", "enable",
         QNFWA2023E, QNFWA2023E},
        {"KeyFileMissing", "failover", "failover-cookies-keyfile", nullptr, QNFYT0156E, QNFYT0156E},
        {"UpdateMissing", "failover", "failover-update-cookie", nullptr, QNFYT0156E, QNFYT0156E},
        {"KeyFileEmpty", "failover", "failover-cookies-keyfile", "", QNFWA1984W, QNFWA1984W},
        {"LifetimeEmpty", "failover", "failover-cookie-lifetime", "", QNFWA0306E, QNFWA2023E},
        {"RequireActivityEmpty", "failover", "failover-require-activity-timestamp-validation", "", QNFWA2023E,
         QNFWA2023E},
        {"KeyFileUnreadable", "failover", "failover-cookies-keyfile", "/nonexistent/failover.key", QNFWA2052E,
         QNFWA1981W},
        {"RestoreWordUnknown", "failover-restore-attributes", "tagvalue_*", "keep", QNFWA0306E, QNFWA2023E},
        {"RestoreWordsExact", "failover-restore-attributes", "tagvalue_*", "Preserve", QNFWA0306E, QNFWA2023E},
        {"AddWordUnknownOnlyReported", "failover-add-attributes", "tagvalue_*", "copy", 0, QNFWA2023E},
        {"BooleanWordsAnyCase", "failover", "enable-failover-cookie-for-domain", "YES", 0, 0},
    };
    const ConfigFile base = config_;
    for (const Case& c : cases) {
        capture_->clear();
        config_ = base;
        if (c.value == nullptr) {
            config_.remove(c.stanza, c.key);
        } else {
            config_.set(c.stanza, c.key, c.value);
        }
        EXPECT_EQ(open(), c.status) << c.name;
        EXPECT_EQ(handle_ == nullptr, c.status != 0) << c.name;
        if (c.reported != 0) {
            EXPECT_TRUE(logged(c.reported)) << c.name;
        }
        if (c.status == 0) {
            EXPECT_EQ(cutter().lifetime(), c.lifetime) << c.name;
        }
    }
    // The flags the proxy asks for.
    config_ = base;
    config_.set("failover", "enable-failover-cookie-for-domain", "Yes");
    ASSERT_EQ(open(), 0u);
    EXPECT_EQ(dvw_failover_is_domain_cookie(handle_), 1);
    EXPECT_EQ(dvw_failover_is_activity_checking(handle_), 0);  // update -1
    config_.set("failover", "failover-update-cookie", "0");
    ASSERT_EQ(open(), 0u);
    EXPECT_EQ(dvw_failover_is_activity_checking(handle_), 1);
}

TEST_F(FailoverCutter, AnAddStanzaWithAWrongValueStopsItsReadingThere) {
    config_.add("failover-add-attributes", "tagvalue_team", "add")
        .add("failover-add-attributes", "session_note", "yes")
        .add("failover-add-attributes", "late_attr", "add");
    ASSERT_EQ(open(), 0u);
    EXPECT_TRUE(logged(QNFWA2023E));
    const std::vector<std::string> expected{"tagvalue_team", "tagvalue_su-admin", "AUTHENTICATION_LEVEL",
                                            azn_cred_auth_method};
    EXPECT_EQ(cutter().attributePatterns(), expected);
}

TEST_F(FailoverCutter, CutThenCrackCarriesTheUserAndChosenAttributes) {
    const ConfigFile base = config_;
    config_.add("failover-add-attributes", "tagvalue_*", "add")
        .add("failover-add-attributes", "session-activity-timestamp", "add")
        .add("failover-restore-attributes", "tagvalue_team", "preserve");
    ASSERT_EQ(open(), 0u);
    const std::time_t now = std::time(nullptr);
    azn_creds_h_t creds = dana({{"tagvalue_team", "blue"}, {"tagvalue_team", "green"}, {"tagvalue_su-admin", "sec"},
                                {"session_note", "not copied"}});
    const Cookie cookie = cut(creds, now - 30, now + 7200, now + 600);
    azn_creds_delete(&creds);
    ASSERT_FALSE(cookie.text.empty());
    EXPECT_EQ(cookie.text.rfind("KV-ID=", 0), 0u);
    std::string principal, domain;
    const std::string attributes = layout(cookie.text, &principal, &domain);
    EXPECT_EQ(principal, "dana");
    EXPECT_EQ(domain, "Domain");
    // The stamps first, as "%8lx."; no "dvwfo2" without its add entry.
    const std::string stamps = "dvwfo0=" + failover::formatStamp(now) + ";dvwfo1=" +
                               failover::formatStamp(now + 600) + ";dvwfo3=" + failover::formatStamp(now - 30) + ";";
    const std::string stampsLater = "dvwfo0=" + failover::formatStamp(now + 1) + ";dvwfo1=" +
                                    failover::formatStamp(now + 600) + ";dvwfo3=" +
                                    failover::formatStamp(now - 30) + ";";
    EXPECT_TRUE(attributes.rfind(stamps, 0) == 0 || attributes.rfind(stampsLater, 0) == 0) << attributes;
    EXPECT_NE(attributes.find("tagvalue_team=blue,green;"), std::string::npos) << attributes;
    EXPECT_NE(attributes.find("tagvalue_su-admin=sec;"), std::string::npos) << attributes;
    EXPECT_NE(attributes.find(std::string(azn_cred_auth_method) + "="), std::string::npos) << attributes;
    EXPECT_EQ(attributes.find("session_note"), std::string::npos) << attributes;
    EXPECT_EQ(attributes.find("dvwfo2"), std::string::npos) << attributes;

    Cracked back = crack(cookie.text);
    ASSERT_EQ(back.status, 0u) << std::hex << back.status;
    EXPECT_EQ(back.mechanism, "failover-password");
    EXPECT_EQ(back.created, now - 30);
    EXPECT_EQ(back.lifetime, 0);  // the cookie carries no lifetime stamp
    EXPECT_EQ(kvtest::attribute(back.creds, azn_cred_principal_name), "dana");
    EXPECT_EQ(values(back.creds, "tagvalue_team"), "blue,green");       // preserved from the cookie
    EXPECT_EQ(values(back.creds, "tagvalue_su-admin"), "sec");          // the marker is always preserved
    azn_creds_delete(&back.creds);

    // Without an add stanza only the stamps travel, and no time stamp is asked for.
    config_ = base;
    ASSERT_EQ(open(), 0u);
    creds = dana({{"tagvalue_team", "blue"}, {"AZN_CRED_PRINCIPAL_DOMAIN", "Example"}});
    const Cookie bare = cut(creds, 0, now + 7200, now + 600);
    azn_creds_delete(&creds);
    const std::string bareLayout = layout(bare.text, &principal, &domain);
    EXPECT_EQ(bareLayout.find(';'), bareLayout.size() - 1) << bareLayout;  // "dvwfo0" alone
    EXPECT_EQ(bareLayout.rfind("dvwfo0=", 0), 0u) << bareLayout;
    EXPECT_EQ(domain, "Example");
    back = crack(bare.text);
    ASSERT_EQ(back.status, 0u);
    EXPECT_EQ(back.mechanism, "failover-password");  // no method in the cookie
    EXPECT_EQ(back.created, 0);
    azn_creds_delete(&back.creds);
}

TEST_F(FailoverCutter, CrackRefusesWhatTheChecksFind) {
    ASSERT_EQ(open(), 0u);  // loads the cluster's key for the cookies below
    const std::time_t now = std::time(nullptr);
    struct Case {
        const char* name;
        std::string cookie;
        bool requireLifetime, requireActivity;
        unsigned long status;
        unsigned long reported;
        const char* mechanism;  // on success
    };
    std::vector<Case> cases = {
        {"Fresh", forge(now, now + 600, now + 7200), false, false, 0, 0, "failover-password"},
        {"NoMethod", forge(now, now + 600, std::nullopt, nullptr), false, false, 0, 0, "failover-password"},
        {"CertificateMethod", forge(now, now + 600, std::nullopt, "ssl"), false, false, 0, 0,
         "failover-certificate"},
        {"ZeroStampsNeverExpire", forge(now, 0, 0), true, true, 0, 0, "failover-password"},
        // Well past the hour's lifetime: the check reads the clock again, and a
        // second that ticks in between must not bring a stamp back inside.
        {"IssuedBeyondTheLifetime", forge(now - 3700, now + 600, std::nullopt), false, false, QNFWA1979W,
         QNFWA1979W, nullptr},
        {"IssuedInTheFuture", forge(now + 3700, now + 600, std::nullopt), false, false, QNFWA1979W, QNFWA1979W,
         nullptr},
        {"ActivityStale", forge(now, now - 1, std::nullopt), false, false, QNFWA1979W, QNFWA1979W, nullptr},
        {"LifetimeStale", forge(now, now + 600, now - 1), false, false, QNFWA1979W, QNFWA1979W, nullptr},
        {"LifetimeRequired", forge(now, now + 600, std::nullopt), true, false, QNFWA2081E, QNFWA2081E, nullptr},
        {"ActivityRequired", forge(now, std::nullopt, now + 600), false, true, QNFWA2090E, QNFWA2090E, nullptr},
        {"FormsMethod", forge(now, now + 600, std::nullopt, "forms"), false, false, QNFWA2049E, QNFWA2048E,
         nullptr},
        {"Empty", "", false, false, QNFWA2050E, 0, nullptr},
    };
    // A cookie under another cluster's key does not decode here.
    {
        const std::string other = newKeyFile("other.key");
        cdsso_keytab_remove(CDSSO_FAILOVER_KEY_NAME);
        ASSERT_EQ(cdsso_keytab_add_file(CDSSO_FAILOVER_KEY_NAME, other.c_str()), CDSSO_OK);
        cases.push_back({"OtherKey", forge(now, now + 600, std::nullopt), false, false, QNFWA1975W, 0, nullptr});
    }
    for (const Case& c : cases) {
        capture_->clear();
        config_.set("failover", "failover-require-lifetime-timestamp-validation", c.requireLifetime ? "yes" : "no");
        config_.set("failover", "failover-require-activity-timestamp-validation", c.requireActivity ? "yes" : "no");
        ASSERT_EQ(open(), 0u) << c.name;
        Cracked out = crack(c.cookie);
        EXPECT_EQ(out.status, c.status) << c.name << std::hex << " 0x" << out.status;
        if (c.reported != 0) {
            EXPECT_TRUE(logged(c.reported)) << c.name;
        }
        EXPECT_EQ(out.creds != 0, c.status == 0) << c.name;
        if (c.status == 0) {
            EXPECT_EQ(out.mechanism, c.mechanism) << c.name;
            EXPECT_EQ(kvtest::attribute(out.creds, azn_cred_principal_name), "dana") << c.name;
        } else {
            EXPECT_EQ(out.lifetime, 0) << c.name;
        }
        azn_creds_delete(&out.creds);
    }
}

TEST_F(FailoverCutter, TokenStatusesMapToTheirMessages) {
    ASSERT_EQ(open(), 0u);
    const struct {
        int code;
        unsigned long status;
    } cases[] = {
        {CDSSO_OK, 0},
        {CDSSO_KEY_NOT_FOUND, QNFWA1980W},
        {CDSSO_ENCODE_FAILED, QNFWA1976W},
        {CDSSO_ENCRYPT_FAILED, QNFWA1976W},
        {CDSSO_SIGN_FAILED, QNFWA1976W},
        {CDSSO_DECODE_FAILED, QNFWA1975W},
        {CDSSO_DECRYPT_FAILED, QNFWA1975W},
        {CDSSO_VERIFY_FAILED, QNFWA1975W},
        {CDSSO_PROTECTION_MISMATCH, QNFWA1989W},
        {CDSSO_VERSION_MISMATCH, QNFWA2030W},
        {CDSSO_BAD_ARGUMENT, QNFWA2052E},
        {CDSSO_KEYFILE_FAILED, QNFWA2052E},
    };
    for (const auto& c : cases) {
        capture_->clear();
        EXPECT_EQ(cutter().mapCdssoStatus(c.code), c.status) << c.code;
        // Only the internal error is reported here, naming the cookie.
        const bool internal = c.status == QNFWA2052E;
        EXPECT_EQ(logged(QNFWA1981W), internal) << c.code;
        if (internal) {
            EXPECT_NE(capture_->textOf(QNFWA1981W).find("PD-ID"), std::string::npos);
        }
    }
}

TEST_F(FailoverCutter, ReissuingFollowsTheUpdateInterval) {
    config_.add("failover-add-attributes", "session-activity-timestamp", "add");
    const std::time_t now = std::time(nullptr);
    struct Refreshed {
        unsigned long status;
        std::string text;
    };
    const auto refresh = [&](const std::string& cookie, std::time_t expiry, std::time_t* next) {
        char* out = nullptr;
        size_t length = 0;
        Refreshed r;
        r.status = dvw_failover_cookie_refresh_expiration_time(handle_, cookie.data(), cookie.size(), expiry, &out,
                                                               &length, next);
        if (out != nullptr) r.text.assign(out, length);
        std::free(out);
        return r;
    };

    // -1: never re-issued.
    ASSERT_EQ(open(), 0u);
    azn_creds_h_t creds = dana();
    Cookie cookie = cut(creds, 0, 0, now + 600);
    EXPECT_EQ(refresh(forge(now - 100, now + 600, std::nullopt), now + 900, nullptr).text, "");

    // 0: every call with an expiry re-issues, carrying the new "dvwfo1".
    config_.set("failover", "failover-update-cookie", "0");
    ASSERT_EQ(open(), 0u);
    cookie = cut(creds, 0, 0, now + 600);
    for (const std::time_t expiry : {now + 900, now + 1200}) {
        const Refreshed r = refresh(cookie.text, expiry, nullptr);
        ASSERT_EQ(r.status, 0u);
        ASSERT_FALSE(r.text.empty());
        EXPECT_NE(layout(r.text).find("dvwfo1=" + failover::formatStamp(expiry) + ";"), std::string::npos);
        cookie.text = r.text;
    }
    EXPECT_EQ(refresh(cookie.text, 0, nullptr).text, "");  // no expiry: nothing to do
    // A cookie without "dvwfo1" is never re-issued.
    EXPECT_EQ(refresh(forge(now, std::nullopt, std::nullopt), now + 900, nullptr).text, "");

    // 300: not within the interval of the last issue, nor before the next-update time.
    config_.set("failover", "failover-update-cookie", "300");
    ASSERT_EQ(open(), 0u);
    cookie = cut(creds, 0, 0, now + 600);
    EXPECT_GE(cookie.nextUpdate, now + 300);
    EXPECT_EQ(refresh(cookie.text, now + 900, nullptr).text, "");
    const std::string old = forge(now - 400, now + 600, std::nullopt);
    std::time_t next = now + 60;
    EXPECT_EQ(refresh(old, now + 900, &next).text, "");
    next = now - 1;
    const Refreshed due = refresh(old, now + 900, &next);
    ASSERT_FALSE(due.text.empty());
    EXPECT_GE(next, now + 300);
    EXPECT_EQ(refresh(std::string("KV-ID=AAAA"), now + 900, nullptr).status == 0, false);
    azn_creds_delete(&creds);
}

TEST_F(FailoverCutter, AUtf8CookieReadAsLocalCodePageKeepsOnlyWhatConvertsBack) {
    ASSERT_EQ(policyctl({"user", "add", "j\xc3\xbcrgen", "--password-file", passwordFile("j-pw-1")}), 0);
    reload();
    ASSERT_EQ(open(), 0u);  // use-utf8 yes, as the writer
    const std::time_t now = std::time(nullptr);
    const std::string cookie = forge(now, now + 600, std::nullopt, "password", "j\xc3\xbcrgen");
    Cracked same = crack(cookie);
    ASSERT_EQ(same.status, 0u) << std::hex << same.status;
    EXPECT_EQ(kvtest::attribute(same.creds, azn_cred_principal_name), "j\xc3\xbcrgen");
    azn_creds_delete(&same.creds);

    config_.set("failover", "use-utf8", "no");
    ASSERT_EQ(open(), 0u);
    Cracked local = crack(cookie);
    if (std::string(nl_langinfo(CODESET)) == "UTF-8") {
        EXPECT_EQ(local.status, 0u);  // the local code page is UTF-8: nothing changes
    } else {
        // The name changes in conversion, which the seal shows: refused.
        EXPECT_NE(local.status, 0u);
        EXPECT_EQ(local.creds, 0u);
    }
    azn_creds_delete(&local.creds);
    // A name in ASCII reads the same either way.
    Cracked ascii = crack(forge(now, now + 600, std::nullopt));
    EXPECT_EQ(ascii.status, 0u);
    azn_creds_delete(&ascii.creds);
}

}  // namespace
