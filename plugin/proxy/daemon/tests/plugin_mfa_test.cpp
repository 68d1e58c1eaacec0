// Multi-factor authentication end to end: a real Apache httpd with the glue
// module and a running kvsarnikd whose protected host logs users in at
// level 1 with the product's forms login and steps them up at levels 2 and
// 3 (the step-up test module library under two names), over a policy store
// whose policy on one page asks for level 3 by multi-factor authentication.
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apache_daemon_test.h"
#include "kvsarnikd_instance.h"
#include "zkntest/apache_server.h"

namespace kvsarnikd_test {
namespace {

class PluginMultiFactor : public ApacheDaemonTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(prepareInstance());
        // The forms are page files of the daemon's page root, beside its own.
        const std::string pages = instance.root + "/opt/kvsarnik/nls/html/C/utf-8/";
        for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
                 {"mfa-stepup2.html", "<html>level 2 form for %URL% <input name=\"zkn_url\" value=\"%URL%\"></html>"},
                 {"mfa-stepup3.html", "<html>level 3 form for %URL% <input name=\"zkn_url\" value=\"%URL%\"></html>"}}) {
            std::ofstream(pages + name) << text;
            chmod((pages + name).c_str(), 0644);
        }
        instance.writeConf(conf());
        const std::string pw = instance.root + "/alice.pw";
        std::ofstream(pw) << "Alice-pass-1\n";
        const std::vector<std::vector<std::string>> shape = {
            {"user", "add", "alice", "--password-file", pw},
            {"acl", "create", "open-page"},
            {"acl", "set", "open-page", "any-other", "Tr"},
            {"acl", "set", "open-page", "unauthenticated", "Tr"},
            {"acl", "attach", "/KVSarnik/protected", "open-page"},
            {"pop", "create", "level2", "--auth-level", "2"},
            {"pop", "attach", "/KVSarnik/protected/zkntest/stepup2", "level2"},
            {"pop", "create", "level3", "--auth-level", "3"},
            {"pop", "attach", "/KVSarnik/protected/zkntest/stepup3", "level3"},
            {"pop", "create", "mfa3", "--auth-level", "3", "--attribute", "MULTI-FACTOR-AUTH=true"},
            {"pop", "attach", "/KVSarnik/protected/mfa", "mfa3"},
        };
        for (const auto& args : shape) ASSERT_EQ(instance.ctl(args), 0) << args[0] << " " << args[1];
        port = addProtectedHost();
        apache.addDirectives("KVSarnikServerId " + instance.ipc + "\nKVSarnikPostProcessURL /kvsarnik-post");
        apache.addDocument("open/index.html", "open page\n");
        apache.addDocument("mfa/index.html", "mfa page\n");
        ASSERT_NO_FATAL_FAILURE(startDaemonAndApache());
    }
    std::string conf() const {
        // The product's forms login and session cookie at level 1, the test
        // step-up module under two names at levels 2 and 3.
        return protectedHostConf(
            4, 60, "GET = r\nPOST = r\n", "",
            "[modules]\nforms = kvzkn-forms-module\nsesscookie = kvzkn-sesscookie-module\n"
            "zkntest-stepup2 = kvzkntest-stepup\nzkntest-stepup3 = kvzkntest-stepup\n"
            "[authentication-levels]\n1 = forms\n2 = zkntest-stepup2\n3 = zkntest-stepup3\n"
            "[sesscookie]\nmax-entries = 100\ninactive-timeout = 600\ntimeout = 600\n"
            "http-cookie-name = KV-SARNIK-H-session-id\nhttps-cookie-name = KV-SARNIK-S-session-id\n"
            "[zkntest-stepup2]\nstepup-uri = /zkntest/stepup2\nstepup-page = mfa-stepup2.html\n"
            "[zkntest-stepup3]\nstepup-uri = /zkntest/stepup3\nstepup-page = mfa-stepup3.html\n",
            "session = sesscookie\nauthentication = forms, zkntest-stepup2, zkntest-stepup3\npre-authzn = forms\n");
    }
    zkntest::HttpResult ask(const std::string& path, const std::string& form = "") {
        const std::string jar = instance.root + "/alice.jar";
        std::vector<std::string> args{"-c", jar, "-b", jar, "http://127.0.0.1:" + std::to_string(port) + path};
        if (!form.empty()) args.insert(args.begin(), {"--data", form});
        return zkntest::curl(args, instance.root);
    }
    std::string diagnostics() { return readFile(apache.errorLog()) + readFile(instance.daemonErr); }

    int port = 0;
};

// A level-1 session asks for the page that wants level 3 by multi-factor
// authentication: it is asked for level 2 first and for level 3 only after
// that, and gets the page once it has passed both.
TEST_F(PluginMultiFactor, ALevelOneSessionPassesLevelTwoAndThreeInTurn) {
    const zkntest::HttpResult login =
        ask("/qzrvlogin.form", "username=alice&password=Alice-pass-1&zkn_url=/open/index.html");
    ASSERT_EQ(login.status, 302) << login.body << diagnostics();
    ASSERT_EQ(ask("/open/index.html").body, "open page\n");
    struct Step {
        const char* path;
        const char* form;
        int status;
        const char* body;  // a part of it
    } const steps[] = {
        {"/mfa/index.html", nullptr, 200, "level 2 form for http://127.0.0.1:"},
        {"/zkntest/stepup2", "password=Alice-pass-1&zkn_url=/mfa/index.html", 302, ""},
        {"/mfa/index.html", nullptr, 200, "level 3 form for http://127.0.0.1:"},
        {"/zkntest/stepup3", "password=Alice-pass-1&zkn_url=/mfa/index.html", 302, ""},
        {"/mfa/index.html", nullptr, 200, "mfa page\n"},
    };
    for (const Step& s : steps) {
        const zkntest::HttpResult r = ask(s.path, s.form != nullptr ? s.form : "");
        EXPECT_EQ(r.status, s.status) << s.path << " " << r.body << diagnostics();
        EXPECT_NE(r.body.find(s.body), std::string::npos) << s.path << ": " << r.body;
    }
}

}  // namespace
}  // namespace kvsarnikd_test
