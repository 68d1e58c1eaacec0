// The three walks over a response pipe and the client stage at its end.
#include "http/filters/client_pipe.h"

#include "dvweb/BufferedDuplexStream.h"
#include "http/http_writer.h"
#include "http/server/h_s_t.h"
#include "wyt_msgs.h"

namespace {

// A client stage without a stream ("Server Error").
constexpr unsigned long kNoStream = 0x38cf042f;

void zpush_headers(void* state, HTTPResponse* response, unsigned long* status) {
    auto* h = static_cast<h_s_t*>(state);
    if (h->client_stream == nullptr) {
        *status = kNoStream;
        return;
    }
    HTTPWriter writer;
    *status = writer.writeResponseNoBody(response, h->client_stream);
}

void zpush_body(void* state, client_pipe_s_t*, const char* data, uint64_t length, uint64_t* consumed,
                unsigned long* status) {
    auto* h = static_cast<h_s_t*>(state);
    *consumed = 0;
    if (h->client_stream == nullptr) {
        *status = kNoStream;
        return;
    }
    // Length 0 goes on as exactly one flush marker.
    *status = h->client_stream->OutByteStream::doWrite(data, length);
    if (*status == 0) *consumed = length;
}

void zcleanup_for_handle(void* state, unsigned char abort, unsigned long* status) {
    auto* h = static_cast<h_s_t*>(state);
    // A response cut short is not flushed: what the client gets stays
    // visibly unfinished.
    if (abort != 0 || h->client_stream == nullptr) return;
    *status = h->client_stream->flushOutput();
}

}  // namespace

void client_pipe_init(client_pipe_s_t* stage, client_pipe_s_t* next, void* state,
                      client_pipe_headers_fn push_headers, client_pipe_body_fn push_body,
                      client_pipe_cleanup_fn cleanup) {
    stage->state = state;
    stage->push_headers = push_headers;
    stage->push_body = push_body;
    stage->cleanup = cleanup;
    stage->next = next;
}

void client_pipe_push_headers(client_pipe_s_t* first, HTTPResponse* response, unsigned long* status) {
    *status = 0;
    for (client_pipe_s_t* stage = first; stage != nullptr; stage = stage->next) {
        if (stage->push_headers == nullptr) continue;
        stage->push_headers(stage->state, response, status);
        if (*status != 0) return;
    }
}

void client_pipe_push_body(client_pipe_s_t* first, const char* data, uint64_t length,
                           unsigned long* status) {
    *status = 0;
    client_pipe_s_t* stage = first;
    while (stage != nullptr && stage->push_body == nullptr) stage = stage->next;
    if (stage == nullptr) return;
    uint64_t consumed = 0;
    if (length == 0) {
        stage->push_body(stage->state, stage->next, data, 0, &consumed, status);
        return;
    }
    while (length != 0) {
        consumed = 0;
        stage->push_body(stage->state, stage->next, data, length, &consumed, status);
        if (*status != 0) return;
        if (consumed == 0) {
            // A stage that takes nothing and says nothing would keep the
            // push spinning: it is a stream that takes nothing.
            *status = QNFYT1056E;
            return;
        }
        if (consumed > length) consumed = length;
        data += consumed;
        length -= consumed;
    }
}

void client_pipe_cleanup(client_pipe_s_t* first, unsigned char abort, unsigned long* status) {
    *status = 0;
    for (client_pipe_s_t* stage = first; stage != nullptr;) {
        // The stage's clean-up may free its state, never its record; the
        // next link is read first all the same.
        client_pipe_s_t* next = stage->next;
        if (stage->cleanup != nullptr) {
            unsigned long stageStatus = 0;
            stage->cleanup(stage->state, abort, &stageStatus);
            if (stageStatus != 0) *status = stageStatus;
        }
        stage = next;
    }
}

void* client_pipe_get_state(client_pipe_s_t* stage) { return stage->state; }

void client_pipe_init_remote(client_pipe_s_t* stage, h_s_t* h, unsigned long* status) {
    *status = 0;
    client_pipe_init(stage, nullptr, h, zpush_headers, zpush_body, zcleanup_for_handle);
}
