// The authorization component: permitted and denied decisions.
#include "kx_stats_internal.h"

extern "C" {
// Counts permitted and denied authorization decisions and reports them as two lines. The request
// path bumps the counters without looking at the flag, which the framework's on and off callbacks
// set and callers read. Nothing is timed or audited, so setup needs no instance name and there is
// no sink to detach.
int32_t _kx_stats_authz_enabled = 0;
}

namespace {
constexpr const char* kName = "kvweb.authz";
kxstats::Counter permitted, denied;
// The wrappers turn the int32_t pointer into the void pointer that the callback signature returns.
void* on_fn(void* c) { return kx_stats_authz_on(c); }
void* off_fn(void* c) { return kx_stats_authz_off(c); }
}  // namespace

extern "C" {

void kx_stats_authz_pass(void) { permitted.bump(); }
void kx_stats_authz_fail(void) { denied.bump(); }

int32_t* kx_stats_authz_on(void*) {
    _kx_stats_authz_enabled = 1;
    return &_kx_stats_authz_enabled;
}

int32_t* kx_stats_authz_off(void*) {
    _kx_stats_authz_enabled = 0;
    return &_kx_stats_authz_enabled;
}

void kx_stats_authz_reset(void*) {
    permitted.clear();
    denied.clear();
}

void kx_stats_authz_get(void*, kv_stats_record_t* lines, int* count) {
    kxstats::number_line(&lines[0], "pass\t : %ld", permitted.get());
    kxstats::number_line(&lines[1], "fail\t : %ld", denied.get());
    *count = 2;
}

unsigned long kx_stats_authz_setup(void) {
    kv_trace_component_public* handle = nullptr;
    const unsigned long status = kxstats::register_trace(kName, &handle);
    // On failure the flag and counters keep their earlier values and nothing is registered.
    if (status != 0) return status;
    _kx_stats_authz_enabled = kx_stats_enabled(kName);
    kx_stats_authz_reset(nullptr);
    // The 2 must match the number of lines that kx_stats_authz_get writes.
    kxstats::register_stats(handle, nullptr, on_fn, off_fn, kx_stats_authz_reset, kx_stats_authz_get, 2,
                            nullptr);
    return 0;
}

void kx_stats_authz_cleanup(void) {
    kx_stats_authz_reset(nullptr);
    kxstats::unregister(kName, false);
}

}  // extern "C"
