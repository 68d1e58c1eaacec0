// Flow and response-time data of the appliance: with [flow-data]
// "flow-data-enabled" on, the request and response hooks queue small
// records; a processing thread aggregates them per junction and user-agent
// class and per junction, and hands the totals, interval by interval, to the
// statistics adapter. A listening thread takes commands on the socket
// "<process name>-flowdata": a 4-byte number, 99 to end the listener, any
// other to write the current totals at once (they keep counting).
//
// The totals of an interval are written when the first request of a later
// interval is processed (intervals are aligned to multiples of the interval
// since the epoch) and on command; nothing is written when the threads stop.
#ifndef APPLIANCE_KXFLOWDATA_H
#define APPLIANCE_KXFLOWDATA_H

#include <sys/time.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "appliance/FlowDataRecord.h"
#include "dvweb/KXQueue.h"
#include "hashTable.h"
#include "tarnel/qpxstats.h"
#include "tarnel/qpxstats_adapter.h"
#include "tarnel/tarnel_cmd.h"

class ClientOutputInfo;
class HTTPRequest;
class HTTPResponse;
struct h_s_t;

class KXFlowData {
public:
    static constexpr uint32_t terminateCmd_ = 99;
    static constexpr int kDefaultQueueSeconds = 30;

    struct FlowRecord : KXQueue::Entry {
        FlowRecord(std::string junction, std::string userAgent, int64_t time)
            : junction(std::move(junction)), userAgent(std::move(userAgent)), requestTime(time) {}
        std::string junction;
        std::string userAgent;
        int64_t requestTime;
    };
    struct RspTimeRecord : KXQueue::Entry {
        RspTimeRecord(std::string junction, uint32_t ms) : junction(std::move(junction)), milliseconds(ms) {}
        std::string junction;
        uint32_t milliseconds;
    };

    KXFlowData() = default;
    ~KXFlowData() { shutdown(); }
    KXFlowData(const KXFlowData&) = delete;
    KXFlowData& operator=(const KXFlowData&) = delete;

    unsigned long initialize(const char* processName, const char* configFile);
    bool enabled() const { return enabled_; }
    const std::string& channelName() const { return channelName_; }

    // The hooks (worker threads): only queue a record.
    void addToQueue(h_s_t* h, HTTPRequest* request, ClientOutputInfo* info);
    void addToRspTimeQueue(h_s_t* h, HTTPRequest* request, HTTPResponse* response, ClientOutputInfo* info);
    static void getJunctionLabel(h_s_t* h, HTTPRequest* request, ClientOutputInfo* info, std::string* label);
    void getUserAgentLabel(HTTPRequest* request, std::string* label) const;
    static long timeval_subtract(timeval later, timeval earlier);

    // Queue one record with its labels already found.
    void queueFlow(const std::string& junction, const std::string& userAgent, int64_t requestTime);
    void queueRspTime(const std::string& junction, uint32_t milliseconds);

    void shutdown();

private:
    unsigned long loadConfig();
    unsigned long loadSqlAdapter();
    void processingRun();
    void processFlowRecord(FlowRecord* record);
    void processRspTimeRecord(RspTimeRecord* record);
    // final: from the processing thread at the end of an interval (the
    // tables are emptied); otherwise on command, between two batches.
    void commitToDatabase(bool final);
    void listeningRun();
    void stopListening();
    void stopProcessing();

    std::string configFile_;
    std::string channelName_;
    bool enabled_ = false;
    std::string databasePath_;
    int32_t interval_ = 0;
    int32_t databaseTimeout_ = 0;
    int32_t queueSeconds_ = kDefaultQueueSeconds;
    std::string defaultUserAgentLabel_;
    std::string socketDirectory_;

    KXQueue queues_[2];
    KXQueue* producer_ = &queues_[0];
    std::mutex queueMutex_;
    std::condition_variable queueCondition_;
    bool running_ = false;
    bool wakeRequested_ = false;  // a command asks for a batch now

    // The processing thread and what only it (or a commit between batches)
    // touches.
    std::thread processing_;
    int64_t intervalStart_ = 0;
    int64_t intervalEnd_ = 0;
    QpxStatsAdapter adapter_;
    hashTable<std::string, FlowDataRecord> flowTable_{true, 99};
    hashTable<std::string, FlowDataRspTimeRecord> rspTimeTable_{true, 99};
    std::mutex batchMutex_;
    std::condition_variable batchCondition_;
    uint64_t batches_ = 0;  // under batchMutex_: batches processed so far

    TarnelCmdContext_t context_{-1, {0}, 0};
    std::thread listening_;
};

#endif
