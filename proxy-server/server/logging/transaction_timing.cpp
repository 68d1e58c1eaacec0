// Transaction timing points.
#include "server/logging/transaction_timing.h"

#include <atomic>

#include "kv/kv_trans.h"

namespace {
// Written before the workers start and after they stop; read by all of them.
std::atomic<kv_trans_component_t*> timing_handle{nullptr};
}  // namespace

void timing_trace_init() {
    kv_trans_component_t* handle = nullptr;
    if (kv_trans_register_component("kv.vortane", &handle) == KV_TRANS_S_OK) {
        timing_handle.store(handle, std::memory_order_release);
    }
}

void timing_trace_close() {
    kv_trans_component_t* handle = timing_handle.exchange(nullptr, std::memory_order_acq_rel);
    if (handle != nullptr) kv_trans_deregister_component(handle);
}

void set_timing_point(int n) {
    kv_trans_component_t* handle = timing_handle.load(std::memory_order_acquire);
    if (handle != nullptr) kv_trans_record_event(handle, n);
}
