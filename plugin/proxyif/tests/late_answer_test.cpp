// An answer posted after its question gave up must not be read as the
// answer to the next question on the same worker. The test daemon stops
// itself between marking the worker free and posting the answer, the
// question times out, another question takes the worker, and only then does
// the daemon go on.
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>

#include <thread>

#include "support/fake_request_model.h"
#include "support/ipc_fixture.h"
#include "zkn/msg/zkn_web_req_question_marshaller.h"
#include "zkn/msg/zkn_web_trans_answer_unmarshaller.h"
#include "zkn/proxyif/zkn_proxyif_dispatcher.h"

namespace {

using zkntest::IPCFixture;

class LateAnswer : public IPCFixture {
protected:
    void SetUp() override {
        IPCFixture::SetUp();
        workers = 1;
        cleanupInterval = 1;
        maxLifetime = 2;  // an answer is waited for 4 seconds
        writeConf();
    }
    void TearDown() override {
        if (daemon > 0) kill(daemon, SIGCONT);
        dispatcher.shutdown();
        IPCFixture::TearDown();
    }
    /* Asks with a URI the daemon echoes; gives the status and the echo. */
    unsigned long ask(const std::string& uri, std::string* echo) {
        zkntest::FakeTransaction t;
        t.request.uri = uri;
        ZKNWebReqQuestionMarshaller q(&t);
        ZKNProxyIFMessage* answer = nullptr;
        bool retry = false;
        unsigned long st = dispatcher.dispatch(q, &answer, &t, &retry);
        *echo = t.request.headers["X-Token"];
        if (answer != nullptr) answer->deleteMe();
        return st;
    }
    /* The number of threads waiting for worker 0's answer. */
    int answerWaiters() {
        int id = shmget(ftok(path.c_str(), 'p'), 0, 0);
        void* p = id >= 0 ? shmat(id, nullptr, SHM_RDONLY) : reinterpret_cast<void*>(-1);
        if (p == reinterpret_cast<void*>(-1)) return -1;
        auto* record = reinterpret_cast<const zkn_worker_info*>(static_cast<const char*>(p) + 100 + 4 * workers);
        int n = semctl(record->semId, record->resSemNum, GETNCNT);
        shmdt(p);
        return n;
    }
    ZKNProxyIFDispatcher dispatcher;
};

TEST_F(LateAnswer, AnswerPostedAfterItsQuestionGaveUpReachesNoOtherQuestion) {
    ASSERT_TRUE(startDaemon("echo-token\nstop-before-post 2\n"));
    ASSERT_EQ(dispatcher.initialize(nullptr, settings()), 0u);
    ASSERT_EQ(dispatcher.registerProxyMsgFactory(new ZKNWebTransAnswerFactory()), 0u);
    std::string echo;
    ASSERT_EQ(ask("/q1", &echo), 0u);
    EXPECT_EQ(echo, "/q1");

    // The daemon stops holding the second answer; the question runs out of time.
    EXPECT_NE(ask("/q2", &echo), 0u);
    EXPECT_EQ(echo, "");
    int status = 0;
    ASSERT_EQ(waitpid(daemon, &status, WUNTRACED), daemon);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the daemon stopped before posting";

    // The third question takes the same worker and waits for its answer.
    unsigned long third = 1;
    std::string thirdEcho;
    std::thread asker([&] { third = ask("/q3", &thirdEcho); });
    for (int i = 0; i < 30000 && answerWaiters() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(answerWaiters(), 1);
    // Now the second answer is posted, late.
    kill(daemon, SIGCONT);
    asker.join();
    EXPECT_EQ(third, 0u);
    EXPECT_EQ(thirdEcho, "/q3") << "the late answer of /q2 was read as the answer to /q3";
    EXPECT_EQ(counts()[1], 3);

    // The worker serves on.
    EXPECT_EQ(ask("/q4", &echo), 0u);
    EXPECT_EQ(echo, "/q4");
}

}  // namespace
