// E-community single sign-on with three vortaned instances: A, the master
// authentication server, in .example.com; B and C in .example.org. The
// community's key file is written by xdomkeygen.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kvtest/remove_at_exit.h"
#include "kvtest/token_spellings.h"
#include "sso_e2e_support.h"

namespace {

using jct_e2e::Echo;
using jct_e2e::Response;
using sso_e2e::Browser;
using sso_e2e::Server;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class EcssoE2e : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = jct_e2e::missingPrerequisite();
        if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
        key_ = a_.instance().home() + "/etc/village.key";
        const daemon_test::RunResult made =
            daemon_test::run_program({daemon_test::Instance::binary("proxy-server/xdomkeygen"), key_}, {},
                                     a_.instance().home());
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        for (Server* s : {&a_, &b_, &c_}) {
            daemon_test::Instance& i = s->instance();
            i.set("e-community-sso", "e-community-sso-auth", "both");
            i.set("e-community-sso", "e-community-name", "village");
            i.set("e-community-sso", "ec-cookie-token-privacy", "yes");
            i.set("e-community-sso", "ec-cookie-lifetime", "10");
            i.setStanza("e-community-domain-keys", {"example.com = " + key_, "example.org = " + key_});
        }
        a_.instance().set("e-community-sso", "is-master-authn-server", "yes");
        // Vouch-for requests for A are answered only after a login there.
        a_.extraPolicy({"acl", "attach", std::string("/Vortane/") + sso_e2e::kServerName + "/qzrvvouchfor",
                        "users-only"});
        for (Server* s : {&b_, &c_}) {
            s->instance().set("e-community-sso", "master-authn-server", "a.example.com");
            s->instance().set("e-community-sso", "master-http-port", std::to_string(a_.port()));
        }
    }

    bool start() { return a_.start() && b_.start(a_.storePath()) && c_.start(a_.storePath()); }
    std::string logs() const { return "A:\n" + a_.log() + "\nB:\n" + b_.log() + "\nC:\n" + c_.log(); }

    Server a_{"a.example.com", ""};
    Server b_{"b.example.org", ""};
    Server c_{"c.example.org", ""};
    std::string key_;
    std::vector<std::pair<std::string, jct_e2e::ServerEntry>> pendingVhosts_;
};

TEST_F(EcssoE2e, TheMasterVouchesThenTheCookieNamesTheNextVouchingServer) {
    ASSERT_TRUE(start()) << logs();
    Browser browser({&a_, &b_, &c_});

    // B sends the browser to the master's vouch-for URL.
    const Response toMaster = browser.get(b_.url("/app/first"));
    ASSERT_EQ(toMaster.status, 302) << toMaster.describe() << logs();
    EXPECT_EQ(toMaster.header("location"),
              a_.url("/qzrvvouchfor?village&" + b_.url("/app/first")));
    const Response prompt = browser.get(toMaster.header("location"));
    ASSERT_THAT(prompt.body, HasSubstr("qzrvlogin.form")) << prompt.describe() << logs();

    // After the login at A, A's reply brings the browser back to B.
    std::vector<std::string> visited;
    const Response served =
        browser.follow(browser.login(a_.url("/qzrvlogin.form"), "alice", sso_e2e::kPassword), &visited);
    ASSERT_EQ(served.status, 200) << served.describe() << logs();
    EXPECT_EQ(Echo(served.body).value("yt-user"), "alice") << served.body;
    ASSERT_GE(visited.size(), 2u);
    EXPECT_THAT(visited.back(), StartsWith(b_.url("/app/first?KV-VFHOST=a.example.com&KV-VF=")));
    // The back end sees neither the token nor its host.
    EXPECT_THAT(Echo(served.body).requestLine, Not(HasSubstr("KV-VF")));
    // B's cookie names B, for B's cookie domain.
    EXPECT_THAT(jct_e2e::lower(browser.lastSetCookie("KV-ECC")), HasSubstr("domain=.example.org"));
    EXPECT_THAT(browser.lastSetCookie("KV-ECC"), HasSubstr("!.example.org"));

    // C is sent to B, which vouches without a login page.
    visited.clear();
    const Response atC = browser.follow(browser.get(c_.url("/app/second")), &visited);
    ASSERT_EQ(atC.status, 200) << atC.describe() << logs();
    EXPECT_EQ(Echo(atC.body).value("yt-user"), "alice");
    ASSERT_FALSE(visited.empty());
    EXPECT_THAT(visited.front(), StartsWith(b_.url("/qzrvvouchfor?village&")));
    for (const std::string& v : visited) EXPECT_THAT(v, Not(HasSubstr("a.example.com:"))) << v;

    // Requests to the master itself never get a vouch-for redirect.
    Browser fresh({&a_, &b_, &c_});
    const Response atA = fresh.get(a_.url("/app/third"));
    EXPECT_THAT(atA.body, HasSubstr("qzrvlogin.form")) << atA.describe();

    // Logout at B clears B's cookie and goes on to the master's logout;
    // the "-nomas" logout of C does not.
    const Response out = browser.get(b_.url("/qzrvlogout"));
    EXPECT_EQ(out.status, 302) << out.describe() << logs();
    EXPECT_THAT(out.header("location"), StartsWith(a_.url("/qzrvlogout")));
    EXPECT_EQ(out.header("clear-site-data"), "\"cache\"") << out.describe();
    EXPECT_THAT(jct_e2e::lower(browser.lastSetCookie("KV-ECC")), HasSubstr("max-age=0"));
    const Response nomas = browser.get(c_.url("/qzrvlogout-nomas"));
    EXPECT_NE(nomas.status, 302) << nomas.describe();
}

// After B took A's vouch-for token, no spelling of it logs anybody in at
// B again: neither a text that is no canonical base64, nor one whose IV in
// the container was changed, nor the token itself.
TEST_F(EcssoE2e, AUsedVouchForTokenInAnySpellingLogsNobodyIn) {
    ASSERT_TRUE(start()) << logs();
    Browser browser({&a_, &b_, &c_});
    const Response toMaster = browser.get(b_.url("/app/first"));
    ASSERT_EQ(toMaster.status, 302) << toMaster.describe() << logs();
    browser.get(toMaster.header("location"));
    std::vector<std::string> visited;
    const Response served =
        browser.follow(browser.login(a_.url("/qzrvlogin.form"), "alice", sso_e2e::kPassword), &visited);
    ASSERT_EQ(Echo(served.body).value("yt-user"), "alice") << served.describe() << logs();
    ASSERT_FALSE(visited.empty());
    const std::string used = visited.back();
    const size_t at = used.find("KV-VF=");
    ASSERT_NE(at, std::string::npos) << used;
    const std::string token = used.substr(at);
    std::vector<kvtest::TokenSpelling> spellings = kvtest::sameContentTokenSpellings(token, true);
    ASSERT_FALSE(spellings.empty());
    for (const kvtest::TokenSpelling& s : kvtest::malformedTokenSpellings(token))
        if (s.text.find(' ') == std::string::npos) spellings.push_back(s);
    for (const kvtest::TokenSpelling& s : kvtest::eachCharacterChanged(token)) spellings.push_back(s);
    spellings.push_back({"the token itself", token});
    for (const kvtest::TokenSpelling& other : spellings) {
        Browser fresh({&a_, &b_, &c_});
        const Response r = fresh.get(used.substr(0, at) + other.text);
        // The back end is never reached: B's own page (or a redirect) answers.
        EXPECT_THAT(r.body, Not(HasSubstr("yt-user"))) << other.name << "\n" << r.describe();
    }
    EXPECT_THAT(b_.log(), HasSubstr("Vouch-For Token for user alice"));
}

TEST_F(EcssoE2e, BadVouchForRequestsAreRefused) {
    ASSERT_TRUE(start()) << logs();
    Browser browser({&a_, &b_, &c_});
    const Response toMaster = browser.get(b_.url("/app/first"));
    browser.get(toMaster.header("location"));
    browser.follow(browser.login(a_.url("/qzrvlogin.form"), "alice", sso_e2e::kPassword));
    struct Bad {
        const char* name;
        std::string query;
    };
    for (const Bad& bad : std::vector<Bad>{{"no requester", "?village&"},
                                           {"no community", "?" + b_.url("/app/")},
                                           {"other community", "?town&" + b_.url("/app/")}}) {
        const Response r = browser.get(a_.url("/qzrvvouchfor" + bad.query));
        EXPECT_EQ(r.status, 404) << bad.name << "\n" << r.describe();
    }
    EXPECT_THAT(a_.log(), HasSubstr("The e-community name town does not match the configured name village"));
    EXPECT_THAT(a_.log(), HasSubstr("Badly formed single-sign-on URL"));
}

}  // namespace

namespace {

// Virtual-host junctions at B: one under the [e-community-domains] entry
// "partner.net" takes that domain's keys and cookie domain; one whose host
// lies in no configured domain is refused when the junctions load.
TEST_F(EcssoE2e, VirtualHostsUseTheirEcommunityDomain) {
    a_.instance().setStanza("e-community-domain-keys",
                            {"example.com = " + key_, "example.org = " + key_, "partner.net = " + key_});
    b_.instance().set("e-community-sso", "ecsso-allow-unauth", "no");
    b_.instance().setStanza("e-community-domains", {"partner = partner.net"});
    b_.instance().setStanza("e-community-domain-keys:partner.net",
                            {"example.com = " + key_, "partner.net = " + key_});
    for (const char* label : {"shop", "lost"}) {
        jct_e2e::ServerEntry s = jct_e2e::server(1, 1);
        s.extra = "\t<VIRTHOSTNM>" + std::string(label) + (std::string(label) == "shop" ? ".partner.net" : ".nowhere.test") +
                  ":" + std::to_string(b_.port()) + "</VIRTHOSTNM>\n";
        pendingVhosts_.push_back({label, s});
    }
    ASSERT_TRUE(a_.start());
    // The back end of B is known only once it runs: B's junctions are
    // written by its start.
    b_.beforeStart([this](daemon_test::Instance& instance, int backendPort) {
        for (auto& [label, s] : pendingVhosts_) {
            s.port = backendPort;
            std::string xml = jct_e2e::junctionXml(label, "tcp", {s}, "\t<VIRTUALHOSTJCT/>\n");
            const std::string none = "<CLIENTID>do not insert</CLIENTID>";
            xml.replace(xml.find(none), none.size(), "<CLIENTID>insert_all</CLIENTID>");
            jct_e2e::addJunction(instance, label, xml);
        }
    });
    ASSERT_TRUE(b_.start(a_.storePath())) << logs();
    EXPECT_TRUE(daemon_test::eventually([&] { return b_.log().find("QNFAD0755E") != std::string::npos; }))
        << b_.log();

    Browser browser({&a_, &b_});
    const std::string shop = "http://shop.partner.net:" + std::to_string(b_.port());
    const Response toMaster = browser.get(shop + "/goods");
    ASSERT_EQ(toMaster.status, 302) << toMaster.describe() << logs();
    EXPECT_EQ(toMaster.header("location"), a_.url("/qzrvvouchfor?village&" + shop + "/goods"));
    browser.get(toMaster.header("location"));
    const Response served = browser.follow(browser.login(a_.url("/qzrvlogin.form"), "alice", sso_e2e::kPassword));
    ASSERT_EQ(served.status, 200) << served.describe() << logs();
    EXPECT_EQ(Echo(served.body).value("yt-user"), "alice") << served.body;
    EXPECT_THAT(jct_e2e::lower(browser.lastSetCookie("KV-ECC")), HasSubstr("domain=.partner.net"));
    EXPECT_THAT(browser.lastSetCookie("KV-ECC"), HasSubstr("!.partner.net"));
}

}  // namespace

#include <ctime>

#include "webcore/cdsso.h"
#include "webcore/dvwnbr.h"

namespace {

// "KV-ECC" cookies made here with the community's key: one that names B
// sends the browser to B; one past ec-cookie-lifetime (either way) or with
// two port values is not followed, and the browser goes to the master.
TEST_F(EcssoE2e, OnlyAValidCookieChoosesTheVouchingServer) {
    ASSERT_TRUE(start()) << logs();
    ASSERT_EQ(DVWNBRInit(0), 0u);
    cdsso_keytab_remove_all();
    ASSERT_EQ(cdsso_keytab_add_file("village", key_.c_str()), 0);
    auto cookie = [&](long offset, std::vector<std::string> ports, const char* community = "village") {
        cdsso_attrlist* list = plox_create_usr_attr_list();
        cdsso_user_attr* a = plox_create_usr_attr("kv-ecc-http");
        for (const std::string& p : ports) plox_add_value_to_attr(p.c_str(), a);
        plox_add_attr_to_list(a, list);
        cdsso_ecc* ecc = nullptr;
        cdsso_ecc_create("b.example.org", community, "/qzrvvouchfor", list, &ecc);
        ecc->timestamp = std::time(nullptr) + offset;
        char* text = nullptr;
        size_t length = 0;
        EXPECT_EQ(cdsso_token_encode(CDSSO_TYPE_ECC, "village", CDSSO_FLAG_ENCRYPT, ecc, 0, &text, &length), 0);
        cdsso_ecc_free(&ecc);
        std::string out(text + 7, length - 7);  // without "KV-ECC="
        cdsso_free(text);
        return out + "!.example.org";
    };
    const std::string b = std::to_string(b_.port());
    struct Case {
        const char* name;
        std::string value;
        bool toB;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"valid", cookie(-60, {b}), true, nullptr},
        {"11 minutes old", cookie(-660, {b}), false, "The e-community cookie passed has expired"},
        {"11 minutes ahead", cookie(660, {b}), false, "The e-community cookie passed has expired"},
        {"two ports", cookie(-60, {b, "81"}), false, "Unable to decode e-Community Cookie"},
        {"other community", cookie(-60, {b}, "town"), false, "The e-community name town does not match"},
        {"not a token", "bm90IGEgdG9rZW4!.example.org", false, nullptr},
    };
    cdsso_keytab_remove_all();
    for (const Case& c : cases) {
        Browser browser({&a_, &b_, &c_});
        browser.setCookie(".example.org", "KV-ECC", c.value);
        const Response r = browser.get(c_.url("/app/x"));
        ASSERT_EQ(r.status, 302) << c.name << "\n" << r.describe() << c_.log();
        const std::string expected = c.toB ? b_.url("/qzrvvouchfor?village&") : a_.url("/qzrvvouchfor?village&");
        EXPECT_THAT(r.header("location"), StartsWith(expected)) << c.name;
        if (c.message != nullptr) {
            EXPECT_THAT(c_.log(), HasSubstr(c.message)) << c.name;
        }
    }
}

}  // namespace

namespace {

// A login that fails at the master is answered to the requesting server
// with a vouch-for token that vouches for nobody: B logs that and offers
// its own login page.
TEST_F(EcssoE2e, AFailedLoginAtTheMasterIsReportedToTheRequester) {
    ASSERT_TRUE(start()) << logs();
    Browser browser({&a_, &b_, &c_});
    const Response toMaster = browser.get(b_.url("/app/first"));
    ASSERT_EQ(toMaster.status, 302) << toMaster.describe();
    browser.get(toMaster.header("location"));
    std::vector<std::string> visited;
    const Response back = browser.follow(browser.login(a_.url("/qzrvlogin.form"), "alice", "not-the-password"),
                                         &visited);
    ASSERT_FALSE(visited.empty()) << back.describe() << logs();
    EXPECT_THAT(visited.front(), StartsWith(b_.url("/app/first?KV-VFHOST=a.example.com&KV-VF=")));
    EXPECT_THAT(back.body, HasSubstr("qzrvlogin.form")) << back.describe();
    EXPECT_TRUE(daemon_test::eventually(
        [&] { return b_.log().find("could not vouch for the user's identity") != std::string::npos; }))
        << b_.log();
}

}  // namespace

#include "trace_scan.h"

namespace {

// At the highest trace level the vouch-for tokens and "KV-ECC" values of a
// vouch-for round, the key and the password show in no log or trace.
TEST_F(EcssoE2e, NoVouchForTokenCookieKeyOrPasswordIsTraced) {
    for (Server* s : {&a_, &b_, &c_}) {
        const std::string trace = s->instance().home() + "/log/trace.log";
        s->environment({{"KV_TRACE_LEVELS", "*=9"}, {"KV_TRACE_FILE", trace}});
        s->beforeStart([](daemon_test::Instance& instance, int) {
            daemon_test::write_file(instance.home() + "/etc/routing", trace_scan::fullDebugRouting());
        });
    }
    ASSERT_TRUE(start()) << logs();
    Browser browser({&a_, &b_, &c_});
    const Response toMaster = browser.get(b_.url("/app/first"));
    browser.get(toMaster.header("location"));
    std::vector<std::string> visited;
    const Response served =
        browser.follow(browser.login(a_.url("/qzrvlogin.form"), "alice", sso_e2e::kPassword), &visited);
    ASSERT_EQ(served.status, 200) << served.describe() << logs();
    const std::string ecc = browser.cookie("b.example.org", "KV-ECC");
    ASSERT_FALSE(ecc.empty());
    ASSERT_EQ(browser.follow(browser.get(c_.url("/app/second")), &visited).status, 200);
    std::vector<std::string> secrets{ecc.substr(0, ecc.find('!')), ecc.substr(ecc.size() / 3, 24),
                                     daemon_test::read_file(key_), sso_e2e::kPassword};
    for (Server* s : {&a_, &b_, &c_}) s->stop();
    // The vouch-for tokens of both rounds, whole and in part.
    for (const std::string& v : visited) {
        const size_t at = v.find("KV-VF=");
        if (at == std::string::npos) continue;
        const std::string token = v.substr(at + 6);
        secrets.push_back(token);
        secrets.push_back(token.substr(token.size() / 2, 24));
    }
    ASSERT_GE(secrets.size(), 8u) << "the two vouch-for tokens were not seen";
    for (Server* s : {&a_, &b_, &c_}) {
        std::vector<std::string> texts{s->log()};
        std::string trace;
        for (const auto& file : std::filesystem::directory_iterator(s->instance().home() + "/log")) {
            if (file.path().filename() == "trace.log") trace = daemon_test::read_file(file.path());
            else texts.push_back(daemon_test::read_file(file.path()));
        }
        EXPECT_THAT(trace_scan::secretsShown(trace, texts, secrets), ::testing::IsEmpty()) << s->host();
    }
}

}  // namespace

namespace {

// With cache-requests-for-ecsso a POST that needed the vouch-for round is
// kept at B and runs, body and all, once the browser is back as the user.
TEST_F(EcssoE2e, AKeptRequestRunsAfterTheVouchForRound) {
    b_.instance().set("e-community-sso", "cache-requests-for-ecsso", "yes");
    ASSERT_TRUE(start()) << logs();
    Browser browser({&a_, &b_, &c_});
    const Response toMaster = browser.post(b_.url("/app/order"), "item=7&note=kept");
    ASSERT_EQ(toMaster.status, 302) << toMaster.describe() << logs();
    EXPECT_EQ(toMaster.header("location"), a_.url("/qzrvvouchfor?village&" + b_.url("/app/order")));
    const Response prompt = browser.get(toMaster.header("location"));
    ASSERT_THAT(prompt.body, HasSubstr("qzrvlogin.form")) << prompt.describe();
    std::vector<std::string> visited;
    const Response served =
        browser.follow(browser.login(a_.url("/qzrvlogin.form"), "alice", sso_e2e::kPassword), &visited);
    std::string path;
    for (const std::string& v : visited) path += v.substr(0, 80) + "\n";
    ASSERT_EQ(served.status, 200) << served.describe() << path << logs();
    const Echo echo(served.body);
    SCOPED_TRACE(path + "set-cookie at the vouch redirect: " + toMaster.header("set-cookie"));
    EXPECT_EQ(echo.requestLine, "POST /order HTTP/1.1") << served.body;
    EXPECT_EQ(echo.value("yt-user"), "alice");
    EXPECT_THAT(served.body, HasSubstr("item=7&note=kept"));
}


// The browser asks B for its icon while the vouch-for round runs: that
// round is the icon's own, and the request kept for the user's is not
// replaced by it.
TEST_F(EcssoE2e, TheIconAskedForDuringTheVouchForRoundLeavesTheKeptRequest) {
    b_.instance().set("e-community-sso", "cache-requests-for-ecsso", "yes");
    ASSERT_TRUE(start()) << logs();
    Browser browser({&a_, &b_, &c_});
    const Response toMaster = browser.post(b_.url("/app/order"), "item=8&note=kept");
    ASSERT_EQ(toMaster.status, 302) << toMaster.describe() << logs();
    const Response icon =
        browser.get(b_.url("/app/favicon.ico"),
                    "referer: " + b_.url("/app/order") +
                        "\r\nsec-fetch-dest: image\r\nsec-fetch-mode: no-cors\r\naccept: image/*,*/*;q=0.8\r\n");
    EXPECT_EQ(icon.status, 302) << icon.describe();
    const Response prompt = browser.get(toMaster.header("location"));
    ASSERT_THAT(prompt.body, HasSubstr("qzrvlogin.form")) << prompt.describe();
    const Response served = browser.follow(browser.login(a_.url("/qzrvlogin.form"), "alice", sso_e2e::kPassword));
    ASSERT_EQ(served.status, 200) << served.describe() << logs();
    EXPECT_EQ(Echo(served.body).requestLine, "POST /order HTTP/1.1") << served.body;
    EXPECT_THAT(served.body, HasSubstr("item=8&note=kept"));
}

}  // namespace

namespace {

// An expired or disabled account met at the master while it logs a user in
// for B is answered to B, whether the login came by the form or by basic
// authentication; B then offers its own login. Without a vouch-for
// requester the basic-authentication user gets the account-locked page.
TEST_F(EcssoE2e, AnExpiredOrDisabledAccountAtTheMasterIsReportedToTheRequester) {
    a_.instance().set("ba", "ba-auth", "http");
    const std::string pw = a_.instance().home() + "/etc/user.pw";
    for (const char* user : {"bob", "carol"}) a_.extraPolicy({"user", "add", user, "--password-file", pw});
    a_.extraPolicy({"account", "bob", "--disable"});
    a_.extraPolicy({"account", "carol", "--expires", "2001-01-01"});
    ASSERT_TRUE(start()) << logs();
    struct Row {
        const char* name;
        const char* user;
        bool basic;
    };
    const Row rows[] = {{"disabled, basic authentication", "bob", true},
                        {"expired, basic authentication", "carol", true},
                        {"disabled, form", "bob", false},
                        {"expired, form", "carol", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Browser browser({&a_, &b_});
        const Response toMaster = browser.get(b_.url("/app/first"));
        ASSERT_EQ(toMaster.status, 302) << toMaster.describe() << logs();
        const std::string vouch = toMaster.header("location");
        ASSERT_THAT(browser.get(vouch).body, HasSubstr("qzrvlogin.form"));
        const Response answer =
            row.basic ? browser.get(vouch, sso_e2e::basicAuthorization(row.user, sso_e2e::kPassword))
                      : browser.login(a_.url("/qzrvlogin.form"), row.user, sso_e2e::kPassword);
        EXPECT_THAT(answer.body, Not(HasSubstr("acct_locked")));
        std::vector<std::string> visited;
        const Response back = browser.follow(answer, &visited);
        ASSERT_FALSE(visited.empty()) << answer.describe() << logs();
        EXPECT_THAT(visited.front(), StartsWith(b_.url("/app/first?KV-VFHOST=a.example.com&KV-VF=")));
        EXPECT_THAT(back.body, HasSubstr("qzrvlogin.form")) << back.describe();
        EXPECT_NE(Echo(back.body).value("yt-user"), row.user);
    }
    auto reported = [&] {
        size_t n = 0;
        const std::string log = b_.log();
        for (size_t at = log.find("QNFWA2074E"); at != std::string::npos; at = log.find("QNFWA2074E", at + 1)) ++n;
        return n;
    };
    EXPECT_TRUE(daemon_test::eventually([&] { return reported() >= 4; })) << b_.log();

    Browser direct({&a_});
    const Response locked = direct.get(a_.url("/app/x"), sso_e2e::basicAuthorization("carol", sso_e2e::kPassword));
    EXPECT_THAT(locked.body, HasSubstr("acct_locked")) << locked.describe();
}

// Without ecsso-allow-unauth B sends the browser to the master before any
// authorization, and with cache-requests-for-ecsso the POST that started the
// round is kept and runs once the browser is back as the user.
TEST_F(EcssoE2e, AKeptRequestRunsAfterTheRoundWithoutUnauthenticatedAccess) {
    b_.instance().set("e-community-sso", "ecsso-allow-unauth", "no");
    b_.instance().set("e-community-sso", "cache-requests-for-ecsso", "yes");
    ASSERT_TRUE(start()) << logs();
    Browser browser({&a_, &b_, &c_});
    const Response toMaster = browser.post(b_.url("/app/order"), "item=9&note=early");
    ASSERT_EQ(toMaster.status, 302) << toMaster.describe() << logs();
    EXPECT_EQ(toMaster.header("location"), a_.url("/qzrvvouchfor?village&" + b_.url("/app/order")));
    ASSERT_THAT(browser.get(toMaster.header("location")).body, HasSubstr("qzrvlogin.form"));
    std::vector<std::string> visited;
    const Response served =
        browser.follow(browser.login(a_.url("/qzrvlogin.form"), "alice", sso_e2e::kPassword), &visited);
    ASSERT_EQ(served.status, 200) << served.describe() << logs();
    const Echo echo(served.body);
    EXPECT_EQ(echo.requestLine, "POST /order HTTP/1.1") << served.body;
    EXPECT_EQ(echo.value("yt-user"), "alice");
    EXPECT_THAT(served.body, HasSubstr("item=9&note=early"));
}

}  // namespace

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A CA of the test and one server certificate for the three servers' names,
// in a key database that each server uses.
class SsoPki {
public:
    static const SsoPki& get() {
        static SsoPki pki;
        return pki;
    }
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
    SsoPki() {
        char templ[] = "/tmp/kx_sso_pki.XXXXXX";
        dir_ = mkdtemp(templ) != nullptr ? templ : "/tmp";
        // Removed at the end by this process only (a forked child's exit
        // runs the same handlers).
        if (dir_ != "/tmp") kvtest::removeAtExit(dir_);
        const std::string d = "'" + dir_ + "'";
        daemon_test::write_file(dir_ + "/ext.cnf",
                                "[leaf]\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                                "subjectAltName=DNS:a.example.com,DNS:b.example.org,DNS:c.example.org\n");
        const std::string db = " --db " + d + "/keys.p12 --stash " + d + "/keys.sth";
        const std::string steps[] = {
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/ca.key -out " + d +
                "/ca.pem -days 2 -subj '/O=Kv Test/CN=Village CA'",
            "openssl req -newkey rsa:2048 -nodes -keyout " + d + "/server.key -out " + d +
                "/server.csr -subj '/O=Kv Test/CN=a.example.com'",
            "openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
                "/ca.key -CAcreateserial -days 2 -out " + d + "/server.pem -extfile " + d +
                "/ext.cnf -extensions leaf",
            tls_test::keydb_tool() + " create" + db,
            tls_test::keydb_tool() + " add" + db + " --label server --cert " + d + "/server.pem --key " + d +
                "/server.key",
            tls_test::keydb_tool() + " add-ca" + db + " --cert " + d + "/ca.pem",
        };
        ok_ = true;
        for (const std::string& step : steps) {
            int status = 0;
            const std::string out = tls_test::run(step, &status);
            if (status != 0) {
                ok_ = false;
                error_ = step + ": " + out;
                return;
            }
        }
    }
    std::string dir_;
    bool ok_ = false;
    std::string error_;
};

bool can_bind(int port) {
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int off = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return bound;
}

bool accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// The round over HTTPS: vouch-for request, login at the master, reply and
// "KV-ECC" (Secure) all on the HTTPS listeners, and the cookie's HTTPS port
// sending C's browser to B's HTTPS listener. The master listens on 443 when
// the port can be had, and the vouch-for request then names no port.
TEST_F(EcssoE2e, TheRoundRunsOverHttps) {
    if (access("/usr/bin/curl", X_OK) != 0 || access("/usr/bin/openssl", X_OK) != 0)
        GTEST_SKIP() << "needs curl and openssl";
    const SsoPki& pki = SsoPki::get();
    ASSERT_TRUE(pki.ok()) << pki.error();
    Server* servers[] = {&a_, &b_, &c_};
    jct_e2e::PortHold holds[3];
    int ports[3] = {};
    for (int i = 0; i < 3; ++i) {
        ports[i] = i == 0 && can_bind(443) ? 443 : daemon_test::free_port();
        holds[i].hold(ports[i]);
        daemon_test::Instance& instance = servers[i]->instance();
        instance.set("server", "https", "yes");
        instance.set("server", "https-port", std::to_string(ports[i]));
        instance.set("ssl", "vortane-cert-keyfile", pki.path("keys.p12"));
        instance.set("ssl", "vortane-cert-keyfile-stash", pki.path("keys.sth"));
    }
    for (Server* s : {&b_, &c_}) s->instance().set("e-community-sso", "master-https-port", std::to_string(ports[0]));
    ASSERT_TRUE(start()) << logs();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(daemon_test::eventually([&] { return accepts(ports[i]); })) << logs();
        holds[i].release();
    }
    if (ports[0] != 443) std::printf("443 is taken here: the master's HTTPS port is %d\n", ports[0]);
    auto https = [](const Server& s, int port, const std::string& path) {
        return "https://" + s.host() + (port == 443 ? "" : ":" + std::to_string(port)) + path;
    };
    Browser browser({&a_, &b_, &c_});
    browser.trust(pki.path("ca.pem"));

    const std::string first = https(b_, ports[1], "/app/first");
    const Response toMaster = browser.get(first);
    ASSERT_EQ(toMaster.status, 302) << toMaster.describe() << logs();
    EXPECT_EQ(toMaster.header("location"), https(a_, ports[0], "/qzrvvouchfor?village&" + first));
    const Response prompt = browser.get(toMaster.header("location"));
    ASSERT_THAT(prompt.body, HasSubstr("qzrvlogin.form")) << prompt.describe() << logs();
    std::vector<std::string> visited;
    const Response served = browser.follow(
        browser.login(https(a_, ports[0], "/qzrvlogin.form"), "alice", sso_e2e::kPassword), &visited);
    ASSERT_EQ(served.status, 200) << served.describe() << logs();
    EXPECT_EQ(Echo(served.body).value("yt-user"), "alice") << served.body;
    ASSERT_FALSE(visited.empty());
    EXPECT_THAT(visited.back(), StartsWith(first + "?KV-VFHOST=a.example.com&KV-VF="));
    const std::string ecc = jct_e2e::lower(browser.lastSetCookie("KV-ECC"));
    EXPECT_THAT(ecc, HasSubstr("domain=.example.org"));
    EXPECT_THAT(ecc, HasSubstr("; secure"));

    visited.clear();
    const std::string second = https(c_, ports[2], "/app/second");
    const Response atC = browser.follow(browser.get(second), &visited);
    ASSERT_EQ(atC.status, 200) << atC.describe() << logs();
    EXPECT_EQ(Echo(atC.body).value("yt-user"), "alice");
    ASSERT_FALSE(visited.empty());
    EXPECT_EQ(visited.front(), https(b_, ports[1], "/qzrvvouchfor?village&" + second));
}

}  // namespace
