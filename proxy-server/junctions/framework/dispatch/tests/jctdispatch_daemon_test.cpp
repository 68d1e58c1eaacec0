// The junction entry in the running daemon: requests that used to get "Not
// Found" from the road now reach the junctions through process_junction,
// and a junction point without its slash is redirected by the dispatch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../../../../daemon/tests/daemon_test_support.h"
#include "junctions/junctionDb.h"
#include "junctions/tarv_jct.h"

namespace {

using daemon_test::Instance;
using ::testing::HasSubstr;
using ::testing::Not;

// Adds a local junction to the instance's junction database.
void addLocalJunction(const Instance& instance, const char* point, const std::string& dir) {
    tarv_jct_s_t record{};
    record.jct_point = strdup(point);
    record.type = JCT_TYPE_LOCAL;
    record.local.local_dir = strdup(dir.c_str());
    junctionDb db((instance.home() + "/jct").c_str());
    unsigned long st = 1;
    db.add_jct(&record, record.jct_point, &st);
    jct_destroy(&record);
    ASSERT_EQ(st, 0u) << point;
}

class JctDispatchDaemon : public ::testing::Test {
  protected:
    void SetUp() override {
        instance_.set("server", "authorize-jct-point-reqs", "no");
        std::filesystem::create_directories(instance_.home() + "/docs2");
        // A database without its root junction counts as new: the root is
        // written and nothing else is loaded.
        ASSERT_NO_FATAL_FAILURE(addLocalJunction(instance_, "/", instance_.home() + "/docs"));
        ASSERT_NO_FATAL_FAILURE(addLocalJunction(instance_, "/docs2", instance_.home() + "/docs2"));
        instance_.prepare();
        // The root junction asks for read permission on its files: let the
        // requests of this test, which come without a login, have it.
        const daemon_test::RunResult acl =
            instance_.policy({"acl", "set", "default-vortane", "unauthenticated", "Tr"});
        ASSERT_EQ(acl.status, 0) << acl.err;
        const daemon_test::RunResult launch = instance_.run({});
        ASSERT_EQ(launch.status, 0) << launch.err;
        pid_ = instance_.pidFromFile();
        ASSERT_GT(pid_, 0);
        instance_.track(pid_);
    }
    void TearDown() override {
        if (pid_ > 0 && daemon_test::alive(pid_)) {
            kill(pid_, SIGTERM);
            EXPECT_TRUE(daemon_test::eventually([&] { return !daemon_test::alive(pid_); }));
        }
    }

    Instance instance_;
    pid_t pid_ = 0;
};

TEST_F(JctDispatchDaemon, RequestsReachTheJunctions) {
    // The document root's page goes to the root junction, which serves the
    // file, instead of the road's blanket "Not Found".
    const daemon_test::RunResult page = daemon_test::curl_get(instance_, "/index.html");
    ASSERT_EQ(page.status, 0) << page.err;
    EXPECT_THAT(page.out, ::testing::StartsWith("HTTP/1.1 200"));
    EXPECT_THAT(page.out, ::testing::EndsWith("\r\n\r\n<html>hello</html>\n"));

    // A junction point without its slash: the dispatch's redirect.
    const daemon_test::RunResult point = daemon_test::curl_get(instance_, "/docs2?x=1");
    ASSERT_EQ(point.status, 0) << point.err;
    EXPECT_THAT(point.out, ::testing::StartsWith("HTTP/1.1 301"));
    EXPECT_THAT(point.out, HasSubstr("location: http://127.0.0.1:" + std::to_string(instance_.port()) +
                                     "/docs2/\r\n"));
}

}  // namespace
