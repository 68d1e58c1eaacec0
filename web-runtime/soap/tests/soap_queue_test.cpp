// The asynchronous call queue with calls whose outcome the test decides: the
// order of a round, calls kept while no server is reached and their retry
// wait, completion callbacks, shutdown, and the queue's limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bexsec_axiscpp/AxisException.h"
#include "dvwsoap/DVWSOAPCallQueue.h"
#include "soap_client_support.h"
#include "wwa_msgs.h"

namespace {

using namespace soapclient;

// What the calls of one test did.
struct Journal {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> attempts;  // every soapCall, by call name
    std::map<std::string, unsigned long> completed;
    std::vector<std::string> deleted;

    int attemptsOf(const std::string& name) {
        std::lock_guard<std::mutex> hold(lock);
        int n = 0;
        for (const std::string& a : attempts)
            if (a == name) ++n;
        return n;
    }
    bool waitFor(const std::function<bool()>& condition, int milliseconds = 60000) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::milliseconds(milliseconds), condition);
    }
};

enum class Outcome { succeed, refuse, unreachable };

class ScriptedCall : public DVWSOAPCall {
public:
    ScriptedCall(const std::string& name, Journal* journal, Outcome outcome, DVWSOAPTrace* trace,
                 DVWSOAPClusterMember* bound = nullptr, std::shared_future<void> gate = {})
        : DVWSOAPCall(name.c_str(), false, bound, trace), journal_(journal), outcome_(outcome), gate_(gate) {
        setCompletionCallback([](DVWSOAPCall* call, unsigned long status) {
            auto* self = static_cast<ScriptedCall*>(call);
            std::lock_guard<std::mutex> hold(self->journal_->lock);
            self->journal_->completed[call->requestName()] = status;
            self->journal_->changed.notify_all();
        });
    }
    ~ScriptedCall() override {
        std::lock_guard<std::mutex> hold(journal_->lock);
        journal_->deleted.push_back(requestName());
        journal_->changed.notify_all();
    }
    unsigned long soapCall(DVWSOAPHandle*, const char*, va_list) override {
        {
            std::lock_guard<std::mutex> hold(journal_->lock);
            journal_->attempts.push_back(requestName());
            journal_->changed.notify_all();
        }
        if (gate_.valid()) gate_.wait();
        if (outcome_ == Outcome::unreachable) throw bexsec_axiscpp::AxisGenException(2, "no server");
        return outcome_ == Outcome::refuse ? QNFWA0150E : 0;
    }

private:
    Journal* journal_;
    Outcome outcome_;
    std::shared_future<void> gate_;
};

// Pings that fail, so that members stay down until the test says.
class FailingPing : public DVWSOAPCall {
public:
    FailingPing(DVWSOAPClusterMember* member, DVWSOAPTrace* trace) : DVWSOAPCall("ping", false, member, trace) {}
    unsigned long soapCall(DVWSOAPHandle*, const char*, va_list) override {
        throw bexsec_axiscpp::AxisGenException(2, "down");
    }
};

class SoapQueueTest : public SoapClientTest {
protected:
    void SetUp() override {
        SoapClientTest::SetUp();
        factory_.makePing = [this](DVWSOAPClusterMember* m) -> DVWSOAPCall* { return new FailingPing(m, &trace_); };
    }
    // A cluster of two members that no request reaches over the network:
    // priority 9 for the unbound calls, priority 0 for calls bound to it.
    DVWSOAPCluster* cluster(const std::string& extra = "") {
        file_ = std::make_unique<ConfigFile>(memberSettings() + "[soap-test-cluster:c1]\n" + extra +
                                             "server = 9,http://127.0.0.1:9/a\nserver = 0,http://127.0.0.1:9/b\n");
        DVWSOAPCluster* made = nullptr;
        EXPECT_EQ(addCluster(*file_, &made), 0u);
        return made;
    }
    ScriptedCall* call(const std::string& name, Outcome outcome, DVWSOAPClusterMember* bound = nullptr,
                       std::shared_future<void> gate = {}) {
        return new ScriptedCall(name, &journal_, outcome, &trace_, bound, gate);
    }

    Journal journal_;
    std::unique_ptr<ConfigFile> file_;
};

TEST_F(SoapQueueTest, CallsQueuedWhileTheWorkerIsBusyRunNewestFirst) {
    DVWSOAPCluster* c = cluster();
    DVWSOAPCallQueue queue;
    ASSERT_EQ(queue.initialize(c, &trace_), 0u);
    std::promise<void> open;
    ASSERT_EQ(queue.queueRequest(call("blocker", Outcome::succeed, nullptr, open.get_future().share())), 0u);
    ASSERT_TRUE(journal_.waitFor([&] { return !journal_.attempts.empty(); }));
    for (const char* name : {"first", "second", "third"}) ASSERT_EQ(queue.queueRequest(call(name, Outcome::succeed)), 0u);
    open.set_value();
    ASSERT_TRUE(journal_.waitFor([&] { return journal_.completed.size() == 4; }));
    EXPECT_EQ(journal_.attempts, (std::vector<std::string>{"blocker", "third", "second", "first"}));
    for (const auto& done : journal_.completed) EXPECT_EQ(done.second, 0u) << done.first;
    queue.shutdown();
    EXPECT_EQ(journal_.deleted.size(), 4u);
}

TEST_F(SoapQueueTest, RefusedCallCompletesWithTheMappedStatusAndIsNotRetried) {
    DVWSOAPCluster* c = cluster();
    DVWSOAPCallQueue queue;
    ASSERT_EQ(queue.initialize(c, &trace_), 0u);
    ASSERT_EQ(queue.queueRequest(call("refused", Outcome::refuse)), 0u);
    ASSERT_TRUE(journal_.waitFor([&] { return journal_.completed.count("refused") == 1; }));
    EXPECT_EQ(journal_.completed["refused"], QNFWA2850E);
    EXPECT_EQ(journal_.attemptsOf("refused"), 1);
    EXPECT_TRUE(eventually([&] { return queue.size() == 0; }));
}

// The retry wait of these tests (an hour) ends within no test's deadline:
// what ends a wait early is an event (a new call, a shutdown), never its time.
constexpr int kLongRetryWait = 3600 * 1000;

TEST_F(SoapQueueTest, CallsThatReachNoServerWaitForTheNextRoundOrANewCall) {
    dvwsoap_timing::setForTests(0, kLongRetryWait);
    DVWSOAPCluster* c = cluster();
    DVWSOAPCallQueue queue;
    ASSERT_EQ(queue.initialize(c, &trace_), 0u);
    // Bound to the priority-0 member, which it marks down, so the other
    // member stays for later calls.
    DVWSOAPClusterMember* low = c->members(0)[0];
    ASSERT_EQ(queue.queueRequest(call("kept", Outcome::unreachable, low)), 0u);
    ASSERT_TRUE(journal_.waitFor([&] { return journal_.attempts.size() == 2; }));
    // The round has ended (the call is back in the queue) and the queue
    // waits its retry time: nothing more meanwhile.
    ASSERT_TRUE(eventually([&] { return queue.size() == 1; }));
    usleep(500 * 1000);
    EXPECT_EQ(journal_.attemptsOf("kept"), 2);
    // A new call ends the wait, and runs first.
    ASSERT_EQ(queue.queueRequest(call("new", Outcome::succeed)), 0u);
    ASSERT_TRUE(journal_.waitFor([&] { return journal_.attempts.size() == 5; }));
    EXPECT_EQ(journal_.attempts[2], "new");
    EXPECT_EQ(journal_.attemptsOf("kept"), 4);
    EXPECT_EQ(journal_.completed.count("kept"), 0u);
    EXPECT_TRUE(eventually([&] { return queue.size() == 1; }));

    // With a short retry wait the kept call goes on being tried.
    dvwsoap_timing::setForTests(0, 100);
    ASSERT_EQ(queue.queueRequest(call("wake", Outcome::succeed)), 0u);
    ASSERT_TRUE(journal_.waitFor([&] {
        int n = 0;
        for (const std::string& a : journal_.attempts) n += a == "kept";
        return n >= 10;
    }));
    // Shutting down deletes it without its callback.
    queue.shutdown();
    EXPECT_EQ(journal_.completed.count("kept"), 0u);
    EXPECT_EQ(std::count(journal_.deleted.begin(), journal_.deleted.end(), "kept"), 1);
}

TEST_F(SoapQueueTest, RoundEndingWithASuccessRequeuesItsFailuresAtOnce) {
    dvwsoap_timing::setForTests(0, kLongRetryWait);
    DVWSOAPCluster* c = cluster();
    DVWSOAPCallQueue queue;
    ASSERT_EQ(queue.initialize(c, &trace_), 0u);
    std::promise<void> open;
    ASSERT_EQ(queue.queueRequest(call("blocker", Outcome::succeed, nullptr, open.get_future().share())), 0u);
    ASSERT_TRUE(journal_.waitFor([&] { return !journal_.attempts.empty(); }));
    // The round runs "failing" first and "fine" last.
    ASSERT_EQ(queue.queueRequest(call("fine", Outcome::succeed)), 0u);
    ASSERT_EQ(queue.queueRequest(call("failing", Outcome::unreachable, c->members(0)[0])), 0u);
    open.set_value();
    // Its second round follows without the retry wait; after that one,
    // whose last call failed, the queue waits.
    ASSERT_TRUE(journal_.waitFor([&] { return journal_.attempts.size() == 6; }));
    EXPECT_EQ(journal_.attempts, (std::vector<std::string>{"blocker", "failing", "failing", "fine", "failing", "failing"}));
    usleep(300 * 1000);
    EXPECT_EQ(journal_.attempts.size(), 6u);
    queue.shutdown();
}

TEST_F(SoapQueueTest, ShutdownDeletesQueuedCallsWithoutCallbacks) {
    // Long enough that a shutdown that waited it out would miss the
    // deadline below, short enough that the test still ends then.
    dvwsoap_timing::setForTests(0, 120 * 1000);
    DVWSOAPCluster* c = cluster();
    {
        SCOPED_TRACE("while the worker waits to retry");
        DVWSOAPCallQueue queue;
        ASSERT_EQ(queue.initialize(c, &trace_), 0u);
        ASSERT_EQ(queue.queueRequest(call("waiting", Outcome::unreachable, c->members(0)[0])), 0u);
        ASSERT_TRUE(journal_.waitFor([&] { return journal_.attempts.size() == 2; }));
        ASSERT_TRUE(eventually([&] { return queue.size() == 1; })) << "the round has ended";
        std::future<void> stopped = std::async(std::launch::async, [&] { queue.shutdown(); });
        EXPECT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "the shutdown waited for the retry";
        stopped.get();
        EXPECT_EQ(journal_.completed.size(), 0u);
        EXPECT_EQ(journal_.deleted, (std::vector<std::string>{"waiting"}));
    }
    {
        SCOPED_TRACE("while a call runs");
        journal_.deleted.clear();
        journal_.attempts.clear();
        DVWSOAPCallQueue queue;
        ASSERT_EQ(queue.initialize(c, &trace_), 0u);
        std::promise<void> open;
        ASSERT_EQ(queue.queueRequest(call("running", Outcome::succeed, nullptr, open.get_future().share())), 0u);
        ASSERT_TRUE(journal_.waitFor([&] { return !journal_.attempts.empty(); }));
        ASSERT_EQ(queue.queueRequest(call("queued 1", Outcome::succeed)), 0u);
        ASSERT_EQ(queue.queueRequest(call("queued 2", Outcome::succeed)), 0u);
        std::thread stopper([&] { queue.shutdown(); });
        usleep(100 * 1000);
        open.set_value();
        stopper.join();
        // The running call completes; the queued ones never run.
        EXPECT_EQ(journal_.attempts, (std::vector<std::string>{"running"}));
        EXPECT_EQ(journal_.completed.size(), 1u);
        EXPECT_EQ(journal_.completed.count("running"), 1u);
        EXPECT_EQ(journal_.deleted.size(), 3u);
    }
}

TEST_F(SoapQueueTest, CallsBeyondTheLimitFailAtOnceAndAreLoggedOncePerRound) {
    DVWSOAPCluster* c = cluster("max-queued-calls = 2\n");
    ASSERT_EQ(c->queueLimit(), 2);
    DVWSOAPCallQueue queue;
    ASSERT_EQ(queue.initialize(c, &trace_), 0u);
    std::promise<void> open;
    ASSERT_EQ(queue.queueRequest(call("blocker", Outcome::succeed, nullptr, open.get_future().share())), 0u);
    ASSERT_TRUE(journal_.waitFor([&] { return !journal_.attempts.empty(); }));
    ASSERT_EQ(queue.queueRequest(call("fits", Outcome::succeed)), 0u);
    EXPECT_EQ(queue.queueRequest(call("over 1", Outcome::succeed)), QNFWA1074E);
    EXPECT_EQ(queue.queueRequest(call("over 2", Outcome::succeed)), QNFWA1074E);
    {
        std::lock_guard<std::mutex> hold(journal_.lock);
        EXPECT_EQ(journal_.completed["over 1"], QNFWA1074E);
        EXPECT_EQ(journal_.completed["over 2"], QNFWA1074E);
        EXPECT_EQ(journal_.deleted.size(), 2u);
    }
    open.set_value();
    ASSERT_TRUE(journal_.waitFor([&] { return journal_.completed.count("fits") == 1; }));
    EXPECT_EQ(countOf(QNFWA2856W), 1);
    EXPECT_EQ(capture_->textOf(QNFWA2856W),
              "QNFWA2856W   The SOAP call queue of cluster c1 holds its limit of 2 calls: 2 calls were not queued and "
              "have failed.");
    EXPECT_EQ(journal_.attemptsOf("over 1"), 0);
    queue.shutdown();

    // A limit that is not a positive number is refused.
    ConfigFile bad(memberSettings() + "[soap-test-cluster:c2]\nmax-queued-calls = none\n");
    DVWSOAPCluster* refused = nullptr;
    EXPECT_EQ(manager_.addCluster("c2", true, bad.config(), &refused), 0x38cf0b25u);
    EXPECT_EQ(countOf(QNFWA2058E), 1);
}

}  // namespace
