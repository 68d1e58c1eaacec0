// The response pipeline toward the browser: a chain of filter stages, each
// feeding the one nearer the client, that the response head and body pass
// through. The stage at the client end writes to the request's buffered
// client stream; later stages (connection accounting, cache, compression,
// HTML rewriting) are put in front of it.
#ifndef KX_TEMPLATES_CLIENTPIPE_CLIENT_PIPE_H
#define KX_TEMPLATES_CLIENTPIPE_CLIENT_PIPE_H

#include <cstddef>

class HTTPRequest;
class HTTPResponse;
struct h_s_t;

class ClientFilter {
public:
    // next: the stage this one feeds (nearer the client); null for the last.
    explicit ClientFilter(ClientFilter* next) : next_(next) {}
    virtual ~ClientFilter() = default;
    ClientFilter(const ClientFilter&) = delete;
    ClientFilter& operator=(const ClientFilter&) = delete;

    // Sees the response head; the client end writes it. 0 or a status.
    virtual unsigned long filterHeaders(HTTPResponse* response);
    // Body bytes; may take fewer than offered. Length 0 is a flush marker.
    virtual unsigned long write(const char* data, size_t length, size_t* taken);
    virtual unsigned long flush();
    // End of the response. abort: it was not completely written. Sets
    // *mustClose when the client connection cannot be reused.
    virtual void cleanup(bool abort, bool* mustClose);

    ClientFilter* next() const { return next_; }

protected:
    ClientFilter* next_;
};

// The stages of one response, newest (farthest from the client) first.
struct client_pipe_s_t {
    ClientFilter* head = nullptr;
    ClientFilter* stages[8] = {};
    int count = 0;
};

// Sets up the client end over the handle's client stream; *next receives it.
void client_pipe_init_remote(client_pipe_s_t* pipe, h_s_t* h, unsigned long* status);
// Adds the connection stage in front of `next`: it decides from the request
// and the response head whether the connection stays open and how the body
// is delimited (chunked for an HTTP/1.1 client when the length is unknown
// and [server] chunk-responses is on; the connection's end otherwise),
// frames the body so, and counts every body byte passed to the client into
// the handle's response byte count. A null request leaves the head as it is.
void conn_filter_init(client_pipe_s_t* pipe, ClientFilter* next, h_s_t* h, HTTPRequest* request,
                      int flag, unsigned long* status);
// Runs every stage's clean-up and frees the stages; *mustClose is set when
// any stage says the connection must not be reused.
void client_pipe_cleanup(client_pipe_s_t* pipe, bool abort, bool* mustClose);
// Adds a stage the caller made; false (and the stage deleted) when the pipe
// is full.
bool client_pipe_push(client_pipe_s_t* pipe, ClientFilter* stage);

#endif
