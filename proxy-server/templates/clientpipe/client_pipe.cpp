// The client end and the connection stage of the response pipeline.
#include "templates/clientpipe/client_pipe.h"

#include "dvweb/BufferedDuplexStream.h"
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

// Counts the body bytes the client is sent.
class ConnFilter : public ClientFilter {
public:
    ConnFilter(ClientFilter* next, h_s_t* h) : ClientFilter(next), h_(h) {}

    unsigned long write(const char* data, size_t length, size_t* taken) override {
        const unsigned long status = ClientFilter::write(data, length, taken);
        h_->response_bytes += *taken;
        return status;
    }

private:
    h_s_t* h_;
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

void conn_filter_init(client_pipe_s_t* pipe, ClientFilter* next, h_s_t* h, HTTPRequest*, int,
                      unsigned long* status) {
    *status = 0;
    if (!client_pipe_push(pipe, new ConnFilter(next, h))) *status = 0x38cf0096;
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
