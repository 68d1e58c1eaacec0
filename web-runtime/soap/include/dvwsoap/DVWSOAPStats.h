// Counts and times the SOAP calls of one user of the library: requests,
// maximum, average and total time in milliseconds. The four records are
// offered to the statistics framework under the user's trace component, so
// that whoever administers statistics switches them on and off, reads and
// resets them (kv_stats_on_by_name and friends). Counting starts off.
#ifndef DVWSOAP_DVWSOAPSTATS_H
#define DVWSOAP_DVWSOAPSTATS_H

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "kv/kv_stats.h"

class DVWSOAPTrace;

class DVWSOAPStats {
public:
    // Times one call from its construction to its destruction; a call
    // started while statistics were off is not counted.
    class Recorder {
    public:
        explicit Recorder(DVWSOAPStats* stats);
        Recorder(const Recorder&) = delete;
        Recorder& operator=(const Recorder&) = delete;
        ~Recorder();

    private:
        DVWSOAPStats* stats_;
        uint64_t start_;
    };

    DVWSOAPStats() = default;
    DVWSOAPStats(const DVWSOAPStats&) = delete;
    DVWSOAPStats& operator=(const DVWSOAPStats&) = delete;
    ~DVWSOAPStats();

    // Registers the statistics under the trace's component; 0, or the
    // framework's status.
    unsigned long initialize(DVWSOAPTrace* trace);
    unsigned long shutdown();

    void recordTransaction(uint32_t milliseconds);
    uint32_t maxTime();
    void resetStatistics();
    void activateStatisticsGathering();
    void deactivateStatisticsGathering();
    bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
    // Four records: requests, max-time, avg-time and total-time; the texts
    // are released with releaseMemory.
    void retrieveStatistics(kv_stats_record_t* records, int* count);
    void releaseMemory(char* buffer);

    // "h:mm:ss.mmm", "m:ss.mmm" or "s.mmm" in a new buffer (free()); null
    // when memory runs out.
    static char* timeText(uint32_t milliseconds);
    // The wall clock in milliseconds.
    static uint64_t nowMilliseconds();

private:
    DVWSOAPTrace* trace_ = nullptr;
    // False when another manager of the same component holds the
    // framework's registration.
    bool registered_ = false;
    std::atomic<bool> enabled_{false};
    uint32_t requests_ = 0;
    uint32_t totalTime_ = 0;  // wraps after about 49.7 days of call time
    uint32_t maxTime_ = 0;
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

// The functions of the registration record (context: the DVWSOAPStats).
extern "C" {
void* dvwsoapstats_activateStatisticsGathering(void* context);
void* dvwsoapstats_deactivateStatisticsGathering(void* context);
void dvwsoapstats_resetStatistics(void* context);
void dvwsoapstats_retrieveStatistics(void* context, kv_stats_record_t* records, int* count);
void dvwsoapstats_releaseMemory(void* context, char* buffer);
}

#endif
