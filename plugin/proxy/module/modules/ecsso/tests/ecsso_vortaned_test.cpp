// vortaned as the community's master authentication server and a plug-in
// host (the road of kvsarnikd in this process) as a member, over one key
// file written by xdomkeygen: the member sends the browser to vortaned's
// vouch-for URL, alice logs in there with vortaned's forms login, and the
// vouch-for token vortaned sends back logs her in at the plug-in host,
// which sets its own "KV-ECC". vortaned's own "KV-ECC" (domain after its
// last "!", with a leading ".") is read by the plug-in's split too.
#include <string>

#include "ecsso_fixture.h"
#include "sso_e2e_support.h"

namespace {

using namespace ecssotest;

class VortanedMaster : public ECommunity {
protected:
    void SetUp() override {
        ECommunity::SetUp();
        const std::string missing = jct_e2e::missingPrerequisite();
        if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
        key = dir + "/corp-shared.key";
        const daemon_test::RunResult made = daemon_test::run_program(
            {daemon_test::Instance::binary("proxy-server/xdomkeygen"), key}, {}, dir);
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        master = std::make_unique<sso_e2e::Server>(kMaster, "/tmp");
        daemon_test::Instance& i = master->instance();
        i.set("e-community-sso", "e-community-sso-auth", "both");
        i.set("e-community-sso", "e-community-name", "corp");
        i.set("e-community-sso", "is-master-authn-server", "yes");
        // The cookie protection both sides use: encrypted and signed.
        i.set("e-community-sso", "ec-cookie-token-privacy", "yes");
        i.set("e-community-sso", "ec-cookie-token-integrity", "yes");
        i.setStanza("e-community-domain-keys", {std::string("corp.test = ") + key});
        master->extraPolicy({"acl", "attach", std::string("/Vortane/") + sso_e2e::kServerName + "/qzrvvouchfor",
                             "users-only"});
    }
    void TearDown() override {
        if (master) master->stop();
        master.reset();
        ECommunity::TearDown();
    }

    std::unique_ptr<sso_e2e::Server> master;
    std::string key;
};

TEST_F(VortanedMaster, APluginMemberSignsOnThroughVortaned) {
    ASSERT_TRUE(master->start()) << master->log();
    ASSERT_EQ(start(false, "master-http-port = " + std::to_string(master->port()) + "\n",
                    "corp.test = " + key + "\n"),
              0u);
    Browser member(world->handler);
    member.serverName(kMemberA);
    const Answer asked = member.get("/closed/a.html", {}, "x=1");
    ASSERT_EQ(asked.code, zkn_send_rsp_to_client);
    const std::string toMaster = asked.header("Location");
    ASSERT_EQ(toMaster, master->url("/qzrvvouchfor?corp&http://") + kMemberA + "/closed/a.html?x=1");

    sso_e2e::Browser browser({master.get()});
    const jct_e2e::Response prompt = browser.get(toMaster);
    ASSERT_NE(prompt.body.find("qzrvlogin.form"), std::string::npos) << prompt.describe() << master->log();
    jct_e2e::Response r = browser.login(master->url("/qzrvlogin.form"), "alice", sso_e2e::kPassword);
    // vortaned goes back to its vouch-for URL, then to the member.
    for (int i = 0; i < 5 && r.status == 302 && r.header("location").rfind(std::string("http://") + kMemberA, 0) != 0; ++i)
        r = browser.get(r.header("location"));
    ASSERT_EQ(r.status, 302) << r.describe() << master->log();
    const std::string back = r.header("location");
    ASSERT_EQ(back.rfind(std::string("http://") + kMemberA + "/closed/a.html?x=1&KV-VFHOST=" + kMaster + "&KV-VF=", 0),
              0u)
        << back;
    const std::string vortanedCookie = browser.cookie(kMaster, "KV-ECC");

    const Answer signedOn = member.get("/closed/a.html", {}, split(back).second);
    EXPECT_EQ(signedOn.code, zkn_continue) << signedOn.body;
    EXPECT_EQ(signedOn.text(zkn_req_set_query), "x=1");
    EXPECT_EQ(userOf(member), "alice");
    EXPECT_NE(setCookieOf(member, "KV-ECC").find("!.corp.test"), std::string::npos);

    // vortaned's community cookie names vortaned: another plug-in server of
    // the domain, without a session, asks vortaned for the vouch.
    ASSERT_FALSE(vortanedCookie.empty()) << "vortaned set its cookie";
    Browser other(world->handler);
    other.serverName(kMemberA2);
    other.setCookie("KV-ECC", vortanedCookie);
    const std::string location = other.get("/closed/a.html").header("Location");
    EXPECT_EQ(location.rfind(std::string("http://") + kMaster + ":" + std::to_string(master->port()) + "/qzrvvouchfor?corp&", 0),
              0u)
        << location;
}

// vortaned as a member reads the plug-in's community cookie (the same
// protection on both sides: encrypted and signed) and asks the plug-in host
// it names for the vouch, on the port the cookie carries.
class VortanedMember : public ECommunity {};

TEST_F(VortanedMember, ReadsThePluginsCommunityCookie) {
    const std::string missing = jct_e2e::missingPrerequisite();
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
    const std::string key = dir + "/corp-shared.key";
    const daemon_test::RunResult made =
        daemon_test::run_program({daemon_test::Instance::binary("proxy-server/xdomkeygen"), key}, {}, dir);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    ASSERT_EQ(start(false, "", "corp.test = " + key + "\n"), 0u);
    Browser a(world->handler);
    a.serverName(kMemberA);
    ASSERT_EQ(cdsso_keytab_add_file("test:peer", key.c_str()), 0);
    cdsso_vft* token = nullptr;
    ASSERT_EQ(cdsso_vft_create("alice", kMaster, "corp", nullptr, &token), 0);
    char* text = nullptr;
    size_t length = 0;
    ASSERT_EQ(cdsso_token_encode(CDSSO_TYPE_VFT, "test:peer", CDSSO_FLAG_ENCRYPT, token, 0, &text, &length), 0);
    cdsso_vft_free(&token);
    const std::string vf(text, length);
    cdsso_free(text);
    cdsso_keytab_remove("test:peer");
    ASSERT_EQ(a.get("/closed/a.html", {}, "KV-VFHOST=" + std::string(kMaster) + "&" + vf).code, zkn_continue);
    const std::string ecc = a.cookie("KV-ECC");
    ASSERT_FALSE(ecc.empty());

    sso_e2e::Server member("v.corp.test", "/tmp");
    daemon_test::Instance& i = member.instance();
    i.set("e-community-sso", "e-community-sso-auth", "both");
    i.set("e-community-sso", "e-community-name", "corp");
    i.set("e-community-sso", "master-authn-server", kMaster);
    i.set("e-community-sso", "ec-cookie-domain", ".corp.test");
    i.set("e-community-sso", "ec-cookie-lifetime", "10");
    i.set("e-community-sso", "ec-cookie-token-privacy", "yes");
    i.set("e-community-sso", "ec-cookie-token-integrity", "yes");
    i.setStanza("e-community-domain-keys", {"corp.test = " + key});
    ASSERT_TRUE(member.start()) << member.log();
    sso_e2e::Browser browser({&member});
    browser.setCookie("corp.test", "KV-ECC", ecc);
    const jct_e2e::Response asked = browser.get(member.url("/app/x"));
    EXPECT_EQ(asked.status, 302) << asked.describe() << member.log();
    EXPECT_EQ(asked.header("location").rfind(std::string("http://") + kMemberA + "/qzrvvouchfor?corp&", 0), 0u)
        << asked.header("location") << member.log();
    member.stop();
}

}  // namespace
