/*
 * Measures how long calls take and hands the figures to the kv statistics framework. A Recorder
 * living around a call takes the time at its construction and destruction and passes the
 * difference to recordTransaction(), which keeps count, sum and maximum under mutex_. initialize()
 * registers the object together with the extern "C" functions at the end, which cast the context
 * back to the object and forward to its methods. shutdown() withdraws the registration and must
 * run before the object goes away, which the destructor sees to.
 */
#include "dvwsoap/DVWSOAPStats.h"

#include <sys/time.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "dvwsoap/DVWSOAPTrace.h"
#include "soap_sync.h"

// A start_ of 0 marks a Recorder that measures nothing, because stats is null or gathering is off.
// The switch is read here once: a call begun while gathering was on is still counted if it is
// turned off meanwhile.
DVWSOAPStats::Recorder::Recorder(DVWSOAPStats* stats)
    : stats_(stats), start_(stats != nullptr && stats->enabled() ? nowMilliseconds() : 0) {}

DVWSOAPStats::Recorder::~Recorder() {
    if (start_ == 0) return;
    const uint64_t now = nowMilliseconds();
    // A clock that went back must not count as a call of 49 days.
    stats_->recordTransaction(now >= start_ ? static_cast<uint32_t>(now - start_) : stats_->maxTime());
}

DVWSOAPStats::~DVWSOAPStats() { shutdown(); }

uint64_t DVWSOAPStats::nowMilliseconds() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_usec) / 1000u;
}

// Leading units that are zero are left out: 65250 gives 1:05.250 and 3723004 gives 1:02:03.004.
// The largest uint32_t gives 1193:02:47.295, well within 30 bytes. The caller owns the text and
// frees it through releaseMemory(); null means that memory was short.
char* DVWSOAPStats::timeText(uint32_t t) {
    char* text = static_cast<char*>(std::malloc(30));
    if (text == nullptr) return nullptr;
    const unsigned h = t / 3600000u, m = (t % 3600000u) / 60000u, s = (t % 60000u) / 1000u, ms = t % 1000u;
    if (h != 0)
        std::snprintf(text, 30, "%u:%02u:%02u.%03u", h, m, s, ms);
    else if (m != 0)
        std::snprintf(text, 30, "%u:%02u.%03u", m, s, ms);
    else
        std::snprintf(text, 30, "%u.%03u", s, ms);
    return text;
}

unsigned long DVWSOAPStats::initialize(DVWSOAPTrace* trace) {
    // Ends an earlier registration while trace_ still names the component it was made with.
    shutdown();
    trace_ = trace;
    DVWSOAP_TRACE(trace_, 5, "Registering statistics: %p", static_cast<void*>(this));
    resetStatistics();
    // The 4 is the number of records retrieveStatistics() fills; change both together.
    const kv_stats_descriptor_t descriptor = {this,
                                              dvwsoapstats_activateStatisticsGathering,
                                              dvwsoapstats_deactivateStatisticsGathering,
                                              dvwsoapstats_resetStatistics,
                                              dvwsoapstats_retrieveStatistics,
                                              4,
                                              dvwsoapstats_releaseMemory};
    const unsigned long status =
        kv_stats_register_component(trace_ != nullptr ? trace_->component() : nullptr, &descriptor);
    // A second user of one component (a second client object of the same
    // service in one process) counts for itself; the administrator reads
    // the first one's statistics.
    if (status == KV_STATS_S_ALREADY_REGISTERED) return 0;
    // Not reached on the return above, so that shutdown() does not unregister the component for
    // the user that did register it.
    registered_ = status == 0;
    return status;
}

unsigned long DVWSOAPStats::shutdown() {
    // A null trace_ stands for not initialized or already shut down, so a repeated call does
    // nothing.
    if (trace_ == nullptr) return 0;
    DVWSOAP_TRACE(trace_, 5, "Deregistering statistics: %p", static_cast<void*>(this));
    // Off the framework first, so that no administrator call reaches a
    // statistics object being taken down.
    const unsigned long status = registered_ ? kv_stats_unregister_component(trace_->component()) : 0;
    registered_ = false;
    resetStatistics();
    // Cleared last, since unregistering and resetStatistics() above still use it.
    trace_ = nullptr;
    return status;
}

void DVWSOAPStats::recordTransaction(uint32_t milliseconds) {
    if (dvwsoap_sync::lock(&mutex_) != 0) return;
    if (milliseconds > maxTime_) maxTime_ = milliseconds;
    totalTime_ += milliseconds;
    ++requests_;
    dvwsoap_sync::unlock(&mutex_);
}

uint32_t DVWSOAPStats::maxTime() {
    if (dvwsoap_sync::lock(&mutex_) != 0) return 0;
    const uint32_t max = maxTime_;
    dvwsoap_sync::unlock(&mutex_);
    return max;
}

void DVWSOAPStats::resetStatistics() {
    DVWSOAP_TRACE(trace_, 5, "Reset statistics: %p", static_cast<void*>(this));
    if (dvwsoap_sync::lock(&mutex_) != 0) return;
    requests_ = totalTime_ = maxTime_ = 0;
    dvwsoap_sync::unlock(&mutex_);
}

void DVWSOAPStats::activateStatisticsGathering() {
    DVWSOAP_TRACE(trace_, 5, "Enabling statistics: %p", static_cast<void*>(this));
    enabled_.store(true, std::memory_order_relaxed);
}

void DVWSOAPStats::deactivateStatisticsGathering() {
    DVWSOAP_TRACE(trace_, 5, "Disabling statistics: %p", static_cast<void*>(this));
    enabled_.store(false, std::memory_order_relaxed);
}

void DVWSOAPStats::retrieveStatistics(kv_stats_record_t* records, int* count) {
    DVWSOAP_TRACE(trace_, 5, "Retrieving statistics: %p", static_cast<void*>(this));
    uint32_t requests = 0, total = 0, max = 0;
    // One locked copy keeps the figures of one moment together; if the lock fails they are
    // reported as zeros.
    if (dvwsoap_sync::lock(&mutex_) == 0) {
        requests = requests_;
        total = totalTime_;
        max = maxTime_;
        dvwsoap_sync::unlock(&mutex_);
    }
    // Text travels as a pointer stored in the integer value, 0 if timeText() got no memory. The
    // receiver owns it until it calls the descriptor's release function.
    auto text = [](uint32_t t) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(timeText(t))); };
    records[0] = {2, "requests\t: %lu", KV_STATS_VALUE_NUMBER, static_cast<int64_t>(requests)};
    records[1] = {2, "max-time\t: %s", KV_STATS_VALUE_TEXT, text(max)};
    // Whole division: 3 requests in 10 ms average 3 ms, shown as 0.003. Without requests it is
    // 0.000 and nothing is divided by zero.
    records[2] = {2, "avg-time\t: %s", KV_STATS_VALUE_TEXT, text(requests != 0 ? total / requests : 0)};
    records[3] = {2, "total-time\t: %s", KV_STATS_VALUE_TEXT, text(total)};
    *count = 4;
    if (trace_ != nullptr && trace_->level() >= 6) {
        static const char* const names[] = {"requests", "max-time", "avg-time", "total-time"};
        DVWSOAP_TRACE(trace_, 6, "%s\t: %" PRId64, names[0], records[0].value);
        for (int i = 1; i < 4; ++i) {
            const char* value = reinterpret_cast<const char*>(static_cast<intptr_t>(records[i].value));
            DVWSOAP_TRACE(trace_, 6, "%s\t: %s", names[i], value != nullptr ? value : "");
        }
    }
}

void DVWSOAPStats::releaseMemory(char* buffer) { std::free(buffer); }

extern "C" {

void* dvwsoapstats_activateStatisticsGathering(void* context) {
    static_cast<DVWSOAPStats*>(context)->activateStatisticsGathering();
    return context;
}

void* dvwsoapstats_deactivateStatisticsGathering(void* context) {
    static_cast<DVWSOAPStats*>(context)->deactivateStatisticsGathering();
    return context;
}

void dvwsoapstats_resetStatistics(void* context) { static_cast<DVWSOAPStats*>(context)->resetStatistics(); }

void dvwsoapstats_retrieveStatistics(void* context, kv_stats_record_t* records, int* count) {
    static_cast<DVWSOAPStats*>(context)->retrieveStatistics(records, count);
}

void dvwsoapstats_releaseMemory(void* context, char* buffer) {
    static_cast<DVWSOAPStats*>(context)->releaseMemory(buffer);
}

}  // extern "C"
