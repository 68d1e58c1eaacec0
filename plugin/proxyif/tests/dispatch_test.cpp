// The dispatcher in this process against the scripted test daemon in
// another: answers of every kind, and everything a peer can get wrong.
#include <string.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <thread>

#include "pic_msgs.h"
#include "../../msg/tests/core_views.h"
#include "support/fake_request_model.h"
#include "support/ipc_fixture.h"
#include "zkn/msg/zkn_config_answer_unmarshaller.h"
#include "zkn/msg/zkn_config_question.h"
#include "zkn/msg/zkn_error_message.h"
#include "zkn/msg/zkn_urc_version_answer_unmarshaller.h"
#include "zkn/msg/zkn_urc_version_question.h"
#include "zkn/msg/zkn_web_req_question_marshaller.h"
#include "zkn/msg/zkn_web_trans_answer_unmarshaller.h"
#include "zkn/proxyif/zkn_proxyif_dispatcher.h"
#include "zkn/proxyif/zkn_shared_mem_allocator.h"

namespace {

using zkntest::IPCFixture;

/* A question of a type the daemon has no handler for. */
class OddQuestion : public ZKNProxyIFMessage {
public:
    // The dispatcher only sends this message, so reading one back is never needed and the override
    // just satisfies the base class.
    unsigned long unmarshal(ZKNSharedMemIterator&, void*) override { return 0; }
    // One integer gives the question a body, so the daemon gets a well-formed question and can
    // object to nothing but its type.
    unsigned long marshal(ZKNSharedMemAllocator& w) override { return writeValue(w, ZKNProxyIFMsgInt(1)); }
    int getType() const override { return 9; }
};

// Runs a real dispatcher against the daemon the fixture starts. Tests set the pool's sizes and
// write the configuration first, then start the daemon, then attach, because initialize fails
// while no daemon has made the pool.
class Dispatch : public IPCFixture {
protected:
    // Runs after every test, including those that never attached and those that shut the
    // dispatcher down themselves, so shutdown has to bear being called without a successful
    // initialize and more than once.
    void TearDown() override {
        dispatcher.shutdown();
        IPCFixture::TearDown();
    }
    // Gives back the status of initialize, so that a test can expect a particular refusal. The
    // factories are registered only after success, and again on each new attach, since one test
    // shuts the dispatcher down and attaches it repeatedly.
    unsigned long attach() {
        unsigned long st = dispatcher.initialize(nullptr, settings());
        if (st == 0) {
            dispatcher.registerProxyMsgFactory(new ZKNWebTransAnswerFactory());
            dispatcher.registerProxyMsgFactory(new ZKNConfigAnswerFactory());
            dispatcher.registerProxyMsgFactory(new ZKNURCVersionAnswerFactory());
        }
        return st;
    }
    // The context is what the answer is applied to: the transaction for a web question, the
    // targets or the cache for the others. Note that dispatch takes the answer before the context.
    unsigned long ask(ZKNProxyIFMessage& q, void* context, ZKNProxyIFMessage** answer, bool* retry) {
        return dispatcher.dispatch(q, answer, context, retry);
    }
    /* The segment as the test may change it. */
    unsigned char* segment(char letter) {
        // Size 0 and no flags find an existing segment and never create one. The mapping is
        // writable, and the caller has to detach it with shmdt; nullptr means the segment was not
        // found or could not be attached.
        int id = shmget(ftok(path.c_str(), letter), 0, 0);
        void* p = id >= 0 ? shmat(id, nullptr, 0) : reinterpret_cast<void*>(-1);
        return p == reinterpret_cast<void*>(-1) ? nullptr : static_cast<unsigned char*>(p);
    }
    ZKNProxyIFDispatcher dispatcher;
};

TEST_F(Dispatch, BeforeInitializeAndWithoutDaemon) {
    zkntest::FakeTransaction t;
    ZKNWebReqQuestionMarshaller q(&t);
    ZKNProxyIFMessage* answer = nullptr;
    // Set to true beforehand, so that the check below proves dispatch clears it even when it fails
    // at once.
    bool retry = true;
    EXPECT_EQ(dispatcher.dispatch(q, &answer, &t, &retry), DVZIC0512E);
    EXPECT_FALSE(retry);
    EXPECT_EQ(dispatcher.initialize(nullptr, settings()), DVZIC0523E);
}

TEST_F(Dispatch, WebAnswerIsReplayedOnTheRequest) {
    // The script mixes both sides of the transaction: echo-token returns the URI as the request
    // header X-Token, while commands 24 and 21 set the response code and add a response header.
    ASSERT_TRUE(startDaemon("code 3\necho-token\ncmd 24 int 302\ncmd 21 nv Location /login\n"));
    ASSERT_EQ(attach(), 0u);
    zkntest::FakeTransaction t;
    t.request.uri = "/a/b";
    ZKNWebReqQuestionMarshaller q(&t);
    ZKNProxyIFMessage* answer = nullptr;
    bool retry = true;
    ASSERT_EQ(ask(q, &t, &answer, &retry), 0u);
    ASSERT_NE(answer, nullptr);
    EXPECT_FALSE(retry);
    EXPECT_EQ(static_cast<ZKNWebTransAnswerUnmarshaller*>(answer)->getRspCode(), 3);
    // The caller owns the answer and has to release it; its commands were already applied to the
    // transaction during dispatch, so the checks below do not need it.
    answer->deleteMe();
    EXPECT_EQ(t.request.headers["X-Token"], "/a/b");
    // The order matters: commands run in the order of the script, and the finalize calls come once
    // after all of them, headers before bodies and the request before the response.
    std::vector<std::string> expected = {"req.setHeader X-Token: /a/b", "rsp.setCode 302",
                                         "rsp.addHeader Location: /login", "req.finalizeHeader",
                                         "rsp.finalizeHeader", "req.finalizeBody", "rsp.finalizeBody"};
    EXPECT_EQ(t.journal.ops, expected);
    EXPECT_EQ(counts()[1], 1);
}

TEST_F(Dispatch, ConfigurationAndCacheAnswersFillTheirTargets) {
    ASSERT_TRUE(startDaemon("post-uri vh1:/login 10\nvhost-flags vh1 3\nurc 1 60\n"
                            "vhost vh1 /b1 9 r GET rx POST rw\nvhost vh2 /b2 16 T\n"
                            "urc-version 0102030405060708090a0b0c0d0e0f1011121314\nurc-branch /b1 /open * /some r\n"));
    ASSERT_EQ(attach(), 0u);
    ZKNPostURITable post(nullptr, 0, true);
    ZKNConfigFlagsTable flags(nullptr, 0, true);
    ZKNPluginVirtualHostList hosts;
    ZKNConfigAnswerTargets targets;
    // The targets hold plain pointers to the locals above, which must therefore outlive every
    // question asked with them.
    targets.postURIs = &post;
    targets.configFlags = &flags;
    targets.vhosts = &hosts;
    // Each kind of configuration question brings one part of the script, and the same targets
    // collect them all, so the checks wait until the loop is done.
    for (int kind = 0; kind < 4; ++kind) {
        ZKNConfigQuestion q(kind);
        ZKNProxyIFMessage* answer = nullptr;
        bool retry = false;
        ASSERT_EQ(ask(q, &targets, &answer, &retry), 0u) << kind;
        ASSERT_NE(answer, nullptr);
        answer->deleteMe();
    }
    ASSERT_NE(post.find(ZKNString("vh1:/login", -1)), nullptr);
    EXPECT_EQ(*post.find(ZKNString("vh1:/login", -1)), 10);
    ASSERT_NE(flags.find(ZKNString("vh1", -1)), nullptr);
    EXPECT_EQ(*flags.find(ZKNString("vh1", -1)), 3u);
    EXPECT_TRUE(targets.urcEnabled);
    EXPECT_EQ(targets.urcPollInterval, 60);
    auto list = coreview::hosts(hosts);
    ASSERT_EQ(list.size(), 2u);
    const ZKNPermMap* first = list[0]->getPermMap();
    EXPECT_TRUE(coreview::grants(first->getPerms(ZKNStringRef("POST")), "rw"));
    EXPECT_FALSE(coreview::grants(first->getPerms(ZKNStringRef("GET")), "w"));
    // The script gives vh2 a default permission and no method entries, so a lookup of GET has to
    // fall back to the default.
    EXPECT_EQ(list[1]->getPermMap()->getPerms(ZKNStringRef("GET")), list[1]->getPermMap()->getDefaultPerms());

    ZKNUnprotResourceCache cache;
    ZKNURCAnswerContext ctx{&cache, nullptr};
    ZKNEpochVersion mine;
    ZKNURCVersionQuestion q;
    q.setVersion(&mine);
    ZKNProxyIFMessage* answer = nullptr;
    bool retry = false;
    ASSERT_EQ(ask(q, &ctx, &answer, &retry), 0u);
    answer->deleteMe();
    // The 40 hexadecimal digits of the script make 20 bytes, so index 19 is the last one, 0x14; a
    // version cut short would show here.
    EXPECT_EQ(coreview::versionByte(cache, 19), 0x14);
    EXPECT_EQ(coreview::branchSize(cache, "/b1"), 2);
    EXPECT_EQ(counts()[2], 4);
    EXPECT_EQ(counts()[6], 1);
}

// When the daemon cannot answer, dispatch itself still succeeds with 0 and the status travels
// inside an error message. A caller that looks only at the return value would take these for good
// answers.
TEST_F(Dispatch, FailuresComeBackAsErrorMessages) {
    workerSize = 1024;
    writeConf();
    const struct {
        const char* what;
        std::string script;
        bool odd;
        uint32_t status;
    } cases[] = {
        {"type without handler", "", true, DVZIC0518E},
        {"handler failure", "fail-status 35f02002\n", false, DVZIC0002E},
        {"answer larger than the worker", "cmd 25 bigbuf 5000\n", false, DVZIC0012E},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(startDaemon(c.script)) << c.what;
        ASSERT_EQ(attach(), 0u) << c.what;
        zkntest::FakeTransaction t;
        ZKNWebReqQuestionMarshaller web(&t);
        OddQuestion odd;
        ZKNProxyIFMessage* answer = nullptr;
        bool retry = true;
        // The cast gives both branches of the conditional the base class as their common type;
        // without it the two unrelated message classes would not compile.
        EXPECT_EQ(ask(c.odd ? static_cast<ZKNProxyIFMessage&>(odd) : web, &t, &answer, &retry), 0u) << c.what;
        ASSERT_NE(answer, nullptr) << c.what;
        ASSERT_EQ(answer->getType(), zkn_msg_error) << c.what;
        EXPECT_EQ(static_cast<ZKNErrorMessage*>(answer)->getStatus(), c.status) << c.what;
        EXPECT_FALSE(retry);
        answer->deleteMe();
        // Each case needs a daemon with its own script, so the dispatcher lets go of the old pool
        // before that daemon ends and the next one starts.
        dispatcher.shutdown();
        stopDaemon(SIGTERM);
    }
}

// A question of over 4000 bytes cannot fit a slice of 1024. This fails on the asking side, so the
// status is returned directly and no answer exists, unlike the oversized answer above, which
// arrives as an error message with the same status.
TEST_F(Dispatch, QuestionLargerThanAWorkerIsNotSent) {
    workerSize = 1024;
    writeConf();
    ASSERT_TRUE(startDaemon("echo-token\n"));
    ASSERT_EQ(attach(), 0u);
    zkntest::FakeTransaction t;
    t.request.http.assign(4000, 'h');
    ZKNWebReqQuestionMarshaller q(&t);
    ZKNProxyIFMessage* answer = nullptr;
    bool retry = true;
    EXPECT_EQ(ask(q, &t, &answer, &retry), DVZIC0012E);
    EXPECT_EQ(answer, nullptr);
    // The worker came back: the next question goes through.
    zkntest::FakeTransaction t2;
    ZKNWebReqQuestionMarshaller q2(&t2);
    ASSERT_EQ(ask(q2, &t2, &answer, &retry), 0u);
    ASSERT_NE(answer, nullptr);
    answer->deleteMe();
}

// The code has to be checked before any command is applied: the answer also carries a header
// command, and the empty journal shows that it never reached the transaction.
TEST_F(Dispatch, AnswerCodeOutsideTheTableIsRefused) {
    ASSERT_TRUE(startDaemon("code 6\ncmd 1 nv X y\n"));
    ASSERT_EQ(attach(), 0u);
    zkntest::FakeTransaction t;
    ZKNWebReqQuestionMarshaller q(&t);
    ZKNProxyIFMessage* answer = nullptr;
    bool retry = true;
    EXPECT_EQ(ask(q, &t, &answer, &retry), DVZIC0517E);
    EXPECT_EQ(answer, nullptr);
    EXPECT_TRUE(t.journal.ops.empty()) << "nothing of it applied";
}

TEST_F(Dispatch, PeerWrittenFieldsAreChecked) {
    ASSERT_TRUE(startDaemon("echo-token\n"));
    ASSERT_EQ(attach(), 0u);
    unsigned char* p = segment('p');
    unsigned char* w = segment('w');
    ASSERT_NE(p, nullptr);
    ASSERT_NE(w, nullptr);
    // The header takes 100 bytes and is followed by a 4-byte state per worker, then the records;
    // with 4 workers they would start at 116.
    auto* records = reinterpret_cast<zkn_worker_info*>(p + 100 + 4 * workers);
    // Asks one complete question on a fresh transaction and returns only the status, so it can be
    // repeated after each change to the shared memory.
    auto ask_once = [&] {
        zkntest::FakeTransaction t;
        ZKNWebReqQuestionMarshaller q(&t);
        ZKNProxyIFMessage* answer = nullptr;
        bool retry = false;
        unsigned long st = ask(q, &t, &answer, &retry);
        if (answer != nullptr) answer->deleteMe();
        return st;
    };
    ASSERT_EQ(ask_once(), 0u);
    // Slice heads whose id is not their record's.
    for (int i = 0; i < workers; ++i) reinterpret_cast<zkn_worker_buffer*>(w + records[i].memStartOffset)->id = 77;
    EXPECT_EQ(ask_once(), DVZIC0514E);
    for (int i = 0; i < workers; ++i) reinterpret_cast<zkn_worker_buffer*>(w + records[i].memStartOffset)->id = i;
    ASSERT_EQ(ask_once(), 0u);
    // A record whose slice runs past the worker segment.
    int32_t size = records[0].memSize;
    // One gigabyte from the slice's start lies far beyond the segment, so the size must be checked
    // against the real segment before the slice is used.
    records[0].memSize = 1 << 30;
    EXPECT_EQ(ask_once(), DVZIC0515E);
    records[0].memSize = size;
    EXPECT_EQ(ask_once(), 0u);
    shmdt(p);
    shmdt(w);
}

TEST_F(Dispatch, ForeignObjectsAreRefused) {
    ASSERT_TRUE(startDaemon());
    unsigned char* p = segment('p');
    ASSERT_NE(p, nullptr);
    // Another pool's name in the header.
    char saved[60];
    memcpy(saved, p + 8, 60);
    // The 11 bytes include the terminating null, which ends the name there although the rest of
    // the old one still follows it.
    memcpy(p + 8, "/elsewhere", 11);
    EXPECT_EQ(attach(), DVZIC0535E);
    memcpy(p + 8, saved, 60);
    // A worker count whose records would run past the segment.
    int32_t n;
    memcpy(&n, p + 92, 4);
    int32_t huge = 1 << 20;
    // 1048576 workers at 44 bytes each, 4 for the state and 40 for the record, would need about 46
    // MB.
    memcpy(p + 92, &huge, 4);
    EXPECT_EQ(attach(), DVZIC0515E);
    memcpy(p + 92, &n, 4);
    shmdt(p);
    // Group bits on the pool-manager segment.
    int id = shmget(ftok(path.c_str(), 'p'), 0, 0);
    struct shmid_ds ds;
    // The current values are read first because IPC_SET also writes the owner and group, which
    // must stay as they are.
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    ds.shm_perm.mode = 0660;
    ASSERT_EQ(shmctl(id, IPC_SET, &ds), 0);
    EXPECT_EQ(attach(), DVZIC0535E);
    ds.shm_perm.mode = 0600;
    ASSERT_EQ(shmctl(id, IPC_SET, &ds), 0);
    // With everything restored the same dispatcher attaches, so each refusal came from the one
    // change made and left nothing behind that blocks a later initialize.
    EXPECT_EQ(attach(), 0u);
}

TEST_F(Dispatch, ThreadsShareTheDispatcher) {
    // Half as many workers as threads, so threads have to wait for a worker and workers pass
    // quickly from one thread to another.
    workers = 4;
    writeConf();
    ASSERT_TRUE(startDaemon("echo-token\n"));
    ASSERT_EQ(attach(), 0u);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < 200; ++n) {
                zkntest::FakeTransaction t;
                // Every question has a URI of its own, such as /t3/17, so an answer handed to the
                // wrong thread cannot match by chance.
                t.request.uri = "/t" + std::to_string(i) + "/" + std::to_string(n);
                ZKNWebReqQuestionMarshaller q(&t);
                ZKNProxyIFMessage* answer = nullptr;
                bool retry = false;
                if (ask(q, &t, &answer, &retry) != 0 || answer == nullptr ||
                    t.request.headers["X-Token"] != t.request.uri)
                    ++wrong;
                if (answer != nullptr) answer->deleteMe();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // 8 threads with 200 questions each: none was lost and none was sent twice.
    EXPECT_EQ(counts()[1], 1600);
}

}  // namespace
