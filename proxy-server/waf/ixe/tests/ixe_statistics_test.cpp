// The inspection statistics: buckets written through the adapter (ours over
// SQLite, read back with the sqlite3 program), commits asked for on the
// command socket, datagrams that are no command, and adapters that cannot
// be used.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ixe_test_support.h"
#include "kvtest/sqlite_query.h"
#include "tarnel/tarnel_cmd.h"
#include "waf/ixe/KXIxeConfig.h"
#include "waf/ixe/KXIxeStatistics.h"
#include "wwa_msgs.h"

namespace {

using ixe_test::Scratch;
using kvtest::sqlite;

class IxeStatistics : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs sqlite3";
        if (!std::filesystem::exists(ixe_test::adapter_path("full"))) GTEST_SKIP() << "needs the SQLite adapter";
        capture_ = &ixe_test::fresh_capture();
        // The adapter is loaded from below the installation root.
        lib_ = ixe_test::env("KV_INSTALL_ROOT") + "/opt/kvweb/lib";
        std::filesystem::create_directories(lib_);
    }
    void TearDown() override {
        statistics_.shutdown();
        std::error_code ignored;
        std::filesystem::remove(lib_ + "/libqpxstats.so", ignored);
        TarnelCmdSetDirectory(nullptr);
    }
    void useAdapter(const std::string& variant) {
        std::filesystem::copy_file(ixe_test::adapter_path(variant), lib_ + "/libqpxstats.so",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    unsigned long start(int interval) {
        const std::string config = scratch_.write({"enable-ixe-statistics = yes", "ixe-statistics-db-path = " + db(),
                                                   "ixe-statistics-bucket-interval = " + std::to_string(interval),
                                                   "ixe-statistics-db-timeout = 5"});
        EXPECT_EQ(config_.load(config.c_str()), 0u);
        return statistics_.initialize(&config_);
    }
    std::string db() const { return scratch_.dir() + "/stats.db"; }
    int rows() const { return std::atoi(sqlite(db(), "SELECT COUNT(*) FROM ixe_buckets").c_str()); }

    kvtest::MessageCapture* capture_ = nullptr;
    std::string lib_;
    Scratch scratch_;
    KXIxeConfig config_;
    KXIxeStatistics statistics_;
};

TEST_F(IxeStatistics, ACommandWritesTheCountsSoFarAndBucketsAreWrittenAsTheyEnd) {
    useAdapter("full");
    ASSERT_EQ(start(3600), 0u);
    EXPECT_TRUE(statistics_.enabled());
    EXPECT_EQ(statistics_.name(), "vortaned-test-ixestats");
    const std::string socket = scratch_.dir() + "/vortaned-test-ixestats.sock";
    struct stat st {};
    ASSERT_EQ(stat(socket.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    statistics_.addRecord(KXIxeStatisticsRecord::blocked);
    statistics_.addRecord(KXIxeStatisticsRecord::blocked);
    statistics_.addRecord(KXIxeStatisticsRecord::audited);
    TarnelCmdContext_t client{};
    ASSERT_EQ(TarnelCmdInitEx("test-stats-client", 0, &client), 0);
    // A datagram that is no 32-bit number is no command: nothing is
    // written and the listener goes on.
    const char shortOne[2] = {7, 0};
    EXPECT_EQ(TarnelCmdSendEx(&client, shortOne, sizeof shortOne, statistics_.name().c_str()), 2);
    const uint32_t seven = 7;
    EXPECT_EQ(TarnelCmdSendEx(&client, &seven, sizeof seven, statistics_.name().c_str()), 4);
    EXPECT_TRUE(ixe_test::eventually([&] { return rows() == 1; }));
    EXPECT_EQ(sqlite(db(), "SELECT dropped, blocked, ignored, audited, bucket_interval FROM ixe_buckets"),
              "0|2|0|1|3600\n");
    // Not reset: the next commit has the bucket's counts so far.
    statistics_.addRecord(KXIxeStatisticsRecord::dropped);
    EXPECT_EQ(TarnelCmdSendEx(&client, &seven, sizeof seven, statistics_.name().c_str()), 4);
    EXPECT_TRUE(ixe_test::eventually([&] {
        return sqlite(db(), "SELECT dropped, blocked, audited FROM ixe_buckets") == "1|2|1\n";
    }));
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    EXPECT_EQ(std::atoll(sqlite(db(), "SELECT bucket_start FROM ixe_buckets").c_str()), now - now % 3600);
    // Stopping writes the partial bucket and removes the socket.
    statistics_.addRecord(KXIxeStatisticsRecord::ignored);
    statistics_.shutdown();
    EXPECT_EQ(sqlite(db(), "SELECT dropped, blocked, ignored, audited FROM ixe_buckets"), "1|2|1|1\n");
    EXPECT_FALSE(std::filesystem::exists(socket));
    TarnelCmdFiniEx(&client);
}

TEST_F(IxeStatistics, EveryBucketGetsItsRow) {
    useAdapter("full");
    ASSERT_EQ(start(1), 0u);
    statistics_.addRecord(KXIxeStatisticsRecord::dropped);
    EXPECT_TRUE(ixe_test::eventually([&] { return rows() >= 3; }));
    // Buckets are aligned to the interval and each is written once it ends,
    // its counts reset.
    const std::string starts = sqlite(db(), "SELECT bucket_start FROM ixe_buckets ORDER BY bucket_start");
    long long previous = -1;
    size_t at = 0;
    while (at < starts.size()) {
        const size_t end = starts.find('\n', at);
        const long long start = std::atoll(starts.substr(at, end - at).c_str());
        if (previous >= 0) {
            EXPECT_GT(start, previous);
        }
        previous = start;
        at = end + 1;
    }
    EXPECT_EQ(sqlite(db(), "SELECT SUM(dropped) FROM ixe_buckets"), "1\n");
}

TEST_F(IxeStatistics, AnAdapterThatCannotBeUsedStopsTheStart) {
    // Missing altogether.
    EXPECT_EQ(start(60), QNFWA2083E);
    EXPECT_NE(capture_->textOf(QNFWA2085E).find("Vortane SQLite Adapter"), std::string::npos);
    EXPECT_FALSE(statistics_.enabled());
    // One lacking an entry point.
    useAdapter("incomplete");
    capture_->clear();
    KXIxeStatistics again;
    EXPECT_EQ(again.initialize(&config_), QNFWA2084E);
    const std::string text = capture_->textOf(QNFWA2086E);
    EXPECT_NE(text.find("endCommit"), std::string::npos) << text;
    EXPECT_NE(text.find("Vortane SQLite Adapter"), std::string::npos) << text;
    EXPECT_FALSE(again.enabled());
}

}  // namespace
