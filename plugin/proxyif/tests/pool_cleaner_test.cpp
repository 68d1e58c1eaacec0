// The daemon's pool cleaner and the pool-manager lock of a dead holder.
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>

#include <thread>

#include "pic_msgs.h"
#include "support/fake_request_model.h"
#include "support/ipc_fixture.h"
#include "zkn/msg/zkn_web_req_question_marshaller.h"
#include "zkn/msg/zkn_web_trans_answer_unmarshaller.h"
#include "zkn/proxyif/zkn_clnt_worker_pool.h"
#include "zkn/proxyif/zkn_proxyif_dispatcher.h"
#include "zkn/proxyif/zkn_sysv_sem_helper.h"

namespace {

using zkntest::IPCFixture;

// A lifetime and a cleaning interval of one second let the cleaner act while a test waits. Both
// are written before the daemon starts.
class PoolCleaner : public IPCFixture {
protected:
    void SetUp() override {
        IPCFixture::SetUp();
        workers = 2;
        cleanupInterval = 1;
        maxLifetime = 1;
        writeConf();
    }
};

// The handler takes 4 seconds against a lifetime of 1, so the cleaner resets the worker while the
// handler still runs. The asker is released at once with no answer and a request to retry, but the
// worker may be freed only when the handler is done with it.
TEST_F(PoolCleaner, HandlerPastTheLifetimeIsResetAndFreedWhenItEnds) {
    std::string trace = dir + "/trace";
    ASSERT_TRUE(startDaemon("delay-ms 4000\n", {"--trace", trace, "--trace-level", "2"}));
    ZKNProxyIFSettings s = settings();
    s.hasLifetime = false;  // this test waits for the cleaner, not for its own limit
    ZKNProxyIFDispatcher d;
    ASSERT_EQ(d.initialize(nullptr, s), 0u);
    d.registerProxyMsgFactory(new ZKNWebTransAnswerFactory());
    zkntest::FakeTransaction t;
    ZKNWebReqQuestionMarshaller q(&t);
    ZKNProxyIFMessage* answer = nullptr;
    bool retry = false;
    EXPECT_EQ(d.dispatch(q, &answer, &t, &retry), 0u);
    EXPECT_EQ(answer, nullptr);
    EXPECT_TRUE(retry) << "the worker was reset (0x35f0221f)";
    bool freed = false;
    // Polls the trace for up to 10 seconds, enough for the rest of the handler's delay and the
    // cleaner's next round.
    for (int i = 0; i < 1000 && !freed; ++i) {
        freed = zkntest::slurp(trace).find("Freeing cleaned worker 0") != std::string::npos;
        if (!freed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(freed) << zkntest::slurp(trace);
    d.shutdown();
}

TEST_F(PoolCleaner, QuestionNeverPickedUpIsReclaimed) {
    ASSERT_TRUE(startDaemon());
    ZKNProxyIFSettings s = settings();
    ZKNIPCGuard guard(ZKNIPCGuard::Plugin, s.daemonUid, geteuid(), path.c_str());
    ZKNClntWorkerPool pool(guard);
    ASSERT_EQ(pool.initialize(), 0u);
    // Take a worker as a plug-in thread would, but never post its question.
    ZKNClntWorkerBuffer worker;
    int generation = 0;
    ASSERT_EQ(pool.getFreeWorker(&worker, 0, &generation), 0u);
    int free = -1;
    // Semaphore 1 of the pool set counts the free workers: 2 at first, 1 once this test has taken
    // one.
    ASSERT_EQ(ZKNSysVSemHelper::getValue(pool.poolSemSet(), 1, &free), 0u);
    EXPECT_EQ(free, workers - 1);
    for (int i = 0; i < 500 && free != workers; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ZKNSysVSemHelper::getValue(pool.poolSemSet(), 1, &free);
    }
    EXPECT_EQ(free, workers) << "the cleaner gave the worker back";
    EXPECT_EQ(pool.getState(worker.id()), ZKN_WORKER_FREE);
    EXPECT_EQ(zkn_ipc::load(&worker.record()->inUse), 0);
    // Returning it now must not raise the count past the number of workers.
    ASSERT_EQ(pool.replaceWorker(&worker), 0u);
    ASSERT_EQ(ZKNSysVSemHelper::getValue(pool.poolSemSet(), 1, &free), 0u);
    EXPECT_EQ(free, workers);
    pool.shutdown();
}

TEST_F(PoolCleaner, LockOfAKilledHolderIsReportedAndTaken) {
    ASSERT_TRUE(startDaemon());
    ZKNProxyIFSettings s = settings();
    ZKNIPCGuard guard(ZKNIPCGuard::Plugin, s.daemonUid, geteuid(), path.c_str());
    ZKNClntWorkerPool pool(guard);
    ASSERT_EQ(pool.initialize(), 0u);
    pid_t child = fork();
    if (child == 0) {
        // A web-server process that dies holding the lock.
        if (pool.lockPoolManager() != 0) _exit(1);
        kill(getpid(), SIGKILL);
    }
    int status = 0;
    // The holder must be dead before the parent tries the lock.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    // This status is a notice, not a failure to lock: the caller holds the lock and has to release
    // it. The second round returns 0, so the death is reported only once.
    EXPECT_EQ(pool.lockPoolManager(), DVZIC0531E) << "the next locker is told and holds the lock";
    EXPECT_EQ(pool.unlockPoolManager(), 0u);
    EXPECT_EQ(pool.lockPoolManager(), 0u);
    EXPECT_EQ(pool.unlockPoolManager(), 0u);
    pool.shutdown();
}

}  // namespace
