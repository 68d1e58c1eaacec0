// The common filter layer every filtering stage is built on: a stage whose
// state is a common record naming the filter's hooks, with a pass-through
// mode in which the body goes on unchanged while the header hook still runs.
// A hook's int result steers the mode: 0 filtering, 1 pass-through, any
// other value leaves it.
#ifndef KX_HTTP_FILTERS_COMMON_FILTER_H
#define KX_HTTP_FILTERS_COMMON_FILTER_H

#include <cstdint>

#include "http/filters/client_pipe.h"

struct common_filter_state_s_t;

using common_filter_headers_fn = int (*)(void* filterState, HTTPResponse* response,
                                         unsigned long* status);
using common_filter_body_fn = int (*)(void* filterState, client_pipe_s_t* next, const char* data,
                                      uint64_t length, uint64_t* consumed, unsigned long* status);
using common_filter_cleanup_fn = void (*)(common_filter_state_s_t* common, unsigned char abort);

struct common_filter_state_s_t {
    client_pipe_s_t* next;
    int32_t mode;  // 0 filtering, 1 pass-through
    common_filter_headers_fn header_filter;
    common_filter_body_fn body_filter;
    common_filter_cleanup_fn cleanup_filter;  // may be null
    void* filter_state;                       // the filter's own, freed by its clean-up
};

// Allocates the common record (filtering mode); the stage's clean-up frees it.
void common_filter_init(client_pipe_s_t* stage, client_pipe_s_t* next,
                        common_filter_headers_fn header_filter, common_filter_body_fn body_filter,
                        common_filter_cleanup_fn cleanup_filter, void* filter_state);
void* common_filter_get_filter_state(client_pipe_s_t* stage);
// The common record of a common-filter stage; null for any other stage.
common_filter_state_s_t* common_filter_record(client_pipe_s_t* stage);
void common_filter_set_passthrough(client_pipe_s_t* stage);
bool common_filter_passthrough_mode(client_pipe_s_t* stage);

#endif
