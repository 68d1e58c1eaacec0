// Two client processes, each sending 10 000 questions from 32 threads over
// 16 workers: every answer belongs to its own question.
#include "support/ipc_fixture.h"

namespace {

using zkntest::IPCFixture;

// 10 000 questions per process, spread over its 32 threads.
#if defined(__SANITIZE_THREAD__)
constexpr long kQuestions = 40;  // the checker slows every step
#else
constexpr long kQuestions = (10000 + 31) / 32;
#endif

class Load : public IPCFixture {};

TEST_F(Load, EveryAnswerCarriesTheTokenOfItsQuestion) {
    workers = 16;
    workerSize = 4096;
    writeConf();
    ASSERT_TRUE(startDaemon("echo-token\ncode 1\n"));
    std::string go = dir + "/go";
    pid_t a = startClient(32, kQuestions, 0, dir + "/a", go);
    pid_t b = startClient(32, kQuestions, 0, dir + "/b", go);
    zkntest::write_file(go, "");
    int status = 0;
    ASSERT_TRUE(waitExit(a, 900, &status));
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(waitExit(b, 900, &status));
    EXPECT_EQ(status, 0);
    std::string expected = "ok=" + std::to_string(32 * kQuestions) + " failed=0 mismatch=0 refreshes=0";
    EXPECT_EQ(zkntest::slurp(dir + "/a").substr(0, expected.size()), expected) << zkntest::slurp(dir + "/a");
    EXPECT_EQ(zkntest::slurp(dir + "/b").substr(0, expected.size()), expected) << zkntest::slurp(dir + "/b");
    EXPECT_EQ(counts()[1], 2 * 32 * kQuestions);
}

}  // namespace
