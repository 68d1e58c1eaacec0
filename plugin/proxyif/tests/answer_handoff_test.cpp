// How an answer gets back to its asker: an asker that watches the slice's
// ticket word takes an answer that comes meanwhile without any post, one
// that sleeps is posted, and askers and daemons that know only the post
// (they always sleep, always post) still meet each one of ours.
#include <sys/sem.h>

#include <chrono>
#include <thread>

#include "support/fake_request_model.h"
#include "support/ipc_fixture.h"
#include "zkn/msg/zkn_web_req_question_marshaller.h"
#include "zkn/proxyif/zkn_clnt_worker_pool.h"
#include "zkn/proxyif/zkn_local_mem.h"
#include "zkn/proxyif/zkn_shared_mem_allocator.h"
#include "zkn/proxyif/zkn_svr_worker_buffer.h"

namespace {

using zkntest::IPCFixture;

using Clock = std::chrono::steady_clock;

int32_t loadWord(const int32_t* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }

// How each kind of asker tells the daemon what it does.
enum class Asker {
    Sleeps,         // no mark, and a ticket whose second bit is set, as such askers' tickets may be
    SleepsAtOnce,   // marked, and already asleep when the daemon answers
    WatchesOnly,    // marked, and never sleeps: the echo is all it waits for
};

class AnswerHandoff : public IPCFixture {
protected:
    void SetUp() override {
        IPCFixture::SetUp();
        workers = 1;
        writeConf();
    }
};

// Against the daemon, each kind of asker gets its echo, and a post exactly
// when it sleeps: the daemon thread, back waiting for the next question,
// has left no post behind for one that watched.
TEST_F(AnswerHandoff, DaemonPostsExactlyToAskersThatSleep) {
    // A slow answer: an asker of the watching kind has long gone to sleep.
    ASSERT_TRUE(startDaemon("delay-ms 20\n"));
    const ZKNProxyIFSettings s = settings();
    ZKNIPCGuard guard(ZKNIPCGuard::Plugin, s.daemonUid, geteuid(), path.c_str());
    ZKNClntWorkerPool pool(guard);
    ASSERT_EQ(pool.initialize(), 0u);
    const struct {
        Asker asker;
        const char* name;
    } cases[] = {{Asker::Sleeps, "sleeps, unmarked"},
                 {Asker::SleepsAtOnce, "marked, asleep"},
                 {Asker::WatchesOnly, "marked, watches"},
                 {Asker::Sleeps, "sleeps again after one that watched"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZKNClntWorkerBuffer worker;
        int generation = 0;
        ASSERT_EQ(pool.getFreeWorker(&worker, 30000, &generation), 0u);
        if (worker.resultMayBePosted()) {
            ASSERT_EQ(worker.resetResult(), 0u);
        }
        zkntest::FakeTransaction t;
        t.request.uri = "/handoff";
        ZKNWebReqQuestionMarshaller q(&t);
        ZKNSharedMemAllocator writer;
        worker.getRequestAllocator(&writer);
        ASSERT_EQ(q.marshal(writer), 0u);
        ASSERT_EQ(worker.writeRequest(q.getType(), writer), 0u);
        auto* head = reinterpret_cast<zkn_worker_buffer*>(pool.workerShm()->base() + worker.sliceStart());
        int32_t ticket = loadWord(&head->reserved);
        ASSERT_EQ(ticket & 3, 0);
        ASSERT_EQ(head->resLength, zkn_ipc::kAskerSpins);
        int32_t echo = ticket | zkn_ipc::kAnswered | zkn_ipc::kAskerAsleep;
        if (c.asker == Asker::Sleeps) {
            ticket = ticket | zkn_ipc::kAskerAsleep;
            echo = ticket | zkn_ipc::kAnswered;
            head->resLength = 0;
            head->reserved = ticket;
        } else if (c.asker == Asker::SleepsAtOnce) {
            head->reserved = ticket | zkn_ipc::kAskerAsleep;
        }
        const int semId = worker.record()->semId, reqSem = worker.record()->reqSemNum,
                  resSem = worker.record()->resSemNum;
        ASSERT_EQ(worker.signalRequest(), 0u);
        if (c.asker == Asker::WatchesOnly) {
            const auto deadline = Clock::now() + std::chrono::seconds(60);
            while (loadWord(&head->reserved) != echo && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_EQ(loadWord(&head->reserved), echo) << "no echo for an asker that watches";
        } else {
            EXPECT_EQ(worker.waitResult(60000), 0u) << "no post for an asker that sleeps";
            EXPECT_EQ(loadWord(&head->reserved), echo);
        }
        EXPECT_TRUE(worker.answerIsOurs());
        // The daemon's thread waits for the next question: it is done with
        // this one, post and all.
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (semctl(semId, reqSem, GETNCNT) < 1 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(semctl(semId, reqSem, GETNCNT), 1);
        EXPECT_EQ(semctl(semId, resSem, GETVAL), 0) << "a post nobody takes";
        ASSERT_EQ(pool.replaceWorker(&worker), 0u);
    }
    pool.shutdown();
}

// An asker of ours against a peer in this process on a slice of its own:
// a peer that always posts (a daemon that knows only the post) has its
// post taken even when the echo is seen first, and our daemon's side
// leaves no post behind whether the asker caught the answer or slept.
TEST(AnswerHandoffPeers, AskerTakesExactlyThePostsItsPeerMakes) {
    enum class Peer { AlwaysPosts, Ours };
    for (Peer peer : {Peer::AlwaysPosts, Peer::Ours, Peer::AlwaysPosts, Peer::Ours}) {
        SCOPED_TRACE(peer == Peer::Ours ? "our daemon's side" : "a peer that always posts");
        constexpr int32_t kSlice = 4096 + zkn_ipc::kSliceHeadSize;
        ZKNLocalMem mem;
        ASSERT_EQ(mem.create(nullptr, 0, kSlice), 0u);
        const int set = semget(IPC_PRIVATE, 2, IPC_CREAT | 0600);
        ASSERT_GE(set, 0);
        zkn_worker_info record{};
        record.memSize = kSlice;
        record.semId = set;
        record.resSemNum = 1;
        ZKNClntWorkerBuffer asker;
        ASSERT_EQ(asker.initialize(&record, &mem), 0u);
        ZKNSharedMemAllocator writer;
        asker.getRequestAllocator(&writer);
        ASSERT_EQ(asker.writeRequest(1, writer), 0u);
        auto* head = reinterpret_cast<zkn_worker_buffer*>(mem.base());
        std::thread daemon([&] {
            struct sembuf take{0, -1, 0}, post{1, 1, 0};
            if (peer == Peer::Ours) {
                ZKNSvrWorkerBuffer side;
                if (side.initialize(&record, &mem) != 0 || side.waitRequest() != 0) return;
                const int32_t ticket = side.questionTicket();
                if (side.askerSpins()) side.releaseAnswer(ticket);
                return;
            }
            if (semop(set, &take, 1) != 0) return;
            __atomic_store_n(&head->reserved, loadWord(&head->reserved) | zkn_ipc::kAnswered, __ATOMIC_RELEASE);
            semop(set, &post, 1);
        });
        ASSERT_EQ(asker.signalRequest(), 0u);
        if (!asker.answeredWithoutPost()) {
            EXPECT_EQ(asker.waitResult(60000), 0u);
        }
        EXPECT_TRUE(asker.answerIsOurs());
        daemon.join();
        EXPECT_EQ(semctl(set, 1, GETVAL), 0) << "a post left for the next question on the worker";
        semctl(set, 0, IPC_RMID);
    }
}

}  // namespace
