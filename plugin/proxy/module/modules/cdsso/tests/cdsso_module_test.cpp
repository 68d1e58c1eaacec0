// The cross-domain module through kvsarnikd's road in this process, over the
// forms login and session-cookie modules, with the token mechanisms the
// reverse proxy uses ("sso-create" libtokenmint, "sso-consume"
// libtokenredeem) and key files of the key generator's format. The host
// www.example.com both sends users (to partner.test) and receives them
// (from example.com and partner.test), so one daemon shows both halves; the
// reverse proxy's way of making and reading tokens runs beside it over the
// same key file.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "azn.h"
#include "kv/kv_pam.h"
#include "kv/kv_trace.h"
#include "kv/olq.h"
#include "kv/ytauthn.h"
#include "kvtest/module_copy.h"
#include "kvtest/token_key_file.h"
#include "kvtest/token_seconds.h"
#include "kvtest/token_spellings.h"
#include "pic_msgs.h"
#include "product_world.h"
#include "ssotoken/sso_config_input.h"
#include "webcore/cdsso.h"
#include "webcore/kvw_config.h"
#include "webcore/kvw_configure_cdas.h"
#include "zkn/module/zkn_session.h"
#include "zkn/msg/zkn_web_trans_answer.h"
#include "zkn_cdsso_query.h"
#include "zkn_all_traces.h"
#include "zkn_log_capture.h"

namespace {

using zkntest::Answer;
using zkntest::Browser;

constexpr const char* kSession = "KV-SESSION";
constexpr const char* kTarget = "http://b.partner.test/app/page?x=1";

const std::string kWWW =
    "session = sesscookie\nauthentication = cdsso, forms\npre-authzn = forms, acct-mgmt\n"
    "post-authzn = forms, cdsso\n";

using zkntest::AllTraces;

/* The module stanza as shipped plus more lines; the peers' keys. */
std::string config(const std::string& keyFile, const std::string& more) {
    return "[modules]\nforms = kvzkn-forms-module\nsesscookie = kvzkn-sesscookie-module\n"
           "cdsso = kvzkn-cdsso-module\nacct-mgmt = kvzkn-acct-mgmt-module\n"
           "[authentication-levels:www]\n1 = forms, cdsso\n"
           "[forms]\n"
           "[acct-mgmt]\npassword-change-form = passwd.html\npassword-change-form-uri = /qzrvpasswd.form\n"
           "password-change-uri = /qzrvpasswd\npassword-change-success = passwd_success.html\n"
           "password-change-failure = passwd_failure.html\nlogout-success = logout.html\n"
           "help-uri = /qzrvhelp\nhelp-page = help.html\n"
           "[sesscookie]\nmax-entries = 100\ntimeout = 600\ninactive-timeout = 600\n"
           "http-cookie-name = KV-SESSION\nhttps-cookie-name = KV-SESSION-S\n"
           "[cdsso]\n" + more + "uri = open/qzrvcdsso\nauthtoken-lifetime = 180\n" +
           "[cdsso-domain-keys]\npartner.test = " + keyFile + "\nexample.com = " + keyFile + "\n"
           "[error-pages]\ndefault = error.html\n0x35f0205d = login_success.html\n";
}

const kvw_config_interface_s kFileInterface = {kvw_load_entry, kvw_release_entry_data, kvw_load_stanza,
                                               kvw_release_stanza_data};

std::string argument(const std::string& query, const std::string& name) {
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string a = query.substr(start, end - start);
        if (a.rfind(name + "=", 0) == 0) return a.substr(name.size() + 1);
        start = end + 1;
    }
    return "<none>";
}

/* The value of the page's hidden field of that name ("<none>" without). */
std::string hidden(const std::string& page, const std::string& name) {
    const std::string marker = "NAME='" + name + "' VALUE='";
    const size_t at = page.find(marker);
    if (at == std::string::npos) return "<none>";
    const size_t from = at + marker.size();
    return zkntest::unescapeAttribute(page.substr(from, page.find('\'', from) - from));
}

class CrossDomain : public testing::Test {
protected:
    void SetUp() override {
        // A token made in the process's first second is refused: the
        // tokens of the tests come after it.
        kvtest::waitPastSecond(cdsso_process_start_time());
        setenv("KV_TRACE_LEVELS", "*=9", 1);
        // The mapping library the token consumer maps users with, where
        // the installation keeps it.
        const std::string lib = zkntest::processPageRoot() + "/opt/kvweb/lib";
        std::filesystem::create_directories(lib);
        // Copied once: the process keeps the library it loaded mapped.
        if (!std::filesystem::exists(lib + "/libplox-lcp.so"))
            std::filesystem::copy_file(KV_PLOX_STUB, lib + "/libplox-lcp.so");
    }
    void TearDown() override {
        world.reset();
        kvreg_adapter_close();
        cdsso_keytab_remove_all();
        unsetenv("KV_TRACE_LEVELS");
    }

    /* Starts the host with both mechanisms, or without the ones left out;
     * the status of the start. */
    uint32_t start(const std::string& more = "", bool create = true, bool consume = true) {
        char pattern[] = "/tmp/zkn_cdsso_XXXXXX";
        dir = mkdtemp(pattern);
        keyFile = kvtest::writeTokenKeyFile(dir + "/partner.key");
        std::string text = config(keyFile, more);
        text.replace(text.find("[cdsso-domain-keys]"), 19, keysStanza);
        world = std::make_unique<zkntest::ProductWorld>(kWWW, text);
        std::vector<ytauthn_entry_t> mechanisms;
        if (create) mechanisms.push_back({"sso-create", KV_TOKENMINT_MODULE});
        // A module of this start's own, as a server's start is a process of
        // its own with its own record of used tokens.
        redeemModule = kvtest::moduleCopy(KV_TOKENREDEEM_MODULE, dir);
        if (consume) mechanisms.push_back({"sso-consume", redeemModule.c_str()});
        std::vector<ytauthn_entry_t> levels = {{"level", "unauthenticated"}, {"level", "password"}};
        ytauthn_stanza_t mechanismStanza{static_cast<uint32_t>(mechanisms.size()), mechanisms.data()};
        ytauthn_stanza_t levelStanza{static_cast<uint32_t>(levels.size()), levels.data()};
        unsigned long status = 1;
        ytauthn_init(&mechanismStanza, &levelStanza, &status);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(kvreg_adapter_open(world->road.store.c_str(), nullptr), static_cast<unsigned long>(OLQ_S_OK));
        return world->start();
    }
    void logIn(Browser& b) {
        const Answer page = b.get("/closed/a.html");
        const auto [path, query] = zkntest::actionOf(page.body);
        const Answer login = b.post(path, zkntest::loginForm(page.body, "alice", zkntest::kAlicePassword), {}, query);
        ASSERT_EQ(login.code, zkn_send_rsp_to_client) << login.body;
    }
    /* The session the browser's session cookie names (unlocked). */
    static ZKNSession* sessionOf(const Browser& b) {
        const std::string value = b.cookie(kSession);
        if (value.size() < 24) return nullptr;
        ZKNSession* session = nullptr;
        if (ZKNSession::locateSession(ZKNStringRef(value.c_str(), 24), &session) != 0) return nullptr;
        session->unlock();
        return session;
    }
    /* The reverse proxy's own configuration of a token mechanism: its
     * [cdsso] stanza and [cdsso-peers] over the same key file. */
    void* proxyConfig(const char* mechanism) {
        const std::string path = dir + "/proxy.conf";
        std::ofstream(path) << "[cdsso]\nauthtoken-lifetime = 180\ncdsso-argument = KV-ID\n"
                               "[cdsso-peers]\nexample.com = " << keyFile << "\n";
        const sso_token_kind_t kind{SSO_KIND_CDSSO, nullptr};
        sso_config_input_t in{&kFileInterface, path.c_str(), nullptr, nullptr, &kind};
        void* handle = nullptr;
        EXPECT_EQ(kvw_configure_cdas(mechanism, &in, &handle), 0u) << mechanism;
        return handle;
    }
    /* A token the reverse proxy's way: "sso-create" with token type 3 for
     * the target; the redirect it would send ("" on failure). */
    static std::string proxyRedirect(void* handle, const std::string& target, azn_creds_h_t creds,
                                     const char* host) {
        ytauthn_sso_create_info_t record{const_cast<char*>(target.c_str()), 0, 3, const_cast<char*>(host)};
        ytauthn_authn_info_t info{};
        info.mech_info = &record;
        info.existing_cred = creds;
        info.config_handle = handle;
        info.domain = "Default";
        ytpam_mech_t* mech = nullptr;
        unsigned long st = 0;
        ytpam_mech_select("sso-create", &mech, &st);
        kv_pam_handle_t* pam = nullptr;
        if (st != 0 || kv_pam_start(mech, nullptr, nullptr, &pam) != KV_PAM_SUCCESS) return "";
        kv_pam_set_item(pam, KV_PAM_MECHANISM, "sso-create");
        kv_pam_set_data(pam, YT_AUTH_INFO, &info, nullptr);
        const int rc = kv_pam_authenticate(pam, 0);
        std::string url, token, referer;
        const void* ident = nullptr;
        if (rc == KV_PAM_SUCCESS && kv_pam_get_data(pam, YT_IDENT_INFO, &ident) == KV_PAM_SUCCESS && ident != nullptr) {
            const auto* id = static_cast<const yt_identity_t*>(ident);
            for (uint32_t i = 0; i < id->attrs.count; ++i) {
                const std::string name = id->attrs.pairs[i].name != nullptr ? id->attrs.pairs[i].name : "";
                const std::string value = id->attrs.pairs[i].value != nullptr ? id->attrs.pairs[i].value : "";
                (name == "cdsso-redirect-url" ? url : name == "cdsso-token" ? token : referer) = value;
            }
        }
        kv_pam_end(pam, rc);
        if (url.empty() || token.empty()) return "";
        return url + (url.find('?') == std::string::npos ? "?" : "&") + referer + "&" + token;
    }
    /* The user a query with a token logs in at the reverse proxy ("" when
     * refused). */
    static std::string proxyConsume(void* handle, const std::string& query, const std::string& referer) {
        ytauthn_sso_consume_info_t record{const_cast<char*>(query.c_str()), const_cast<char*>(referer.c_str()), 3};
        ytauthn_authn_info_t info{};
        info.mech_info = &record;
        info.config_handle = handle;
        info.domain = "Default";
        azn_creds_h_t creds = 0;
        unsigned long major = 1, minor = 0;
        ytauthn_authenticate2("sso-consume", &info, &creds, &major, &minor);
        std::string user;
        azn_string_t name = nullptr;
        if (major == 0 && creds != 0 && azn_creds_get_attr_value_string(creds, 0, azn_cred_principal_name, &name) == 0 &&
            name != nullptr) {
            user = name;
            azn_release_string(&name);
        }
        if (creds != 0) azn_creds_delete(&creds);
        return user;
    }
    /* What a token request answers for a logged-in browser. */
    Answer ask(Browser& b, const std::string& query, const std::string& uri = "/open/qzrvcdsso") {
        return b.get(uri, {}, query);
    }

    std::unique_ptr<zkntest::ProductWorld> world;
    std::string dir, keyFile, redeemModule;
    std::string keysStanza = "[cdsso-domain-keys]";
};

// Logged in at www.example.com, the request for the URI with a target on
// partner.test answers 302 to the target with the referer and the token
// ("?referer&token" after the target's own query); a browser that brings
// that query to the receiving host is logged in as alice with the
// cross-domain type, and the application sees the query without the
// token's arguments. The token is good once.
TEST_F(CrossDomain, TheTokenRequestRedirectsAndTheTokenLogsTheUserIn) {
    AllTraces traces;
    ASSERT_EQ(start(), 0u);
    Browser a(world->handler);
    ASSERT_NO_FATAL_FAILURE(logIn(a));
    const Answer redirect = ask(a, kTarget);
    ASSERT_EQ(redirect.code, zkn_send_rsp_to_client) << redirect.body;
    const std::string location = redirect.header("Location");
    ASSERT_EQ(location.rfind(std::string(kTarget) + "&KV-REFERER=www.example.com&KV-ID=", 0), 0u) << location;
    const std::string query = location.substr(location.find('?') + 1);
    const std::string token = argument(query, "KV-ID");
    ASSERT_GT(token.size(), 20u);

    zkntest::LogCapture& log = zkntest::LogCapture::get();
    Browser b(world->handler);
    const Answer in = b.get("/closed/a.html", {}, query);
    EXPECT_EQ(in.code, zkn_continue) << in.body;
    EXPECT_EQ(in.text(zkn_req_set_query), "x=1");
    ZKNSession* session = sessionOf(b);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->getAuthType(), 0x4344u);
    ASSERT_NE(session->userName(), nullptr);
    EXPECT_EQ(std::string(session->userName()->getData(), static_cast<size_t>(session->userName()->getLen())),
              "alice");
    const std::string audit = world->audit("zkn.www.authn.cdsso.successful");
    EXPECT_NE(audit.find("alice"), std::string::npos) << audit;

    // The same token a second time is no login.
    const size_t failuresBefore = world->audit("zkn.www.authn.cdsso.unsuccessful").size();
    Browser c(world->handler);
    const Answer again = c.get("/closed/a.html", {}, query);
    EXPECT_GT(world->audit("zkn.www.authn.cdsso.unsuccessful").size(), failuresBefore);
    EXPECT_NE(again.body.find("<h1>Log in</h1>"), std::string::npos) << again.body;
    EXPECT_EQ(sessionOf(c), nullptr);

    // No token text in any trace line at the highest level, nor in a
    // message.
    const std::string all = traces.text();
    const size_t leak = all.find(token.substr(0, 24));
    EXPECT_EQ(leak, std::string::npos) << all.substr(all.rfind('\n', leak) + 1, 400);
    for (unsigned long code : log.codes()) EXPECT_EQ(log.textOf(code).find(token.substr(0, 24)), std::string::npos);
}

// With form redirects on and a small minimum size the token goes by the
// page that posts it to the target with the marker; the receiving host
// takes the posted referer and token and turns the POST into a GET of the
// URL without body and marker. The minimum size -1 (form redirects off)
// gives the redirect.
TEST_F(CrossDomain, TheAutoPostPageCarriesTheTokenAndThePostBecomesAGet) {
    ASSERT_EQ(start("enable-form-redirects = true\nform-redirect-minimum-size = 10\n"), 0u);
    Browser a(world->handler);
    ASSERT_NO_FATAL_FAILURE(logIn(a));
    const Answer page = ask(a, kTarget);
    ASSERT_EQ(page.code, zkn_send_rsp_to_client);
    EXPECT_EQ(page.header("Location"), "");
    EXPECT_NE(page.body.find(std::string("action=\"") + kTarget + "&KV-CDSSO-POST=1\""), std::string::npos)
        << page.body;
    const std::string referer = hidden(page.body, "KV-REFERER");
    const std::string token = hidden(page.body, "KV-ID");
    EXPECT_EQ(referer, "www.example.com");
    ASSERT_GT(token.size(), 20u) << page.body;

    zkntest::LogCapture& log = zkntest::LogCapture::get();
    Browser b(world->handler);
    // Without the referer field the post is refused.
    const Answer noReferer = b.post("/closed/a.html", "KV-ID=" + zkntest::formEncode(token), {}, "x=1&KV-CDSSO-POST=1");
    EXPECT_NE(noReferer.code, zkn_continue);
    EXPECT_TRUE(log.has(DVZIC0403E)) << testing::PrintToString(log.codes());
    EXPECT_NE(log.textOf(DVZIC0403E).find("KV-REFERER"), std::string::npos);
    EXPECT_EQ(sessionOf(b), nullptr);

    const Answer in = b.post("/closed/a.html",
                             "KV-REFERER=" + zkntest::formEncode(referer) + "&KV-ID=" + zkntest::formEncode(token),
                             {}, "x=1&KV-CDSSO-POST=1");
    EXPECT_EQ(in.code, zkn_continue) << in.body;
    EXPECT_EQ(in.text(zkn_req_set_method), "GET");
    EXPECT_EQ(in.text(zkn_req_set_query), "x=1");
    EXPECT_EQ(in.requestBody.find("KV-ID"), std::string::npos);
    // The body is set empty (its length 0).
    EXPECT_TRUE(in.has(std::to_string(zkn_req_set_body) + " 0")) << testing::PrintToString(in.commands);
    ZKNSession* session = sessionOf(b);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->getAuthType(), 0x4344u);

}

TEST_F(CrossDomain, WithoutFormRedirectsTheTokenAlwaysGoesByRedirect) {
    ASSERT_EQ(start("enable-form-redirects = false\nform-redirect-minimum-size = 10\n"), 0u);
    Browser d(world->handler);
    ASSERT_NO_FATAL_FAILURE(logIn(d));
    const Answer redirect = ask(d, "http://b.partner.test/app");
    EXPECT_EQ(redirect.header("Location").rfind("http://b.partner.test/app?KV-REFERER=www.example.com&KV-ID=", 0), 0u)
        << redirect.header("Location") << redirect.body;
}

// The request for the URI is the module's only when it is the URI exactly
// (given without "/", it still begins with one; case counts), carries a
// target, comes from a logged-in session and is permitted. Targets the
// mechanism will not send a token to (no key shared with the host, a
// userinfo, "#", "\" or blanks, percent-encoding in the host, another
// scheme) get no redirect there.
TEST_F(CrossDomain, OnlyALoggedInRequestForTheUriWithAKeyedTargetGetsAToken) {
    ASSERT_EQ(start(), 0u);
    Browser anonymous(world->handler);
    const Answer notLoggedIn = ask(anonymous, kTarget);
    EXPECT_EQ(notLoggedIn.header("Location").find("partner.test"), std::string::npos) << notLoggedIn.header("Location");

    Browser a(world->handler);
    ASSERT_NO_FATAL_FAILURE(logIn(a));
    const Answer upper = ask(a, kTarget, "/OPEN/QZRVCDSSO");
    EXPECT_EQ(upper.header("Location"), "");
    const Answer noQuery = ask(a, "");
    EXPECT_EQ(noQuery.header("Location"), "");
    EXPECT_EQ(ask(a, "http://c.partner.test/x").header("Location").rfind("http://c.partner.test/x?KV-REFERER=", 0),
              0u);

    struct Case {
        const char* target;
        const char* why;
    };
    const Case refused[] = {
        {"http://c.elsewhere.test/x", "no key for the host"},
        {"http://b.partner.test@evil.test/x", "userinfo"},
        {"http://evil.test#.partner.test/x", "fragment in the host"},
        {"http://evil.test\\.partner.test/x", "backslash"},
        {"http://b.partner.test/x y", "blank"},
        {"http://b%2epartner.test/x", "percent in the host"},
        {"ftp://b.partner.test/x", "scheme"},
        {"http://b.partner.test:0/x", "port 0"},
        {"http://b.partner.test:65536/x", "port above 65535"},
        {"http://b.partner.test:+80/x", "a sign before the port"},
        {"/relative/path", "no host"},
    };
    for (const Case& c : refused) {
        const Answer got = ask(a, c.target);
        EXPECT_EQ(got.header("Location"), "") << c.why << ": " << c.target;
        EXPECT_EQ(got.body.find("KV-ID"), std::string::npos) << c.why;
    }
}

// A token the reverse proxy makes for this host (type 3, its own [cdsso]
// and [cdsso-peers] over the same key file) logs the user in here, and the
// token this host makes for a partner is accepted by the reverse proxy's
// consumer. A token stamped long ago, or made with another key, gives the
// login page.
TEST_F(CrossDomain, TokensPassBetweenTheProxyAndThePlugIn) {
    ASSERT_EQ(start(), 0u);
    Browser a(world->handler);
    ASSERT_NO_FATAL_FAILURE(logIn(a));
    ZKNSession* session = sessionOf(a);
    ASSERT_NE(session, nullptr);
    const azn_creds_h_t creds = static_cast<azn_creds_h_t>(session->getCredential());

    void* proxyCreate = proxyConfig("sso-create");
    void* proxyReader = proxyConfig("sso-consume");
    const std::string fromProxy =
        proxyRedirect(proxyCreate, "http://www.example.com/closed/a.html", creds, "vortane.partner.test");
    ASSERT_FALSE(fromProxy.empty());
    Browser b(world->handler);
    const Answer in = b.get("/closed/a.html", {}, fromProxy.substr(fromProxy.find('?') + 1));
    EXPECT_EQ(in.code, zkn_continue) << in.body;
    ASSERT_NE(sessionOf(b), nullptr);
    EXPECT_EQ(sessionOf(b)->getAuthType(), 0x4344u);

    // Without "KV-REFERER" in the query the Referer header names the
    // sending server. (A second token for the same user, of the same second
    // most likely, is a login of its own.)
    const std::string second =
        proxyRedirect(proxyCreate, "http://www.example.com/closed/a.html", creds, "vortane.partner.test");
    ASSERT_FALSE(second.empty());
    const std::string onlyToken = "KV-ID=" + argument(second.substr(second.find('?') + 1), "KV-ID");
    Browser e(world->handler);
    const Answer byHeader = e.get("/closed/a.html", {"Referer: http://vortane.partner.test/jct/start"}, onlyToken);
    EXPECT_EQ(byHeader.code, zkn_continue) << byHeader.body;
    ASSERT_NE(sessionOf(e), nullptr);
    EXPECT_EQ(sessionOf(e)->getAuthType(), 0x4344u);

    const std::string location = ask(a, "http://vortane.partner.test/jct/x").header("Location");
    ASSERT_FALSE(location.empty());
    const std::string query = location.substr(location.find('?') + 1);
    EXPECT_EQ(proxyConsume(proxyReader, query, argument(query, "KV-REFERER")), "alice");

    // Stamped 1000 s ago with this host's key for partner.test.
    cdsso_authtok* old = nullptr;
    ASSERT_EQ(cdsso_authtok_create("alice", "vortane.partner.test", nullptr, &old), 0);
    old->timestamp -= 1000;
    char* text = nullptr;
    size_t length = 0;
    ASSERT_EQ(cdsso_token_encode(CDSSO_TYPE_AUTHTOK, "www:cdsso:partner.test", CDSSO_FLAG_ENCRYPT, old, 0, &text,
                                 &length),
              0);
    cdsso_authtok_free(&old);
    const std::string stale(text, length);
    cdsso_free(text);
    Browser c(world->handler);
    const Answer expired = c.get("/closed/a.html", {}, "KV-REFERER=vortane.partner.test&" + stale);
    EXPECT_NE(expired.body.find("<h1>Log in</h1>"), std::string::npos) << expired.body;
    EXPECT_EQ(sessionOf(c), nullptr);

    // Another key: the same kind of token is refused.
    const std::string otherKey = kvtest::writeTokenKeyFile(dir + "/other.key");
    ASSERT_EQ(cdsso_keytab_add_file("test:other", otherKey.c_str()), 0);
    cdsso_authtok* foreign = nullptr;
    ASSERT_EQ(cdsso_authtok_create("alice", "vortane.partner.test", nullptr, &foreign), 0);
    ASSERT_EQ(cdsso_token_encode(CDSSO_TYPE_AUTHTOK, "test:other", CDSSO_FLAG_ENCRYPT, foreign, 0, &text, &length), 0);
    cdsso_authtok_free(&foreign);
    const std::string wrong(text, length);
    cdsso_free(text);
    Browser d(world->handler);
    const Answer refused = d.get("/closed/a.html", {}, "KV-REFERER=vortane.partner.test&" + wrong);
    EXPECT_NE(refused.body.find("<h1>Log in</h1>"), std::string::npos) << refused.body;
    EXPECT_EQ(sessionOf(d), nullptr);
}

// The proxy's token in other spellings, at this host: text that is no
// canonical base64 gives the login page and leaves the token good for its
// one login; after it, no spelling logs anybody in (one that decrypts to
// what the used token says is a replay).
TEST_F(CrossDomain, AUsedTokenInAnySpellingLogsNobodyIn) {
    ASSERT_EQ(start(), 0u);
    Browser a(world->handler);
    ASSERT_NO_FATAL_FAILURE(logIn(a));
    const azn_creds_h_t creds = static_cast<azn_creds_h_t>(sessionOf(a)->getCredential());
    const std::string redirect = proxyRedirect(proxyConfig("sso-create"), "http://www.example.com/closed/a.html",
                                               creds, "vortane.partner.test");
    ASSERT_FALSE(redirect.empty());
    const std::string token = "KV-ID=" + argument(redirect.substr(redirect.find('?') + 1), "KV-ID");
    auto use = [&](const std::string& text) {
        Browser b(world->handler);
        const Answer answer = b.get("/closed/a.html", {}, "KV-REFERER=vortane.partner.test&" + text);
        return std::pair<Answer, bool>{answer, sessionOf(b) != nullptr};
    };
    const std::vector<kvtest::TokenSpelling> malformed = kvtest::malformedTokenSpellings(token);
    for (const kvtest::TokenSpelling& bad : malformed) {
        const auto [page, session] = use(bad.text);
        EXPECT_NE(page.body.find("<h1>Log in</h1>"), std::string::npos) << bad.name << page.body;
        EXPECT_FALSE(session) << bad.name;
    }
    const auto [first, session] = use(token);
    EXPECT_EQ(first.code, zkn_continue) << first.body;
    EXPECT_TRUE(session);
    std::vector<kvtest::TokenSpelling> again = kvtest::sameContentTokenSpellings(token, false);
    for (const kvtest::TokenSpelling& s : kvtest::eachCharacterChanged(token)) again.push_back(s);
    for (const kvtest::TokenSpelling& s : malformed) again.push_back(s);
    again.push_back({"the token itself", token});
    for (const kvtest::TokenSpelling& other : again) {
        const auto [page, loggedIn] = use(other.text);
        EXPECT_NE(page.code, zkn_continue) << other.name;
        EXPECT_FALSE(loggedIn) << other.name;
    }
}

// Configuration faults stop the host's start with their messages: an empty
// "uri", a mechanism the framework does not know, no keys for the peers.
TEST_F(CrossDomain, AnEmptyUriStopsTheStart) {
    zkntest::LogCapture& log = zkntest::LogCapture::get();
    EXPECT_NE(start("uri = \n"), 0u);
    EXPECT_TRUE(log.has(DVZIC0753E)) << testing::PrintToString(log.codes());
}

TEST_F(CrossDomain, AnUnknownCreatingMechanismStopsTheStart) {
    zkntest::LogCapture& log = zkntest::LogCapture::get();
    EXPECT_NE(start("", false, true), 0u);
    EXPECT_TRUE(log.has(DVZIC0756E)) << testing::PrintToString(log.codes());
}

TEST_F(CrossDomain, AnUnknownConsumingMechanismStopsTheStart) {
    zkntest::LogCapture& log = zkntest::LogCapture::get();
    EXPECT_NE(start("", true, false), 0u);
    EXPECT_TRUE(log.has(DVZIC0757E)) << testing::PrintToString(log.codes());
}

TEST_F(CrossDomain, NoPeerKeysStopTheStart) {
    zkntest::LogCapture& log = zkntest::LogCapture::get();
    keysStanza = "[unused-domain-keys]";
    EXPECT_NE(start(), 0u);
    EXPECT_TRUE(log.has(DVZIC0758E)) << testing::PrintToString(log.codes());
}

// The token's arguments come out of the query the application receives;
// everything else stays as it was.
TEST(CrossDomainQuery, TheTokenArgumentsComeOut) {
    const std::vector<std::string> names = {"KV-ID", "KV-REFERER", "KV-CDSSO-POST"};
    struct Case {
        const char* query;
        const char* kept;
        bool removed;
    };
    const Case cases[] = {
        {"x=1&KV-REFERER=a.example.com&KV-ID=abc", "x=1", true},
        {"KV-ID=abc", "", true},
        {"KV-ID", "", true},
        {"KV-IDX=1&y=KV-ID=2", "KV-IDX=1&y=KV-ID=2", false},
        {"a&&b=&KV-CDSSO-POST=1&c", "a&b=&c", true},
        {"kv-id=abc", "kv-id=abc", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        bool removed = false;
        EXPECT_EQ(zkn_cdsso_strip_arguments(c.query, names, &removed), c.kept) << c.query;
        EXPECT_EQ(removed, c.removed) << c.query;
    }
}

}  // namespace
