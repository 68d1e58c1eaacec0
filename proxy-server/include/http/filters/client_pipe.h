// The response pipe toward the browser: a chain of stage records, each
// feeding the one nearer the client, that the response head and body pass
// through. The records belong to whoever builds the pipe (normally on the
// response writer's stack); the walks allocate nothing. The last stage
// writes to the request's buffered client stream.
//
// Every function reports through a status out-parameter that it first sets
// to 0; callers go on only while it stays 0. A body push of length 0 is a
// flush marker: no data, every stage pushes out what it holds.
#ifndef KX_HTTP_FILTERS_CLIENT_PIPE_H
#define KX_HTTP_FILTERS_CLIENT_PIPE_H

#include <cstdint>

class HTTPResponse;
struct h_s_t;
struct client_pipe_s_t;

using client_pipe_headers_fn = void (*)(void* state, HTTPResponse* response, unsigned long* status);
using client_pipe_body_fn = void (*)(void* state, client_pipe_s_t* next, const char* data,
                                     uint64_t length, uint64_t* consumed, unsigned long* status);
using client_pipe_cleanup_fn = void (*)(void* state, unsigned char abort, unsigned long* status);

struct client_pipe_s_t {
    void* state;
    client_pipe_headers_fn push_headers;  // may be null
    client_pipe_body_fn push_body;        // may be null
    client_pipe_cleanup_fn cleanup;       // may be null
    client_pipe_s_t* next;                // nearer the client; null for the client stage
};

void client_pipe_init(client_pipe_s_t* stage, client_pipe_s_t* next, void* state,
                      client_pipe_headers_fn push_headers, client_pipe_body_fn push_body,
                      client_pipe_cleanup_fn cleanup);
// Every stage from `first` on sees the head; the first non-zero status
// stops the walk.
void client_pipe_push_headers(client_pipe_s_t* first, HTTPResponse* response, unsigned long* status);
// Hands the buffer to the first stage that takes bodies, again and again
// until all of it is consumed; that stage forwards to its next itself.
void client_pipe_push_body(client_pipe_s_t* first, const char* data, uint64_t length,
                           unsigned long* status);
// Every stage's clean-up from `first` towards the client, whatever the
// statuses; *status is the last non-zero one reported.
void client_pipe_cleanup(client_pipe_s_t* first, unsigned char abort, unsigned long* status);
void* client_pipe_get_state(client_pipe_s_t* stage);
// Makes `stage` the client stage of the request: it writes to the request's
// buffered client stream and flushes it at a clean end.
void client_pipe_init_remote(client_pipe_s_t* stage, h_s_t* h, unsigned long* status);

#endif
