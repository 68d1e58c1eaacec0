// Apache does not depend on the daemon being there first: it answers 503
// while the daemon is away and takes it up again without a restart.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "glue_stack.h"

namespace {

using zkntest::GlueStack;

bool eventually_status(GlueStack& stack, int port, const std::string& path, int wanted) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        if (stack.get(port, path).status == wanted) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST(GlueDaemonAvailability, ApacheStartedFirstAnswers503UntilTheDaemonIsUp) {
    ASSERT_TRUE(zkntest::test_account().error.empty()) << zkntest::test_account().error;
    GlueStack stack;
    stack.writeConf(16384, "", 2);  // a dead daemon's question is given up after 4 s
    zkntest::ApacheServer& apache = stack.apache();
    const int port = apache.addListen();
    apache.addDocument("page.html", "<p>page</p>\n");
    std::string why;
    ASSERT_TRUE(apache.start(&why)) << why;

    EXPECT_EQ(stack.get(port, "/page.html").status, 503);
    EXPECT_NE(zkntest::read_text(apache.errorLog()).find("DVZIC0668E"), std::string::npos);

    ASSERT_TRUE(stack.startDaemon("code 1\n", &why)) << why;
    EXPECT_TRUE(eventually_status(stack, port, "/page.html", 200)) << "the core starts on a later request";

    // The daemon goes away and comes back: 503 meanwhile, then served.
    stack.stopDaemon(SIGKILL);
    EXPECT_TRUE(eventually_status(stack, port, "/page.html", 503));
    ASSERT_TRUE(stack.startDaemon("code 1\n", &why)) << why;
    EXPECT_TRUE(eventually_status(stack, port, "/page.html", 200)) << "taken up again without restarting Apache";
}

}  // namespace
