/*
 * Frames the response body for the client and settles whether the connection stays open
 * afterwards. conn_filter_init attaches one state object and three callbacks to the stage. The
 * header callback picks keep-alive and chunking, the data callback counts bytes and passes them on
 * or gathers them into chunks, and the cleanup callback sends what is still held plus the closing
 * chunk. The chunked flag ties them together: the buffer exists exactly while it is set.
 */
#include "http/filters/conn_filter.h"

#include <cstring>
#include <cstdlib>

#include "dvweb/expbuf.h"
#include "dvweb/thread_block_cache.h"
#include "http/filters/cache_parse.h"
#include "http/filters/common_filter.h"
#include "http/http_conn_rules.h"
#include "http/http_header_table.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/h_s_t.h"
#include "server/config/kx_config.h"
#include "webcore/dvw_memory.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

// The handle may be null for a pipe that only chunks, but the header callback uses it without a
// test, so such a pipe must not be sent a response head.
struct conn_filter_state {
    h_s_t* h;
    HTTPRequest* request;
    bool chunked;
    expbuf_s_t buffer;
};

void start_chunking(conn_filter_state* state) {
    state->chunked = true;
    expbuf_new(&state->buffer, kConnChunkBufferSize);
}

void push(client_pipe_s_t* next, const char* data, uint64_t length, unsigned long* status) {
    client_pipe_push_body(next, data, length, status);
}

// One chunk: its size line, the held-back bytes, the new bytes, the CRLF.
void push_chunk(conn_filter_state* state, client_pipe_s_t* next, const char* data, uint64_t length,
                unsigned long* status) {
    // Callers come here with at least one byte in total, because a size line of 0 would end the
    // body for the client.
    const uint64_t pending = state->buffer.length + length;
    // "%x\r\n": lower-case hexadecimal without leading zeros.
    char line[20];
    // The line is built backwards from its end, lowest digit first: 300 gives c, 2, 1 and so reads
    // "12c". A 64-bit size needs at most 16 digits, which with CR and LF fits the 20 bytes.
    char* p = line + sizeof line;
    *--p = '\n';
    *--p = '\r';
    uint64_t rest = pending;
    do {
        *--p = "0123456789abcdef"[rest & 0xf];
        rest >>= 4;
    } while (rest != 0);
    push(next, p, static_cast<uint64_t>(line + sizeof line - p), status);
    if (*status == 0 && state->buffer.length != 0) push(next, state->buffer.data, state->buffer.length, status);
    if (*status == 0 && length != 0) push(next, data, length, status);
    if (*status == 0) push(next, "\r\n", 2, status);
    // Emptied even after a failed push, so that cleanup does not send the same bytes again.
    state->buffer.length = 0;
}

// Returns 0 only when a body follows without a Content-Length, the one case where this callback
// may start chunking. The keep-alive flag can be cleared here but is not set.
int conn_filter_handle_hdr(void* filterState, HTTPResponse* response, unsigned long* status) {
    *status = 0;
    auto* state = static_cast<conn_filter_state*>(filterState);
    h_s_t* h = state->h;
    // Starts from the current keep-alive choice; closeClientConnection gets a pointer to it and
    // can change it before the flag is updated below.
    unsigned char close = (h->flags & H_FLAG_KEEPALIVE) == 0 ? 1 : 0;
    int result;
    if (const char* length = response->headers.get(HDR_CONTENT_LENGTH)) {
        bool ok = false;
        const uint64_t value = cache_filter_get_ulong(length, &ok);
        if (!ok) {
            h->response_bytes = 0;
            // Nothing of this response goes out, and the connection it came
            // to is not trusted with another.
            h->flags &= ~H_FLAG_KEEPALIVE;
            *status = QNFWA1964E;
            KV_SVC_MSG(trv_svc_handle, wwa_s_http, svc_c_sev_error, QNFWA1964E);
            return 1;
        }
        h->response_bytes = value;
        HTTPProto::closeClientConnection(state->request, response, value, &close);
        result = 1;
    } else if (HTTPProto::responseCanHaveBody(state->request, response)) {
        // The count starts at zero here and the data callback adds the body bytes as they pass.
        h->response_bytes = 0;
        if (kxcfg.server_chunk_responses != 0) {
            unsigned char chunk = 0;
            HTTPProto::closeClientConnection(state->request, response, &chunk, &close);
            // conn_filter_init may have started chunking already, and the buffer must not be set
            // up twice.
            if (chunk != 0 && !state->chunked) start_chunking(state);
        } else {
            HTTPProto::closeClientConnection(state->request, response, nullptr, &close);
        }
        result = 0;
    } else {
        h->response_bytes = 0;
        HTTPProto::closeClientConnection(state->request, response, nullptr, &close);
        result = 1;
    }
    if (close != 0) h->flags &= ~H_FLAG_KEEPALIVE;
    return result;
}

int conn_filter_handle_data(void* filterState, client_pipe_s_t* next, const char* data, uint64_t length,
                            uint64_t* consumed, unsigned long* status) {
    *status = 0;
    *consumed = length;
    auto* state = static_cast<conn_filter_state*>(filterState);
    // A pipe that only chunks a body (no request handle) counts nothing.
    if (state->h != nullptr) state->h->response_bytes += length;
    if (!state->chunked) {
        push(next, data, length, status);
        return *status != 0 ? 1 : 0;
    }
    const uint64_t pending = state->buffer.length + length;
    // With a buffer size of 8, 5 held and 3 new bytes go out as one chunk of 8, while 5 and 2 are
    // held as 7. A large write goes out directly without being copied. An empty write is a flush
    // and sends whatever is held.
    if (pending > kConnChunkBufferSize - 1 || (length == 0 && pending != 0)) {
        push_chunk(state, next, data, length, status);
        if (*status != 0) return 1;
    } else if (length != 0) {
        // Below the chunk size the bytes always fit the buffer made for it.
        std::memcpy(state->buffer.data + state->buffer.length, data, length);
        state->buffer.length += length;
    }
    // The flush itself travels on, after the held bytes, so later stages see it in the right
    // order.
    if (length == 0) {
        push(next, data, 0, status);
        if (*status != 0) return 1;
    }
    return 0;
}

void conn_filter_cleanup(common_filter_state_s_t* common, unsigned char abort) {
    auto* state = static_cast<conn_filter_state*>(common->filter_state);
    if (state->chunked) {
        // An aborted body gets no closing chunk, which lets the client see that it is incomplete.
        if (abort == 0) {
            unsigned long status = 0;
            if (state->buffer.length != 0) push_chunk(state, common->next, nullptr, 0, &status);
            if (status == 0) push(common->next, "0\r\n\r\n", 5, &status);
        }
        expbuf_free(&state->buffer);
    }
    thread_block_cache::release(state, sizeof(conn_filter_state));
}

}  // namespace

void conn_filter_init(client_pipe_s_t* stage, client_pipe_s_t* next, h_s_t* h, HTTPRequest* request,
                      bool chunked, unsigned long* status) {
    *status = 0;
    // Every answer has one: the thread keeps the memory for the next.
    auto* state = static_cast<conn_filter_state*>(thread_block_cache::allocate(sizeof(conn_filter_state)));
    // The block may carry the contents of an earlier use, so it is cleared before chunked and the
    // buffer are relied on.
    std::memset(static_cast<void*>(state), 0, sizeof(conn_filter_state));
    state->h = h;
    state->request = request;
    if (chunked) start_chunking(state);
    common_filter_init(stage, next, conn_filter_handle_hdr, conn_filter_handle_data, conn_filter_cleanup,
                       state);
}
