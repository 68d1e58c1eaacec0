// E-community between plug-in hosts only: real Apache httpd instances with
// the glue module, each with its own kvsarnikd and instance directory, all
// reached on 127.0.0.1 with the host's name in "Host". The master
// m.corp.test signs users on for the members a.corp.test and a2.corp.test
// of its own DNS domain and c.other.test of another. xdomkeygen writes the
// keys: one for each domain's own servers and one the two domains share
// (each side lists it under the other's domain). Every process traces at
// the highest level.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jct_e2e_support.h"
#include "plugin_host.h"
#include "shipped_config.h"
#include "sso_e2e_support.h"
#include "webcore/cdsso.h"

namespace kvsarnikd_test {
namespace {

using jct_e2e::Response;

const char kFormsLogins[] = "zkn.protected.authn.forms.successful";
const char kVouchedLogins[] = "zkn.protected.authn.ecsso.successful";
const char kVouchFailures[] = "zkn.protected.authn.ecsso.unsuccessful";
const char kSession[] = "KV-SARNIK-H-session-id";
// The vouch-for token's code for a failed login at the master (0x132120c8),
// as vortaned writes and reads it too.
constexpr int32_t kLoginFailedCode = 3;

/* The value of the query argument `name` ("" without it). */
std::string argumentOf(const std::string& url, const std::string& name) {
    const size_t q = url.find('?');
    if (q == std::string::npos) return "";
    for (size_t at = q + 1; at < url.size();) {
        const size_t end = std::min(url.find('&', at), url.size());
        const std::string part = url.substr(at, end - at);
        if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
        at = end + 1;
    }
    return "";
}

/* The value a Set-Cookie header gives. */
std::string valueOf(const std::string& setCookie) {
    const size_t eq = setCookie.find('=');
    return eq == std::string::npos ? "" : setCookie.substr(eq + 1, setCookie.find(';') - eq - 1);
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class ECommunityPluginHosts : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = jct_e2e::missingPrerequisite();
        if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
        char pattern[] = "/tmp/zkn_ecsso_keys_XXXXXX";
        keyDir = mkdtemp(pattern);
        chmod(keyDir.c_str(), 0755);
        for (const char* name : {"corp.test", "other.test", "corp-other"}) {
            const std::string key = keyOf(name);
            const daemon_test::RunResult made =
                daemon_test::run_program({daemon_test::Instance::binary("proxy-server/xdomkeygen"), key}, {}, keyDir);
            ASSERT_EQ(made.status, 0) << made.out << made.err;
        }
    }
    void TearDown() override {
        hosts.clear();
        std::error_code ignored;
        if (!keyDir.empty()) std::filesystem::remove_all(keyDir, ignored);
    }

    std::string keyOf(const std::string& name) const { return keyDir + "/" + name + ".key"; }

    /* A host of the community with those keys (domain, key) and more
     * lines of its [ecsso]; the master (started first) when `master` is
     * null. */
    PluginHost& startHost(const std::string& name, const PluginHost* master,
                          const std::vector<std::pair<std::string, std::string>>& domainKeys,
                          const std::string& more = "") {
        hosts.push_back(std::make_unique<PluginHost>(name));
        PluginHost& h = *hosts.back();
        [&] {
            ASSERT_NO_FATAL_FAILURE(h.prepare());
            h.addMappingLibrary();
            std::string keys = "[ecsso-domain-keys]\n";
            for (const auto& [domain, key] : domainKeys)
                keys += domain + " = " + h.keyCopy(keyOf(key), key + ".key") + "\n";
            ShippedConfig shipped;
            shipped.set("modules", "ecsso", "kvzkn-ecsso-module")
                .set("protected", "authentication", master == nullptr ? "forms" : "ecsso, forms")
                .set("protected", "pre-authzn", "ecsso, forms, acct-mgmt")
                .set("authentication-levels", "1", master == nullptr ? "forms" : "ecsso, forms");
            // The master reports a failed login at once (no retry) and keeps
            // the member's request in the session over the login.
            const std::string ecsso =
                master == nullptr ? "is-master-authn-server = true\nallow-login-retry = false\n"
                                    "store-slave-request = true\n"
                                  : "master-authn-server = " + master->host +
                                        "\nmaster-http-port = " + std::to_string(master->port) + "\n";
            const std::string stanzas =
                shipped.moduleStanzas() + "[ecsso]\ne-community-name = corp\n" + ecsso + more + keys;
            const std::string mechanisms = "sso-create = " + sso_e2e::module("tokenmint/libtokenmint.so") +
                                           "\nsso-consume = " + sso_e2e::module("tokenredeem/libtokenredeem.so") + "\n";
            h.configure(shipped.hostModuleLists(), mechanisms, stanzas);
            ASSERT_NO_FATAL_FAILURE(h.addAlice(sso_e2e::kPassword, {"/cgi-bin"}));
            ASSERT_NO_FATAL_FAILURE(h.start());
        }();
        return h;
    }

    /* The vouch-for URL of the master for a return URL. */
    static std::string vouchFor(const PluginHost& m, const std::string& returnURL) {
        return m.url("/qzrvvouchfor?corp&" + returnURL);
    }
    static bool servedByEcho(const Response& r) { return r.status == 200 && r.body.rfind("method=", 0) == 0; }

    /* Follows the redirects of the master until one leaves for `to`. */
    static Response untilAt(sso_e2e::Browser& browser, Response r, const PluginHost& to) {
        const std::string base = to.url("/");
        for (int i = 0; i < 5 && r.status == 302 && r.header("location").rfind(base, 0) != 0; ++i)
            r = browser.get(r.header("location"));
        return r;
    }

    /* No secret text in anything any host wrote. */
    void expectNowhere(const std::vector<std::string>& secrets) {
        for (const auto& h : hosts) {
            const std::string all = h->everything();
            EXPECT_NE(all.find("kvsarnik.module.ecsso"), std::string::npos) << h->host << ": traced";
            for (const std::string& secret : secrets) {
                ASSERT_GE(secret.size(), 16u);
                const size_t at = all.find(secret);
                EXPECT_EQ(at, std::string::npos)
                    << h->host << ": " << all.substr(all.rfind('\n', at) == std::string::npos ? 0 : all.rfind('\n', at) + 1, 300);
            }
        }
    }

    std::string keyDir;
    std::vector<std::unique_ptr<PluginHost>> hosts;
};

// A member of the master's domain sends a browser without a session to the
// master's vouch-for URL (with the master's port); after the forms login
// there it comes back with the vouch-for token, is signed on and gets
// "KV-ECC" for the domain. A second server of that domain then signs the
// user on through that cookie, asking the first member, without the master
// (which records no second login). Logout at the member goes on to the
// master's logout. No token or cookie value reaches any log or trace.
TEST_F(ECommunityPluginHosts, MembersOfTheMastersDomainSignOnOnceThroughTheMaster) {
    // The master sets no community cookie of its own here: the browser
    // would bring it to the member, which keeps a valid cookie, and the
    // domain's servers would then ask the master (vouching from its session).
    PluginHost& m = startHost("m.corp.test", nullptr, {{"corp.test", "corp.test"}}, "disable-ec-cookie = true\n");
    ASSERT_FALSE(HasFatalFailure());
    PluginHost& a = startHost("a.corp.test", &m, {{"corp.test", "corp.test"}});
    ASSERT_FALSE(HasFatalFailure());
    PluginHost& a2 = startHost("a2.corp.test", &m, {{"corp.test", "corp.test"}});
    ASSERT_FALSE(HasFatalFailure());

    sso_e2e::Browser browser({});
    const Response asked = browser.get(a.url("/cgi-bin/echo?x=1"));
    ASSERT_EQ(asked.status, 302) << asked.describe() << a.diagnostics();
    const std::string returnURL = a.url("/cgi-bin/echo?x=1");
    ASSERT_EQ(asked.header("location"), vouchFor(m, returnURL));

    Response in;
    ASSERT_NO_FATAL_FAILURE(
        pluginLogIn(browser, m, sso_e2e::kPassword, "/qzrvvouchfor?corp&" + returnURL, &in));
    const Response vouched = untilAt(browser, in, a);
    ASSERT_EQ(vouched.status, 302) << vouched.describe() << m.diagnostics();
    const std::string back = vouched.header("location");
    ASSERT_EQ(back.rfind(returnURL + "&KV-VFHOST=m.corp.test&KV-VF=", 0), 0u) << back;

    const Response served = browser.get(back);
    ASSERT_TRUE(servedByEcho(served)) << served.describe() << a.diagnostics();
    EXPECT_NE(served.body.find("query=x=1\n"), std::string::npos) << "the token's arguments are gone: " << served.body;
    std::string ecc;
    for (const auto& [name, value] : served.headers)
        if (name == "set-cookie" && value.rfind("KV-ECC=", 0) == 0) ecc = value;
    EXPECT_NE(ecc.find("!.corp.test"), std::string::npos) << "the member sets the cookie: " << ecc;
    EXPECT_NE(ecc.find("Path=/"), std::string::npos) << ecc;
    EXPECT_NE(ecc.find("omain=.corp.test"), std::string::npos) << ecc;
    EXPECT_TRUE(zkntest::eventually_contains(a.instance.auditDir() + "/" + kVouchedLogins + ".log", "alice", 60))
        << a.audit(kVouchedLogins);
    EXPECT_TRUE(zkntest::eventually_contains(m.instance.auditDir() + "/" + kFormsLogins + ".log", "alice", 60))
        << m.audit(kFormsLogins);
    ASSERT_EQ(count(m.audit(kFormsLogins), "alice"), 1u) << m.audit(kFormsLogins);

    // The second server of the domain asks the server the cookie names.
    const Response other = browser.get(a2.url("/cgi-bin/echo?y=2"));
    ASSERT_EQ(other.status, 302) << other.describe() << a2.diagnostics();
    EXPECT_EQ(other.header("location"), a.url("/qzrvvouchfor?corp&") + a2.url("/cgi-bin/echo?y=2"));
    std::vector<std::string> visited;
    const Response there = browser.follow(other, &visited);
    ASSERT_TRUE(servedByEcho(there)) << there.describe() << a.diagnostics() << a2.diagnostics();
    EXPECT_NE(there.body.find("query=y=2\n"), std::string::npos) << there.body;
    std::string fromA;
    for (const std::string& url : visited) {
        EXPECT_NE(url.rfind(m.url("/"), 0), 0u) << "not through the master: " << url;
        if (url.find("KV-VFHOST=a.corp.test&KV-VF=") != std::string::npos) fromA = argumentOf(url, "KV-VF");
    }
    EXPECT_FALSE(fromA.empty()) << testing::PrintToString(visited);
    EXPECT_TRUE(zkntest::eventually_contains(a2.instance.auditDir() + "/" + kVouchedLogins + ".log", "alice", 60))
        << a2.audit(kVouchedLogins);
    EXPECT_EQ(count(m.audit(kFormsLogins), "alice"), 1u) << "no second login at the master: " << m.audit(kFormsLogins);

    const std::vector<std::string> sessions = {browser.cookie("a.corp.test", kSession),
                                               browser.cookie("m.corp.test", kSession),
                                               browser.cookie("a2.corp.test", kSession)};
    // Logout at the member goes on to the master's logout.
    const Response out = browser.get(a.url("/qzrvlogout"));
    EXPECT_EQ(out.status, 302) << out.describe();
    EXPECT_EQ(out.header("location"), m.url("/qzrvlogout"));

    std::vector<std::string> secrets = {argumentOf(back, "KV-VF").substr(0, 24), fromA.substr(0, 24),
                                        valueOf(ecc).substr(0, 24)};
    secrets.insert(secrets.end(), sessions.begin(), sessions.end());
    expectNowhere(secrets);
}

// A member of another DNS domain: a failed login at the master (no retry)
// goes back to the member as a vouch-for token carrying the failure, which
// the member audits as a failed login and answers with its own login page.
// A second try with the right password signs the user on there, with the
// key the domains share and "KV-ECC" for the member's own domain.
TEST_F(ECommunityPluginHosts, AMemberOfAnotherDomainIsToldOfAFailedLoginAtTheMaster) {
    PluginHost& m = startHost("m.corp.test", nullptr, {{"corp.test", "corp.test"}, {"other.test", "corp-other"}});
    ASSERT_FALSE(HasFatalFailure());
    // The member keeps its vouch-for rounds in the session and makes only
    // one: after a failure its own login page follows.
    PluginHost& c = startHost("c.other.test", &m, {{"corp.test", "corp-other"}, {"other.test", "other.test"}},
                              "store-slave-request = true\nallow-multiple-auth-requests = false\n");
    ASSERT_FALSE(HasFatalFailure());

    sso_e2e::Browser browser({});
    const std::string returnURL = c.url("/cgi-bin/echo?x=1");
    const Response asked = browser.get(returnURL);
    ASSERT_EQ(asked.status, 302) << asked.describe() << c.diagnostics();
    ASSERT_EQ(asked.header("location"), vouchFor(m, returnURL));

    Response failed;
    ASSERT_NO_FATAL_FAILURE(pluginLogIn(browser, m, "Wrong-pass-9", "/qzrvvouchfor?corp&" + returnURL, &failed));
    const std::string back = failed.header("location");
    ASSERT_EQ(back.rfind(returnURL + "&KV-VFHOST=m.corp.test&KV-VF=", 0), 0u) << back << m.diagnostics();
    // The token, read with the key the domains share, carries the failure as
    // the token format's code for 0x132120c8 (a failed login).
    ASSERT_EQ(cdsso_keytab_add_file("test:other", keyOf("corp-other").c_str()), 0);
    const std::string tagged = "KV-VF=" + argumentOf(back, "KV-VF");
    void* structure = nullptr;
    ASSERT_EQ(cdsso_token_decode(CDSSO_TYPE_VFT, "test:other", CDSSO_FLAG_ENCRYPT, tagged.c_str(), tagged.size(), 0,
                                 &structure),
              0);
    cdsso_keytab_remove("test:other");
    auto* token = static_cast<cdsso_vft*>(structure);
    EXPECT_EQ(token->status, kLoginFailedCode);
    EXPECT_TRUE(token->user == nullptr || *token->user == '\0');
    cdsso_vft_free(&token);

    const Response page = browser.get(back);
    EXPECT_FALSE(servedByEcho(page)) << page.body;
    EXPECT_NE(page.body.find("<h1>Log in</h1>"), std::string::npos) << page.describe() << c.diagnostics();
    // Audited as a failed login (DVZIC0387E), no user named.
    EXPECT_TRUE(zkntest::eventually_contains(c.instance.auditDir() + "/" + kVouchFailures + ".log",
                                             "\"dvtrc status\":\"" + std::to_string(0x35f02183) + "\"", 60))
        << c.audit(kVouchFailures) << c.diagnostics();
    EXPECT_EQ(c.audit(kVouchFailures).find("alice"), std::string::npos) << c.audit(kVouchFailures);
    // The failure was read from the token, not a token refused for its key.
    EXPECT_EQ(c.everything().find("QNFWA1982W"), std::string::npos) << "no key missing";

    // The right password, in a new browser (that session of the member
    // tries no further token).
    sso_e2e::Browser next({});
    const Response again = next.get(returnURL);
    ASSERT_EQ(again.status, 302) << again.describe() << c.diagnostics();
    ASSERT_EQ(again.header("location"), vouchFor(m, returnURL));
    Response in;
    ASSERT_NO_FATAL_FAILURE(pluginLogIn(next, m, sso_e2e::kPassword, "/qzrvvouchfor?corp&" + returnURL, &in));
    const Response vouched = untilAt(next, in, c);
    ASSERT_EQ(vouched.status, 302) << vouched.describe() << m.diagnostics();
    const std::string good = vouched.header("location");
    ASSERT_EQ(good.rfind(returnURL + "&KV-VFHOST=m.corp.test&KV-VF=", 0), 0u) << good;
    const Response served = next.get(good);
    ASSERT_TRUE(servedByEcho(served)) << served.describe() << c.diagnostics();
    const std::string ecc = next.lastSetCookie("KV-ECC");
    EXPECT_NE(ecc.find("!.other.test"), std::string::npos) << ecc;
    EXPECT_TRUE(zkntest::eventually_contains(c.instance.auditDir() + "/" + kVouchedLogins + ".log", "alice", 60))
        << c.audit(kVouchedLogins);

    expectNowhere({argumentOf(back, "KV-VF").substr(0, 24), argumentOf(good, "KV-VF").substr(0, 24),
                   valueOf(ecc).substr(0, 24), next.cookie("c.other.test", kSession),
                   next.cookie("m.corp.test", kSession)});
}

}  // namespace
}  // namespace kvsarnikd_test
