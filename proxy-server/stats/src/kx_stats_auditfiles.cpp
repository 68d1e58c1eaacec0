// The audit-files component: what the audit library counted of the
// server's audit records that were lost, since the start or the last reset.
#include <atomic>

#include "kx_stats_internal.h"

namespace {

constexpr char kName[] = "kvweb.audit";

// The library's counts at the last reset.
std::atomic<unsigned long long> unopened_before{0};
std::atomic<unsigned long long> unwritten_before{0};

}  // namespace

extern "C" {

void kx_stats_auditfiles_get(void*, kv_stats_record_t* lines, int* count) {
    unsigned long long unopened = 0;
    unsigned long long unwritten = 0;
    kv_audit_failure_counts(&unopened, &unwritten);
    kxstats::number_line(&lines[0], "# of audit files not opened    : %ld",
                         static_cast<int64_t>(unopened - unopened_before.load(std::memory_order_relaxed)));
    kxstats::number_line(&lines[1], "# of audit records not written : %ld",
                         static_cast<int64_t>(unwritten - unwritten_before.load(std::memory_order_relaxed)));
    *count = 2;
}

void kx_stats_auditfiles_reset(void*) {
    unsigned long long unopened = 0;
    unsigned long long unwritten = 0;
    kv_audit_failure_counts(&unopened, &unwritten);
    unopened_before.store(unopened, std::memory_order_relaxed);
    unwritten_before.store(unwritten, std::memory_order_relaxed);
}

unsigned long kx_stats_auditfiles_setup(void) {
    kv_trace_component_public* handle = nullptr;
    const unsigned long status = kxstats::register_trace(kName, &handle);
    if (status != 0) return status;
    kxstats::register_stats(handle, nullptr, nullptr, nullptr, kx_stats_auditfiles_reset, kx_stats_auditfiles_get,
                            2, nullptr);
    return 0;
}

void kx_stats_auditfiles_cleanup(void) { kxstats::unregister(kName, false); }

}  // extern "C"
