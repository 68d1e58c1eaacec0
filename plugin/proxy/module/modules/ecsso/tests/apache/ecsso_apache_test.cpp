// E-community end to end: a real Apache httpd with the glue module and its
// own kvsarnikd as the member "a.corp.test", vortaned (with its python3 echo
// back end) as the master "m.corp.test", one key file written by
// xdomkeygen. curl reaches the member on 127.0.0.1 with the member's name in
// "Host"; a small browser of the reverse proxy's harness keeps vortaned's
// cookies.
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apache_daemon_test.h"
#include "kvsarnikd_instance.h"
#include "kvtest/token_seconds.h"
#include "sso_e2e_support.h"
#include "zkntest/apache_server.h"

namespace kvsarnikd_test {
namespace {

const char kAlicePassword[] = "Alice-pass-1";
const char kMember[] = "a.corp.test";
const char kMaster[] = "m.corp.test";

const char kEcho[] =
    "#!/bin/sh\n"
    "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
    "echo \"method=$REQUEST_METHOD\"\n"
    "echo \"query=$QUERY_STRING\"\n";

class PluginECommunity : public ApacheDaemonTest {
protected:
    void SetUp() override {
        const std::string missing = jct_e2e::missingPrerequisite();
        if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
    }
    void TearDown() override {
        if (master) master->stop();
        ApacheDaemonTest::TearDown();
    }

    void start() {
        ASSERT_NO_FATAL_FAILURE(prepareInstance());
        const std::string keys = instance.root + "/opt/kvsarnik/etc/keys";
        std::filesystem::create_directories(keys);
        key = keys + "/corp.test.key";
        const daemon_test::RunResult made = daemon_test::run_program(
            {daemon_test::Instance::binary("proxy-server/xdomkeygen"), key}, {}, instance.root);
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        const zkntest::TestAccount& account = zkntest::test_account();
        if (account.root) {
            ASSERT_EQ(chown(key.c_str(), account.uid, account.gid), 0);
        }
        // The token mechanism maps users through the installation's mapping
        // library.
        const std::string lib = instance.root + "/opt/kvweb/lib";
        std::filesystem::create_directories(lib);
        std::filesystem::copy_file(KV_PLOX_STUB, lib + "/libplox-lcp.so",
                                   std::filesystem::copy_options::overwrite_existing);

        // vortaned, the master.
        master = std::make_unique<sso_e2e::Server>(kMaster, "/tmp");
        daemon_test::Instance& m = master->instance();
        m.set("e-community-sso", "e-community-sso-auth", "both");
        m.set("e-community-sso", "e-community-name", "corp");
        m.set("e-community-sso", "is-master-authn-server", "yes");
        m.set("e-community-sso", "ec-cookie-token-privacy", "yes");
        m.set("e-community-sso", "ec-cookie-token-integrity", "yes");
        m.setStanza("e-community-domain-keys", {std::string("corp.test = ") + key});
        master->extraPolicy({"acl", "attach", std::string("/Vortane/") + sso_e2e::kServerName + "/qzrvvouchfor",
                             "users-only"});
        ASSERT_TRUE(master->start()) << master->log();

        // The plug-in's member host.
        const std::string stanzas =
            "[modules]\nforms = kvzkn-forms-module\nsesscookie = kvzkn-sesscookie-module\n"
            "ecsso = kvzkn-ecsso-module\n"
            "[authentication-levels]\n1 = ecsso, forms\n[forms]\n"
            "[sesscookie]\nmax-entries = 100\ntimeout = 600\ninactive-timeout = 600\n"
            "http-cookie-name = KV-SESSION\nhttps-cookie-name = KV-SESSION-S\n"
            "[ecsso]\ne-community-name = corp\nmaster-authn-server = " + std::string(kMaster) +
            "\nmaster-http-port = " + std::to_string(master->port()) +
            "\nuse-utf8 = true\ndisable-ec-cookie = false\n"
            "[ecsso-domain-keys]\ncorp.test = " + key + "\n";
        instance.writeConf(protectedHostConf(
            8, 600, "GET = r\nPOST = r\n", "", stanzas,
            "session = sesscookie\nauthentication = ecsso, forms\npre-authzn = ecsso, forms\n"
            "post-authzn = forms\n",
            std::string("sso-create = ") + KV_TOKENMINT_MODULE + "\nsso-consume = " + KV_TOKENREDEEM_MODULE + "\n"));
        const std::string pw = instance.root + "/alice.pw";
        std::ofstream(pw) << kAlicePassword << "\n";
        ASSERT_EQ(instance.ctl({"user", "add", "alice", "--password-file", pw}), 0);
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"acl", "create", "closed-page"},
                 {"acl", "set", "closed-page", "any-other", "Tr"},
                 {"acl", "set", "closed-page", "unauthenticated", "T"},
                 {"acl", "attach", "/KVSarnik/protected/cgi-bin", "closed-page"}})
            ASSERT_EQ(instance.ctl(args), 0) << args[0] << " " << args[1];
        port = addProtectedHost();
        apache.addDirectives("KVSarnikServerId " + instance.ipc + "\nKVSarnikPostProcessURL /kvsarnik-post");
        apache.addCGI("echo", kEcho);
        ASSERT_NO_FATAL_FAILURE(startDaemonAndApache());
        // The daemon refuses sign-on tokens made in its first second: the
        // master's token comes after it.
        kvtest::waitPastSecond(std::time(nullptr));
    }
    std::string memberAuthority() const { return std::string(kMember) + ":" + std::to_string(port); }
    /* A request to the member as a browser with its cookie jar sends it. */
    zkntest::HttpResult atMember(const std::string& target) {
        return zkntest::curl({"-c", jar(), "-b", jar(), "-H", "Host: " + memberAuthority(),
                              "http://127.0.0.1:" + std::to_string(port) + target},
                             instance.root);
    }
    std::string jar() const { return instance.root + "/member.jar"; }

    std::unique_ptr<sso_e2e::Server> master;
    std::string key;
    int port = 0;
};

TEST_F(PluginECommunity, AnApacheMemberSignsOnThroughVortanedAsTheMaster) {
    ASSERT_NO_FATAL_FAILURE(start());
    const zkntest::HttpResult asked = atMember("/cgi-bin/echo?x=1");
    ASSERT_EQ(asked.status, 302) << asked.body << readFile(instance.daemonErr);
    const std::string toMaster = asked.header("location");
    ASSERT_EQ(toMaster, master->url("/qzrvvouchfor?corp&http://") + memberAuthority() + "/cgi-bin/echo?x=1");

    sso_e2e::Browser browser({master.get()});
    const jct_e2e::Response prompt = browser.get(toMaster);
    ASSERT_NE(prompt.body.find("qzrvlogin.form"), std::string::npos) << prompt.describe() << master->log();
    jct_e2e::Response r = browser.login(master->url("/qzrvlogin.form"), "alice", sso_e2e::kPassword);
    const std::string memberURL = "http://" + memberAuthority();
    for (int i = 0; i < 5 && r.status == 302 && r.header("location").rfind(memberURL, 0) != 0; ++i)
        r = browser.get(r.header("location"));
    ASSERT_EQ(r.status, 302) << r.describe() << master->log();
    const std::string back = r.header("location");
    ASSERT_EQ(back.rfind(memberURL + "/cgi-bin/echo?x=1&KV-VFHOST=" + kMaster + "&KV-VF=", 0), 0u) << back;

    const zkntest::HttpResult served = atMember(back.substr(memberURL.size()));
    ASSERT_EQ(served.status, 200) << served.body << readFile(instance.daemonErr);
    EXPECT_NE(served.body.find("method=GET"), std::string::npos) << served.body;
    EXPECT_NE(served.body.find("query=x=1\n"), std::string::npos) << "the token's arguments are gone: " << served.body;
    bool community = false;
    for (const auto& [name, value] : served.headers)
        if (name == "set-cookie" && value.rfind("KV-ECC=", 0) == 0) {
            community = true;
            EXPECT_NE(value.find("!.corp.test"), std::string::npos) << value;
            EXPECT_NE(value.find("Path=/"), std::string::npos) << value;
        }
    EXPECT_TRUE(community) << "the member names itself for its domain";
    // The session serves on without another vouch-for round.
    EXPECT_EQ(atMember("/cgi-bin/echo?y=2").status, 200);

    // Logout at the member goes on to the master's logout.
    const zkntest::HttpResult out = atMember("/qzrvlogout");
    EXPECT_EQ(out.status, 302) << out.body;
    EXPECT_EQ(out.header("location"), master->url("/qzrvlogout"));
}

}  // namespace
}  // namespace kvsarnikd_test
