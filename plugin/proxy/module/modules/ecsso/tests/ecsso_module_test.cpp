// The e-community module through kvsarnikd's road in this process, with the
// real token mechanisms ("sso-create", "sso-consume") and key files: a
// member sends the browser to the master, the master (a plug-in host too,
// started after it in the same process) signs the user on and vouches, the
// member logs the user in from the token and sets "KV-ECC"; another member
// of the domain vouches through that cookie; logout goes on to the master;
// a failed login at the master is reported to the member; and the refusals.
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
#include "kv/kv_trace.h"
#include "kv/olq.h"
#include "kv/ytauthn.h"
#include "kvtest/token_key_file.h"
#include "pic_msgs.h"
#include "plox/ploxutils.h"
#include "product_world.h"
#include "webcore/cdsso.h"
#include "zkn/module/zkn_session.h"
#include "zkn/msg/zkn_web_trans_answer.h"
#include "zkn_ecsso_text.h"
#include "zkn_log_capture.h"
#include "zkntest/page_root.h"

namespace {

using zkntest::Answer;
using zkntest::Browser;

constexpr const char* kSession = "KV-SESSION";
constexpr const char* kMaster = "m.corp.test";
constexpr const char* kMemberA = "a.corp.test";
constexpr const char* kMemberA2 = "a2.corp.test";
constexpr const char* kMemberC = "c.other.test";

/* Every trace line of the run, whatever its component. */
class AllTraces {
public:
    AllTraces() { kv_trace_set_writer(&AllTraces::write, this); }
    ~AllTraces() { kv_trace_set_writer(nullptr, nullptr); }
    std::string text() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }

private:
    static void write(const char* component, const char*, int, int, const char* text, void* self) {
        auto* me = static_cast<AllTraces*>(self);
        std::lock_guard<std::mutex> lock(me->m_mutex);
        me->m_text += std::string(component) + ": " + text + "\n";
    }
    std::mutex m_mutex;
    std::string m_text;
};

std::string hostLines(bool master) {
    return master ? "session = sesscookie\nauthentication = forms\npre-authzn = ecsso, forms, acct-mgmt\n"
                    "post-authzn = forms\n"
                  : "session = sesscookie\nauthentication = ecsso, forms\npre-authzn = ecsso, forms, acct-mgmt\n"
                    "post-authzn = forms\n";
}

/* The module stanzas; ecsso: the lines of the e-community stanza, keys: the
 * lines of its domain-key stanza. */
std::string config(bool master, const std::string& ecsso, const std::string& keys) {
    return std::string("[modules]\nforms = kvzkn-forms-module\nsesscookie = kvzkn-sesscookie-module\n"
                       "acct-mgmt = kvzkn-acct-mgmt-module\necsso = kvzkn-ecsso-module\n"
                       "[authentication-levels:www]\n1 = ") +
           (master ? "forms" : "ecsso, forms") +
           "\n[forms]\n"
           "[acct-mgmt]\npassword-change-form = passwd.html\npassword-change-form-uri = /qzrvpasswd.form\n"
           "password-change-uri = /qzrvpasswd\npassword-change-success = passwd_success.html\n"
           "password-change-failure = passwd_failure.html\nlogout-success = logout.html\n"
           "help-uri = /qzrvhelp\nhelp-page = help.html\n"
           "[sesscookie]\nmax-entries = 100\ntimeout = 600\ninactive-timeout = 600\n"
           "http-cookie-name = KV-SESSION\nhttps-cookie-name = KV-SESSION-S\n"
           "[ecsso]\ne-community-name = corp\nuse-utf8 = true\ndisable-ec-cookie = false\n" +
           (master ? "is-master-authn-server = true\n" : std::string("master-authn-server = ") + kMaster + "\n") +
           ecsso + "[ecsso-domain-keys]\n" + keys + "[error-pages]\ndefault = error.html\n";
}

/* The URL without its query, and its query. */
std::pair<std::string, std::string> split(const std::string& url) {
    const size_t q = url.find('?');
    return {url.substr(0, q), q == std::string::npos ? std::string() : url.substr(q + 1)};
}

class ECommunity : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zkn_ecsso_XXXXXX";
        dir = mkdtemp(pattern);
        // The token mechanism maps users through the installation's mapping
        // library.
        const std::string lib = zkntest::processPageRoot() + "/opt/kvweb/lib";
        std::filesystem::create_directories(lib);
        // Once per process: the library stays loaded from there.
        std::filesystem::copy_file(KV_PLOX_STUB, lib + "/libplox-lcp.so", std::filesystem::copy_options::skip_existing);
        corpKey = kvtest::writeTokenKeyFile(dir + "/corp.key");
        otherKey = kvtest::writeTokenKeyFile(dir + "/corp-other.key");
        strangerKey = kvtest::writeTokenKeyFile(dir + "/stranger.key");
        cdsso_keytab_remove_all();
    }
    void TearDown() override {
        world.reset();
        kvreg_adapter_close();
        cdsso_keytab_remove_all();
        cdsso_set_use_ecbdes(0);
        unsetenv("KV_TRACE_LEVELS");
        std::filesystem::remove_all(dir);
    }

    /* The keys of this community: one for its own domain, one shared with
     * the other domain. */
    std::string keys() const { return "corp.test = " + corpKey + "\nother.test = " + otherKey + "\n"; }

    uint32_t start(bool master, const std::string& ecsso = "", const std::string& keyLines = "-") {
        world.reset();
        kvreg_adapter_close();
        cdsso_keytab_remove_all();
        world = std::make_unique<zkntest::ProductWorld>(hostLines(master),
                                                        config(master, ecsso, keyLines == "-" ? keys() : keyLines));
        std::vector<ytauthn_entry_t> mechanisms = {{"sso-create", KV_TOKENMINT_MODULE},
                                                   {"sso-consume", KV_TOKENREDEEM_MODULE}};
        std::vector<ytauthn_entry_t> levels = {{"level", "unauthenticated"}, {"level", "password"}};
        ytauthn_stanza_t mechanismStanza{static_cast<uint32_t>(mechanisms.size()), mechanisms.data()};
        ytauthn_stanza_t levelStanza{static_cast<uint32_t>(levels.size()), levels.data()};
        unsigned long status = 1;
        ytauthn_init(&mechanismStanza, &levelStanza, &status);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(kvreg_adapter_open(world->road.store.c_str(), nullptr), static_cast<unsigned long>(OLQ_S_OK));
        return world->start();
    }

    /* The forms login of the page the browser was shown; the login's
     * answer. */
    Answer logIn(Browser& b, const Answer& page, const char* password) {
        const auto [path, query] = zkntest::actionOf(page.body);
        return b.post(path, zkntest::loginForm(page.body, "alice", password), {}, query);
    }

    /* The user of the session the browser's session cookie names. */
    static std::string userOf(const Browser& b) {
        const std::string value = b.cookie(kSession);
        if (value.size() < 24) return "";
        ZKNSession* session = nullptr;
        if (ZKNSession::locateSession(ZKNStringRef(value.c_str(), 24), &session) != 0) return "";
        const ZKNStringRef* user = session->userName();
        std::string out = user != nullptr ? std::string(user->getData(), static_cast<size_t>(user->getLen())) : "";
        if (session->getAuthType() != 0x4543 && session->getAuthType() != 0x464D) out += "?type";
        session->unlock();
        return out;
    }

    /* A vouch-for token made by the token library the way a vouching
     * server's mechanism makes it (privacy on, integrity off by default). */
    static std::string vouchToken(const std::string& keyFile, const char* user, const char* host,
                                  const char* community, int32_t status = 0) {
        EXPECT_EQ(cdsso_keytab_add_file("test:peer", keyFile.c_str()), 0);
        cdsso_vft* token = nullptr;
        if (status == 0)
            EXPECT_EQ(cdsso_vft_create(user, host, community, nullptr, &token), 0);
        else
            EXPECT_EQ(cdsso_vft_create_with_status(status, host, community, &token), 0);
        char* text = nullptr;
        size_t length = 0;
        EXPECT_EQ(cdsso_token_encode(CDSSO_TYPE_VFT, "test:peer", CDSSO_FLAG_ENCRYPT, token, 0, &text, &length), 0);
        cdsso_vft_free(&token);
        std::string out(text, length);
        cdsso_free(text);
        cdsso_keytab_remove("test:peer");
        return out;  // "KV-VF=..."
    }

    /* An e-community cookie value made by the token library. */
    static std::string ecCookie(const std::string& keyFile, const char* host, const char* community, long age,
                                int flags = 3) {
        EXPECT_EQ(cdsso_keytab_add_file("test:ecc", keyFile.c_str()), 0);
        cdsso_attrlist* attributes = plox_create_usr_attr_list();
        cdsso_user_attr* port = plox_create_usr_attr("kv-ecc-http");
        plox_add_value_to_attr("80", port);
        plox_add_attr_to_list(port, attributes);
        cdsso_ecc* cookie = nullptr;
        EXPECT_EQ(cdsso_ecc_create(host, community, "/qzrvvouchfor", attributes, &cookie), 0);
        cookie->timestamp -= age;
        char* text = nullptr;
        size_t length = 0;
        EXPECT_EQ(cdsso_token_encode(CDSSO_TYPE_ECC, "test:ecc", flags, cookie, 0, &text, &length), 0);
        cdsso_ecc_free(&cookie);
        std::string out(text, length);
        cdsso_free(text);
        cdsso_keytab_remove("test:ecc");
        return out.substr(out.find('=') + 1) + "!corp.test";
    }

    /* The decoded vouch-for token of a redirect to a member. */
    static cdsso_vft* tokenOf(const std::string& location, const std::string& keyFile) {
        std::string value;
        if (!zkn_ecsso::argument(split(location).second, "KV-VF", &value)) return nullptr;
        EXPECT_EQ(cdsso_keytab_add_file("test:read", keyFile.c_str()), 0);
        const std::string tagged = "KV-VF=" + value;
        void* structure = nullptr;
        const int rc = cdsso_token_decode(CDSSO_TYPE_VFT, "test:read", CDSSO_FLAG_ENCRYPT, tagged.c_str(),
                                          tagged.size(), 0, &structure);
        cdsso_keytab_remove("test:read");
        return rc == 0 ? static_cast<cdsso_vft*>(structure) : nullptr;
    }

    static std::string setCookieOf(const Browser& b, const std::string& name) {
        std::string found;
        for (const std::string& line : b.setCookies())
            if (line.rfind(name + "=", 0) == 0) found = line;
        return found;
    }

    std::unique_ptr<zkntest::ProductWorld> world;
    std::string dir, corpKey, otherKey, strangerKey;
};

// The whole round: A sends the browser to the master's vouch-for URL (no
// port at 80, the port given otherwise, https at 443 without one); the
// master shows its login, signs alice on, comes back to its vouch-for URL
// and redirects to A with a token; A logs alice in from it, sets "KV-ECC"
// (path "/", for its domain) and passes the request on without the token's
// arguments. No token or cookie text reaches a trace at level 9.
TEST_F(ECommunity, AMemberSignsOnThroughTheMasterAndSetsTheCommunityCookie) {
    if (getenv("NOTRACE") == nullptr) setenv("KV_TRACE_LEVELS", "*=9", 1);
    AllTraces traces;
    ASSERT_EQ(start(false), 0u);
    Browser a(world->handler);
    a.serverName(kMemberA);
    const Answer asked = a.get("/closed/a.html", {}, "x=1");
    ASSERT_EQ(asked.code, zkn_send_rsp_to_client) << asked.body;
    const std::string toMaster = asked.header("Location");
    EXPECT_EQ(toMaster, std::string("http://") + kMaster + "/qzrvvouchfor?corp&http://" + kMemberA + "/closed/a.html?x=1");

    // The master, in this process after the member.
    ASSERT_EQ(start(true), 0u);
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
    EXPECT_NE(masterCookie.find("!corp.test"), std::string::npos) << "the master names itself for its domain";

    // Back at A with the token.
    ASSERT_EQ(start(false), 0u);
    Browser a2(world->handler);
    a2.serverName(kMemberA);
    const Answer signedOn = a2.get("/closed/a.html", {}, split(toA).second);
    EXPECT_EQ(signedOn.code, zkn_continue) << signedOn.body;
    EXPECT_TRUE(signedOn.has(std::to_string(zkn_req_set_query))) << testing::PrintToString(signedOn.commands);
    EXPECT_EQ(signedOn.text(zkn_req_set_query), "x=1");
    EXPECT_EQ(userOf(a2), "alice");
    const std::string ecc = setCookieOf(a2, "KV-ECC");
    ASSERT_FALSE(ecc.empty()) << testing::PrintToString(a2.setCookies());
    EXPECT_NE(ecc.find("!corp.test"), std::string::npos) << ecc;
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
