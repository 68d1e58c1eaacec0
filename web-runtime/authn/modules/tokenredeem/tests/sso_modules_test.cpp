// The token-creation and token-consumption modules through the framework,
// with real key files: tokens made by "sso-create" are consumed by
// "sso-consume" (or refused), configured from stanza files as the proxy
// configures them.
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "kvtest/token_der.h"
#include "kvtest/token_spellings.h"
#include "sso_module_support.h"
#include "ssotoken/sso_configuration.h"
#include "ssotoken/sso_support.h"
#include "webcore/cdsso/CDSSOKey.h"
#include "webcore/cdsso/CDSSOKeyTable.h"
#include "webcore/dvw_base64.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr unsigned long kFwAuthFailed = 0x132120c8;   // xauthn 1 and 13
constexpr unsigned long kFwInternal = 0x13212064;     // xauthn 2
constexpr unsigned long kFwUnavailable = 0x132120c9;  // xauthn 14
constexpr unsigned long kFwDisabled = 0x132120cd;     // xauthn 18
constexpr unsigned long kFwMapping = 0x132120d2;      // xauthn 23

class CrossDomain : public ssotest::SsoModules {
protected:
    void SetUp() override {
        SsoModules::SetUp();
        if (HasFatalFailure()) return;
        key_ = keyFile("peer.key");
    }
    // [cdsso-peers] names both servers with the one shared key.
    void config(const std::string& extra = "") {
        writeConfig("[cdsso]\n" + extra + "\n[cdsso-peers]\nb.example.org = " + key_ + "\na.example.com = " + key_ +
                    "\nexample = " + key_ + "\n" + more_);
    }
    // A's token for a URL, and the query B receives after the redirect.
    std::string tokenFor(const char* url, azn_creds_h_t creds) {
        const ssotest::Minted m = mint(handle_, url, CDSSO_TYPE_AUTHTOK_ARG, creds, "a.example.com");
        EXPECT_EQ(m.status, 0u);
        return m.attributes.count("cdsso-token") != 0 ? m.attributes.at("cdsso-token") : "";
    }
    std::string key_, more_;
    void* handle_ = nullptr;
};

TEST_F(CrossDomain, ATokenOfOneModuleLogsTheUserInThroughTheOther) {
    config();
    load();
    ASSERT_EQ(configure("sso-create", SSO_KIND_CDSSO, &handle_), 0u);
    ASSERT_NE(handle_, nullptr);
    void* consume = nullptr;
    ASSERT_EQ(configure("sso-consume", SSO_KIND_CDSSO, &consume), 0u);

    const ssotest::Minted m = mint(handle_, "https://b.example.org/app/page?x=1", CDSSO_TYPE_AUTHTOK_ARG,
                                   credential("alice", "alice-pw-1"), "a.example.com");
    ASSERT_EQ(m.status, 0u);
    EXPECT_EQ(m.attributes.at("cdsso-redirect-url"), "https://b.example.org/app/page?x=1");
    EXPECT_EQ(m.attributes.at("cdsso-referer"), "KV-REFERER=a.example.com");
    // The coder's text as it stands: the argument name, "=" and the token.
    ASSERT_THAT(m.attributes.at("cdsso-token"), StartsWith("KV-ID="));

    const std::string query = "x=1&KV-REFERER=a.example.com&" + m.attributes.at("cdsso-token");
    const kvtest::LoginResult r = redeem(consume, query, "a.example.com", CDSSO_TYPE_AUTHTOK_ARG,
                                         {"arrived-empty"});
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.principal, "alice");
    // No attribute was selected: the mapping library was handed no list
    // (and says so with an attribute of its own).
    EXPECT_EQ(r.wanted[0].second, "yes");
    // A second use of the same token is refused like an expired one.
    EXPECT_EQ(redeem(consume, query, "a.example.com", CDSSO_TYPE_AUTHTOK_ARG).status, kFwUnavailable);
    EXPECT_TRUE(logged(0x38cf07b9));
}

TEST_F(CrossDomain, DefaultsPerKindAndRefusedConfigurations) {
    writeConfig("[cdsso]\n[cdsso-peers]\nb.example.org = " + key_ + "\n[e-community-sso]\n"
                "[e-community-domain-keys]\nexample.org = " + key_ + "\n");
    load();
    void* h = nullptr;
    ASSERT_EQ(configure("sso-create", SSO_KIND_CDSSO, &h), 0u);
    const auto* c = static_cast<const sso_configuration*>(h);
    EXPECT_EQ(c->authtokenLifetime, 180);
    EXPECT_EQ(c->cdssoArgument, "KV-ID");
    EXPECT_TRUE(c->cdssoTokensUseArgument);
    EXPECT_FALSE(c->noUtf8);
    EXPECT_FALSE(c->propagatePloxErrors);
    ASSERT_EQ(configure("sso-consume", SSO_KIND_ECSSO, &h), 0u);
    c = static_cast<const sso_configuration*>(h);
    EXPECT_EQ(c->vfTokenLifetime, 180);
    EXPECT_EQ(c->vfProtection, CDSSO_FLAG_ENCRYPT);
    EXPECT_EQ(c->ecommunityName, "e-community-sso");
    EXPECT_EQ(c->vfArgument, "KV-VF");

    struct Refused {
        const char* name;
        uint32_t kind;
        std::string stanza;
        unsigned long message;
    };
    const std::vector<Refused> cases = {
        {"bad integer", SSO_KIND_CDSSO, "[cdsso]\nauthtoken-lifetime = soon\n", 0x38cf080a},
        {"bad incoming rule", SSO_KIND_CDSSO, "[cdsso]\n[cdsso-incoming-attributes]\ncn* = sometimes\n", 0x38cf081b},
        // Neither encrypted nor signed: anybody could write such a token.
        {"unprotected vouch-for", SSO_KIND_ECSSO,
         "[e-community-sso]\nvf-token-privacy = no\nvf-token-integrity = no\n", 0x38cf07e7},
        {"no keys", SSO_KIND_CDSSO, "[cdsso]\n", 0x38cf0818},
    };
    for (const Refused& r : cases) {
        cdsso_keytab_remove_all();
        const bool keys = std::string(r.name) != "no keys";
        writeConfig(r.stanza + (keys ? "[cdsso-peers]\nb.example.org = " + key_ + "\n[e-community-domain-keys]\n"
                                       "example.org = " + key_ + "\n"
                                     : ""));
        capture_->clear();
        h = reinterpret_cast<void*>(1);
        EXPECT_NE(configure("sso-consume", r.kind, &h), 0u) << r.name;
        EXPECT_EQ(h, nullptr) << r.name;
        EXPECT_TRUE(logged(r.message)) << r.name;
    }
}

TEST_F(CrossDomain, TheUnprotectedVouchForMessageNamesTheStanzaAndKey) {
    writeConfig("[e-community-sso]\nvf-token-privacy = no\n[e-community-domain-keys]\nexample.org = " + key_ + "\n");
    load();
    void* h = nullptr;
    EXPECT_EQ(configure("sso-create", SSO_KIND_ECSSO, &h), kFwInternal);
    EXPECT_THAT(capture_->textOf(0x38cf07e7), HasSubstr("[e-community-sso]vf-token-privacy"));
}

struct MintCase {
    const char* name;
    const char* url;
    uint32_t type;
    unsigned long status;
    unsigned long message;  // 0: none expected
};

// Targets a browser would take somewhere else than the host the key was
// found for are badly formed; legitimate ones keep working.
TEST_F(CrossDomain, CreationRefusesBadTargetsAndRequestsTable) {
    config();
    load();
    ASSERT_EQ(configure("sso-create", SSO_KIND_CDSSO, &handle_), 0u);
    const azn_creds_h_t alice = credential("alice", "alice-pw-1");
    const std::vector<MintCase> cases = {
        {"plain", "https://b.example.org/", 3, 0, 0},
        {"port and query", "http://B.Example.Org:8443?a=b", 3, 0, 0},
        {"host only", "https://b.example.org", 0, 0, 0},
        {"suffix key", "https://x.y.example/", 3, 0, 0},
        {"ftp", "ftp://b.example.org/", 3, kFwUnavailable, 0x38cf07ba},
        {"fragment host", "https://evil.example#.b.example.org/", 3, kFwUnavailable, 0x38cf07ba},
        {"userinfo", "https://b.example.org@evil.example/", 3, kFwUnavailable, 0x38cf07ba},
        {"backslash", "https://evil.example\\.b.example.org/", 3, kFwUnavailable, 0x38cf07ba},
        {"percent in host", "https://evil%2eexample.b.example.org/", 3, kFwUnavailable, 0x38cf07ba},
        {"blank", "https://b.example.org/ x", 3, kFwUnavailable, 0x38cf07ba},
        {"fragment in path", "https://b.example.org/a#b", 3, kFwUnavailable, 0x38cf07ba},
        {"empty host", "https:///x", 3, kFwUnavailable, 0x38cf07ba},
        {"highest port", "https://b.example.org:65535/", 3, 0, 0},
        {"port 1 with leading zeros", "https://b.example.org:00001/", 3, 0, 0},
        {"port 0", "https://b.example.org:0/", 3, kFwUnavailable, 0x38cf07ba},
        {"port 65536", "https://b.example.org:65536/", 3, kFwUnavailable, 0x38cf07ba},
        {"port 99999", "https://b.example.org:99999/", 3, kFwUnavailable, 0x38cf07ba},
        {"six digits", "https://b.example.org:000443/", 3, kFwUnavailable, 0x38cf07ba},
        {"plus sign", "https://b.example.org:+443/", 3, kFwUnavailable, 0x38cf07ba},
        {"empty port", "https://b.example.org:/", 3, kFwUnavailable, 0x38cf07ba},
        {"no key", "https://c.other.net/", 3, kFwInternal, 0x38cf07be},
        {"vouch-for type on cross-domain", "https://b.example.org/", 2, kFwUnavailable, 0},
    };
    for (const MintCase& c : cases) {
        capture_->clear();
        const ssotest::Minted m = mint(handle_, c.url, c.type, alice, "a.example.com");
        EXPECT_EQ(m.status, c.status) << c.name;
        EXPECT_EQ(m.attributes.count("cdsso-token"), c.status == 0 ? 1u : 0u) << c.name;
        if (c.message != 0) {

            EXPECT_TRUE(logged(c.message)) << c.name;

        }
    }
    // Without a credential a cross-domain token cannot be made.
    EXPECT_EQ(mint(handle_, "https://b.example.org/", 3, 0, "a.example.com").status, kFwUnavailable);
}

TEST_F(CrossDomain, KeySearchDropsLabelsFromTheLeft) {
    writeConfig("[cdsso-peers]\nexample = " + key_ + "\n");
    load();
    ASSERT_EQ(configure("sso-create", SSO_KIND_CDSSO, &handle_), 0u);
    std::string name;
    EXPECT_TRUE(cdsso_key_search(nullptr, "a.b.example", &name));
    EXPECT_EQ(name, "example");
    EXPECT_FALSE(cdsso_key_search("dom", "a.b.example", &name));
    EXPECT_TRUE(logged(0x38cf07be));
}

// Attributes chosen by host, domain suffix or "<default>", with wildcard
// and plain patterns; values that are no strings are left out.
TEST_F(CrossDomain, TokenAttributesFollowThePatternsOfTheTargetServer) {
    more_ =
        "[cdsso-token-attributes]\n"
        "b.example.org = cn*\n"
        "b.example.org = office\n"
        "example = tagexact\n"
        "<default> = count\n"
        "<default> = dept\n";
    config();
    load();
    ASSERT_EQ(configure("sso-create", SSO_KIND_CDSSO, &handle_), 0u);
    void* consume = nullptr;
    ASSERT_EQ(configure("sso-consume", SSO_KIND_CDSSO, &consume), 0u);
    azn_creds_h_t alice = credential("alice", "alice-pw-1");
    azn_attrlist_h_t add = 0;
    azn_attrlist_create(&add);
    for (const auto& [n, v] : std::vector<std::pair<const char*, const char*>>{
             {"CN", "Alice"}, {"cnExtra", "more"}, {"office", "B2"}, {"officeX", "no"}, {"TagExact", "t"},
             {"dept", "sales"}})
        azn_attrlist_add_entry(add, n, v);
    azn_attrlist_add_entry_ulong(add, "count", 7);
    azn_creds_h_t richer = 0;
    ASSERT_EQ(azn_creds_modify(alice, nullptr, add, &richer), 0u);
    azn_attrlist_delete(&add);
    creds_.push_back({"richer", richer});

    struct Target {
        const char* host;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    const std::vector<Target> targets = {
        {"b.example.org", {{"CN", "Alice"}, {"cnExtra", "more"}, {"office", "B2"}, {"officeX", "<none>"},
                           {"TagExact", "<none>"}, {"dept", "<none>"}}},
        {"q.example", {{"CN", "<none>"}, {"office", "<none>"}, {"TagExact", "t"}, {"dept", "<none>"}}},
        {"b.example.org.other", {{"CN", "<none>"}, {"TagExact", "<none>"}, {"dept", "sales"}, {"count", "<none>"}}},
    };
    for (const Target& t : targets) {
        capture_->clear();
        cdsso_keytab_add_file(t.host, key_.c_str());
        const std::string url = std::string("https://") + t.host + "/";
        const ssotest::Minted m = mint(handle_, url.c_str(), 3, richer, "a.example.com");
        ASSERT_EQ(m.status, 0u) << t.host;
        std::vector<std::string> wanted;
        for (const auto& [n, v] : t.expected) wanted.push_back(n);
        const kvtest::LoginResult r =
            redeem(consume, "KV-REFERER=a.example.com&" + m.attributes.at("cdsso-token"), "a.example.com", 3, wanted);
        ASSERT_EQ(r.status, 0u) << t.host;
        EXPECT_EQ(r.wanted, t.expected) << t.host;
        if (std::string(t.host) == "b.example.org.other") {
            EXPECT_TRUE(logged(0x38cf0811)) << "the ulong value is skipped with a warning";
            EXPECT_THAT(capture_->textOf(0x38cf0811), HasSubstr("AZN_VALUE_TYPE_ULONG"));
        }
    }
}

TEST_F(CrossDomain, IncomingRulesPreserveOrRefreshTokenAttributes) {
    more_ =
        "[cdsso-token-attributes]\n<default> = *\n"
        "[cdsso-incoming-attributes]\noffice = refresh\ncn* = preserve\n* = refresh\n";
    config();
    load();
    ASSERT_EQ(configure("sso-create", SSO_KIND_CDSSO, &handle_), 0u);
    void* consume = nullptr;
    ASSERT_EQ(configure("sso-consume", SSO_KIND_CDSSO, &consume), 0u);
    azn_creds_h_t alice = credential("alice", "alice-pw-1");
    azn_attrlist_h_t add = 0;
    azn_attrlist_create(&add);
    azn_attrlist_add_entry(add, "cnName", "Alice");
    azn_attrlist_add_entry(add, "office", "B2");
    azn_attrlist_add_entry(add, "dept", "sales");
    azn_creds_h_t richer = 0;
    ASSERT_EQ(azn_creds_modify(alice, nullptr, add, &richer), 0u);
    azn_attrlist_delete(&add);
    creds_.push_back({"richer", richer});
    const std::string token = tokenFor("https://b.example.org/", richer);
    const kvtest::LoginResult r =
        redeem(consume, "KV-REFERER=a.example.com&" + token, "a.example.com", 3, {"cnName", "office", "dept"});
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(r.wanted, (std::vector<std::pair<std::string, std::string>>{
                            {"cnName", "Alice"}, {"office", "<none>"}, {"dept", "<none>"}}));
}

// Tokens made here with the shared key: their age, kind and coding.
TEST_F(CrossDomain, ConsumptionRefusesOldForeignAndBrokenTokens) {
    config();
    load();
    void* consume = nullptr;
    ASSERT_EQ(configure("sso-consume", SSO_KIND_CDSSO, &consume), 0u);
    auto madeAt = [&](const char* user, std::time_t stamp, int type = CDSSO_TYPE_AUTHTOK_ARG) {
        cdsso_authtok* t = nullptr;
        cdsso_authtok_create(user, "a.example.com", nullptr, &t);
        t->timestamp = stamp;
        char* text = nullptr;
        size_t length = 0;
        EXPECT_EQ(cdsso_token_encode(type, "a.example.com", CDSSO_FLAG_ENCRYPT, t, 0, &text, &length), 0);
        cdsso_authtok_free(&t);
        std::string out(text, length);
        cdsso_free(text);
        return out;
    };
    auto made = [&](const char* user, long age, int type = CDSSO_TYPE_AUTHTOK_ARG) {
        return madeAt(user, std::time(nullptr) - age, type);
    };
    struct Case {
        const char* name;
        std::string query;
        const char* referer;
        uint32_t type;
        unsigned long status;
        unsigned long message;
    };
    const std::vector<Case> cases = {
        {"fresh", "KV-REFERER=a.example.com&" + made("alice", 0), "a.example.com", 3, 0, 0},
        {"200 s old", "q=1&" + made("alice", 200) + "&z=2", "a.example.com", 3, kFwUnavailable, 0x38cf07b9},
        // Within its lifetime, but made before this process started: a
        // process before it may have taken it.
        {"made before the process started", made("alice", std::time(nullptr) - cdsso_process_start_time() + 2),
         "a.example.com", 3, kFwUnavailable, 0x38cf07b9},
        // A process before this one may have ended within that second,
        // after it took the token.
        {"made in the second the process started", madeAt("alice", cdsso_process_start_time()), "a.example.com", 3,
         kFwUnavailable, 0x38cf07b9},
        {"100 s ahead", made("alice", -100), "https://a.example.com/page", 3, 0, 0},
        {"referer without key", made("alice", 1), "c.other.net", 3, kFwInternal, 0x38cf07be},
        {"no referer", made("alice", 1), nullptr, 3, kFwUnavailable, 0x38cf07c1},
        {"does not decode", "KV-ID=QUJDREVGR0hJSktMTU5PUA", "a.example.com", 3, kFwInternal, 0},
        {"name and = only", "KV-ID=&x=1", "a.example.com", 3, kFwInternal, 0},
        {"no token", "a=1&b=2", "a.example.com", 3, kFwUnavailable, 0},
        {"vouch-for type", made("alice", 1), "a.example.com", 2, kFwUnavailable, 0},
        {"mapping refuses", made("fail", 0), "a.example.com", 3, kFwMapping, 0},
    };
    for (const Case& c : cases) {
        capture_->clear();
        const kvtest::LoginResult r = redeem(consume, c.query, c.referer, c.type);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.principal, c.status == 0 ? "alice" : "") << c.name;
        if (c.message != 0) {

            EXPECT_TRUE(logged(c.message)) << c.name;

        }
    }
}

// A token in other spellings, for both kinds: text that is no canonical
// base64 is a token that does not decode, before its first use and after
// it, and leaves nothing in the replay record (the token still logs in
// once); a text that decrypts to what the used token says (its IV changed)
// is a replay; no spelling logs anybody in a second time.
TEST_F(CrossDomain, AUsedTokenInAnySpellingIsRefused) {
    more_ = "[e-community-sso]\ne-community-name = village\n[e-community-domain-keys]\nexample.com = " + key_ + "\n";
    config();
    load();
    struct Kind {
        const char* name;
        uint32_t sso;
        uint32_t type;
        const char* referer;
    };
    for (const Kind& k : {Kind{"cross-domain", SSO_KIND_CDSSO, CDSSO_TYPE_AUTHTOK_ARG, "KV-REFERER=a.example.com"},
                          Kind{"vouch-for", SSO_KIND_ECSSO, CDSSO_TYPE_VFT, "KV-VFHOST=a.example.com"}}) {
        void* create = nullptr;
        void* consume = nullptr;
        ASSERT_EQ(configure("sso-create", k.sso, &create), 0u) << k.name;
        ASSERT_EQ(configure("sso-consume", k.sso, &consume), 0u) << k.name;
        const ssotest::Minted m = mint(create, "https://b.example.org/app", k.type, credential("alice", "alice-pw-1"),
                                       "a.example.com");
        ASSERT_EQ(m.status, 0u) << k.name;
        const std::string token = m.attributes.at("cdsso-token");
        auto use = [&](const std::string& text) {
            return redeem(consume, std::string(k.referer) + "&" + text, "a.example.com", k.type);
        };
        const std::vector<kvtest::TokenSpelling> malformed = kvtest::malformedTokenSpellings(token);
        for (const kvtest::TokenSpelling& bad : malformed)
            EXPECT_EQ(use(bad.text).status, kFwInternal) << k.name << ": " << bad.name;
        const kvtest::LoginResult first = use(token);
        ASSERT_EQ(first.status, 0u) << k.name;
        EXPECT_EQ(first.principal, "alice");

        for (const kvtest::TokenSpelling& same :
             kvtest::sameContentTokenSpellings(token, k.type == CDSSO_TYPE_VFT)) {
            capture_->clear();
            EXPECT_EQ(use(same.text).status, kFwUnavailable) << k.name << ": " << same.name;
            EXPECT_TRUE(logged(0x38cf07b9)) << k.name << ": " << same.name;
        }
        for (const kvtest::TokenSpelling& bad : malformed)
            EXPECT_EQ(use(bad.text).status, kFwInternal) << k.name << ": " << bad.name;
        for (const kvtest::TokenSpelling& other : kvtest::eachCharacterChanged(token))
            EXPECT_NE(use(other.text).status, 0u) << k.name << ": " << other.name;
        EXPECT_EQ(use(token).status, kFwUnavailable) << k.name;
    }
}

// Tokens whose decrypted bytes do not parse whole, or hold a field no
// writer writes, are refused: a text element without its NUL or with one
// inside, bytes after the structure other than less than a block of zero
// padding, structure versions other than 1, a user name that is no text,
// a host no key is configured for, attribute names and values that are no
// text. Each is what a changed cipher block decrypts to.
TEST_F(CrossDomain, ATokenWhoseFieldsDoNotParseAndValidateWholeIsRefused) {
    config();
    load();
    void* consume = nullptr;
    ASSERT_EQ(configure("sso-consume", SSO_KIND_CDSSO, &consume), 0u);
    ASSERT_EQ(cdsso_keytab_add_file("raw", key_.c_str()), 0);
    CDSSOKey* key = CDSSOKeyTable::getInstance()->getEntry("raw");
    ASSERT_NE(key, nullptr);
    auto z = [](const std::string& text) { return text + std::string(1, '\0'); };
    // An authentication token's DER with the fields' bytes as given (the
    // cipher adds less than a block of zeros to each).
    auto der = [&](kvtest::AuthtokDerFields f, const std::string& after = "") {
        if (f.stamp == 0) f.stamp = static_cast<int64_t>(std::time(nullptr));
        const std::vector<uint8_t> bytes = kvtest::authtokDer(f);
        return std::string(bytes.begin(), bytes.end()) + after;
    };
    auto alice = [&](std::vector<std::pair<std::string, std::vector<std::string>>> attributes = {}) {
        kvtest::AuthtokDerFields f;
        f.principal = z("alice");
        f.domain = z("a.example.com");
        f.attributes = std::move(attributes);
        return f;
    };
    auto text = [&](const std::string& plain) {
        size_t n = 0;
        unsigned char* sealed = nullptr;
        EXPECT_EQ(key->encryptBuffer(plain.size(), reinterpret_cast<const unsigned char*>(plain.data()), &n, &sealed),
                  0);
        char* coded = base64_std_encode(sealed, n);
        std::string out = std::string("KV-ID=") + coded;
        std::free(coded);
        std::free(sealed);
        return out;
    };
    auto with = [&](std::function<void(kvtest::AuthtokDerFields&)> change) {
        kvtest::AuthtokDerFields f = alice();
        change(f);
        return der(f);
    };
    struct Case {
        const char* name;
        std::string plain;
        unsigned long status;
        unsigned long message;
    };
    const std::vector<Case> cases = {
        {"whole", der(alice()), 0, 0},
        {"text attribute values", der(alice({{z("dv-domain"), {z("Default"), z("Z\xc3\xbcrich"), z("")}}})), 0, 0},
        {"a block of zeros after it", der(alice(), std::string(8, '\0')), kFwInternal, 0x38cf07b7},
        {"a byte after it", der(alice(), "x"), kFwInternal, 0x38cf07b7},
        {"principal without its NUL", with([](auto& f) { f.principal = "alice"; }), kFwInternal, 0x38cf07b7},
        {"a NUL inside the principal", with([&](auto& f) { f.principal = z(std::string("alice\0x", 7)); }),
         kFwInternal, 0x38cf07b7},
        {"structure version 2", with([](auto& f) { f.leading = 2; }), kFwInternal, 0x38cf07b7},
        {"token version 2", with([](auto& f) { f.version = 2; }), kFwInternal, 0x38cf0fa1},
        {"a control character in the user name", with([&](auto& f) { f.principal = z("ali\x01" "ce"); }), kFwInternal,
         0x38cf0fa1},
        {"a user name that is no UTF-8", with([&](auto& f) { f.principal = z("ali\xe9" "ce"); }), kFwInternal,
         0x38cf0fa1},
        {"an overlong UTF-8 user name", with([&](auto& f) { f.principal = z("\xc1\xa1lice"); }), kFwInternal,
         0x38cf0fa1},
        {"a blank after the user name", with([&](auto& f) { f.principal = z("alice "); }), kFwInternal, 0x38cf0fa1},
        {"a bent host", with([&](auto& f) { f.domain = z("a.exaq:AXB"); }), kFwInternal, 0x38cf0fa1},
        {"a host without a key", with([&](auto& f) { f.domain = z("c.other.net"); }), kFwInternal, 0x38cf07be},
        {"no host", with([](auto& f) { f.domain = ""; }), kFwInternal, 0x38cf0fa1},
        {"a blank in an attribute name", der(alice({{z("dv domain"), {z("Default")}}})), kFwInternal, 0x38cf0fa1},
        {"a bracket in an attribute name", der(alice({{z("dv[domain]"), {z("Default")}}})), kFwInternal, 0x38cf0fa1},
        {"attribute names of identifier characters",
         der(alice({{z("urn:corp.example/role@a-b_c"), {z("x")}}, {z("tagvalue_dept"), {z("sales")}}})), 0, 0},
        {"a line end in an attribute value", der(alice({{z("dv-domain"), {z("De\nfault")}}})), kFwInternal,
         0x38cf0fa1},
        {"a C1 control in an attribute value", der(alice({{z("dv-domain"), {z("De\xc2\x85" "fault")}}})), kFwInternal,
         0x38cf0fa1},
        {"a surrogate in an attribute value", der(alice({{z("dv-domain"), {z("\xed\xa0\x80")}}})), kFwInternal,
         0x38cf0fa1},
    };
    for (const Case& c : cases) {
        capture_->clear();
        const kvtest::LoginResult r = redeem(consume, "KV-REFERER=a.example.com&" + text(c.plain), "raw", 3);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.principal, c.status == 0 ? "alice" : "") << c.name;
        if (c.message != 0) {

            EXPECT_TRUE(logged(c.message)) << c.name;

        }
    }
    EXPECT_THAT(capture_->textOf(0x38cf0fa1), HasSubstr("Authentication Token was refused: its attribute value"));
}

// Every character of a genuine token changed to the next letter of the
// alphabet, with texts in UTF-8 and in the local code page. Before the
// token's first use a changed text logs in only when all it changed is the
// clear IV: it then is the token's one login, and the token is used. Once
// the token is used, no changed text logs anybody in.
TEST_F(CrossDomain, NoChangedCharacterOfAUsedTokenLogsAnybodyIn) {
    for (const char* utf8 : {"use-utf8 = true\n", "use-utf8 = false\n"}) {
        cdsso_keytab_remove_all();
        config(utf8);
        load();
        ASSERT_EQ(configure("sso-create", SSO_KIND_CDSSO, &handle_), 0u);
        void* consume = nullptr;
        ASSERT_EQ(configure("sso-consume", SSO_KIND_CDSSO, &consume), 0u);
        const azn_creds_h_t alice = credential("alice", "alice-pw-1");
        auto use = [&](const std::string& text) {
            return redeem(consume, "KV-REFERER=a.example.com&" + text, "a.example.com", 3).status;
        };
        // The bytes after the clear IV.
        auto sealed = [](const std::string& text) {
            const std::string body = text.substr(text.find('=') + 1);
            unsigned char* bytes = nullptr;
            size_t n = 0;
            base64_std_decode(body.data(), body.size(), &bytes, &n);
            std::string out = bytes != nullptr && n > 8 ? std::string(reinterpret_cast<char*>(bytes) + 8, n - 8) : "";
            std::free(bytes);
            return out;
        };
        const size_t positions = kvtest::eachCharacterChanged(tokenFor("https://b.example.org/", alice)).size();
        ASSERT_GT(positions, 40u);
        for (size_t i = 0; i < positions; ++i) {
            const std::string token = tokenFor("https://b.example.org/", alice);
            const std::vector<kvtest::TokenSpelling> changes = kvtest::eachCharacterChanged(token);
            ASSERT_EQ(changes.size(), positions);
            const kvtest::TokenSpelling& changed = changes[i];
            const std::string label = std::string(utf8) + changed.name;
            if (use(changed.text) == 0) {
                EXPECT_EQ(sealed(changed.text), sealed(token)) << label << ": logged in with more than its IV changed";
                EXPECT_EQ(use(token), kFwUnavailable) << label;
            } else {
                EXPECT_EQ(use(token), 0u) << label;
            }
            EXPECT_NE(use(changed.text), 0u) << label;
        }
        ytauthn_shutdown();
        azn_shutdown();
    }
}

// A user's tokens made in one second say the same; each logs in once.
TEST_F(CrossDomain, TokensOfOneUserMadeInOneSecondEachLogInOnce) {
    config();
    load();
    ASSERT_EQ(configure("sso-create", SSO_KIND_CDSSO, &handle_), 0u);
    void* consume = nullptr;
    ASSERT_EQ(configure("sso-consume", SSO_KIND_CDSSO, &consume), 0u);
    const azn_creds_h_t alice = credential("alice", "alice-pw-1");
    std::vector<std::string> tokens;
    for (int i = 0; i < 11; ++i) tokens.push_back(tokenFor("https://b.example.org/", alice));
    for (size_t i = 0; i < tokens.size(); ++i) {
        const kvtest::LoginResult r = redeem(consume, "KV-REFERER=a.example.com&" + tokens[i], "a.example.com", 3);
        EXPECT_EQ(r.status, 0u) << "token " << i;
        EXPECT_EQ(r.principal, "alice") << "token " << i;
    }
    for (size_t i = 0; i < tokens.size(); ++i)
        EXPECT_EQ(redeem(consume, "KV-REFERER=a.example.com&" + tokens[i], "a.example.com", 3).status, kFwUnavailable)
            << "token " << i;
}

struct FinderCase {
    const char* query;
    bool found;
    const char* segment;
};

TEST(SsoQueryToken, FinderTakesTheWholePairOfTheArgument) {
    const std::vector<FinderCase> cases = {
        {"a=1&KV-ID=tok&c=3", true, "KV-ID=tok"},
        {"KV-ID=&x", true, "KV-ID="},
        {"KV-ID&KV-ID=t", true, "KV-ID=t"},
        {"KV-IDX=1&xKV-ID=2", false, ""},
        {"a=1&b", false, ""},
        {"", false, ""},
        {"KV-ID=t=u", true, "KV-ID=t=u"},
    };
    for (const FinderCase& c : cases) {
        size_t start = 0, length = 0;
        EXPECT_EQ(sso_find_query_token(c.query, "KV-ID", &start, &length), c.found) << c.query;
        if (c.found) {

            EXPECT_EQ(std::string(c.query + start, length), c.segment) << c.query;

        }
    }
}

class Ecommunity : public ssotest::SsoModules {
protected:
    void SetUp() override {
        SsoModules::SetUp();
        if (HasFatalFailure()) return;
        key_ = keyFile("ec.key");
        writeConfig("[e-community-sso]\ne-community-name = village\n"
                    "[e-community-domain-keys]\nexample.com = " + key_ + "\nexample.org = " + key_ + "\n");
    }
    std::string key_;
};

// The vouching server's answers without a user and what the requesting
// server makes of them; a token of another community is refused.
TEST_F(Ecommunity, VouchForStatusesAndCommunity) {
    load();
    void* create = nullptr;
    void* consume = nullptr;
    ASSERT_EQ(configure("sso-create", SSO_KIND_ECSSO, &create), 0u);
    ASSERT_EQ(configure("sso-consume", SSO_KIND_ECSSO, &consume), 0u);
    struct Case {
        uint64_t vfStatus;
        unsigned long consumed;
    };
    for (const Case& c : std::vector<Case>{{0x132120c8, kFwAuthFailed}, {0x13212132, kFwDisabled},
                                           {0x13212069, kFwAuthFailed}}) {
        capture_->clear();
        const ssotest::Minted m = mint(create, "https://b.example.org/app", CDSSO_TYPE_VFT, 0, "a.example.com",
                                       c.vfStatus);
        ASSERT_EQ(m.status, 0u) << c.vfStatus;
        EXPECT_EQ(m.attributes.at("cdsso-referer"), "KV-VFHOST=a.example.com");
        const std::string query = m.attributes.at("cdsso-referer") + "&" + m.attributes.at("cdsso-token");
        const kvtest::LoginResult r = redeem(consume, query, "a.example.com", CDSSO_TYPE_VFT);
        EXPECT_EQ(r.status, c.consumed) << c.vfStatus;
        EXPECT_TRUE(logged(0x38cf081a)) << c.vfStatus;
    }
    // A user's vouch-for token logs in once.
    const ssotest::Minted m =
        mint(create, "https://b.example.org/app", CDSSO_TYPE_VFT, credential("alice", "alice-pw-1"), "a.example.com");
    ASSERT_EQ(m.status, 0u);
    EXPECT_THAT(m.attributes.at("cdsso-token"), StartsWith("KV-VF="));
    const std::string query = "KV-VFHOST=a.example.com&" + m.attributes.at("cdsso-token");
    EXPECT_EQ(redeem(consume, query, "a.example.com", CDSSO_TYPE_VFT).principal, "alice");
    EXPECT_EQ(redeem(consume, query, "a.example.com", CDSSO_TYPE_VFT).status, kFwUnavailable);
    // Cross-domain type on an e-community configuration.
    EXPECT_EQ(mint(create, "https://b.example.org/", 3, 0, "a.example.com", 1).status, kFwUnavailable);

    // Another community's token.
    cdsso_vft* foreign = nullptr;
    cdsso_vft_create("alice", "a.example.com", "town", nullptr, &foreign);
    char* text = nullptr;
    size_t length = 0;
    ASSERT_EQ(cdsso_token_encode(CDSSO_TYPE_VFT, "example.com", CDSSO_FLAG_ENCRYPT, foreign, 0, &text, &length), 0);
    cdsso_vft_free(&foreign);
    capture_->clear();
    EXPECT_EQ(redeem(consume, std::string("KV-VFHOST=a.example.com&") + std::string(text, length), "a.example.com",
                     CDSSO_TYPE_VFT)
                  .status,
              kFwUnavailable);
    cdsso_free(text);
    EXPECT_THAT(capture_->textOf(0x38cf07c6), HasSubstr("town does not match the configured name village"));
}

struct ArgumentCase {
    const char* arguments;
    bool loads;
    unsigned long message;
};

// Arguments of "sso-consume": an authentication level, or refusal.
TEST_F(Ecommunity, ModuleArgumentsSetTheLevelOrRefuse) {
    const std::vector<ArgumentCase> cases = {
        {"-l 2", true, 0}, {"-l", false, 0x38cf0827}, {"-l 2a", false, 0x38cf0829}, {"-x 2", false, 0x38cf07e4},
        {"-l 2 -v", false, 0x38cf0827}};
    for (const ArgumentCase& c : cases) {
        capture_->clear();
        load(c.arguments);
        void* consume = nullptr;
        const unsigned long st = configure("sso-consume", SSO_KIND_ECSSO, &consume);
        if (!c.loads) {
            EXPECT_NE(st, 0u) << c.arguments;
            EXPECT_TRUE(logged(c.message)) << c.arguments;
            ytauthn_shutdown();
            azn_shutdown();
            continue;
        }
        ASSERT_EQ(st, 0u) << c.arguments;
        void* create = nullptr;
        ASSERT_EQ(configure("sso-create", SSO_KIND_ECSSO, &create), 0u);
        const ssotest::Minted m = mint(create, "https://b.example.org/app", CDSSO_TYPE_VFT,
                                       credential("alice", "alice-pw-1"), "a.example.com");
        ASSERT_EQ(m.status, 0u);
        const kvtest::LoginResult r = redeem(consume, "KV-VFHOST=a.example.com&" + m.attributes.at("cdsso-token"),
                                             "a.example.com", CDSSO_TYPE_VFT, {"AUTHENTICATION_LEVEL"});
        EXPECT_EQ(r.principal, "alice");
        EXPECT_EQ(r.wanted[0].second, "2");
        ytauthn_shutdown();
        azn_shutdown();
    }
}

// With "propagate-plox-errors" a mapping failure of the creating side
// refuses the token; without it the token goes without mapped attributes.
TEST_F(CrossDomain, MappingFailuresOnCreationPropagateOnlyWhenAsked) {
    for (const bool propagate : {false, true}) {
        cdsso_keytab_remove_all();
        config(propagate ? "propagate-plox-errors = yes\n" : "");
        load();
        void* h = nullptr;
        ASSERT_EQ(configure("sso-create", SSO_KIND_CDSSO, &h), 0u);
        const ssotest::Minted m = mint(h, "https://b.example.org/", 3, credential("fail", "fail-pw-1"), "a.example.com");
        EXPECT_EQ(m.status, propagate ? kFwMapping : 0u);
        ytauthn_shutdown();
        azn_shutdown();
    }
}

}  // namespace
