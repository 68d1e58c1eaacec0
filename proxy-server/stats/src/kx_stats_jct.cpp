// Per-junction components: requests, reprocessed requests and timing of
// one junction, with interval figures written to the junction audit sink at
// each read.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "kx_stats_internal.h"

// Counts requests, reprocessing and time for one junction, prints the totals when the statistics
// core asks, and audits what happened since the last read. Create registers the object first with
// trace and then with statistics, passing its own address as the context the callbacks get back.
// Each event feeds a running total and an interval figure; a read prints totals, audits the
// interval and then empties it. The counting functions do not test the enabled switch, so that is
// left to their callers. One sink, attached by setup, serves all junctions.
struct kx_stats_jct_t {
    int32_t enabled;  // first: callers test it before counting
    kv_trace_component_public* handle;
    // Heap copy of the junction name in brackets, owned by the object and released in destroy.
    char* displayName;
    char componentName[27];
    kxstats::Counter requests, reprocessed;
    kxstats::Timing timing;
    kxstats::Counter intervalRequests, intervalReprocessed;
    std::atomic<uint32_t> intervalTime{0};
};

namespace {

kv_audit_sink_t* jct_sink = nullptr;
// Running numbers, never reused.
std::atomic<unsigned long> next_jct{1};
// Virtual host junctions count apart, so kvweb.jct.1 and kvweb.vhj.1 can exist side by side.
std::atomic<unsigned long> next_vhj{1};

// Empties the interval along with the totals, so events since the last read reach no audit record
// after a reset.
void clear_counters(kx_stats_jct_t* o) {
    o->requests.clear();
    o->reprocessed.clear();
    o->timing.clear();
    o->intervalRequests.clear();
    o->intervalReprocessed.clear();
    o->intervalTime.store(0, std::memory_order_relaxed);
}

// The object was built by placement new in calloc memory, so it needs an explicit destructor call
// and free; delete would not match. A registered object must be unregistered first, because the
// core was given its address.
void destroy(kx_stats_jct_t* o) {
    std::free(o->displayName);
    o->~kx_stats_jct_t();
    std::memset(static_cast<void*>(o), 0, sizeof *o);
    std::free(o);
}

}  // namespace

extern "C" {

int32_t kx_stats_jct_is_on(const kx_stats_jct_t* object) { return object != nullptr ? object->enabled : 0; }

const char* kx_stats_jct_component_name(const kx_stats_jct_t* object) {
    return object != nullptr ? object->componentName : nullptr;
}

unsigned long kx_stats_jct_setup(const char* instanceName) {
    jct_sink = kxstats::attach_sink("stats.kvweb.jct", instanceName);
    return 0;
}

void kx_stats_jct_cleanup(void) { kxstats::detach_sink(&jct_sink); }

kx_stats_jct_t* kx_stats_jct_create(const char* junctionName, int virtualHost) {
    // fetch_add returns the old value, so the first number is 1. The number is used up even when a
    // later step fails.
    const unsigned long number = virtualHost ? next_vhj.fetch_add(1) : next_jct.fetch_add(1);
    void* memory = std::calloc(1, sizeof(kx_stats_jct_t));
    if (memory == nullptr) return nullptr;
    auto* o = new (memory) kx_stats_jct_t();
    std::snprintf(o->componentName, sizeof o->componentName, "%s%lu",
                  virtualHost ? "kvweb.vhj." : "kvweb.jct.", number);
    if (kxstats::register_trace(o->componentName, &o->handle) != 0) {
        // displayName is still null here, which free accepts.
        destroy(o);
        return nullptr;
    }
    const std::string display = std::string("[") + (junctionName != nullptr ? junctionName : "") + "]";
    o->displayName = strdup(display.c_str());
    o->enabled = kx_stats_enabled(o->componentName);
    clear_counters(o);
    // Name, switch and counters are set before this call, because from here on the core has the
    // object and its callbacks.
    if (kxstats::register_stats(o->handle, o, kx_stats_jct_on, kx_stats_jct_off, kx_stats_jct_reset,
                                kx_stats_jct_get, 5, kx_stats_jct_free) != 0) {
        // Undoes the trace registration while the handle can still be read from the object.
        kv_trace_unregister_component(o->handle);
        destroy(o);
        return nullptr;
    }
    return o;
}

void kx_stats_jct_delete(kx_stats_jct_t* object) {
    if (object == nullptr) return;
    // Switching off and both unregistrations use the handle, so they come before the memory goes.
    if (object->enabled) kv_stats_off(object->handle);
    kv_stats_unregister_component(object->handle);
    kv_trace_unregister_component(object->handle);
    destroy(object);
}

// The object must not be null. kx_stats_jct_is_on returns 0 for null, so testing it first covers
// both cases.
void kx_stats_jct_req(kx_stats_jct_t* object) {
    object->requests.bump();
    object->intervalRequests.bump();
}

void kx_stats_jct_reprocess(kx_stats_jct_t* object) {
    object->reprocessed.bump();
    object->intervalReprocessed.bump();
}

void kx_stats_jct_time_start(kx_stats_jct_t*, kx_stats_timer_t* timer) { kxstats::start_timer(timer); }

void kx_stats_jct_time_stop(kx_stats_jct_t* object, kx_stats_timer_t* timer) {
    // A zeroed timer that was never started adds no sample.
    if (object == nullptr || timer->started != 1) return;
    const uint32_t sample = kxstats::sample_of(*timer, object->timing);
    object->timing.add(sample);
    object->intervalTime.fetch_add(sample, std::memory_order_relaxed);
}

void* kx_stats_jct_on(void* object) {
    if (object == nullptr) return nullptr;
    auto* o = static_cast<kx_stats_jct_t*>(object);
    o->enabled = 1;
    return &o->enabled;
}

void* kx_stats_jct_off(void* object) {
    if (object == nullptr) return nullptr;
    auto* o = static_cast<kx_stats_jct_t*>(object);
    o->enabled = 0;
    return &o->enabled;
}

// Clears the figures only: whether the junction is counted stays as the
// enabled list or the administrator set it.
void kx_stats_jct_reset(void* object) {
    if (object != nullptr) clear_counters(static_cast<kx_stats_jct_t*>(object));
}

// Reading has a side effect: a second read at once prints the same totals but audits zeros.
void kx_stats_jct_get(void* object, kv_stats_record_t* lines, int* count) {
    *count = 0;
    if (object == nullptr) return;
    auto* o = static_cast<kx_stats_jct_t*>(object);
    int n = 0;
    kxstats::text_line(&lines[n++], strdup(o->displayName));
    kxstats::number_line(&lines[n++], "reqs\t : %lu", o->requests.get());
    n += kxstats::timing_lines(&lines[n], o->timing, "max\t", "avg\t", "total\t");
    *count = n;
    kx_stats_jct_audit(o);
    o->intervalRequests.clear();
    o->intervalReprocessed.clear();
    o->intervalTime.store(0, std::memory_order_relaxed);
}

void kx_stats_jct_free(void* context, char* text) { kxstats::free_text(context, text); }

void kx_stats_jct_audit(kx_stats_jct_t* o) {
    if (o == nullptr) return;
    // Each figure is loaded once, so the count, maximum and value of a record agree even while
    // other threads go on counting.
    const uint32_t time = o->intervalTime.load(std::memory_order_relaxed);
    const uint32_t requests = o->intervalRequests.get();
    const uint32_t reprocessed = o->intervalReprocessed.get();
    // The figure is the sum of the samples, not divided by requests: one sample of 250 ms gives
    // count, max and value 250 with min 0.
    kx_stats_audit(jct_sink, "Time per Request per Junction",
                   "The total time consumed by requests across this junction", time, "ms", time, 0, time,
                   "addition", o->displayName, "junction");
    kx_stats_audit(jct_sink, "Number of Requests Across Junction",
                   "The total number of requests routed across this junction", requests, "requests",
                   requests, 0, requests, "addition", o->displayName, "junction");
    kx_stats_audit(jct_sink, "Number of Requests Reprocessing Events per Junction",
                   "The total number of reprocess requests across this junction", reprocessed, "requests",
                   reprocessed, 0, reprocessed, "addition", o->displayName, "junction");
}

}  // extern "C"
