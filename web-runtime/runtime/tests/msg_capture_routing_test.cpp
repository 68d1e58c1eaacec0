// The shared message capture hands the routing back: a test that captures
// errors leaves the tests after it the routing an earlier test (or the
// program) chose. The steps run in order in a child run of this program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "containers_msg_capture.h"
#include "kv/kv_svc.h"

namespace {

// The present routing of one severity, as the serviceability layer tells it.
std::string routingOf(const std::string& severity) {
    kv_svc_string_array_t all{};
    unsigned long status = 0;
    kv_svc_inq_routings(&all, 0, &status);
    std::string found;
    for (unsigned int i = 0; i < all.count; ++i) {
        const std::string text = all.list[i];
        if (text.compare(0, severity.size() + 1, severity + ":") == 0) found = text;
        std::free(all.list[i]);
    }
    std::free(all.list);
    return found;
}

// Run only by the child below, in this order.
TEST(DISABLED_CaptureRoutingSteps, AnEarlierTestRoutesElsewhere) {
    unsigned long status = 0;
    kv_svc_routing("ERROR:DISCARD:", &status);
    ASSERT_EQ(status, 0u);
    kv_svc_routing("WARNING:DISCARD:", &status);
    ASSERT_EQ(status, 0u);
}

TEST(DISABLED_CaptureRoutingSteps, ATestCaptures) {
    containers_test::MessageCapture::get();
    EXPECT_EQ(routingOf("ERROR"), "ERROR:KVTESTCAPTURE:t");
    EXPECT_EQ(routingOf("WARNING"), "WARNING:KVTESTCAPTURE:t");
    // Routed twice in one test: what goes back is what was there first.
    containers_test::MessageCapture::get();
}

TEST(DISABLED_CaptureRoutingSteps, TheNextTestFindsTheRoutingOfBefore) {
    EXPECT_EQ(routingOf("ERROR"), "ERROR:DISCARD:");
    EXPECT_EQ(routingOf("WARNING"), "WARNING:DISCARD:");
    // The program's own choice, made as the capture was set up, stays.
    EXPECT_EQ(routingOf("FATAL"), "FATAL:KVTESTCAPTURE:t");
}

TEST(MessageCaptureRouting, PutsBackTheRoutingItFound) {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    char dir[] = "/tmp/capture_routing.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string out = std::string(dir) + "/out";
    const std::string command = "'" + std::string(self) +
                                "' --gtest_also_run_disabled_tests --gtest_shuffle=0 --gtest_repeat=1"
                                " --gtest_filter='DISABLED_CaptureRoutingSteps.*' > '" +
                                out + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(status, 0) << text.str();
    // The last step ran (a filter that matched nothing would pass too).
    EXPECT_NE(text.str().find("[       OK ] DISABLED_CaptureRoutingSteps.TheNextTestFindsTheRoutingOfBefore"),
              std::string::npos)
        << text.str();
    unlink(out.c_str());
    rmdir(dir);
}

}  // namespace
