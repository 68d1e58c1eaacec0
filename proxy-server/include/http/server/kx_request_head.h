// Whether the bytes a client has sent so far hold a whole request head (and
// the start of its body), so that a worker can serve the request without
// waiting on the client.
#ifndef KX_HTTP_SERVER_KX_REQUEST_HEAD_H
#define KX_HTTP_SERVER_KX_REQUEST_HEAD_H

#include <cstddef>

// Length of the request head at the start of the bytes, up to and including
// the blank line after the header lines (a request line without an HTTP
// version has no headers and ends the head by itself); 0 while incomplete.
// One line end before the request line is skipped, as the parser does.
size_t kx_request_head_length(const char* bytes, size_t length);

// True when a worker can take the request: its head is complete and, when
// it announces a body by Content-Length (without an Expect header, whose
// client waits for an interim answer first), the body is there too or the
// bytes fill the window a caller looks at.
bool kx_request_ready(const char* bytes, size_t length, size_t window);

#endif
