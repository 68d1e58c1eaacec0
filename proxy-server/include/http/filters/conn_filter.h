// The connection stage, directly in front of the client stage: decides from
// the final response head how the body is delimited on the client
// connection (its own Content-Length, chunks made here for an HTTP/1.1
// client, or the connection's end), counts the body bytes sent for the
// request log, and clears the request's keep-alive when the connection must
// close after the response.
#ifndef KX_HTTP_FILTERS_CONN_FILTER_H
#define KX_HTTP_FILTERS_CONN_FILTER_H

#include "http/filters/client_pipe.h"

class HTTPRequest;

// Chunks are emitted once more than this many bytes minus one are pending.
constexpr uint64_t kConnChunkBufferSize = 5120;

// chunked: start in chunked mode (a writer that pushes only a body). Such a
// writer may pass no handle (h null): the body is then chunked and counted
// nowhere, and no head may be pushed.
void conn_filter_init(client_pipe_s_t* stage, client_pipe_s_t* next, h_s_t* h, HTTPRequest* request,
                      bool chunked, unsigned long* status);

#endif
