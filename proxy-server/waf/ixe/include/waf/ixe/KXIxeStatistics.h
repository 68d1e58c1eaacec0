// Counts the link's decisions (connections dropped, clients blocked,
// findings ignored, audit events) and, with "enable-ixe-statistics" on,
// writes each bucket's four counts through the statistics adapter at the end
// of the bucket (buckets are aligned to multiples of the interval), and at
// once when a command arrives on the socket "vortaned-<instance>-ixestats":
// a 4-byte number, 99 to end the listener, any other to write the counts so
// far without resetting them.
#ifndef WAF_IXE_KXIXESTATISTICS_H
#define WAF_IXE_KXIXESTATISTICS_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "tarnel/qpxstats.h"
#include "tarnel/qpxstats_adapter.h"
#include "tarnel/tarnel_cmd.h"

class KXIxeConfig;

struct KXIxeStatisticsRecord {
    enum ixe_stats_events_e { dropped = 0, blocked = 1, ignored = 2, audited = 3 };
};

class KXIxeStatistics {
public:
    static constexpr uint32_t terminateCmd_ = 99;

    KXIxeStatistics() = default;
    ~KXIxeStatistics() { shutdown(); }
    KXIxeStatistics(const KXIxeStatistics&) = delete;
    KXIxeStatistics& operator=(const KXIxeStatistics&) = delete;

    unsigned long initialize(KXIxeConfig* configuration);
    void addRecord(KXIxeStatisticsRecord::ixe_stats_events_e kind);
    // Stops the listener, then the processing thread (which writes the
    // partial bucket).
    void shutdown();

    bool enabled() const { return enabled_ == 1; }
    const std::string& name() const { return name_; }
    // The current counts (a copy).
    void counts(uint32_t out[4]);

private:
    unsigned long loadSqlAdapter();
    void commitToDatabase(bool reset);
    void processingRun();
    void listeningRun();
    void stopListening();
    void stopProcessing();

    std::string name_;
    int32_t enabled_ = 0;
    std::string databasePath_;
    int32_t bucketInterval_ = 0;
    int32_t databaseTimeout_ = 0;

    // The processing thread.
    std::mutex runMutex_;
    std::condition_variable runCondition_;
    bool running_ = false;
    std::thread processing_;
    int64_t bucketStart_ = 0;
    int64_t bucketEnd_ = 0;
    std::mutex counterMutex_;
    uint32_t counters_[4] = {0, 0, 0, 0};
    QpxStatsAdapter adapter_;

    // The listening thread.
    TarnelCmdContext_t context_{-1, {0}, 0};
    std::thread listening_;
};

#endif
