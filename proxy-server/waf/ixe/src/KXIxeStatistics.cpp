// The inspection link's statistics: see KXIxeStatistics.h.
#include "waf/ixe/KXIxeStatistics.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dvweb/runtime_msg.h"
#include "ixe_trace.h"
#include "kv/kv_base.h"
#include "kv/kv_svc.h"
#include "wad_msgs.h"
#include "waf/ixe/KXIxeConfig.h"
#include "webcore/envtools.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

// Counts inspection events in memory and writes them to a database one time bucket after another.
// One thread commits and clears the counters at the end of each bucket; another waits on a command
// socket and writes interim figures on request. initialize loads the database adapter before
// starting either thread, as both commit through it. shutdown ends the threads, which writes the
// last partial bucket, and closes the adapter afterwards. counterMutex_ guards the counters and
// the bucket start, runMutex_ the running flag.
unsigned long KXIxeStatistics::initialize(KXIxeConfig* configuration) {
    bucketInterval_ = configuration->bucketInterval();
    databaseTimeout_ = configuration->databaseTimeout();
    databasePath_ = configuration->statisticsDbPath();
    name_ = "vortaned-" + configuration->instanceName() + "-ixestats";
    if (!configuration->commandSocketDirectory().empty()) {
        TarnelCmdSetDirectory(configuration->commandSocketDirectory().c_str());
    }
    enabled_ = 1;
    if (const unsigned long st = loadSqlAdapter(); st != 0) {
        enabled_ = 0;
        return st;
    }
    {
        std::lock_guard<std::mutex> hold(runMutex_);
        // Set before the thread starts; otherwise processingRun could see false, commit once and
        // leave.
        running_ = true;
    }
    processing_ = std::thread([this] { processingRun(); });
    // A socket that cannot be made ends the listener at its first receive;
    // the periodic commits go on.
    const int st = TarnelCmdInitEx(name_.c_str(), 0, &context_);
    if (st != 0) {
        IXE_TRACE(2, "The statistics command socket %s could not be made: %s", name_.c_str(), TarnelCmdError(st));
        if (context_.sockfd >= 0) close(context_.sockfd);
        context_.sockfd = -1;
        context_.path[0] = '\0';
    }
    listening_ = std::thread([this] { listeningRun(); });
    return 0;
}

unsigned long KXIxeStatistics::loadSqlAdapter() {
    if (const unsigned long st = adapter_.load(); st != 0) return st;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    bucketStart_ = qpxstats_bucket_start(now, bucketInterval_);
    bucketEnd_ = bucketStart_ + bucketInterval_;
    return static_cast<unsigned long>(
        adapter_.initialize(QPXSTATS_IXE, databasePath_.c_str(), databaseTimeout_, bucketInterval_, bucketStart_));
}

// kind is used directly as an index into the counters, so it must lie within the array.
void KXIxeStatistics::addRecord(KXIxeStatisticsRecord::ixe_stats_events_e kind) {
    std::lock_guard<std::mutex> hold(counterMutex_);
    ++counters_[kind];
}

void KXIxeStatistics::counts(uint32_t out[4]) {
    std::lock_guard<std::mutex> hold(counterMutex_);
    std::memcpy(out, counters_, sizeof counters_);
}

// Copies the counters and the bucket start together under the lock and calls the database after
// releasing it, so that addRecord does not wait for the write. Without reset the counts go on: if
// 5 are written on command and 3 more follow, the bucket's end writes 8 under the same start.
void KXIxeStatistics::commitToDatabase(bool reset) {
    uint32_t copy[4];
    int64_t start = 0;
    {
        std::lock_guard<std::mutex> hold(counterMutex_);
        std::memcpy(copy, counters_, sizeof copy);
        if (reset) std::memset(counters_, 0, sizeof counters_);
        start = bucketStart_;
    }
    if (adapter_.commitRecord == nullptr) return;
    if (adapter_.commitRecord(QPXSTATS_IXE, copy, start) != 0) {
        KV_SVC_MSG(adm_svc_handle, wad_s_waf, svc_c_sev_error, QNFAD1211E);
    }
}

void KXIxeStatistics::processingRun() {
    for (;;) {
        bool running = false;
        {
            std::unique_lock<std::mutex> lock(runMutex_);
            // The bucket ends by the clock its start was taken from.
            const auto ended = [&] { return static_cast<int64_t>(std::time(nullptr)) >= bucketEnd_; };
            while (running_ && !ended()) {
                // The wake-up is set 10 ms past the bucket's end. An early or spurious one just
                // goes round the loop, since ended() is tested again.
                runCondition_.wait_until(lock,
                                         std::chrono::system_clock::from_time_t(static_cast<time_t>(bucketEnd_)) +
                                             std::chrono::milliseconds(10));
            }
            running = running_;
        }
        // Runs before the stop test, so the counts gathered since the last bucket are written
        // before the thread ends.
        commitToDatabase(true);
        if (!running) return;
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        std::lock_guard<std::mutex> hold(counterMutex_);
        // Never a bucket already written: its row would be replaced.
        bucketStart_ = std::max(bucketEnd_, qpxstats_bucket_start(now, bucketInterval_));
        bucketEnd_ = bucketStart_ + bucketInterval_;
    }
}

// Any number other than terminateCmd_ asks for an interim commit that leaves the counters running.
// A negative receive result ends the thread.
void KXIxeStatistics::listeningRun() {
    for (;;) {
        uint32_t command = 0;
        TarnelCmdAddr_t from{};
        const int n = TarnelCmdRecvNumber(&context_, &command, &from);
        if (n < 0) return;
        if (n == 0) continue;  // anything but one 32-bit number is no command
        if (command == terminateCmd_) return;
        commitToDatabase(false);
    }
}

// The listener blocks in its receive, so it is woken with a terminate command sent to its own
// socket name.
void KXIxeStatistics::stopListening() {
    if (!listening_.joinable()) return;
    const uint32_t command = terminateCmd_;
    if (TarnelCmdSendEx(&context_, &command, sizeof command, name_.c_str()) != static_cast<int>(sizeof command) &&
        context_.sockfd >= 0) {
        // The datagram did not get through (the file was taken away):
        // wake the receive by shutting the socket.
        ::shutdown(context_.sockfd, SHUT_RDWR);
    }
    // The context is released only after the join, because the listener uses it until it ends.
    listening_.join();
    TarnelCmdFiniEx(&context_);
}

void KXIxeStatistics::stopProcessing() {
    {
        std::lock_guard<std::mutex> hold(runMutex_);
        // Makes a repeated call return at once, with no second join.
        if (!running_) return;
        running_ = false;
    }
    runCondition_.notify_all();
    if (processing_.joinable()) processing_.join();
}

// Both threads may call the adapter, so it is closed after they have ended, the last commit of
// processingRun included.
void KXIxeStatistics::shutdown() {
    stopListening();
    stopProcessing();
    adapter_.close();
}
