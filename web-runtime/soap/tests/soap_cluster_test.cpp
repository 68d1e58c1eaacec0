// Clusters and members against the stand-in SOAP service: the "server"
// values and member settings, priorities and round robin, fail-over to a
// lower level and back after a poll, recovery, and the configuration read
// only when a cluster is made.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kv/fiber/blocking_pool.h"
#include "kv/fiber/serving_threads.h"
#include "soap_client_support.h"
#include "wwa_msgs.h"
#include "wyt_msgs.h"

namespace {

using namespace soapclient;
using ::testing::HasSubstr;

// Runs real clusters, built by the manager from small configuration files, and judges them by the
// status returned, the messages captured and the requests the test service recorded. A typical
// test starts the service, writes its URLs into a ConfigFile, calls addCluster and then sends
// operations with callOnce. Poll timing and the factory's cluster maker are set before addCluster,
// so that they are in place when the cluster is made. Callbacks are plain function pointers, so
// tests pass their state through the data argument or through function-local statics. Tests that
// need a certain interleaving hold a callback open and watch the trace for the line that shows
// another caller waiting.
class SoapClusterTest : public SoapClientTest {};

TEST_F(SoapClusterTest, ServerValuesGiveMembersOfTheirPrioritiesAndCallsGoRoundRobin) {
    const soaptest::SoapPki& pki = soaptest::SoapPki::get();
    ASSERT_TRUE(pki.ok()) << pki.error();
    soaptest::SoapTestService service({tlsMember(), {}, {}});
    // The key database settings end inside stanza soap-test-cluster:c1, so the server lines
    // appended here belong to that stanza too. The first and third values both give priority 9,
    // one by default and one explicitly, and therefore share a level.
    ConfigFile file(memberSettings() + keyDatabaseSettings("soap-test-cluster:c1") +
                    "server = " + service.url(0) + "\nserver = 0," + service.url(1) + "\nserver = 9," +
                    service.url(2) + "\n");
    DVWSOAPCluster* cluster = nullptr;
    ASSERT_EQ(addCluster(file, &cluster), 0u);
    ASSERT_EQ(cluster->members(9).size(), 2u);
    ASSERT_EQ(cluster->members(0).size(), 1u);
    EXPECT_EQ(cluster->members(9)[0]->url(), service.url(0));
    EXPECT_TRUE(cluster->members(9)[0]->secure());
    EXPECT_EQ(cluster->members(9)[1]->url(), service.url(2));
    EXPECT_EQ(cluster->members(0)[0]->url(), service.url(1));
    EXPECT_FALSE(cluster->members(0)[0]->secure());
    EXPECT_TRUE(cluster->available());

    for (int i = 0; i < 4; ++i) EXPECT_EQ(callOnce(cluster, &trace_), 0u);
    std::vector<int> order;
    // Pings are left out because only the operations show which member a call chose.
    for (const auto& r : service.requests())
        if (!r.ping) order.push_back(r.member);
    // Four calls alternate between the two priority 9 members, numbers 0 and 2 of the service.
    // Member 1 has priority 0 and gets nothing while the higher level is available.
    EXPECT_EQ(order, (std::vector<int>{0, 2, 0, 2}));
}

TEST_F(SoapClusterTest, RefusedServerValuesNameTheValueAndMakeNoCluster) {
    // Between them the values cover a missing scheme, a wrong separator, an unsupported scheme, a
    // priority of 10, an empty URL after the comma, and a scheme in capitals, which shows that the
    // scheme is matched by case.
    for (const char* value : {"x", "3-http://h", "ftp://h", "10,http://h", "3,", "HTTP://h"}) {
        SCOPED_TRACE(value);
        capture_->clear();
        ConfigFile file(memberSettings() + "[soap-test-cluster:c1]\nserver = " + value + "\n");
        // Starts as a non-null dummy that is never dereferenced, so the null check below proves
        // that a failed addCluster clears the caller's pointer.
        DVWSOAPCluster* cluster = reinterpret_cast<DVWSOAPCluster*>(1);
        EXPECT_EQ(addCluster(file, &cluster), 0x38cf0b25u);
        EXPECT_EQ(cluster, nullptr);
        EXPECT_EQ(countOf(QNFWA2023E), 1);
        // The message names the base stanza even though the value was read from the qualified
        // stanza soap-test-cluster:c1.
        EXPECT_EQ(capture_->textOf(QNFWA2023E),
                  std::string("QNFWA2023E   Configuration item '[soap-test-cluster]server' has an invalid value '") +
                      value + "'");
        // One record in total means that the failure is reported once, with no follow-up message
        // from an outer layer.
        EXPECT_EQ(capture_->records().size(), 1u);
    }
}

TEST_F(SoapClusterTest, NoServerKeyGivesAClusterWithoutMembers) {
    ConfigFile file(memberSettings());
    DVWSOAPCluster* cluster = nullptr;
    ASSERT_EQ(addCluster(file, &cluster), 0u);
    EXPECT_FALSE(cluster->available());
    EXPECT_EQ(cluster->getMember(), nullptr);
    // Starts true so that the false expected below must have been written by the call.
    bool answered = true;
    // Having no member is a status of the call, not of addCluster, and it is returned without
    // logging a message.
    EXPECT_EQ(callOnce(cluster, &trace_, &answered), 0x38cf0432u);
    EXPECT_FALSE(answered);
    EXPECT_TRUE(capture_->records().empty());
}

TEST_F(SoapClusterTest, MemberNumbersMustBePositiveIntegers) {
    // A null text checks the message number only. The value 99999999999 does not fit a 32-bit
    // integer and is refused like a malformed number, while a key with an empty value is reported
    // as missing, not as invalid.
    struct Case {
        const char* settings;
        unsigned long message;
        const char* text;
    } cases[] = {
        {"handle-pool-size = 0\ntimeout = 5\nhandle-idle-timeout = 5\n", QNFWA2058E,
         "QNFWA2058E   The integer value '0' for the 'handle-pool-size' entry in the 'soap-test-cluster stanza is "
         "not valid."},
        {"handle-pool-size = 1\ntimeout = -3\nhandle-idle-timeout = 5\n", QNFWA2058E,
         "QNFWA2058E   The integer value '-3' for the 'timeout' entry in the 'soap-test-cluster stanza is not valid."},
        {"handle-pool-size = 1\ntimeout = 5\nhandle-idle-timeout = soon\n", QNFWA2058E,
         "QNFWA2058E   The integer value 'soon' for the 'handle-idle-timeout' entry in the 'soap-test-cluster stanza "
         "is not valid."},
        {"handle-pool-size = 1\ntimeout = 99999999999\nhandle-idle-timeout = 5\n", QNFWA2058E, nullptr},
        {"handle-pool-size =\ntimeout = 5\nhandle-idle-timeout = 5\n", QNFYT0156E,
         "QNFYT0156E   Configuration item missing (soap-test-cluster, handle-pool-size)"},
        {"handle-pool-size = 1\nhandle-idle-timeout = 5\n", QNFYT0156E,
         "QNFYT0156E   Configuration item missing (soap-test-cluster, timeout)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        capture_->clear();
        // The base stanza is written out here instead of using memberSettings(), which would
        // already supply valid values for the three keys. The server value is well formed, so the
        // number under test is the only reason to refuse the cluster.
        ConfigFile file(std::string("[soap-test-cluster]\n") + c.settings +
                        "[soap-test-cluster:c1]\nserver = http://127.0.0.1:9/\n");
        DVWSOAPCluster* cluster = nullptr;
        EXPECT_EQ(addCluster(file, &cluster), 0x38cf0b25u);
        EXPECT_EQ(cluster, nullptr);
        EXPECT_EQ(countOf(c.message), 1);
        if (c.text != nullptr) {
            EXPECT_EQ(capture_->textOf(c.message), c.text);
        }
        EXPECT_EQ(capture_->records().size(), 1u);
    }
}

TEST_F(SoapClusterTest, SecureMemberTakesItsKeyDatabaseFromStanzaSsl) {
    const soaptest::SoapPki& pki = soaptest::SoapPki::get();
    ASSERT_TRUE(pki.ok()) << pki.error();
    // This member is given the CA file, so it deals with client certificates and the service can
    // record the subject that the client presented.
    soaptest::SoapTestService service({tlsMember(true)});
    // The key database is only in stanza "ssl"; neither the base nor the cluster stanza has an
    // ssl-keyfile, so the member has to fall back to it.
    ConfigFile file(memberSettings() + keyDatabaseSettings("ssl") + "[soap-test-cluster:c1]\nserver = " +
                    service.url(0) + "\n");
    DVWSOAPCluster* cluster = nullptr;
    ASSERT_EQ(addCluster(file, &cluster), 0u);
    EXPECT_EQ(callOnce(cluster, &trace_), 0u);
    const auto requests = service.operations(0);
    ASSERT_EQ(requests.size(), 1u);
    // The label of stanza "ssl" is the client identity.
    EXPECT_EQ(requests[0].clientSubject, soaptest::SoapPki::kClientSubject);
}

TEST_F(SoapClusterTest, SecureMemberSettingsThatFailAreReported) {
    const soaptest::SoapPki& pki = soaptest::SoapPki::get();
    ASSERT_TRUE(pki.ok()) << pki.error();
    // The https scheme is what makes the key settings necessary: the http members in the other
    // tests are made without any. Each case fails while the cluster is being made, so no server
    // has to listen here.
    const std::string server = "[soap-test-cluster:c1]\nserver = https://127.0.0.1:9/\n";
    const std::string wrongStash = pki.path("wrong.sth");
    {
        std::ofstream(wrongStash) << "not the password";
        // The temporary stream is closed at the end of the previous statement, so the text is on
        // disk before the mode is narrowed to the owner.
        chmod(wrongStash.c_str(), 0600);
    }
    // Status and message are separate columns because they can differ: the refused toolkit
    // attribute returns the code of one message and logs another. A null text leaves the wording
    // unchecked.
    struct Case {
        const char* what;
        std::string settings;
        unsigned long status;
        unsigned long message;
        const char* text;
    } cases[] = {
        {"no ssl-keyfile anywhere", "", 0x38cf0b25u, QNFYT0156E,
         "QNFYT0156E   Configuration item missing (soap-test-cluster, ssl-keyfile)"},
        {"no ssl-keyfile-stash", "[ssl]\nssl-keyfile = " + pki.db() + "\n", 0x38cf0b25u, QNFYT0156E,
         "QNFYT0156E   Configuration item missing (ssl, ssl-keyfile-stash)"},
        {"a key database that is not there",
         "[ssl]\nssl-keyfile = " + pki.path("missing.p12") + "\nssl-keyfile-stash = " + pki.stash() + "\n",
         0x38cf0b22u, QNFYT1219E,
         "QNFYT1219E   An SSL toolkit failure occured while calling tlk_environment_init(m_tlkEnvironment).  Error: "
         "Key database file could not be opened."},
        {"the wrong stash file",
         "[ssl]\nssl-keyfile = " + pki.db() + "\nssl-keyfile-stash = " + wrongStash + "\n", 0x38cf0b22u, QNFYT1219E,
         nullptr},
        {"FIPS processing asked for", keyDatabaseSettings("ssl") + server + "ssl-fips-enabled = YES\n",
         0x38cf0b22u, QNFYT1219E, nullptr},
        {"a toolkit attribute configuration may not set",
         keyDatabaseSettings("ssl") + server + "tlk-attr-name = string:201:/tmp/other.p12\n",
         0x38ad50a6u /* QNFYT0166E */, QNFWA2093E,
         "QNFWA2093E   Configuration item '[soap-test-cluster]tlk-attr-name' has an invalid value "
         "'string:201:/tmp/other.p12'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        capture_->clear();
        // Cases with an extra member key already contain the cluster stanza, because that key has
        // to follow the server line within it. The others get the stanza appended; the first case,
        // with empty settings, becomes the member settings followed directly by the server stanza.
        const bool hasServer = c.settings.find("[soap-test-cluster:c1]") != std::string::npos;
        ConfigFile file(memberSettings() + c.settings + (hasServer ? "" : server));
        DVWSOAPCluster* cluster = nullptr;
        EXPECT_EQ(addCluster(file, &cluster), c.status);
        EXPECT_EQ(cluster, nullptr);
        EXPECT_EQ(countOf(c.message), 1);
        if (c.text != nullptr) {
            EXPECT_EQ(capture_->textOf(c.message), c.text);
        }
        EXPECT_EQ(capture_->records().size(), 1u);
    }
}

TEST_F(SoapClusterTest, AllBestMembersDownMovesToTheLowerLevelAndBackAfterAPoll) {
    // The first value is the time between polls in milliseconds, so a member that answers again is
    // noticed after about 100 ms. TearDown puts both values back to 0.
    dvwsoap_timing::setForTests(100, 0);
    soaptest::SoapTestService service(3);
    // Operations and pings are both dropped. If the pings still answered, a poll could make the
    // members available again before the checks below.
    for (int m : {0, 1}) {
        service.command("default " + std::to_string(m) + " drop");
        service.command("ping " + std::to_string(m) + " drop");
    }
    ConfigFile file(memberSettings() + "[soap-test-cluster:c1]\nserver = 9," + service.url(0) + "\nserver = 9," +
                    service.url(1) + "\nserver = 0," + service.url(2) + "\n");
    DVWSOAPCluster* cluster = nullptr;
    ASSERT_EQ(addCluster(file, &cluster), 0u);
    // The call succeeds although both priority 9 members drop it, because it ends on the priority
    // 0 member. The caller sees status 0 and no sign of the fail-over.
    EXPECT_EQ(callOnce(cluster, &trace_), 0u);
    EXPECT_EQ(callOnce(cluster, &trace_), 0u);
    EXPECT_FALSE(cluster->members(9)[0]->isAvailable());
    EXPECT_FALSE(cluster->members(9)[1]->isAvailable());
    EXPECT_EQ(cluster->getMember(), cluster->members(0)[0]);
    EXPECT_EQ(service.operations(2).size(), 2u);
    // One message for each member that went down; the polls that keep failing every 100 ms add no
    // more.
    EXPECT_EQ(countOf(QNFWA2855I), 2);

    // A priority-9 member answers its poll again: it is chosen at once.
    service.command("default 1 result=0");
    // The operation is restored before the ping, since the member can be chosen as soon as a poll
    // succeeds and must be able to answer calls by then.
    service.command("ping 1 result=0");
    // Member 0 still drops its pings, so the only priority 9 member that can come back is the
    // second one.
    ASSERT_TRUE(eventually([&] { return cluster->getMember() == cluster->members(9)[1]; }));
    EXPECT_EQ(countOf(QNFWA2854I), 1);
    EXPECT_THAT(capture_->textOf(QNFWA2854I),
                HasSubstr("Cluster member (URL " + service.url(1) + ", priority 9) of cluster c1 is available."));
    // Compared with an earlier count because the service may already hold operations that this
    // member dropped.
    const size_t before = service.operations(1).size();
    EXPECT_EQ(callOnce(cluster, &trace_), 0u);
    EXPECT_EQ(service.operations(1).size(), before + 1);
}

TEST_F(SoapClusterTest, AddingAClusterTwiceReadsTheConfigurationOnce) {
    soaptest::SoapTestService service(1);
    ConfigFile file(memberSettings() + "[soap-test-cluster:c1]\nserver = " + service.url(0) + "\n");
    // Static because load_entry is a plain function pointer, so the lambda that replaces it cannot
    // capture a counter.
    static std::atomic<int> loads{0};
    // A copy of the real interface with one function replaced. The replacement forwards to the
    // real loader, so the cluster is configured as usual while the reads are counted.
    static kvw_config_interface_s counting = *kvweb_get_qualified_config_interface();
    counting.load_entry = [](const char* path, const char* stanza, const char* qualifier, const char* key,
                             char*** values, int optional) {
        ++loads;
        return kvweb_load_qualified_entry(path, stanza, qualifier, key, values, optional);
    };
    const dvw_soap_config_interface_t config = {&counting, file.path().c_str()};
    DVWSOAPCluster* first = nullptr;
    ASSERT_EQ(manager_.addCluster("c1", true, &config, &first), 0u);
    // The exact number of reads does not matter. That it is above zero proves that the counting
    // function is in use, without which the unchanged count below would mean nothing.
    const int read = loads.load();
    EXPECT_GT(read, 0);
    DVWSOAPCluster* second = nullptr;
    ASSERT_EQ(manager_.addCluster("c1", true, &config, &second), 0u);
    EXPECT_EQ(second, first);
    EXPECT_EQ(loads.load(), read);
}

TEST_F(SoapClusterTest, RecoveryCallbacksAreRegisteredAndRemovedByHandle) {
    ConfigFile file(memberSettings());
    DVWSOAPCluster* cluster = nullptr;
    ASSERT_EQ(addCluster(file, &cluster), 0u);
    // Static so that the captureless callbacks can reach it, and cleared first because its
    // contents outlive a single run of the test.
    static std::vector<std::string> ran;
    ran.clear();
    // The data pointer carries the name to record, which lets the three registrations be told
    // apart by what they append.
    auto during = cluster->registerRecoveryCallback([](void* d) { ran.push_back(static_cast<const char*>(d)); },
                                                    const_cast<char*>("during"), DVWSOAP_RECOVERY_DURING);
    auto after = cluster->registerRecoveryCallback([](void* d) { ran.push_back(static_cast<const char*>(d)); },
                                                   const_cast<char*>("after"), DVWSOAP_RECOVERY_AFTER);
    auto second = cluster->registerRecoveryCallback([](void* d) { ran.push_back(static_cast<const char*>(d)); },
                                                    const_cast<char*>("during 2"), DVWSOAP_RECOVERY_DURING);
    ASSERT_NE(during, nullptr);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(cluster->recover(), 0u);
    // Phase comes before registration order: "after" was registered second but runs last, while
    // the two "during" callbacks keep the order in which they were registered.
    EXPECT_EQ(ran, (std::vector<std::string>{"during", "during 2", "after"}));
    EXPECT_EQ(cluster->deregisterRecoveryCallback(second), 0u);
    // A handle is good for one removal. Repeating it gives the same status as a handle the cluster
    // never issued, which the next check passes in.
    EXPECT_EQ(cluster->deregisterRecoveryCallback(second), 0x38cfc19cu);
    DVWSOAPClusterRecoveryCallback stranger{nullptr, nullptr, DVWSOAP_RECOVERY_DURING};
    EXPECT_EQ(cluster->deregisterRecoveryCallback(&stranger), 0x38cfc19cu);
    ran.clear();
    EXPECT_EQ(cluster->recover(), 0u);
    EXPECT_EQ(ran, (std::vector<std::string>{"during", "after"}));
}

// Notes a trace line of the cluster's component (at level 4) that holds a
// text, for as long as the object lives.
class TraceWatch {
public:
    // The trace writer takes one function and one object pointer, so a second watch would replace
    // the first; keep one alive at a time. The text is held by pointer and must outlive the watch,
    // as a string literal does.
    TraceWatch(DVWSOAPTrace& trace, const char* text) : trace_(trace), text_(text) {
        kv_trace_set_writer(
            [](const char*, const char*, int, int, const char* line, void* self) {
                auto* me = static_cast<TraceWatch*>(self);
                if (std::string(line).find(me->text_) != std::string::npos) me->seen_ = true;
            },
            this);
        kv_trace_set_level(trace_.component(), 4);
    }
    // The writer is removed before the object goes away, since it holds a pointer to it. The level
    // is set to 0, not to whatever it was before the watch.
    ~TraceWatch() {
        kv_trace_set_writer(nullptr, nullptr);
        kv_trace_set_level(trace_.component(), 0);
    }
    bool seen() const { return seen_.load(); }

private:
    DVWSOAPTrace& trace_;
    const char* text_;
    // Atomic because trace lines are written by the threads being watched while the test thread
    // polls seen().
    std::atomic<bool> seen_{false};
};

// A cluster whose test can wake the recovery waiters without a recovery
// having ended, as a spurious wake-up would.
class WakeableCluster : public DVWSOAPCluster {
public:
    // Notifies under the recovery mutex but changes no state, so a waiter that checks its
    // condition again finds the recovery still running and must go back to waiting.
    void spuriousWakeUp() {
        std::lock_guard lock(recoveryMutex_);
        recoveryCondition_.notify_all();
    }
};

TEST_F(SoapClusterTest, SecondRecoveryWaitsForTheFirstAndRunsNoCallbacks) {
    // Has to be set before addCluster, which makes the cluster through the factory. It is also
    // what makes the downcast below valid.
    factory_.makeClusterObject = [] { return new WakeableCluster(); };
    ConfigFile file(memberSettings());
    DVWSOAPCluster* made = nullptr;
    ASSERT_EQ(addCluster(file, &made), 0u);
    auto* cluster = static_cast<WakeableCluster*>(made);

    // Holds the first recovery inside its callback: "entered" reports that it got there, "open"
    // keeps it there, and "runs" shows whether another recovery ran the callback too.
    struct Gate {
        std::atomic<int> runs{0};
        std::promise<void> entered;
        std::shared_future<void> open;
    };
    static Gate* gate = nullptr;
    Gate g;
    std::promise<void> opener;
    g.open = opener.get_future().share();
    gate = &g;
    cluster->registerRecoveryCallback(
        [](void*) {
            // Only the first run sets the promise, because setting it twice would throw. A second
            // run is meant to show up in the count instead.
            if (++gate->runs == 1) gate->entered.set_value();
            gate->open.wait();
        },
        nullptr, DVWSOAP_RECOVERY_DURING);

    // The second thread's wait shows in the trace.
    TraceWatch waiting(trace_, "recover(): Waiting for cluster c1");

    std::thread first([&] { EXPECT_EQ(cluster->recover(), 0u); });
    // The second thread starts only once the callback is running, so its recover() is certain to
    // meet a recovery in progress.
    g.entered.get_future().wait();
    std::atomic<bool> secondDone{false};
    std::thread second([&] {
        EXPECT_EQ(cluster->recover(), 0u);
        secondDone = true;
    });
    ASSERT_TRUE(eventually([&] { return waiting.seen(); }));
    // Five wake-ups 20 ms apart give a waiter that does not check its condition about 100 ms to
    // return and set secondDone.
    for (int i = 0; i < 5; ++i) {
        cluster->spuriousWakeUp();
        usleep(20 * 1000);
    }
    EXPECT_FALSE(secondDone.load()) << "a spurious wake-up ended the wait";
    opener.set_value();
    first.join();
    second.join();
    EXPECT_TRUE(secondDone.load());
    // Both recover() calls returned 0 but the callback ran once, so the second took over the
    // outcome of the first without repeating its work.
    EXPECT_EQ(g.runs.load(), 1);
}

// One serving thread: a recovery whose callback waits for a server (its
// exchange on the blocking pool, as a call made by a callback does), and a
// call of the same thread that waits for that recovery. The waiting call
// must leave the thread to the recovery, which then ends; the call is sent
// after it.
TEST_F(SoapClusterTest, ACallWaitingForARecoveryOnItsServingThreadLetsTheRecoveryEnd) {
    soaptest::SoapTestService service(1);
    ConfigFile file(memberSettings() + "[soap-test-cluster:c1]\nserver = " + service.url(0) + "\n");
    DVWSOAPCluster* cluster = nullptr;
    ASSERT_EQ(addCluster(file, &cluster), 0u);
    static std::atomic<bool> entered;
    static std::atomic<bool> open;
    // The flags are static for the captureless callback, so they are reset here in case the test
    // runs more than once in a process.
    entered = false;
    open = false;
    cluster->registerRecoveryCallback(
        [](void*) {
            entered = true;
            kv::fiber::BlockingPool::call([] {
                while (!open.load()) usleep(1000);
            });
        },
        nullptr, DVWSOAP_RECOVERY_DURING);
    TraceWatch waiting(trace_, "recoverWait(): Waiting for cluster c1");

    // With a single serving thread the recovery and the call are bound to share it, which is the
    // situation under test.
    kv::fiber::ServingThreads::setCount(1);
    kv::fiber::ServingThreads::acquire();
    // -1 marks work that has not ended; both results are expected to be 0.
    std::atomic<long> recovered{-1};
    std::atomic<long> called{-1};
    kv::fiber::ServingThreads::spawn([&] { recovered = static_cast<long>(cluster->recover()); });
    EXPECT_TRUE(eventually([] { return entered.load(); }, 60000));
    // The last argument makes this a call that takes part in recovery and so waits for the one in
    // progress. It is spawned only after the callback was entered.
    kv::fiber::ServingThreads::spawn([&] { called = static_cast<long>(callOnce(cluster, &trace_, nullptr, true)); });
    EXPECT_TRUE(eventually([&] { return waiting.seen(); }, 60000));
    EXPECT_TRUE(service.operations(0).empty()) << "the call did not wait for the recovery";
    open = true;
    if (!eventually([&] { return recovered.load() != -1 && called.load() != -1; }, 60000)) {
        // The serving thread is stuck for good: nothing can end its loop.
        ADD_FAILURE() << "the recovery and the call waiting for it never ended on their serving thread";
        // _Exit does not flush the stdio buffers, so the failure text would otherwise be lost.
        std::fflush(stdout);
        std::_Exit(1);
    }
    kv::fiber::ServingThreads::release();
    kv::fiber::ServingThreads::setCount(0);
    EXPECT_EQ(recovered.load(), 0);
    EXPECT_EQ(called.load(), 0);
    // Together with the empty list seen during the wait, this shows that the operation was sent
    // once, after the recovery ended.
    EXPECT_EQ(service.operations(0).size(), 1u);
}

TEST_F(SoapClusterTest, ShutdownStopsPollThreadsWithoutWaitingTheirMinute) {
    // Poll threads that sleep five minutes between pings: a shutdown that
    // waited for their sleep to end would miss the deadline below.
    dvwsoap_timing::setForTests(300 * 1000, 0);
    soaptest::SoapTestService service(2);
    ConfigFile file(memberSettings() + "[soap-test-cluster:c1]\nserver = " + service.url(0) + "\nserver = " +
                    service.url(1) + "\n");
    DVWSOAPCluster* cluster = nullptr;
    ASSERT_EQ(addCluster(file, &cluster), 0u);
    // The shutdown runs on its own thread so that the test can time it. TearDown calls shutdown
    // again, so the manager has to accept a second call.
    std::future<void> stopped = std::async(std::launch::async, [&] { manager_.shutdown(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the shutdown waited for the poll threads' sleep";
    stopped.get();
    // No pings at all: a poll thread sleeps before its first ping, and being stopped during that
    // sleep does not make it send one.
    EXPECT_EQ(service.pings(0) + service.pings(1), 0);
}

}  // namespace
