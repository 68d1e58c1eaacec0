// The menu of dvwebcfg driven through a pseudo-terminal: the status screen,
// a configuration answered prompt by prompt (defaults in brackets, a hidden
// password, a yes/no answer repeated), the removal screen and the way out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kvtest/terminal.h"
#include "webcfg_test_support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using webcfg_test::Root;

using kvtest::Terminal;

TEST(DvwebcfgMenu, ConfigureShowAndLeave) {
    Root root;
    Terminal t({Root::binary("proxy-server/config/dvwebcfg"), "-interactive"}, root.environment(), root.root());
    ASSERT_TRUE(t.expect("Security Davrel Vortane Setup Menu")) << t.seen();
    ASSERT_TRUE(t.expect("Select the menu item [x]: ")) << t.seen();
    t.send("3\n");
    ASSERT_TRUE(t.expect("Security Davrel Vortane Configuration Status")) << t.seen();
    ASSERT_TRUE(t.expect("Press <Enter> to continue... ")) << t.seen();
    t.send("\n");

    t.send("1\n");
    // No instance yet: "default" is offered.
    ASSERT_TRUE(t.expect("Enter Vortane instance name [default]: ")) << t.seen();
    t.send("menu1\n");
    ASSERT_TRUE(t.expect("Use logical network interface (y/n) [n]? ")) << t.seen();
    t.send("\n");
    ASSERT_TRUE(t.expect("Enter Vortane hostname [")) << t.seen();
    t.send("localhost\n");
    ASSERT_TRUE(t.expect("Enter Vortane listening port [")) << t.seen();
    t.send("\n");
    ASSERT_TRUE(t.expect("Enter administrator ID [sec_warden]: ")) << t.seen();
    t.send("\n");
    ASSERT_TRUE(t.expect("Enter administrator password: ")) << t.seen();
    const size_t typed = t.position();
    t.send(root.password() + "\n");
    ASSERT_TRUE(t.expect("Allow HTTP access (y/n) [y]? ")) << t.seen();
    // The password was not echoed.
    EXPECT_THAT(t.since(typed), Not(HasSubstr(root.password())));
    // Three letters are no answer: asked again, offering n.
    t.send("yes\n");
    ASSERT_TRUE(t.expect("Allow HTTP access (y/n) [n]? ")) << t.seen();
    t.send("y\n");
    const int http = webcfg_test::freePort(), https = webcfg_test::freePort();
    ASSERT_TRUE(t.expect("Enter HTTP port [")) << t.seen();
    t.send(std::to_string(http) + "\n");
    ASSERT_TRUE(t.expect("Allow secure HTTPS access (y/n) [y]? ")) << t.seen();
    t.send("\n");
    ASSERT_TRUE(t.expect("Enter HTTPS port [")) << t.seen();
    t.send(std::to_string(https) + "\n");
    ASSERT_TRUE(t.expect("Enter Web document root directory [" + root.web() + "/www-menu1/docs]: ")) << t.seen();
    t.send("\n");
    // A failure says so at once (a port another program took meanwhile).
    ASSERT_EQ(t.expectAny({"The Vortane instance 'menu1' has been successfully configured.", "QNFCF0473E"}, 300), 0)
        << t.seen();
    ASSERT_TRUE(t.expect("Press <Enter> to continue... ")) << t.seen();
    EXPECT_TRUE(webcfg_test::eventually([&] { return webcfg_test::accepts(http); }));
    t.send("\n");

    t.send("3\n");
    ASSERT_TRUE(t.expect("1. menu1")) << t.seen();
    ASSERT_TRUE(t.expect("Started")) << t.seen();
    ASSERT_TRUE(t.expect("Press <Enter> to continue... ")) << t.seen();
    t.send("\n");

    // The removal screen: a number outside the list shows it again.
    t.send("2\n");
    ASSERT_TRUE(t.expect("Security Davrel Vortane Removing Configuration Menu")) << t.seen();
    ASSERT_TRUE(t.expect("1. menu1")) << t.seen();
    t.send("0\n");
    ASSERT_TRUE(t.expect("Security Davrel Vortane Removing Configuration Menu")) << t.seen();
    t.send("1\n");
    ASSERT_TRUE(t.expect("Enter administrator ID [sec_warden]: ")) << t.seen();
    t.send("\n");
    ASSERT_TRUE(t.expect("Enter administrator password: ")) << t.seen();
    t.send(root.password() + "\n");
    ASSERT_TRUE(t.expect("The Vortane instance 'menu1' has been successfully unconfigured.", 300)) << t.seen();
    ASSERT_TRUE(t.expect("Press <Enter> to continue... ")) << t.seen();
    t.send("\n");
    ASSERT_TRUE(t.expect("Security Davrel Vortane Removing Configuration Menu")) << t.seen();
    t.send("x\n");
    ASSERT_TRUE(t.expect("Select the menu item [x]: ")) << t.seen();
    t.send("\n");
    EXPECT_EQ(t.wait(), 222);
    EXPECT_FALSE(webcfg_test::accepts(http));
    EXPECT_THAT(t.seen(), Not(HasSubstr(root.password())));
}

}  // namespace
