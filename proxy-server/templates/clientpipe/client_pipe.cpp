// The client end and the connection stage of the response pipeline.
#include "templates/clientpipe/client_pipe.h"

#include "dvweb/BufferedDuplexStream.h"
#include "dvweb/ChunkFraming.h"
#include "http/http_conn_rules.h"
#include "server/config/kx_config.h"
#include "http/http_writer.h"
#include "http/server/KxConnector.h"
#include "http/server/h_s_t.h"

unsigned long ClientFilter::filterHeaders(HTTPResponse* response) {
    return next_ != nullptr ? next_->filterHeaders(response) : 0;
}

unsigned long ClientFilter::write(const char* data, size_t length, size_t* taken) {
    if (next_ == nullptr) {
        *taken = length;
        return 0;
    }
    return next_->write(data, length, taken);
}

unsigned long ClientFilter::flush() { return next_ != nullptr ? next_->flush() : 0; }

void ClientFilter::cleanup(bool, bool*) {}

namespace {

// The client end: writes the head and the body to the buffered client stream.
class ClientRemoteFilter : public ClientFilter {
public:
    explicit ClientRemoteFilter(h_s_t* h) : ClientFilter(nullptr), h_(h) {}

    unsigned long filterHeaders(HTTPResponse* response) override {
        if (h_->client_stream == nullptr) return note(QNFWA_NO_STREAM);
        HTTPWriter writer;
        return note(writer.writeResponseNoBody(response, h_->client_stream));
    }
    unsigned long write(const char* data, size_t length, size_t* taken) override {
        *taken = 0;
        if (h_->client_stream == nullptr) return note(QNFWA_NO_STREAM);
        if (length == 0) return note(h_->client_stream->flushOutput());
        return note(h_->client_stream->doWrite(data, length, taken));
    }
    unsigned long flush() override {
        if (h_->client_stream == nullptr) return note(QNFWA_NO_STREAM);
        return note(h_->client_stream->flushOutput());
    }
    void cleanup(bool abort, bool* mustClose) override {
        // A response cut short leaves the client mid-message: the
        // connection can't carry another one.
        const bool connFailed =
            h_->connector != nullptr && (h_->connector->flags() & KX_CONN_FAILED) != 0;
        if (abort || failed_ || connFailed) *mustClose = true;
    }

private:
    // The status of a client end with no stream ("Server Error").
    static constexpr unsigned long QNFWA_NO_STREAM = 0x38cf042f;
    unsigned long note(unsigned long status) {
        if (status != 0) failed_ = true;
        return status;
    }
    h_s_t* h_;
    bool failed_ = false;
};

// The connection stage: decides, as every response's head passes, whether
// the client connection stays open and how the body is delimited (its
// length; without one the chunked coding to an HTTP/1.1 client when
// [server] chunk-responses is on, else the end of the connection), then
// frames the body accordingly and counts the body bytes the client is sent.
class ConnFilter : public ClientFilter {
public:
    ConnFilter(ClientFilter* next, h_s_t* h, HTTPRequest* request)
        : ClientFilter(next), h_(h), request_(request) {}

    unsigned long filterHeaders(HTTPResponse* response) override {
        if (request_ != nullptr) {
            unsigned char close = (h_->flags & H_FLAG_KEEPALIVE) == 0 ? 1 : 0;
            unsigned char useChunked = 0;
            HTTPProto::closeClientConnection(
                request_, response, kxcfg.server_chunk_responses != 0 ? &useChunked : nullptr, &close);
            if (close != 0) h_->flags &= ~H_FLAG_KEEPALIVE;
            chunked_ = useChunked != 0;
        }
        return ClientFilter::filterHeaders(response);
    }

    unsigned long write(const char* data, size_t length, size_t* taken) override {
        *taken = 0;
        unsigned long status;
        if (!chunked_ || length == 0) {
            status = ClientFilter::write(data, length, taken);
        } else {
            // One chunk per piece; a flush marker stays one (an empty chunk
            // would end the body).
            char line[24];
            const size_t lineLength = ChunkFraming::formatSizeLine(length, line);
            status = writeAll(line, lineLength);
            if (status == 0) status = writeAll(data, length);
            if (status == 0) status = writeAll(ChunkFraming::kDataEnd, ChunkFraming::kDataEndLength);
            if (status == 0) *taken = length;
        }
        h_->response_bytes += *taken;
        return status;
    }

    void cleanup(bool abort, bool* mustClose) override {
        // A chunked body ends with its last chunk only when it was whole;
        // a body cut short stays visibly unfinished.
        if (chunked_ && !abort) {
            if (writeAll("0\r\n\r\n", 5) != 0) *mustClose = true;
        }
        if (chunked_ && abort) *mustClose = true;
    }

private:
    unsigned long writeAll(const char* data, size_t length) {
        while (length > 0) {
            size_t taken = 0;
            const unsigned long status = ClientFilter::write(data, length, &taken);
            if (status != 0) return status;
            if (taken == 0) return 0x38ad5420;  // "Could not write to socket"
            data += taken;
            length -= taken;
        }
        return 0;
    }

    h_s_t* h_;
    HTTPRequest* request_;
    bool chunked_ = false;
};

}  // namespace

bool client_pipe_push(client_pipe_s_t* pipe, ClientFilter* stage) {
    constexpr int capacity = static_cast<int>(sizeof pipe->stages / sizeof pipe->stages[0]);
    if (pipe->count >= capacity) {
        delete stage;
        return false;
    }
    pipe->stages[pipe->count++] = stage;
    pipe->head = stage;
    return true;
}

void client_pipe_init_remote(client_pipe_s_t* pipe, h_s_t* h, unsigned long* status) {
    *status = 0;
    if (!client_pipe_push(pipe, new ClientRemoteFilter(h))) *status = 0x38cf0096;
}

void conn_filter_init(client_pipe_s_t* pipe, ClientFilter* next, h_s_t* h, HTTPRequest* request,
                      int, unsigned long* status) {
    *status = 0;
    if (!client_pipe_push(pipe, new ConnFilter(next, h, request))) *status = 0x38cf0096;
}

void client_pipe_cleanup(client_pipe_s_t* pipe, bool abort, bool* mustClose) {
    bool close = false;
    // Farthest stage first, so each sees its clean-up before the stage it
    // feeds.
    for (int i = pipe->count - 1; i >= 0; --i) {
        pipe->stages[i]->cleanup(abort, &close);
        delete pipe->stages[i];
        pipe->stages[i] = nullptr;
    }
    pipe->count = 0;
    pipe->head = nullptr;
    if (mustClose != nullptr && close) *mustClose = true;
}
