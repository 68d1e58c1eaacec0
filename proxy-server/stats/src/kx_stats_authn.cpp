// The authentication component: outcomes and timing of authentications,
// with an interval whose average goes to the audit sink at each read.
#include <mutex>

#include "kx_stats_internal.h"

using kxstats::Counter;
using kxstats::Timing;

extern "C" {
// Counts authentication outcomes and measures how long authentications take. Each timed sample
// goes into both a lifetime total and an interval; a read of the report prints the lifetime
// figures, then sends the interval's average to the audit sink and clears the interval. Counting
// does not test the enabled flag here, so events are counted even while it is 0 unless the caller
// checks it first. Setup registers the callbacks and attaches the sink; cleanup undoes both.
int32_t _kx_stats_authn_enabled = 0;
}

namespace {

constexpr const char* kName = "kvweb.authn";

struct Authn {
    Counter pass, fail, expired;
    Timing total;
    // The interval since the last read.
    Timing interval;
    // Zero means that no minimum has been recorded since the interval was last cleared.
    std::atomic<uint32_t> intervalMinimum{0};
    kv_audit_sink_t* sink = nullptr;

    void clearInterval() {
        interval.clear();
        intervalMinimum.store(0, std::memory_order_relaxed);
    }
} authn;

}  // namespace

extern "C" {

void kx_stats_authn_authn_pass(void) { authn.pass.bump(); }
void kx_stats_authn_authn_fail(void) { authn.fail.bump(); }
void kx_stats_authn_passwd_exp(void) { authn.expired.bump(); }

void kx_stats_authn_time_start(kx_stats_timer_t* timer) { kxstats::start_timer(timer); }

// The timer comes by value, so the caller's copy stays marked as started: stop each started timer
// once, or its sample is added again. A timer that was never started adds nothing.
void kx_stats_authn_time_stop(kx_stats_timer_t timer) {
    if (timer.started != 1) return;
    const uint32_t sample = kxstats::sample_of(timer, authn.total);
    authn.total.add(sample);
    authn.interval.add(sample);
    uint32_t minimum = authn.intervalMinimum.load(std::memory_order_relaxed);
    // A failed exchange reloads minimum, so the test is repeated against the value another thread
    // just stored. Samples 12, 30 and 5 leave 12, 12 and 5.
    while ((minimum == 0 || sample < minimum) &&
           !authn.intervalMinimum.compare_exchange_weak(minimum, sample, std::memory_order_relaxed)) {
    }
}

int32_t* kx_stats_authn_on(void*) {
    _kx_stats_authn_enabled = 1;
    return &_kx_stats_authn_enabled;
}

int32_t* kx_stats_authn_off(void*) {
    _kx_stats_authn_enabled = 0;
    return &_kx_stats_authn_enabled;
}

void kx_stats_authn_reset(void*) {
    authn.pass.clear();
    authn.fail.clear();
    authn.expired.clear();
    authn.total.clear();
    authn.clearInterval();
}

void kx_stats_authn_get(void*, kv_stats_record_t* lines, int* count) {
    int n = 0;
    kxstats::number_line(&lines[n++], "pass\t : %ld", authn.pass.get());
    kxstats::number_line(&lines[n++], "fail\t : %ld", authn.fail.get());
    kxstats::number_line(&lines[n++], "pwd exp\t : %ld", authn.expired.get());
    n += kxstats::timing_lines(&lines[n], authn.total, "max\t", "avg\t", "total\t");
    *count = n;

    const uint64_t samples = authn.interval.count.load(std::memory_order_relaxed);
    // An interval without samples writes no record, which also keeps the division below from
    // dividing by zero. The average is cut to whole milliseconds: 90 ms over 4 samples gives 22.
    if (samples > 0) {
        const uint32_t total = authn.interval.total.load(std::memory_order_relaxed);
        kx_stats_audit(authn.sink, "Average Time per Authentication", "Average Time per Authentication",
                       static_cast<uint32_t>(samples), "ms",
                       authn.interval.maximum.load(std::memory_order_relaxed),
                       authn.intervalMinimum.load(std::memory_order_relaxed),
                       static_cast<uint32_t>(total / samples), "average", nullptr, nullptr);
        authn.clearInterval();
    }
}

void kx_stats_authn_free(void* context, char* text) { kxstats::free_text(context, text); }

}  // extern "C"

namespace {
void* on_fn(void* c) { return kx_stats_authn_on(c); }
void* off_fn(void* c) { return kx_stats_authn_off(c); }
}  // namespace

extern "C" {

unsigned long kx_stats_authn_setup(const char* instanceName) {
    kv_trace_component_public* handle = nullptr;
    const unsigned long status = kxstats::register_trace(kName, &handle);
    if (status != 0) return status;
    _kx_stats_authn_enabled = kx_stats_enabled(kName);
    kx_stats_authn_reset(nullptr);
    kxstats::register_stats(handle, nullptr, on_fn, off_fn, kx_stats_authn_reset, kx_stats_authn_get, 6,
                            kx_stats_authn_free);
    authn.sink = kxstats::attach_sink("stats.kvweb.authn", instanceName);
    return 0;
}

void kx_stats_authn_cleanup(void) {
    kx_stats_authn_reset(nullptr);
    // Unregistering precedes detaching because the registered get callback writes to the sink.
    kxstats::unregister(kName, false);
    kxstats::detach_sink(&authn.sink);
}

}  // extern "C"
