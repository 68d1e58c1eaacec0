// The e-community module through kvsarnikd's road in this process, with the
// real token mechanisms ("sso-create", "sso-consume") and key files: a
// member sends the browser to the master, the master (a plug-in host too,
// started after it in the same process) signs the user on and vouches, the
// member logs the user in from the token and sets "KV-ECC"; another member
// of the domain vouches through that cookie; logout goes on to the master;
// a failed login at the master is reported to the member; and the refusals.
#include "ecsso_fixture.h"
#include "kvtest/token_spellings.h"
#include "zkn/zkn_trace.h"

namespace {

using namespace ecssotest;
using zkntest::Answer;
using zkntest::Browser;

// The whole round: A sends the browser to the master's vouch-for URL (no
// port at 80, the port given otherwise, https at 443 without one); the
// master shows its login, signs alice on, comes back to its vouch-for URL
// and redirects to A with a token; A logs alice in from it, sets "KV-ECC"
// (path "/", for its domain) and passes the request on without the token's
// arguments. No token or cookie text reaches a trace at level 9.
TEST_F(ECommunity, AMemberSignsOnThroughTheMasterAndSetsTheCommunityCookie) {
    setenv("KV_TRACE_LEVELS", "*=9", 1);
    AllTraces traces;
    ASSERT_EQ(start(false), 0u);
    // A component an earlier test of the program registered keeps the level
    // it had: the environment is read only as a component registers.
    if (ZKNTraceRegistry* registry = ZKNTraceRegistry::instance()) registry->setLevel(9);
    Browser a(world->handler);
    a.serverName(kMemberA);
    const Answer asked = a.get("/closed/a.html", {}, "x=1");
    ASSERT_EQ(asked.code, zkn_send_rsp_to_client) << asked.body;
    const std::string toMaster = asked.header("Location");
    EXPECT_EQ(toMaster, std::string("http://") + kMaster + "/qzrvvouchfor?corp&http://" + kMemberA + "/closed/a.html?x=1");

    // The master, in this process after the member.
    ASSERT_EQ(start(true), 0u);
    if (ZKNTraceRegistry* registry = ZKNTraceRegistry::instance()) registry->setLevel(9);
    Browser m(world->handler);
    m.serverName(kMaster);
    const auto [vfPath, vfQuery] = split(toMaster.substr(toMaster.find('/', 7)));
    const Answer loginPage = m.get(vfPath, {}, vfQuery);
    ASSERT_NE(loginPage.body.find("password"), std::string::npos) << loginPage.code << loginPage.body;
    const Answer login = logIn(m, loginPage, zkntest::kAlicePassword);
    ASSERT_EQ(login.code, zkn_send_rsp_to_client) << login.body;
    const std::string back = login.header("Location");
    ASSERT_NE(back.find("/qzrvvouchfor"), std::string::npos) << back;
    const auto [backPath, backQuery] = split(back.substr(back.find("://") == std::string::npos ? 0 : back.find('/', back.find("://") + 3)));
    const Answer vouched = m.get(backPath, {}, backQuery);
    ASSERT_EQ(vouched.code, zkn_send_rsp_to_client) << vouched.body;
    const std::string toA = vouched.header("Location");
    ASSERT_EQ(toA.rfind(std::string("http://") + kMemberA + "/closed/a.html?x=1&KV-VFHOST=" + kMaster + "&KV-VF=", 0), 0u)
        << toA;
    const std::string masterCookie = setCookieOf(m, "KV-ECC");
    EXPECT_NE(masterCookie.find("!.corp.test"), std::string::npos) << "the master names itself for its domain";

    // Back at A with the token.
    ASSERT_EQ(start(false), 0u);
    if (ZKNTraceRegistry* registry = ZKNTraceRegistry::instance()) registry->setLevel(9);
    Browser a2(world->handler);
    a2.serverName(kMemberA);
    const Answer signedOn = a2.get("/closed/a.html", {}, split(toA).second);
    EXPECT_EQ(signedOn.code, zkn_continue) << signedOn.body;
    EXPECT_TRUE(signedOn.has(std::to_string(zkn_req_set_query))) << testing::PrintToString(signedOn.commands);
    EXPECT_EQ(signedOn.text(zkn_req_set_query), "x=1");
    EXPECT_EQ(userOf(a2), "alice");
    const std::string ecc = setCookieOf(a2, "KV-ECC");
    ASSERT_FALSE(ecc.empty()) << testing::PrintToString(a2.setCookies());
    EXPECT_NE(ecc.find("!.corp.test"), std::string::npos) << ecc;
    EXPECT_NE(ecc.find("omain=.corp.test"), std::string::npos) << ecc;
    EXPECT_NE(ecc.find("Path=/"), std::string::npos) << ecc;
    EXPECT_EQ(ecc.find("Secure"), std::string::npos) << ecc;
    EXPECT_EQ(a2.get("/closed/b.html").code, zkn_continue) << "the session serves on";
    // The token is a login once.
    Browser again(world->handler);
    again.serverName(kMemberA);
    EXPECT_NE(again.get("/closed/a.html", {}, split(toA).second).code, zkn_continue);

    const std::string all = traces.text();
    EXPECT_NE(all.find("kvsarnik.module.ecsso"), std::string::npos);
    std::string vf;
    ASSERT_TRUE(zkn_ecsso::argument(split(toA).second, "KV-VF", &vf));
    // The line that names a secret, when one does.
    auto around = [&](const std::string& secret) {
        const size_t at = all.find(secret);
        if (at == std::string::npos) return std::string();
        const size_t start = all.rfind(": ", at) == std::string::npos ? 0 : all.rfind("\n", all.rfind(": ", at));
        return all.substr(start == std::string::npos ? 0 : start, all.find('\n', at) - start);
    };
    EXPECT_EQ(around(vf.substr(0, 20)), "") << "no token in the traces";
    const std::string cookieValue = ecc.substr(7, 20);
    EXPECT_EQ(around(cookieValue), "") << "no cookie value in the traces";
    EXPECT_EQ(all.find(zkntest::kAlicePassword), std::string::npos);
}

// Ports of the master in the vouch-for request: 80 and 443 are left out,
// another is given; a request over https goes to the https port.
TEST_F(ECommunity, TheVouchForRequestNamesTheMastersPortUnlessItIsTheDefault) {
    ASSERT_EQ(start(false, "master-http-port = 8080\nmaster-https-port = 443\n"), 0u);
    Browser plain(world->handler);
    plain.serverName(kMemberA);
    EXPECT_EQ(plain.get("/closed/a.html").header("Location"),
              std::string("http://") + kMaster + ":8080/qzrvvouchfor?corp&http://" + kMemberA + "/closed/a.html");
    Browser tls(world->handler);
    tls.serverName(kMemberA);
    tls.secure(true);
    EXPECT_EQ(tls.get("/closed/a.html").header("Location"),
              std::string("https://") + kMaster + "/qzrvvouchfor?corp&https://" + kMemberA + "/closed/a.html");
}

// Another server of A's domain asks A, named by the community cookie, and
// A vouches for its signed-on user without the master.
TEST_F(ECommunity, ASecondMemberOfTheDomainVouchesThroughTheCommunityCookie) {
    ASSERT_EQ(start(false), 0u);
    Browser a(world->handler);
    a.serverName(kMemberA);
    const std::string token = vouchToken(corpKey, "alice", kMaster, "corp");
    ASSERT_EQ(a.get("/closed/a.html", {}, "KV-VFHOST=" + std::string(kMaster) + "&" + token).code, zkn_continue);
    ASSERT_EQ(userOf(a), "alice");
    const std::string ecc = a.cookie("KV-ECC");
    ASSERT_FALSE(ecc.empty());

    Browser a2(world->handler);
    a2.serverName(kMemberA2);
    a2.setCookie("KV-ECC", ecc);
    const Answer asked = a2.get("/closed/a.html");
    ASSERT_EQ(asked.code, zkn_send_rsp_to_client);
    const std::string toA = asked.header("Location");
    EXPECT_EQ(toA, std::string("http://") + kMemberA + "/qzrvvouchfor?corp&http://" + kMemberA2 + "/closed/a.html");

    const auto [path, query] = split(toA.substr(toA.find('/', 7)));
    const Answer vouched = a.get(path, {}, query);
    ASSERT_EQ(vouched.code, zkn_send_rsp_to_client) << vouched.body;
    const std::string back = vouched.header("Location");
    ASSERT_EQ(back.rfind(std::string("http://") + kMemberA2 + "/closed/a.html?KV-VFHOST=" + kMemberA + "&KV-VF=", 0),
              0u)
        << back;
    EXPECT_EQ(a2.get("/closed/a.html", {}, split(back).second).code, zkn_continue);
    EXPECT_EQ(userOf(a2), "alice");
    EXPECT_TRUE(setCookieOf(a2, "KV-ECC").empty()) << "a valid cookie came with the request: none set";
}

// The master's vouch-for token in other spellings, at a member: text that
// is no canonical base64 logs nobody in and leaves the token good for its
// one login; after it, no spelling logs anybody in (one whose IV in the
// container was changed decrypts to what the used token says: a replay).
TEST_F(ECommunity, AUsedVouchForTokenInAnySpellingLogsNobodyIn) {
    ASSERT_EQ(start(false), 0u);
    const std::string token = vouchToken(corpKey, "alice", kMaster, "corp");
    auto use = [&](const std::string& text) {
        Browser b(world->handler);
        b.serverName(kMemberA);
        const Answer answer = b.get("/closed/a.html", {}, "KV-VFHOST=" + std::string(kMaster) + "&" + text);
        return std::pair<uint32_t, std::string>{answer.code, userOf(b)};
    };
    const std::vector<kvtest::TokenSpelling> malformed = kvtest::malformedTokenSpellings(token);
    for (const kvtest::TokenSpelling& bad : malformed) EXPECT_EQ(use(bad.text).second, "") << bad.name;
    const auto [code, user] = use(token);
    EXPECT_EQ(code, zkn_continue);
    EXPECT_EQ(user, "alice");
    std::vector<kvtest::TokenSpelling> again = kvtest::sameContentTokenSpellings(token, true);
    EXPECT_FALSE(again.empty());
    for (const kvtest::TokenSpelling& s : kvtest::eachCharacterChanged(token)) again.push_back(s);
    for (const kvtest::TokenSpelling& s : malformed) again.push_back(s);
    again.push_back({"the token itself", token});
    for (const kvtest::TokenSpelling& other : again) {
        const auto [otherCode, otherUser] = use(other.text);
        EXPECT_NE(otherCode, zkn_continue) << other.name;
        EXPECT_EQ(otherUser, "") << other.name;
    }
}

// Logout at a member ends its session and goes on to the master's logout.
TEST_F(ECommunity, LogoutAtAMemberGoesOnToTheMastersLogout) {
    ASSERT_EQ(start(false), 0u);
    Browser a(world->handler);
    a.serverName(kMemberA);
    ASSERT_EQ(a.get("/closed/a.html", {}, "KV-VFHOST=" + std::string(kMaster) + "&" +
                                              vouchToken(corpKey, "alice", kMaster, "corp"))
                  .code,
              zkn_continue);
    const Answer out = a.get("/qzrvlogout");
    EXPECT_EQ(out.code, zkn_send_rsp_to_client);
    EXPECT_EQ(out.header("Location"), std::string("http://") + kMaster + "/qzrvlogout");
    EXPECT_EQ(a.get("/closed/a.html").header("Location").rfind(std::string("http://") + kMaster + "/qzrvvouchfor", 0),
              0u)
        << "the local session is gone";
}

// The no-master logout URI ends only the local session, with its page.
TEST_F(ECommunity, TheNoMasterLogoutEndsOnlyTheLocalSession) {
    ASSERT_EQ(start(false, "no-mas-logout-uri = /qzrvlocallogout\nno-mas-logout-success = logout.html\n"), 0u);
    Browser a(world->handler);
    a.serverName(kMemberA);
    ASSERT_EQ(a.get("/closed/a.html", {}, "KV-VFHOST=" + std::string(kMaster) + "&" +
                                              vouchToken(corpKey, "alice", kMaster, "corp"))
                  .code,
              zkn_continue);
    const Answer out = a.get("/qzrvlocallogout");
    EXPECT_EQ(out.header("Location"), "") << "no redirect to the master";
    EXPECT_FALSE(out.body.empty());
    EXPECT_EQ(a.get("/closed/a.html").header("Location").rfind(std::string("http://") + kMaster + "/qzrvvouchfor", 0),
              0u)
        << "the local session is gone";
    Browser nobody(world->handler);
    nobody.serverName(kMemberA);
    EXPECT_EQ(nobody.get("/qzrvlocallogout").body.find("alice"), std::string::npos);
}

// With "store-slave-request" the member remembers its vouch-for rounds: a
// refused token is not tried again in that session, and without
// "allow-multiple-auth-requests" a second login need goes to the member's
// own login instead of the master.
TEST_F(ECommunity, AMemberRemembersItsVouchForRoundsInTheSession) {
    ASSERT_EQ(start(false, "store-slave-request = true\nallow-multiple-auth-requests = false\n"), 0u);
    Browser a(world->handler);
    a.serverName(kMemberA);
    const Answer first = a.get("/closed/a.html");
    ASSERT_EQ(first.header("Location").rfind(std::string("http://") + kMaster + "/qzrvvouchfor", 0), 0u);
    ASSERT_FALSE(a.cookie(kSession).empty()) << "the round is kept in a session";
    // A token of another key is refused; the next one is not even tried.
    const Answer refused =
        a.get("/closed/a.html", {}, "KV-VFHOST=" + std::string(kMaster) + "&" +
                                        vouchToken(strangerKey, "alice", kMaster, "corp"));
    EXPECT_NE(refused.code, zkn_continue);
    EXPECT_EQ(refused.header("Location"), "") << "no second vouch-for round";
    EXPECT_NE(refused.body.find("password"), std::string::npos) << "the member's own login";
    const Answer good = a.get("/closed/a.html", {}, "KV-VFHOST=" + std::string(kMaster) + "&" +
                                                        vouchToken(corpKey, "alice", kMaster, "corp"));
    EXPECT_NE(good.code, zkn_continue) << "a session with a refused token tries no other";
    EXPECT_NE(userOf(a), "alice");
}

// A member with the defaults sends a browser whose token gave no identity
// (here the master's report of a failed login) back to the master; the new
// return URL carries neither the token nor its vouching host, whose stale
// value would otherwise be read before the next token's.
TEST_F(ECommunity, AnotherVouchForRoundCarriesNoArgumentOfTheLastToken) {
    ASSERT_EQ(start(false), 0u);
    Browser a(world->handler);
    a.serverName(kMemberA);
    const Answer failed = a.get("/closed/a.html", {},
                                "x=1&KV-VFHOST=" + std::string(kMaster) + "&" +
                                    vouchToken(corpKey, nullptr, kMaster, "corp", 0x132120c8));
    EXPECT_NE(failed.code, zkn_continue);
    EXPECT_EQ(failed.header("Location"),
              std::string("http://") + kMaster + "/qzrvvouchfor?corp&http://" + kMemberA + "/closed/a.html?x=1");
}

// A failed login at the master without retries answers the member with a
// vouch-for token that carries the failure instead of a user; with
// retries the login page comes again.
TEST_F(ECommunity, AFailedLoginAtTheMasterIsReportedToTheMember) {
    const std::string vouch = std::string("corp&http://") + kMemberC + "/app/x.html";
    for (const bool retry : {false, true}) {
        SCOPED_TRACE(retry ? "retry" : "no retry");
        ASSERT_EQ(start(true, std::string("store-slave-request = true\nallow-login-retry = ") +
                                  (retry ? "true" : "false") + "\n"),
                  0u);
        Browser m(world->handler);
        m.serverName(kMaster);
        const Answer page = m.get("/qzrvvouchfor", {}, vouch);
        ASSERT_NE(page.body.find("password"), std::string::npos) << page.body;
        const Answer failed = logIn(m, page, "wrong-password-1");
        if (retry) {
            EXPECT_NE(failed.body.find("password"), std::string::npos) << "the login page again";
            EXPECT_EQ(failed.header("Location"), "");
            continue;
        }
        ASSERT_EQ(failed.code, zkn_send_rsp_to_client) << failed.body;
        const std::string back = failed.header("Location");
        ASSERT_EQ(back.rfind(std::string("http://") + kMemberC + "/app/x.html?KV-VFHOST=" + kMaster + "&KV-VF=", 0), 0u)
            << back;
        cdsso_vft* token = tokenOf(back, otherKey);
        ASSERT_NE(token, nullptr);
        EXPECT_NE(token->status, 0) << "a failure, no user";
        EXPECT_TRUE(token->user == nullptr || *token->user == '\0');
        cdsso_vft_free(&token);
    }
}

// Over https, with form redirects on both sides: the master answers with
// the page that posts the token to the member (its action marked with
// "KV-ECSSO-POST=1"), the member logs alice in from the posted fields,
// turns the POST into a GET without the marker and sets a Secure "KV-ECC".
TEST_F(ECommunity, AFormPostedTokenOverHttpsLogsInAndTheCookieIsSecure) {
    const std::string forms = "enable-form-redirects = true\nform-redirect-minimum-size = 10\n";
    ASSERT_EQ(start(true, forms), 0u);
    Browser m(world->handler);
    m.serverName(kMaster);
    m.secure(true);
    const std::string vouch = std::string("corp&https://") + kMemberA + "/closed/a.html";
    const Answer page = m.get("/qzrvvouchfor", {}, vouch);
    const Answer login = logIn(m, page, zkntest::kAlicePassword);
    ASSERT_EQ(login.code, zkn_send_rsp_to_client) << login.body;
    const Answer posted = m.get("/qzrvvouchfor", {}, vouch);
    ASSERT_EQ(posted.code, zkn_send_rsp_to_client);
    EXPECT_EQ(posted.header("Location"), "") << "a page, no redirect";
    const std::string action = zkntest::unescapeAttribute(zkntest::attribute(posted.body, "action="));
    ASSERT_EQ(action, std::string("https://") + kMemberA + "/closed/a.html?KV-ECSSO-POST=1") << posted.body;
    std::string form;
    for (const char* field : {"KV-VFHOST", "KV-VF"}) {
        const std::string marker = std::string("NAME='") + field + "' VALUE='";
        const size_t at = posted.body.find(marker);
        ASSERT_NE(at, std::string::npos) << field << posted.body;
        const size_t from = at + marker.size();
        const std::string value = zkntest::unescapeAttribute(posted.body.substr(from, posted.body.find('\'', from) - from));
        ASSERT_FALSE(value.empty()) << field << posted.body;
        form += std::string(form.empty() ? "" : "&") + field + "=" + zkntest::formEncode(value);
    }

    ASSERT_EQ(start(false, forms), 0u);
    Browser a(world->handler);
    a.serverName(kMemberA);
    a.secure(true);
    const Answer signedOn = a.post("/closed/a.html", form, {}, "KV-ECSSO-POST=1");
    EXPECT_EQ(signedOn.code, zkn_continue) << signedOn.body;
    EXPECT_EQ(userOf(a), "alice");
    EXPECT_EQ(signedOn.text(zkn_req_set_query), "");
    EXPECT_TRUE(signedOn.has(std::to_string(zkn_req_set_method) + " " + std::to_string(ZKN_HTTP_GET)) ||
                signedOn.text(zkn_req_set_method) == "GET")
        << testing::PrintToString(signedOn.commands);
    const std::string ecc = setCookieOf(a, "KV-ECC");
    EXPECT_NE(ecc.find("Secure"), std::string::npos) << ecc;
    EXPECT_NE(ecc.find("Path=/"), std::string::npos) << ecc;

    // A post without the vouch-for host is refused.
    zkntest::LogCapture& log = zkntest::LogCapture::get();
    Browser b(world->handler);
    b.serverName(kMemberA);
    b.secure(true);
    b.post("/closed/a.html", form.substr(form.find("KV-VF=")), {}, "KV-ECSSO-POST=1");
    EXPECT_TRUE(log.has(DVZIC0403E)) << testing::PrintToString(log.codes());
}

// Bad vouch-for requests at the master, each with its warning and no
// token: a wrong community, a return URL without host or path, one with
// a host this server shares no key with (logged, refused), an empty query.
TEST_F(ECommunity, BadVouchForRequestsAreRefused) {
    ASSERT_EQ(start(true), 0u);
    Browser m(world->handler);
    m.serverName(kMaster);
    const Answer page = m.get("/qzrvvouchfor", {}, std::string("corp&http://") + kMemberA + "/x");
    ASSERT_EQ(logIn(m, page, zkntest::kAlicePassword).code, zkn_send_rsp_to_client);
    struct Case {
        std::string query;
        unsigned long message;
    };
    const std::vector<Case> cases = {
        {std::string("other&http://") + kMemberA + "/x", DVZIC0724W},
        {"corp&http:///x", DVZIC0725W},
        {std::string("corp&http://") + kMemberA, DVZIC0725W},
        {"corp", DVZIC0725W},
        {std::string("corp&http://user@") + kMemberA + "/x", DVZIC0725W},
        {"corp&http://evil.example/x", DVZIC0725W},
        {"", DVZIC0710E},
        {"   ", DVZIC0710E},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("query '" + c.query + "'");
        zkntest::LogCapture& log = zkntest::LogCapture::get();
        const Answer answer = m.get("/qzrvvouchfor", {}, c.query);
        EXPECT_EQ(answer.header("Location").find("KV-VF="), std::string::npos) << answer.header("Location");
        EXPECT_TRUE(log.has(c.message)) << testing::PrintToString(log.codes());
    }
    const Answer good = m.get("/qzrvvouchfor", {}, std::string("corp&http://") + kMemberC + "/y");
    EXPECT_NE(good.header("Location").find("KV-VF="), std::string::npos) << "a host of a keyed domain is vouched to";
}

// Configuration refusals at the start.
TEST_F(ECommunity, ConfigurationErrorsStopTheStart) {
    struct Case {
        bool master;
        std::string lines;
        std::string keys;
        uint32_t status;
        unsigned long message;
    };
    const std::vector<Case> cases = {
        {false, "master-http-port = 0\n", "-", DVZIC0734E, DVZIC0733E},
        {false, "master-https-port = 65536\n", "-", DVZIC0734E, DVZIC0733E},
        {false, "no-mas-logout-uri = /local-out\n", "-", DVZIC0732E, DVZIC0222E},
        {true, "", "", 0, DVZIC0758E},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines + c.keys);
        zkntest::LogCapture& log = zkntest::LogCapture::get();
        const uint32_t status = start(c.master, c.lines, c.keys);
        EXPECT_NE(status, 0u);
        if (c.status != 0) {
            EXPECT_EQ(status, c.status);
        }
        EXPECT_TRUE(log.has(c.message)) << testing::PrintToString(log.codes());
    }
    // A member without a master.
    zkntest::LogCapture& log = zkntest::LogCapture::get();
    world.reset();
    kvreg_adapter_close();
    std::string text = config(false, "", keys());
    text.erase(text.find("master-authn-server"), text.find('\n', text.find("master-authn-server")) -
                                                      text.find("master-authn-server") + 1);
    world = std::make_unique<zkntest::ProductWorld>(hostLines(false), text);
    EXPECT_EQ(world->start(), DVZIC0732E);
    EXPECT_TRUE(log.has(DVZIC0222E));
    EXPECT_NE(log.textOf(DVZIC0222E).find("master-authn-server"), std::string::npos);
}

// Community cookies that must not send the browser anywhere but to the
// master: one naming this server, one of another community, one a second
// past its lifetime, one of a key this server does not have; a fresh one
// naming A sends it to A.
TEST_F(ECommunity, CommunityCookiesOfThisServerAnotherCommunityOrStaleAreIgnored) {
    ASSERT_EQ(start(false, "ec-cookie-lifetime = 300\n"), 0u);
    const std::string toMaster = std::string("http://") + kMaster + "/qzrvvouchfor?";
    struct Case {
        std::string name;
        std::string value;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"this server", ecCookie(corpKey, kMemberA2, "corp", 0), toMaster},
        {"another community", ecCookie(corpKey, kMemberA, "elsewhere", 0), toMaster},
        {"stale", ecCookie(corpKey, kMemberA, "corp", 301), toMaster},
        {"another key", ecCookie(strangerKey, kMemberA, "corp", 0), toMaster},
        {"integrity missing", ecCookie(corpKey, kMemberA, "corp", 0, CDSSO_FLAG_ENCRYPT), toMaster},
        {"fresh", ecCookie(corpKey, kMemberA, "corp", 240), std::string("http://") + kMemberA + "/qzrvvouchfor?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Browser b(world->handler);
        b.serverName(kMemberA2);
        b.setCookie("KV-ECC", c.value);
        const std::string location = b.get("/closed/a.html").header("Location");
        EXPECT_EQ(location.rfind(c.expected, 0), 0u) << location;
    }
}

// The cookie's protection: by default encrypted and signed, in the
// process-wide CBC mode; "pre-410-compatible-tokens" = true turns the whole
// daemon to the old coding (encryption only) and is warned.
TEST_F(ECommunity, ThePre410SwitchDefaultsToOffAndIsWarnedWhenOn) {
    struct Case {
        std::string plugins;
        int ecb;
        bool warned;
        int flags;
    };
    for (const Case& c : std::vector<Case>{{"", 0, false, CDSSO_FLAG_ENCRYPT | CDSSO_FLAG_SIGN},
                                           {"pre-410-compatible-tokens = true\n", 1, true, CDSSO_FLAG_ENCRYPT}}) {
        SCOPED_TRACE(c.plugins);
        zkntest::LogCapture& log = zkntest::LogCapture::get();
        ASSERT_EQ(start(false, "", "-", c.plugins), 0u);
        EXPECT_EQ(cdsso_get_use_ecbdes(), c.ecb);
        EXPECT_EQ(log.has(DVZIC4088W), c.warned);
        Browser a(world->handler);
        a.serverName(kMemberA);
        ASSERT_EQ(a.get("/closed/a.html", {}, "KV-VFHOST=" + std::string(kMaster) + "&" +
                                                  vouchToken(corpKey, "alice", kMaster, "corp"))
                      .code,
                  zkn_continue);
        std::string token, domain;
        ASSERT_TRUE(zkn_ecsso::splitCookie(a.cookie("KV-ECC"), &token, &domain));
        ASSERT_EQ(cdsso_keytab_add_file("test:check", corpKey.c_str()), 0);
        const std::string tagged = "KV-ECC=" + token;
        void* cookie = nullptr;
        // Asking for more protection than the cookie has fails.
        EXPECT_EQ(cdsso_token_decode(CDSSO_TYPE_ECC, "test:check", c.flags, tagged.c_str(), tagged.size(), 0,
                                     &cookie),
                  0);
        if (cookie != nullptr) {
            auto* ecc = static_cast<cdsso_ecc*>(cookie);
            EXPECT_STREQ(ecc->host, kMemberA);
            EXPECT_STREQ(ecc->community, "corp");
            cdsso_ecc_free(&ecc);
        }
        cookie = nullptr;
        if (c.flags == CDSSO_FLAG_ENCRYPT) {
            EXPECT_NE(cdsso_token_decode(CDSSO_TYPE_ECC, "test:check", CDSSO_FLAG_ENCRYPT | CDSSO_FLAG_SIGN,
                                         tagged.c_str(), tagged.size(), 0, &cookie),
                      0);
        }
        cdsso_keytab_remove("test:check");
    }
}

// The cookie's value split: the token before the first "!", the domain up
// to a further "!"; the plug-in reads what the reverse proxy's split reads
// when neither part holds a "!".
TEST(ECommunityText, TheCookieValueSplitsAtTheFirstBang) {
    struct Case {
        std::string value, token, domain;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"tok!corp.test", "tok", "corp.test", true},
        {"  tok!corp.test", "tok", "corp.test", true},
        {"tok!corp.test!more", "tok", "corp.test", true},
        {"tok", "", "", false},
        {"!corp.test", "", "corp.test", false},
        {"tok!", "tok", "", false},
        {"", "", "", false},
    };
    for (const Case& c : cases) {
        std::string token, domain;
        EXPECT_EQ(zkn_ecsso::splitCookie(c.value, &token, &domain), c.ok) << c.value;
        EXPECT_EQ(token, c.token) << c.value;
        EXPECT_EQ(domain, c.domain) << c.value;
    }
}

TEST(ECommunityText, ReturnURLsAreParsedStrictlyAndJoinedWithoutDefaultPorts) {
    struct Case {
        std::string url;
        bool ok;
        std::string joined;
    };
    const std::vector<Case> cases = {
        {"http://a.corp.test/x?y=1&z", true, "http://a.corp.test/x?y=1&z"},
        {"HTTPS://a.corp.test:443/x", true, "https://a.corp.test/x"},
        {"http://a.corp.test:80/x", true, "http://a.corp.test/x"},
        {"http://a.corp.test:8080/x", true, "http://a.corp.test:8080/x"},
        {"http://a.corp.test/qzrvvouchfor?corp&http://c.other.test/p", true,
         "http://a.corp.test/qzrvvouchfor?corp&http://c.other.test/p"},
        {"http://a.corp.test", false, ""},
        {"http:///x", false, ""},
        {"ftp://a.corp.test/x", false, ""},
        {"http://u@a.corp.test/x", false, ""},
        {"http://a%2ecorp.test/x", false, ""},
        {"http://a.corp.test:0/x", false, ""},
        {"http://a.corp.test:65536/x", false, ""},
        {"http://a.corp.test/x#frag", false, ""},
        {"http://a.corp.test/x y", false, ""},
        {"http://a.corp.test\\@evil/x", false, ""},
    };
    for (const Case& c : cases) {
        zkn_ecsso::URLParts parts;
        EXPECT_EQ(zkn_ecsso::parseReturnURL(c.url, &parts), c.ok) << c.url;
        if (c.ok) {
            EXPECT_EQ(zkn_ecsso::joinURL(parts), c.joined);
        }
    }
    std::string community, url;
    EXPECT_TRUE(zkn_ecsso::splitVouchForQuery(" corp&http://a/x&y", &community, &url));
    EXPECT_EQ(community, "corp");
    EXPECT_EQ(url, "http://a/x&y");
    bool removed = false;
    EXPECT_EQ(zkn_ecsso::withoutArgument("x=1&KV-VF=t&y=2&KV-VF", "KV-VF", &removed), "x=1&y=2");
    EXPECT_TRUE(removed);
    EXPECT_EQ(zkn_ecsso::domainCandidates("w.x.corp.test"),
              (std::vector<std::string>{"w.x.corp.test", "x.corp.test", "corp.test", "test"}));
}

}  // namespace
