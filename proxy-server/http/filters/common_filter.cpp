// The common filter layer: mode keeping and pass-through around a filter's
// own hooks.
#include "http/filters/common_filter.h"

#include <cstdlib>

#include "dvweb/thread_block_cache.h"
#include "webcore/dvw_memory.h"

namespace {

void set_mode(common_filter_state_s_t* common, int result) {
    // Mode 0 gives body data to the filter's hook, mode 1 sends it past the filter. Another result
    // keeps the mode as it was.
    if (result == 0 || result == 1) common->mode = result;
}

void lcommon_filter_push_hdrs(void* state, HTTPResponse* response, unsigned long* status) {
    *status = 0;
    auto* common = static_cast<common_filter_state_s_t*>(state);
    // The header hook runs in either mode, and a result of 0 or 1 replaces a mode set earlier.
    set_mode(common, common->header_filter(common->filter_state, response, status));
}

void lcommon_filter_push_body(void* state, client_pipe_s_t* next, const char* data, uint64_t length,
                              uint64_t* consumed, unsigned long* status) {
    *status = 0;
    auto* common = static_cast<common_filter_state_s_t*>(state);
    if (common->mode == 1) {
        // This push returns after the stages behind took everything or failed, so the full length
        // counts as consumed. Reporting 0 would make the calling push loop end with QNFYT1056E.
        client_pipe_push_body(common->next, data, length, status);
        *consumed = length;
        return;
    }
    set_mode(common, common->body_filter(common->filter_state, next, data, length, consumed, status));
}

void lcommon_filter_cleanup(void* state, unsigned char abort, unsigned long* status) {
    *status = 0;
    auto* common = static_cast<common_filter_state_s_t*>(state);
    // The hook gets the whole record because it may still push to common->next; the record can be
    // released just after it.
    if (common->cleanup_filter != nullptr) common->cleanup_filter(common, abort);
    thread_block_cache::release(common, sizeof(common_filter_state_s_t));
}

common_filter_state_s_t* common_of(client_pipe_s_t* stage) {
    // Unchecked cast: the stage must have been set up by common_filter_init.
    return static_cast<common_filter_state_s_t*>(stage->state);
}

}  // namespace

void common_filter_init(client_pipe_s_t* stage, client_pipe_s_t* next,
                        common_filter_headers_fn header_filter, common_filter_body_fn body_filter,
                        common_filter_cleanup_fn cleanup_filter, void* filter_state) {
    // Every stage of every answer has one: the thread keeps the memory.
    auto* common = static_cast<common_filter_state_s_t*>(thread_block_cache::allocate(sizeof(common_filter_state_s_t)));
    // Kept here as well as in the stage, since the pass-through push and the clean-up hook see
    // this record and not the stage.
    common->next = next;
    common->mode = 0;
    common->header_filter = header_filter;
    common->body_filter = body_filter;
    common->cleanup_filter = cleanup_filter;
    common->filter_state = filter_state;
    client_pipe_init(stage, next, common, lcommon_filter_push_hdrs, lcommon_filter_push_body,
                     lcommon_filter_cleanup);
}

void* common_filter_get_filter_state(client_pipe_s_t* stage) { return common_of(stage)->filter_state; }

common_filter_state_s_t* common_filter_record(client_pipe_s_t* stage) {
    // The push function identifies the stage's kind. Other stages, such as the client stage, keep
    // a different type in `state`.
    if (stage == nullptr || stage->push_body != lcommon_filter_push_body) return nullptr;
    return common_of(stage);
}

void common_filter_set_passthrough(client_pipe_s_t* stage) { common_of(stage)->mode = 1; }

bool common_filter_passthrough_mode(client_pipe_s_t* stage) { return common_of(stage)->mode == 1; }
