// The hidden configuration file commands on a running vortaned, their data
// given as the task's input attributes ("policyctl server task --input"):
// a new dynamic-URL map in force at once, the old one kept and put back,
// and a junction's forms single sign-on file read and replaced.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "servers_e2e_support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ConfigFiles : public servers_e2e::ServersTest {};

TEST_F(ConfigFiles, DynurlWriteTakesEffectKeepsTheOldMapAndRestoresItOnFailure) {
    servers_e2e::Server& s = addServer("f");
    jct_e2e::Backend& backend = addBackend("b1");
    jct_e2e::addJunction(s.instance, "/jct", jct_e2e::junctionXml("/jct", "tcp", {jct_e2e::server(1, backend.port())}));
    const std::string object = "/Vortane/" + s.name + "/dyn/secret";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"acl", "create", "closed"},
             {"acl", "set", "closed", "unauthenticated", "T"},
             {"acl", "set", "closed", "any-other", "T"},
             {"acl", "attach", object, "closed"}})
        ASSERT_EQ(policy(args).status, 0);
    ASSERT_TRUE(start(s)) << s.instance.foregroundErr();
    const std::string map = s.instance.home() + "/lib/dynurl.conf";
    const auto reached = [&] { return get(s, "/jct/search?q=secret").second == "b1"; };
    EXPECT_TRUE(reached());

    admin_e2e::Task t = task(s, {"file", "dynurl", "write"}, {"--input", "file_contents=/dyn/secret /jct/search?*secret*\n"});
    ASSERT_EQ(t.errcode, "0x0") << t.describe();
    EXPECT_FALSE(reached());
    EXPECT_FALSE(std::filesystem::exists(map + ".ORIG"));
    t = task(s, {"file", "dynurl", "read"});
    EXPECT_THAT(t.out, HasSubstr("file_contents:\n/dyn/secret /jct/search?*secret*\n"));

    // From a file; the earlier map is kept.
    const std::string next = scratch_ + "/next.conf";
    daemon_test::write_file(next, "# two rules\n/dyn/secret /jct/search?*secret*\n/dyn/secret /jct/other*\n");
    t = task(s, {"file", "dynurl", "write"}, {"--input-file", "file_contents=" + next});
    ASSERT_EQ(t.errcode, "0x0") << t.describe();
    EXPECT_EQ(daemon_test::read_file(map + ".ORIG"), "/dyn/secret /jct/search?*secret*\n");
    EXPECT_EQ(get(s, "/jct/other").second, "");

    // A map the server refuses: the old file is back and stays in force.
    t = task(s, {"file", "dynurl", "write"}, {"--input", "file_contents=no rule here\n"});
    EXPECT_EQ(t.errcode, "0x38983171") << t.describe();
    EXPECT_THAT(t.answer, HasSubstr("QNFAD0377I   The old configuration file was successfully restored."));
    EXPECT_EQ(daemon_test::read_file(map), daemon_test::read_file(next));
    EXPECT_FALSE(reached());
    // Without contents nothing happens.
    t = task(s, {"file", "dynurl", "write"});
    EXPECT_EQ(t.errcode, "0x38983174");
    EXPECT_EQ(daemon_test::read_file(map), daemon_test::read_file(next));
    // The commands are hidden: not in the task list.
    const daemon_test::RunResult list = policy({"server", "tasklist", "--admin", "yt_admin", "--password-file",
                                                adminPasswordFile_, s.name});
    EXPECT_THAT(list.out, Not(HasSubstr("file dynurl")));
    EXPECT_THAT(list.out, HasSubstr("cfgdb export file path=<file>"));
}

TEST_F(ConfigFiles, FssoFileOfAJunctionIsReadAndReplaced) {
    servers_e2e::Server& s = addServer("f");
    jct_e2e::Backend& backend = addBackend("b1");
    jct_e2e::addJunction(s.instance, "/plain", jct_e2e::junctionXml("/plain", "tcp", {jct_e2e::server(1, backend.port())}));
    const std::string fsso = s.instance.home() + "/etc/fsso.conf";
    daemon_test::write_file(fsso,
                            "[forms-sso-login-pages]\nlogin-page-stanza = shop\n[shop]\nlogin-page = /login.html\n"
                            "login-form-action = /auth/*\nvyn-resource = shop\nargument-stanza = shop-args\n[shop-args]\n"
                            "user = string:jo\n");
    ASSERT_TRUE(start(s)) << s.instance.foregroundErr();
    admin_e2e::Task t = task(s, {"create", "-t", "tcp", "-h", "127.0.0.1", "-p", std::to_string(backend.port()), "-S",
                                 fsso, "/fj"});
    ASSERT_EQ(t.errcode, "0x0") << t.describe();

    t = task(s, {"file", "fsso", "read"}, {"--input", "junction=/fj"});
    ASSERT_EQ(t.errcode, "0x0") << t.describe();
    EXPECT_THAT(t.out, HasSubstr("login-page-stanza:\nlogin-page-stanza=shop\n"));
    EXPECT_THAT(t.out, HasSubstr("login-form-action:\nlogin-form-action=/auth/*\n"));
    EXPECT_THAT(t.out, HasSubstr("user:\nuser=string:jo\n"));

    t = task(s, {"file", "fsso", "write"},
             {"--input", "junction=/fj", "--input", "forms-sso-login-pages=login-page-stanza=shop2", "--input",
              "shop2=login-page=/new-login.html", "--input", "shop2=login-form-action=*", "--input",
              "shop2=vyn-resource=shop", "--input", "shop2=argument-stanza=args2", "--input",
              "args2=user=string:ann"});
    ASSERT_EQ(t.errcode, "0x0") << t.describe();
    EXPECT_THAT(daemon_test::read_file(fsso), HasSubstr("[shop2]\nlogin-page = /new-login.html\n"));
    EXPECT_THAT(daemon_test::read_file(fsso + ".ORIG"), HasSubstr("[shop]\n"));
    t = task(s, {"file", "fsso", "read"}, {"--input", "junction=/fj"});
    EXPECT_THAT(t.out, HasSubstr("user:\nuser=string:ann\n"));
    EXPECT_THAT(t.out, Not(HasSubstr("string:jo")));

    // Refusals: no junction, a junction without such a file, no junction
    // of that name; no file is touched.
    const std::string now = daemon_test::read_file(fsso);
    t = task(s, {"file", "fsso", "write"}, {"--input", "shop=login-page=/x"});
    EXPECT_EQ(t.errcode, "0x3898316c") << t.describe();
    t = task(s, {"file", "fsso", "read"}, {"--input", "junction=/plain"});
    EXPECT_EQ(t.errcode, "0x3898316e") << t.describe();
    EXPECT_EQ(t.answer, "QNFAD0366E   The junction: /plain is not an fsso junction on this Vortane server.");
    t = task(s, {"file", "fsso", "write"}, {"--input", "junction=/none", "--input", "shop=login-page=/x"});
    EXPECT_EQ(t.errcode, "0x3898316d") << t.describe();
    EXPECT_EQ(daemon_test::read_file(fsso), now);
}

}  // namespace
