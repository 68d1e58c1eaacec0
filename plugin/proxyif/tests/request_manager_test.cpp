// The request manager and the dispatcher in one process: its worker threads
// count into the threads statistics, a handler's answer reaches its
// question, and shutdown joins every thread it started.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/shm.h>

#include "pic_msgs.h"
#include "support/ipc_fixture.h"
#include "zkn/msg/zkn_config_answer_marshaller.h"
#include "zkn/msg/zkn_config_answer_unmarshaller.h"
#include "zkn/msg/zkn_question_factories.h"
#include "zkn/proxyif/zkn_proxyif_dispatcher.h"
#include "zkn/proxyif/zkn_proxyif_request_manager.h"
#include "zkn/zkn_stats_threads.h"

namespace {

using zkntest::IPCFixture;

/* Answers each configuration question with one post-URI entry naming the
 * kind asked for, after waiting until the test lets it go. */
class GatedHandler : public ZKNProxyIFRequestHandler {
public:
    unsigned long handleRequest(ZKNProxyIFMessage* question, ZKNProxyIFMessage** answer,
                                ZKNSharedMemAllocator* writer) override {
        {
            std::unique_lock<std::mutex> lock(mutex);
            ++inside;
            cond.notify_all();
            cond.wait(lock, [this] { return open; });
        }
        auto* a = new ZKNConfigAnswerMarshaller(writer);
        std::string name = "kind" + std::to_string(static_cast<ZKNConfigQuestion*>(question)->getKind());
        ZKNProxyIFMsgNameInt entry;
        entry.set(ZKNStringRef(name.c_str()), 1);
        a->addConfigData(zkn_config_post_uris, &entry);
        *answer = a;
        return 0;
    }
    std::mutex mutex;
    std::condition_variable cond;
    int inside = 0;
    bool open = false;
};

class InProcess : public IPCFixture {};

TEST_F(InProcess, BusyThreadsAreCountedAndAnswersReachTheirQuestions) {
    // The statistics component the daemon wires in, readable as its records.
    ZKNStatsThreads stats("kvsarnik.threads.test");
    ZKNProxyIFRequestManager manager;
    ASSERT_EQ(manager.initialize(settings(), &stats), 0u);
    auto* handler = new GatedHandler;
    handler->initialize(new ZKNConfigQuestionFactory());
    ASSERT_EQ(manager.registerMsgHandler(zkn_msg_config_req, handler), 0u);
    ASSERT_EQ(manager.startWorkers(), 0u);
    EXPECT_EQ(stats.getTotalThreads(), workers);

    ZKNProxyIFDispatcher dispatcher;
    ASSERT_EQ(dispatcher.initialize(nullptr, settings()), 0u);
    dispatcher.registerProxyMsgFactory(new ZKNConfigAnswerFactory());
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (int kind = 0; kind < 3; ++kind) {
        clients.emplace_back([&, kind] {
            ZKNPostURITable table(nullptr, 0, true);
            ZKNConfigAnswerTargets targets;
            targets.postURIs = &table;
            ZKNConfigQuestion q(kind);
            ZKNProxyIFMessage* answer = nullptr;
            bool retry = false;
            if (dispatcher.dispatch(q, &answer, &targets, &retry) != 0 || answer == nullptr ||
                table.find(ZKNString(("kind" + std::to_string(kind)).c_str(), -1)) == nullptr)
                ++wrong;
            if (answer != nullptr) answer->deleteMe();
        });
    }
    {
        std::unique_lock<std::mutex> lock(handler->mutex);
        handler->cond.wait(lock, [&] { return handler->inside == 3; });
    }
    EXPECT_EQ(stats.getActiveThreads(), 3) << "three workers are serving";
    kv_stats_record_t records[2];
    unsigned count = 0;
    stats.statsGet(records, &count);
    ASSERT_EQ(count, 2u) << "active and total threads";
    EXPECT_EQ(records[0].value, 3);
    EXPECT_EQ(records[1].value, workers);
    {
        std::lock_guard<std::mutex> lock(handler->mutex);
        handler->open = true;
    }
    handler->cond.notify_all();
    for (auto& t : clients) t.join();
    EXPECT_EQ(wrong.load(), 0);
    dispatcher.shutdown();
    EXPECT_EQ(manager.shutdown(), 0u);
    EXPECT_EQ(stats.getActiveThreads(), 0) << "every worker thread ended";
    EXPECT_EQ(shmget(ftok(path.c_str(), 'p'), 0, 0), -1) << "shutdown removed the objects";
}

TEST_F(InProcess, ManagerStatesItsOrder) {
    ZKNProxyIFRequestManager manager;
    EXPECT_EQ(manager.startWorkers(), DVZIC0512E);
    EXPECT_EQ(manager.registerMsgHandler(1, nullptr), DVZIC0512E);
    ASSERT_EQ(manager.initialize(settings(), nullptr), 0u);
    EXPECT_EQ(manager.initialize(settings(), nullptr), DVZIC0516E);
    EXPECT_EQ(manager.shutdown(), 0u);
}

}  // namespace
