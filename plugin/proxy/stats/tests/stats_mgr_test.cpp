#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kv/kv_stats.h"
#include "pic_msgs.h"
#include "zkn/zkn_stats_mgr.h"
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
    EXPECT_EQ(again.registerComponent(), 0u);
}

// The manager registers the threads component, which follows the workers
// and which the service cannot switch off.
TEST(Stats, ManagerAndThreadsComponent) {
    char name[] = "/tmp/zkn_stats_XXXXXX";
    int fd = mkstemp(name);
    close(fd);
    std::ofstream(name) << "[aznapi-configuration]\nstats = kvsarnik.threads\nlogcfg = x\nstats = kvsarnik.authn\n";
    EXPECT_EQ(ZKNStatsMgr::readStatsValues(name), (std::vector<std::string>{"kvsarnik.threads", "kvsarnik.authn"}));

    ZKNStatsMgr manager;
    ASSERT_EQ(ZKNStatsMgr::m_statsMgrRef, &manager);
    ASSERT_EQ(manager.initialize(name), 0u);
    ASSERT_EQ(manager.initialize(name), 0u);
    ASSERT_EQ(manager.finalize(), 0u);
    unlink(name);
    ZKNStatsThreads& threads = ZKNStatsMgr::c_statsThreads;
    EXPECT_TRUE(threads.isEnabledAtStart());
    EXPECT_TRUE(kv_stats_is_registered("kvsarnik.threads"));

    threads.setTotalThreads(16);
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i)
        workers.emplace_back([&] {
            for (int k = 0; k < 1000; ++k) {
                threads.activate();
                threads.deactivate();
            }
            threads.activate();
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(threads.getActiveThreads(), 8);
    threads.deactivate();
    char* report = kv_stats_get_by_name("kvsarnik.threads");
    ASSERT_NE(report, nullptr);
    EXPECT_STREQ(report, "Active worker threads : 7\nTotal worker threads  : 16\n");
    free(report);
    kv_stats_off_by_name("kvsarnik.threads");
    EXPECT_TRUE(threads.isOn()) << "fixed: registered without an off switch";

    EXPECT_EQ(manager.shutdown(), 0u);
    EXPECT_FALSE(kv_stats_is_registered("kvsarnik.threads"));
}

TEST(StatsDeathTest, OneManagerPerProcess) {
    EXPECT_DEATH(
        {
            ZKNStatsMgr first;
            ZKNStatsMgr second;
        },
        "m_statsMgrRef");
}

}  // namespace
