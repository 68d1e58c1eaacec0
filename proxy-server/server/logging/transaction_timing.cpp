// Transaction timing: the numbered points of each request and its closing
// data record, in the transaction trace "kv.vortane".
#include "server/logging/transaction_timing.h"

#include <atomic>
#include <string>

#include "azn.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/KxConnector.h"
#include "http/server/h_s_t.h"
#include "kv/kv_trans.h"
#include "server/logging/log_escape.h"
#include "server/logging/request_audit_log.h"

namespace {
// Written before the workers start and after they stop; read by all of them.
std::atomic<kv_trans_component_t*> timing_handle{nullptr};
// The component's recording word, set with the handle: every request
// passes a dozen timing points, and with the trace off (as it nearly
// always is) each costs a look at this word, not a call into the trace.
std::atomic<const std::atomic<int>*> timing_recording{nullptr};
}  // namespace

void timing_trace_init() {
    kv_trans_component_t* handle = nullptr;
    if (kv_trans_register_component("kv.vortane", &handle) == KV_TRANS_S_OK) {
        timing_handle.store(handle, std::memory_order_release);
        timing_recording.store(kv::trans::recording_word(handle), std::memory_order_release);
    }
}

void timing_trace_close() {
    timing_recording.store(nullptr, std::memory_order_release);
    kv_trans_component_t* handle = timing_handle.exchange(nullptr, std::memory_order_acq_rel);
    if (handle != nullptr) kv_trans_deregister_component(handle);
}

void set_timing_point(int n) {
    const std::atomic<int>* recording = timing_recording.load(std::memory_order_acquire);
    if (recording == nullptr || recording->load(std::memory_order_relaxed) == 0) return;
    kv_trans_component_t* handle = timing_handle.load(std::memory_order_acquire);
    if (handle != nullptr) kv_trans_record_event(handle, n);
}

namespace {

// The principal of the session credential, else of the request credential.
std::string principal_of(h_s_t* h) {
    for (azn_creds_h_t creds : {h->client_ident.retained_creds, h->client_ident.creds}) {
        if (creds == 0) continue;
        azn_string_t name = nullptr;
        if (azn_creds_get_attr_value_string(creds, 0, azn_cred_principal_name, &name) == 0 && name != nullptr) {
            std::string text = kx_log_escaped(name);
            azn_release_string(&name);
            return text;
        }
    }
    return "unauthenticated";
}

}  // namespace

void log_timing(h_s_t* h, HTTPResponse* response, HTTPRequest* request) {
    kv_trans_component_t* handle = timing_handle.load(std::memory_order_acquire);
    if (handle == nullptr || request == nullptr || response == nullptr || !kv_trans_component_is_enabled(handle)) {
        return;
    }
    if (const char* host = request->headers.get("host"); host != nullptr) {
        kv_trans_record_data_string(handle, "0", kx_log_escaped(host).c_str());
    }
    kv_trans_record_data_number(handle, "1", h->connector != nullptr ? h->connector->peer().port() : 0);
    kv_trans_record_data_number(handle, "2", h->request_number);
    kv_trans_record_data_number(handle, "3", response->statusCode);
    kv_trans_record_data_number(handle, "4", static_cast<long long>(h->response_bytes));
    kv_trans_record_data_number(handle, "5", h->client_ident.kind);
    kv_trans_record_data_string(handle, "6", principal_of(h).c_str());
    const bool tls = h->connector != nullptr && h->connector->getPhysicalType() == 2;
    kv_trans_record_data_string(handle, "7", tls ? "HTTPS" : "HTTP");
    kv_trans_finalize_transaction(handle);
}
