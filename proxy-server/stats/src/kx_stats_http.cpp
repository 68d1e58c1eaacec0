// The HTTP and HTTPS components: requests, the timing of two request
// classes (0: a worker's whole handling, 1: the daemon's own handling), and
// the writes to clients that failed (a client that left mid-answer or did
// not take it in time), each one of them, whatever the log shows of them.
#include "kx_stats_internal.h"

extern "C" {
// Starts at 0, is set from the enabled names during set-up and is switched by the on and off
// functions. The counting functions below do not test it, so a caller that wants it respected has
// to do so itself.
int32_t _kx_stats_http_enabled = 0;
}
extern "C" {
int32_t _kx_stats_https_enabled = 0;
}

namespace {

// One instance serves HTTP and one HTTPS, so both behave alike and share no figures. The extern
// "C" functions below only forward to them.
struct Web {
    const char* name;
    int32_t* flag;
    kxstats::Counter requests;
    kxstats::Timing classes[2];
    kxstats::Counter writeFailures;

    // Clears field by field without a lock, so requests counted meanwhile may land on either side
    // of the reset.
    void reset() {
        requests.clear();
        writeFailures.clear();
        classes[0].clear();
        classes[1].clear();
    }
    void stop(kx_stats_timer_t* timer, int requestClass) {
        // Ignores timers that were never started and classes other than 0 and 1, which would index
        // outside the array.
        if (timer->started != 1 || requestClass < 0 || requestClass > 1) return;
        kxstats::Timing& t = classes[requestClass];
        t.add(kxstats::sample_of(*timer, t));
    }
    // Writes 8 lines once both classes have samples and 6 when neither has, as timing_lines leaves
    // out the average of an empty class. Its return value moves n on, so the later lines leave no
    // gap.
    void get(kv_stats_record_t* lines, int* count) {
        int n = 0;
        kxstats::number_line(&lines[n++], "reqs\t : %lu", requests.get());
        n += kxstats::timing_lines(&lines[n], classes[0], "max-worker\t", "avg-worker\t", "total-worker\t");
        n += kxstats::timing_lines(&lines[n], classes[1], "max-vortane\t", "avg-vortane\t", "total-vortane\t");
        kxstats::number_line(&lines[n++], "write-fail\t : %lu", writeFailures.get());
        *count = n;
    }
    unsigned long setup(kv_stats_onoff_fn on, kv_stats_onoff_fn off, kv_stats_reset_fn resetFn,
                        kv_stats_get_fn getFn, kv_stats_free_fn freeFn) {
        kv_trace_component_public* handle = nullptr;
        const unsigned long status = kxstats::register_trace(name, &handle);
        if (status != 0) return status;
        *flag = kx_stats_enabled(name);
        reset();
        // Eight is the largest number of lines get can write; a new line there needs a higher
        // number here.
        kxstats::register_stats(handle, nullptr, on, off, resetFn, getFn, 8, freeFn);
        return 0;
    }
    void cleanup() {
        // Clearing first means that a later set-up does not depend on what this run counted.
        reset();
        kxstats::unregister(name, true);
    }
};

// The initialisers follow the order of the fields in Web: name, flag, requests, classes,
// writeFailures.
Web http{"kvweb.http", &_kx_stats_http_enabled, {}, {}, {}};
Web https{"kvweb.https", &_kx_stats_https_enabled, {}, {}, {}};

// These wrappers exist for the return type: the framework's callback returns void*, and a function
// returning int32_t* does not convert to that pointer type even though the pointers themselves do.
void* http_on(void* c) { return kx_stats_http_on(c); }
void* http_off(void* c) { return kx_stats_http_off(c); }
void* https_on(void* c) { return kx_stats_https_on(c); }
void* https_off(void* c) { return kx_stats_https_off(c); }

}  // namespace

extern "C" {

void kx_stats_http_req(void) { http.requests.bump(); }
void kx_stats_https_req(void) { https.requests.bump(); }
void kx_stats_http_write_fail(void) { http.writeFailures.bump(); }
void kx_stats_https_write_fail(void) { https.writeFailures.bump(); }
// The class is not used at the start; the one passed to the stop function decides where the sample
// is counted.
void kx_stats_http_time_start(kx_stats_timer_t* timer, int) { kxstats::start_timer(timer); }
void kx_stats_https_time_start(kx_stats_timer_t* timer, int) { kxstats::start_timer(timer); }
void kx_stats_http_time_stop(kx_stats_timer_t* timer, int requestClass) { http.stop(timer, requestClass); }
void kx_stats_https_time_stop(kx_stats_timer_t* timer, int requestClass) { https.stop(timer, requestClass); }

// Hands back the address of the flag, not its value, so the receiver can read the current state
// later without another call.
int32_t* kx_stats_http_on(void*) {
    _kx_stats_http_enabled = 1;
    return &_kx_stats_http_enabled;
}
int32_t* kx_stats_http_off(void*) {
    _kx_stats_http_enabled = 0;
    return &_kx_stats_http_enabled;
}
int32_t* kx_stats_https_on(void*) {
    _kx_stats_https_enabled = 1;
    return &_kx_stats_https_enabled;
}
int32_t* kx_stats_https_off(void*) {
    _kx_stats_https_enabled = 0;
    return &_kx_stats_https_enabled;
}

void kx_stats_http_reset(void*) { http.reset(); }
void kx_stats_https_reset(void*) { https.reset(); }
void kx_stats_http_get(void*, kv_stats_record_t* lines, int* count) { http.get(lines, count); }
void kx_stats_https_get(void*, kv_stats_record_t* lines, int* count) { https.get(lines, count); }
// The duration lines hold allocated text from kx_stats_duration_text, so these components need a
// release function, unlike the junction mapping table and the drains.
void kx_stats_http_free(void* context, char* text) { kxstats::free_text(context, text); }
void kx_stats_https_free(void* context, char* text) { kxstats::free_text(context, text); }

unsigned long kx_stats_http_setup(void) {
    return http.setup(http_on, http_off, kx_stats_http_reset, kx_stats_http_get, kx_stats_http_free);
}
unsigned long kx_stats_https_setup(void) {
    return https.setup(https_on, https_off, kx_stats_https_reset, kx_stats_https_get, kx_stats_https_free);
}
void kx_stats_http_cleanup(void) { http.cleanup(); }
void kx_stats_https_cleanup(void) { https.cleanup(); }

}  // extern "C"
