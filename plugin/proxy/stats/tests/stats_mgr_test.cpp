/*
 * Drives the statistics components directly and through the kv service's by-name calls, and
 * compares the printed reports as text, so a changed label, width or record order fails here.
 * Times come from a clock that moves only inside timed(), once it is installed with
 * setClockForTest(), and StatsConfig gives the manager a real file to read. The components held by
 * ZKNStatsMgr are static and shared by the process, so the other tests give theirs separate names.
 * The death tests expect the asserted expression in the output.
 */
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kv/kv_stats.h"
#include "pic_msgs.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_high_precision_timer.h"
#include "zkn/zkn_stats_mgr.h"
#include "zkn/zkn_stats_road_counter.h"
#include "zkn/zkn_stats_threads.h"

namespace {

TEST(Stats, ValuesThatNameAComponent) {
    struct Case {
        const char* value;
        bool names;
    } cases[] = {
        {"kvsarnik.threads", true},  {"kvsarnik.threads 10", true}, {"kvsarnik.threads\t5", true},
        {"kvsarnik.threads5", false}, {"kvsarnik.threadsx", false}, {"kvsarnik.thread", false},
        {"Kvsarnik.threads", false}, {"", false},
    };
    // The name must match from the first character and then end the value or be followed by white
    // space. kvsarnik.threads has 16 characters, so in kvsarnik.threads5 the deciding character is
    // the 5 at index 16.
    for (const Case& c : cases) EXPECT_EQ(ZKNStats::valueNames(c.value, "kvsarnik.threads"), c.names) << c.value;
}

// A small component to see the switch of a component the service may turn.
class Counter : public ZKNStats {
public:
    explicit Counter(const char* name, int records = 1) {
        m_name = name;
        m_recordCount = records;
    }
    void statsReset() override { value = 0; }
    unsigned statsGet(kv_stats_record_t* records, unsigned* count) override {
        numberRecord(records, DVZIC1296I, value);
        return *count = 1;
    }
    int64_t value = 7;
};

TEST(Stats, RegistrationAndTheStatsSettings) {
    Counter tooShort("kv.x");
    EXPECT_EQ(tooShort.registerComponent(), DVZIC0016E);
    Counter noRecords("kvsarnik.norecords", 0);
    EXPECT_EQ(noRecords.registerComponent(), DVZIC0016E);
    EXPECT_EQ(noRecords.unregisterComponent(), DVZIC0016E);

    Counter counter("kvsarnik.testcounter");
    // The first value is continued by an x and does not count; the second names the component,
    // with the 3 after the space ignored. Registration happens here too, which is why the next
    // call is refused.
    ASSERT_EQ(counter.initialize({"kvsarnik.testcounterx", "kvsarnik.testcounter 3", "kvsarnik.testcounter"}), 0u);
    EXPECT_EQ(counter.registerComponent(), DVZIC0015E);
    EXPECT_TRUE(kv_stats_is_registered("kvsarnik.testcounter"));
    EXPECT_TRUE(counter.isEnabledAtStart());
    EXPECT_FALSE(counter.isOn());
    counter.finalize();
    EXPECT_TRUE(counter.isOn());
    // The service switches it through the callbacks.
    EXPECT_EQ(kv_stats_off_by_name("kvsarnik.testcounter"), 0u);
    EXPECT_FALSE(counter.isOn());
    EXPECT_EQ(kv_stats_on_by_name("kvsarnik.testcounter"), 0u);
    EXPECT_TRUE(counter.isOn());
    char* report = kv_stats_get_by_name("kvsarnik.testcounter");
    ASSERT_NE(report, nullptr);
    EXPECT_STREQ(report, "Total worker threads  : 7\n");
    free(report);
    EXPECT_EQ(kv_stats_reset_by_name("kvsarnik.testcounter"), 0u);
    EXPECT_EQ(counter.value, 0);
    EXPECT_EQ(counter.shutdown(), 0u);
    EXPECT_FALSE(kv_stats_is_registered("kvsarnik.testcounter"));

    // A name that is already a trace component still registers.
    Counter again("kvsarnik.testcounter");
    // kv_trace_register_component() answers that the name is taken, and the existing handle is
    // fetched and used instead.
    EXPECT_EQ(again.registerComponent(), 0u);
}

// A configuration file of the test's own, read by the configuration manager.
class StatsConfig {
public:
    explicit StatsConfig(const std::string& text) {
        // mkstemp() writes the generated name over the X characters, so this must be a writable
        // array and not a pointer to a literal.
        char name[] = "/tmp/zkn_stats_XXXXXX";
        int fd = mkstemp(name);
        close(fd);
        path_ = name;
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before the manager reads it.
        std::ofstream(path_) << text;
        // EXPECT rather than ASSERT, because a fatal assertion returns from its function and
        // cannot be used in a constructor.
        EXPECT_EQ(mgr.initialize(path_.c_str()), 0u);
    }
    ~StatsConfig() {
        mgr.shutdown();
        unlink(path_.c_str());
    }
    ZKNConfigMgr mgr;

private:
    std::string path_;
};

// Keeps two cases apart: a null answer becomes a marker text, while a registered component that
// has no records gives an empty string. free() accepts null.
std::string report(const char* name) {
    char* text = kv_stats_get_by_name(name);
    std::string result = text != nullptr ? text : "<not registered>";
    free(text);
    return result;
}

// A clock the tests move by hand, so that times are exact.
int64_t g_now = 0;
int64_t testClock() { return g_now; }

// Runs stop exactly millis after start by moving g_now between them. This has an effect on the
// timer only while testClock is installed.
void timed(int64_t millis, const std::function<void(ZKNHighPrecisionTimer&)>& start,
           const std::function<void(ZKNHighPrecisionTimer&)>& stop) {
    ZKNHighPrecisionTimer timer;
    start(timer);
    g_now += millis;
    stop(timer);
}

// The manager numbers protected hosts only, leaves a null entry for the
// unprotected one between them, and switches on at start exactly the
// components that "stats" names; the threads component follows the workers
// and cannot be switched off.
TEST(Stats, ManagerComponentsAndTheStatsSettings) {
    // Covers a plain name, a name followed by a value, a name continued by a letter and, between
    // them, a logcfg line that must not end up among the stats values.
    StatsConfig config(
        "[aznapi-configuration]\nstats = kvsarnik.authz\nlogcfg = x\nstats = kvsarnik.vhosts.1 5\n"
        "stats = kvsarnik.authnx\nstats = kvsarnik.threads\n");
    ZKNStatsMgr manager;
    ASSERT_EQ(ZKNStatsMgr::m_statsMgrRef, &manager);
    const std::vector<ZKNStatsMgr::Host> hosts = {{false, "first"}, {true, "open"}, {false, "second"}, {false, "third"}};
    ASSERT_EQ(manager.initialize(config.mgr, hosts), 0u);
    ASSERT_EQ(manager.initialize(config.mgr, hosts), 0u) << "a second initialize makes nothing";
    ASSERT_EQ(manager.finalize(), 0u);

    // The index counts all hosts, the number in the name only the protected ones, so after the
    // unprotected host at index 1 they differ by one.
    struct Expect {
        int index;
        const char* name;
        bool on;
    } expected[] = {{0, "kvsarnik.vhosts.0", false}, {2, "kvsarnik.vhosts.1", true}, {3, "kvsarnik.vhosts.2", false}};
    for (const Expect& e : expected) {
        ZKNStatsVHost* stats = manager.getVHostStats(e.index);
        ASSERT_NE(stats, nullptr) << e.index;
        EXPECT_EQ(stats->getName(), e.name);
        EXPECT_EQ(stats->isOn(), e.on) << e.name;
        EXPECT_TRUE(kv_stats_is_registered(e.name));
    }
    // Index 1 holds the null entry of the unprotected host; 4 and -1 lie just outside the four
    // entries and must give null too.
    EXPECT_EQ(manager.getVHostStats(1), nullptr);
    EXPECT_EQ(manager.getVHostStats(4), nullptr);
    EXPECT_EQ(manager.getVHostStats(-1), nullptr);
    EXPECT_FALSE(kv_stats_is_registered("kvsarnik.vhosts.3"));
    EXPECT_TRUE(ZKNStatsMgr::c_statsAuthz.isOn());
    EXPECT_FALSE(ZKNStatsMgr::c_statsAuthn.isOn()) << "a name continued by a letter does not name it";
    EXPECT_FALSE(ZKNStatsMgr::c_statsSesCache.isOn());

    ZKNStatsThreads& threads = ZKNStatsMgr::c_statsThreads;
    threads.setTotalThreads(16);
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i)
        workers.emplace_back([&] {
            // The pairs cancel out, and the one activate() after the loop leaves each worker
            // active once: 8 workers, 8 active. A lost update among the 16000 paired calls would
            // show as another number.
            for (int k = 0; k < 1000; ++k) {
                threads.activate();
                threads.deactivate();
            }
            threads.activate();
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(threads.getActiveThreads(), 8);
    threads.deactivate();
    EXPECT_EQ(report("kvsarnik.threads"), "Active worker threads : 7\nTotal worker threads  : 16\n");
    kv_stats_off_by_name("kvsarnik.threads");
    EXPECT_TRUE(threads.isOn()) << "fixed: registered without an off switch";
    kv_stats_reset_by_name("kvsarnik.threads");
    // The total is the size set by setTotalThreads(), not a running count, so a reset keeps it.
    EXPECT_EQ(threads.getTotalThreads(), 16);

    // Requests of 1, 2 and 4 ms on the host whose component is on.
    ZKNHighPrecisionTimer::setClockForTest(testClock);
    ZKNStatsVHost* second = manager.getVHostStats(2);
    for (int64_t ms : {1, 2, 4})
        timed(ms, [&](ZKNHighPrecisionTimer& t) { second->_startTimer(t); },
              [&](ZKNHighPrecisionTimer& t) { second->_stopTimer(t); });
    // The sum is 1 + 2 + 4 = 7, the maximum 4, and the average 7 / 3 is cut to 2 whole
    // milliseconds.
    EXPECT_EQ(report("kvsarnik.vhosts.1"),
              "Virtual host                     : second\n"
              "Requests                         : 3\n"
              "Maximum request time             : 00.004\n"
              "Average request time             : 00.002\n"
              "Total request time               : 00.007\n");
    // A request timed while the component was off is not counted.
    ZKNStatsVHost* first = manager.getVHostStats(0);
    // The timer was never started, so the 5 ms are dropped although the component is on by the
    // time it stops. The component stays on, which the long requests below depend on.
    timed(5, [&](ZKNHighPrecisionTimer& t) { first->_startTimer(t); },
          [&](ZKNHighPrecisionTimer& t) {
              first->statsOn();
              first->_stopTimer(t);
          });
    EXPECT_EQ(report("kvsarnik.vhosts.0"),
              "Virtual host                     : first\nRequests                         : 0\n"
              "Maximum request time             : 00.000\nAverage request time             : 00.000\n"
              "Total request time               : 00.000\n");
    // Long requests show minutes and hours.
    timed(3723004, [&](ZKNHighPrecisionTimer& t) { first->_startTimer(t); },
          [&](ZKNHighPrecisionTimer& t) { first->_stopTimer(t); });
    // The second long request is 1:05.432. With 3723004 ms before it the sum is 3788436 ms, and
    // half of that, 1894218 ms, prints as 31:34.218.
    timed(65432, [&](ZKNHighPrecisionTimer& t) { first->_startTimer(t); },
          [&](ZKNHighPrecisionTimer& t) { first->_stopTimer(t); });
    // 3723004 ms is 1 hour (3600000), 2 minutes (120000) and 3.004 seconds.
    EXPECT_NE(report("kvsarnik.vhosts.0").find("Maximum request time             : 1:02:03.004\n"), std::string::npos);
    EXPECT_NE(report("kvsarnik.vhosts.0").find("Average request time             : 31:34.218\n"), std::string::npos);

    // The road reaches the components through the counter it is given:
    // only hosts whose component is on are timed.
    ZKNStatsRoadCounter road;
    ZKNStatsVHost* third = manager.getVHostStats(3);
    ZKNHighPrecisionTimer untimed;
    EXPECT_FALSE(road.startHostTimer(3, untimed)) << third->getName() << " is off";
    EXPECT_FALSE(road.startHostTimer(1, untimed)) << "unprotected host";
    third->statsOn();
    timed(10, [&](ZKNHighPrecisionTimer& t) { EXPECT_TRUE(road.startHostTimer(3, t)); },
          [&](ZKNHighPrecisionTimer& t) { road.stopHostTimer(3, t); });
    EXPECT_NE(report("kvsarnik.vhosts.2").find("Requests                         : 1\n"), std::string::npos);
    // 0 counts as permitted and anything else as denied, hence 1 and 2 in the report.
    for (int result : {0, 1, 1}) road.authorizationResult(result);
    EXPECT_EQ(report("kvsarnik.authz"), "Authorization decisions permitted: 1\nAuthorization decisions denied   : 2\n");
    // The clock setting is static and would otherwise carry over into later tests.
    ZKNHighPrecisionTimer::setClockForTest(nullptr);

    EXPECT_EQ(manager.shutdown(), 0u);
    for (const char* name : {"kvsarnik.threads", "kvsarnik.authn", "kvsarnik.authz", "kvsarnik.sescache",
                             "kvsarnik.audit", "kvsarnik.vhosts.0", "kvsarnik.vhosts.1"})
        EXPECT_FALSE(kv_stats_is_registered(name)) << name;
}

// The global components as the service sees them: nothing while off,
// counters kept across off and on, resets only while on.
TEST(Stats, AuthenticationAuthorizationAndSessionCacheReports) {
    ZKNStatsAuthn authn("kvsarnik.test.authn");
    ZKNStatsAuthz authz("kvsarnik.test.authz");
    ZKNStatsSesCache cache("kvsarnik.test.sescache");
    for (ZKNStats* c : {static_cast<ZKNStats*>(&authn), static_cast<ZKNStats*>(&authz), static_cast<ZKNStats*>(&cache)})
        ASSERT_EQ(c->initialize(std::vector<std::string>{}), 0u);

    EXPECT_EQ(report("kvsarnik.test.authn"), "") << "off: no records";
    kv_stats_on_by_name("kvsarnik.test.authn");
    EXPECT_EQ(report("kvsarnik.test.authn"),
              "Authentication passes            : 0\nAuthentication failures          : 0\n"
              "Authentications, password expired: 0\nMaximum authentication time      : 00.000\n"
              "Average authentication time      : 00.000\nTotal authentication time        : 00.000\n");
    ZKNHighPrecisionTimer::setClockForTest(testClock);
    struct Attempt {
        int64_t ms;
        ZKNStatsAuthnResult result;
    } attempts[] = {{100, zkn_stats_authn_pass}, {300, zkn_stats_authn_pass}, {200, zkn_stats_authn_fail}};
    for (const Attempt& a : attempts)
        timed(a.ms, [&](ZKNHighPrecisionTimer& t) { authn._start(t); },
              [&](ZKNHighPrecisionTimer& t) {
                  authn._result(a.result);
                  authn._stop(t);
              });
    // Started while off: its time is not added, its result still counts.
    authn.statsOff();
    timed(1000, [&](ZKNHighPrecisionTimer& t) { authn._start(t); },
          [&](ZKNHighPrecisionTimer& t) {
              authn.statsOn();
              authn._result(zkn_stats_authn_pwd_expired);
              authn._stop(t);
          });
    ZKNHighPrecisionTimer::setClockForTest(nullptr);
    // There are four results but only 600 ms of timed attempts, 100 + 300 + 200, so the average is
    // 600 / 4 = 150 ms. The attempt of 1000 ms would otherwise be the maximum.
    EXPECT_EQ(report("kvsarnik.test.authn"),
              "Authentication passes            : 2\nAuthentication failures          : 1\n"
              "Authentications, password expired: 1\nMaximum authentication time      : 00.300\n"
              "Average authentication time      : 00.150\nTotal authentication time        : 00.600\n");

    authz.statsOn();
    for (auto r : {zkn_stats_authz_permitted, zkn_stats_authz_permitted, zkn_stats_authz_denied}) authz._result(r);
    // While off, both the denied result and the reset are ignored, so the report after switching
    // on still shows 2 and 1.
    kv_stats_off_by_name("kvsarnik.test.authz");
    authz._result(zkn_stats_authz_denied);
    kv_stats_reset_by_name("kvsarnik.test.authz");
    kv_stats_on_by_name("kvsarnik.test.authz");
    EXPECT_EQ(report("kvsarnik.test.authz"),
              "Authorization decisions permitted: 2\nAuthorization decisions denied   : 1\n");
    kv_stats_reset_by_name("kvsarnik.test.authz");
    EXPECT_EQ(report("kvsarnik.test.authz"),
              "Authorization decisions permitted: 0\nAuthorization decisions denied   : 0\n");

    cache.statsOn();
    // Event e is sent e + 1 times, which gives each line its own number from 1 to 7; two swapped
    // labels or counters would show.
    for (int e = 0; e < ZKNStatsSesCache::c_events; ++e)
        for (int n = 0; n <= e; ++n) cache._event(static_cast<ZKNStatsSesCacheEvent>(e));
    EXPECT_EQ(report("kvsarnik.test.sescache"),
              "Session cache hits               : 1\nSession cache misses             : 2\n"
              "Sessions added                   : 3\nSessions deleted                 : 4\n"
              "Sessions past inactivity time-out: 5\nSessions past lifetime           : 6\n"
              "Sessions removed from the cache  : 7\n");
}

// Every request counts at once on its own thread: no count is lost, and a
// reset while on starts again from nothing.
TEST(Stats, CountsOfManyThreadsAllArrive) {
    ZKNStatsAuthz authz("kvsarnik.test.authz3");
    ZKNStatsSesCache cache("kvsarnik.test.sescache3");
    ASSERT_EQ(authz.initialize(std::vector<std::string>{}), 0u);
    ASSERT_EQ(cache.initialize(std::vector<std::string>{}), 0u);
    authz.statsOn();
    cache.statsOn();
    constexpr int kThreads = 40, kEach = 2000;  // more threads than the counts have stripes
    std::vector<std::thread> threads;
    // Even threads permit and odd ones deny: 20 threads of 2000 calls make 40000 each. All 40
    // threads hit the same cache counter, 80000 in total.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                authz._result(t % 2 == 0 ? zkn_stats_authz_permitted : zkn_stats_authz_denied);
                cache._event(zkn_stats_sescache_hit);
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(report("kvsarnik.test.authz3"),
              "Authorization decisions permitted: 40000\nAuthorization decisions denied   : 40000\n");
    // 41 characters are the first line with its line end: 35 up to the number, 5 digits and the
    // newline.
    EXPECT_EQ(report("kvsarnik.test.sescache3").substr(0, 41), "Session cache hits               : 80000\n");
    kv_stats_reset_by_name("kvsarnik.test.sescache3");
    cache._event(zkn_stats_sescache_miss);
    EXPECT_EQ(report("kvsarnik.test.sescache3").substr(0, 74),
              "Session cache hits               : 0\nSession cache misses             : 1\n");
}

// Neither component is registered, since statsOn() alone is enough to reach the range checks. 2
// and 7 are the first values past the enumerations.
TEST(StatsDeathTest, ValuesOutsideTheirEnumerations) {
    ZKNStatsAuthz authz("kvsarnik.test.authz2");
    authz.statsOn();
    EXPECT_DEATH(authz._result(static_cast<ZKNStatsAuthzResult>(2)), "false");
    ZKNStatsSesCache cache("kvsarnik.test.sescache2");
    cache.statsOn();
    EXPECT_DEATH(cache._event(static_cast<ZKNStatsSesCacheEvent>(7)), "false");
}

// gtest runs the block in a child process, so the first manager does not remain as m_statsMgrRef
// here. The second constructor finds it set and asserts.
TEST(StatsDeathTest, OneManagerPerProcess) {
    EXPECT_DEATH(
        {
            ZKNStatsMgr first;
            ZKNStatsMgr second;
        },
        "m_statsMgrRef");
}

}  // namespace
