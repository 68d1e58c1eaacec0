// Queue and threads report lines of the worker pools.
#include "http/server/kx_queue_stats.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "http/server/KxInterfaceFactory.h"
#include "http/server/KxWorker.h"
#include "kx_stats.h"
#include "webcore/dvw_memory.h"

namespace {

// The pool name printed into a template whose %%ld becomes the line's %ld.
char* format_for(const char* templ, const char* name) {
    // The first call only measures, so the buffer fits a pool name of whatever length; the + 1
    // holds the terminating null.
    const int length = std::snprintf(nullptr, 0, templ, name);
    char* text = static_cast<char*>(xmalloc(static_cast<size_t>(length) + 1));
    std::snprintf(text, static_cast<size_t>(length) + 1, templ, name);
    return text;
}

// Appends one record at *index and moves *index on. The caller's array must have room:
// addQueueStats writes nine records per worker, addWorkListStats two. The format text is a fresh
// allocation per record and is released through freeStatsString.
void put_line(kv_stats_record_t* records, uint32_t* index, const char* templ, const char* name,
              int64_t value) {
    kv_stats_record_t& r = records[(*index)++];
    r.kind = 1;
    r.format = format_for(templ, name);
    r.type = KV_STATS_VALUE_NUMBER;
    r.value = value;
}

// Counters that the report carries as signed 32-bit values.
int64_t as32(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

}  // namespace

// Reports each worker's counters, then passes five of them to the audit under the same pool name.
// The counters are loaded one by one, so the lines of one report need not describe the same
// instant.
void KxInterfaceFactory::addQueueStats(kv_stats_record_t* records, uint32_t* index) {
    for (KxWorker* w : workers_) {
        const char* name = w->name().c_str();
        const uint64_t dequeues = w->dequeues_.load();
        // dequeues is loaded once above, so the zero test and the division see the same number.
        // The division drops the fraction: 7 ms over 2 dequeues reports 3.
        const int64_t average = dequeues != 0 ? static_cast<int64_t>(w->totalWait_.load() / dequeues) : 0;
        put_line(records, index, "'%s' Size             : %%ld", name, w->queueSize_);
        // This total keeps its full width. The counters that go through as32 wrap instead:
        // 2147483648 would be reported as -2147483648.
        put_line(records, index, "'%s' Total Requests   : %%ld", name, static_cast<int64_t>(w->totalRequests_.load()));
        put_line(records, index, "'%s' Total Waits      : %%ld", name, as32(w->totalWaits_.load()));
        put_line(records, index, "'%s' Max Queued       : %%ld", name, as32(static_cast<uint64_t>(w->maxQueued_.load())));
        put_line(records, index, "'%s' Time Limit       : %%ld (mS)", name, w->timeLimit_);
        put_line(records, index, "'%s' Longest Time     : %%ld (mS)", name, as32(static_cast<uint64_t>(w->longestWait_.load())));
        put_line(records, index, "'%s' Average Time     : %%ld (mS)", name, average);
        put_line(records, index, "'%s' Dropped Too Long : %%ld", name, as32(w->droppedTooLong_.load()));
        put_line(records, index, "'%s' Dropped Too Busy : %%ld", name, as32(w->droppedTooBusy_.load()));
        // The audit loads the counters again, so its values can be newer than the lines just
        // written.
        kx_stats_queue_audit(static_cast<uint32_t>(w->totalWaits_.load()),
                             static_cast<uint32_t>(w->droppedTooLong_.load()),
                             static_cast<uint32_t>(w->droppedTooBusy_.load()),
                             static_cast<uint32_t>(w->maxQueued_.load()),
                             static_cast<uint32_t>(w->longestWait_.load()), name);
    }
}

void KxInterfaceFactory::addWorkListStats(kv_stats_record_t* records, uint32_t* index) {
    for (KxWorker* w : workers_) {
        const char* name = w->name().c_str();
        // Read once, so that the report line and the audit carry the same number.
        const int32_t active = w->getNumActiveWorkers();
        put_line(records, index, "'%s' active\t : %%ld", name, active);
        kx_stats_threads_audit(static_cast<uint32_t>(active), name);
        put_line(records, index, "'%s' total\t : %%ld", name, w->numThreads());
    }
}

void KxInterfaceFactory::enableQueueStats() {
    for (KxWorker* w : workers_) w->statsEnabled_ = true;
}
void KxInterfaceFactory::disableQueueStats() {
    for (KxWorker* w : workers_) w->statsEnabled_ = false;
}
void KxInterfaceFactory::resetQueueStats() {
    for (KxWorker* w : workers_) w->resetStats();
}
void KxInterfaceFactory::freeStatsString(char* text) { std::free(text); }

namespace {
void with_index(kv_stats_record_t* records, int* index,
                void (KxInterfaceFactory::*add)(kv_stats_record_t*, uint32_t*)) {
    // Without a primary factory neither the records nor *index change, so the caller sees an empty
    // report.
    KxInterfaceFactory* f = KxInterfaceFactory::getPrimaryFactory();
    if (f == nullptr) return;
    // The callbacks count in int, the factory methods in uint32_t. The copy is stored back
    // afterwards, so the caller's index ends just past the last record written.
    uint32_t at = static_cast<uint32_t>(*index);
    (f->*add)(records, &at);
    *index = static_cast<int>(at);
}
}  // namespace

extern "C" {
// Relaxed order is enough here: the count is reported by itself, and no other data is read on the
// strength of it.
void work_list_get_active(int32_t* out) {
    *out = kxTotalActiveThreads.load(std::memory_order_relaxed);
}
void work_list_get_total(int32_t* out) { *out = kxTotalThreads.load(); }
void work_list_get_perworklist(kv_stats_record_t* records, int* index) {
    with_index(records, index, &KxInterfaceFactory::addWorkListStats);
}
void work_list_free_string(char* text) { KxInterfaceFactory::freeStatsString(text); }
// The argument is ignored, and without a primary factory the call does nothing. The same holds for
// disable and reset below.
void queue_stats_enable(void*) {
    if (KxInterfaceFactory* f = KxInterfaceFactory::getPrimaryFactory()) f->enableQueueStats();
}
void queue_stats_disable(void*) {
    if (KxInterfaceFactory* f = KxInterfaceFactory::getPrimaryFactory()) f->disableQueueStats();
}
void queue_stats_reset(void*) {
    if (KxInterfaceFactory* f = KxInterfaceFactory::getPrimaryFactory()) f->resetQueueStats();
}
void queue_get_perworklist(kv_stats_record_t* records, int* index) {
    with_index(records, index, &KxInterfaceFactory::addQueueStats);
}
void queue_free_string(char* text) { KxInterfaceFactory::freeStatsString(text); }
}

// Hands the statistics component plain C functions, which look up the primary factory when they
// are called. Registration can therefore come before the factory exists. The free functions are
// registered along with the report functions because the format texts come from this side's
// allocator.
void kx_queue_stats_register() {
    kx_stats_threads_register_active(work_list_get_active);
    kx_stats_threads_register_total(work_list_get_total);
    kx_stats_threads_register_perworklist(work_list_get_perworklist);
    kx_stats_threads_register_free_string(work_list_free_string);
    kx_stats_queue_register_enable(queue_stats_enable);
    kx_stats_queue_register_disable(queue_stats_disable);
    kx_stats_queue_register_reset(queue_stats_reset);
    kx_stats_queue_register_perworklist(queue_get_perworklist);
    kx_stats_queue_register_free_string(queue_free_string);
}
