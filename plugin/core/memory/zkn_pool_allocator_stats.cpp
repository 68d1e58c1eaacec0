// Statistics of the pool allocators: one reporter thread per process writes
// every registered allocator's counters to the "Memory Types" debug route
// each period. The thread is stopped cooperatively when the process ends.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "zkn/zkn_memory_types.h"
#include "zkn_pool_allocator_internal.h"
#include "zkn_pool_allocator_stats.h"

namespace {

class StatsReporter {
public:
    ~StatsReporter() { stop(); }

    void add(zkn_allocator_t* a) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!started_) {
            started_ = true;
            unsigned long st = 0;
            kv_svc_debug_set_levels("pic:Memory Types.1", &st);
            thread_ = std::thread([this] { run(); });
        }
        a->stats_next = head_;
        head_ = a;
    }

    void remove(zkn_allocator_t* a) {
        std::lock_guard<std::mutex> guard(mutex_);
        for (zkn_allocator_t** p = &head_; *p != nullptr; p = &(*p)->stats_next) {
            if (*p == a) {
                *p = a->stats_next;
                a->stats_next = nullptr;
                return;
            }
        }
    }

    void setPeriod(uint32_t seconds) {
        std::lock_guard<std::mutex> guard(mutex_);
        period_ = seconds;
        wake_.notify_all();
    }

    void reportAll() {
        std::lock_guard<std::mutex> guard(mutex_);
        for (zkn_allocator_t* a = head_; a != nullptr; a = a->stats_next) report(a);
    }

private:
    void run() {
        std::unique_lock<std::mutex> guard(mutex_);
        while (!stopping_) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(period_);
            uint32_t period = period_;
            wake_.wait_until(guard, deadline,
                             [&] { return stopping_ || period_ != period; });
            if (stopping_) break;
            if (period_ != period) continue;
            for (zkn_allocator_t* a = head_; a != nullptr; a = a->stats_next) report(a);
        }
    }

    void stop() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            stopping_ = true;
            wake_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }

    // Counters are read under the allocator's own lock, so one report never
    // mixes two moments.
    static void report(zkn_allocator_t* a) {
        unsigned long st = 0;
        char* type = kv_msg_get_msg_utf8(a->memory_type, &st);
        if (type == nullptr || st != 0) {
            free(type);
            return;
        }
        zkn_alloc_stats_t s;
        zkn_allocator_get_stats(a, &s);
        if (kv_zkn_svc_handle == nullptr) kv_svc_init(0, &st);
        bool named = (a->flags & ZKN_ALLOC_NAMED) != 0 && a->name != nullptr;
        for (int i = 0; i < 12; ++i) {
            char format[128];
            if (named)
                snprintf(format, sizeof format, "%%s.%s: %s", a->name, zkn_alloc_stat_labels[i]);
            else
                snprintf(format, sizeof format, "%%s: %s", zkn_alloc_stat_labels[i]);
            kv_svc__debug_utf8(kv_zkn_svc_handle, ZKN_SVC_MEMORY_TYPES, 1, format, type,
                               static_cast<long>(zkn_alloc_stat_value(s, i)));
        }
        free(type);
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    zkn_allocator_t* head_ = nullptr;
    uint32_t period_ = 300;
    bool started_ = false;
    bool stopping_ = false;
};

StatsReporter& reporter() {
    static StatsReporter instance;
    return instance;
}

}  // namespace

void zkn_alloc_stats_register(zkn_allocator_t* a) { reporter().add(a); }
void zkn_alloc_stats_unregister(zkn_allocator_t* a) { reporter().remove(a); }

extern "C" {

void zkn_allocator_set_stats_period(uint32_t seconds) { reporter().setPeriod(seconds); }

void zkn_allocator_report_stats(void) { reporter().reportAll(); }

}  // extern "C"
