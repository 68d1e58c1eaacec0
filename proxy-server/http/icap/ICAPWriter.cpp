#include "http/icap/ICAPWriter.h"

#include <cstring>
#include <string>

#include "http/filters/ClientOutputInfo.h"
#include "http/filters/ClientOutputStream.h"
#include "http/filters/client_pipe.h"
#include "http/filters/conn_filter.h"
#include "http/http_header_set_iterator.h"
#include "http/http_request.h"
#include "http/http_response.h"

namespace {

// Discards what it is given and counts it: the length of a head as the
// writer would send it, without building the head in memory.
class CountingStream : public OutByteStream {
public:
    using OutByteStream::doWrite;
    unsigned long doWrite(const char*, size_t length, size_t* taken) override {
        count_ += length;
        *taken = length;
        return 0;
    }
    uint64_t count() const { return count_; }

private:
    uint64_t count_ = 0;
};

// The stage at the end of the body pipe: it writes to the ICAP connection.
void icap_stage_push_body(void* state, client_pipe_s_t*, const char* data, uint64_t length, uint64_t* consumed,
                          unsigned long* status) {
    *consumed = 0;
    // Length 0 goes on as exactly one flush marker.
    *status = static_cast<OutByteStream*>(state)->OutByteStream::doWrite(data, length);
    if (*status == 0) *consumed = length;
}

void icap_stage_cleanup(void* state, unsigned char abort, unsigned long* status) {
    if (abort != 0) return;
    *status = static_cast<OutByteStream*>(state)->flushOutput();
}

}  // namespace

ICAPWriter::ICAPWriter(const char* url, const char* host)
    : url_(url != nullptr ? url : ""), host_(host != nullptr ? host : "") {}

bool ICAPWriter::isLeftOut(const char* name) {
    static constexpr const char* kLeftOut[] = {"connection",         "keep-alive", "transfer-encoding", "public",
                                               "proxy-authenticate", "upgrade"};
    for (const char* leftOut : kLeftOut) {
        if (std::strcmp(name, leftOut) == 0) return true;
    }
    return false;
}

unsigned long ICAPWriter::writeHeaders(HTTPMessage* message, OutByteStream* stream) {
    HTTPHeaderSetIterator it(message->headers);
    while (it.moveNext()) {
        const ZUTF8String_7_0_0* name = it.getHeaderName();
        if (name != nullptr && isLeftOut(name->getChars())) continue;
        const unsigned long status = writeHeader(&it, stream);
        if (status != 0) return status;
    }
    return 0;
}

unsigned long ICAPWriter::writeReqMod(HTTPRequest* request, OutByteStream* stream) {
    return writeModMessage(request, nullptr, stream);
}

unsigned long ICAPWriter::writeRespMod(HTTPRequest* request, HTTPResponse* response, OutByteStream* stream) {
    return writeModMessage(request, response, stream);
}

unsigned long ICAPWriter::writeModMessage(HTTPRequest* request, HTTPResponse* response, OutByteStream* stream) {
    // The heads are measured by writing them once into a counter: the
    // offsets announced are exactly the bytes that follow.
    CountingStream requestHead;
    unsigned long status = writeRequestNoBody(request, &requestHead);
    if (status != 0) return status;
    uint64_t responseLength = 0;
    if (response != nullptr) {
        CountingStream responseHead;
        status = writeResponseNoBody(response, &responseHead);
        if (status != 0) return status;
        responseLength = responseHead.count();
    }
    const uint64_t requestLength = requestHead.count();

    // A response always declares its body (a 304's is just the last chunk);
    // a request only when it has one, chunked or of a known length.
    const bool requestBody = request->isChunked() || request->headers.get(HDR_CONTENT_LENGTH) != nullptr;
    const bool hasBody = response != nullptr || requestBody;

    std::string head;
    head.reserve(url_.size() + host_.size() + 128);
    head.append(response != nullptr ? "RESPMOD " : "REQMOD ").append(url_).append(" ICAP/1.0\r\n");
    head.append("Host: ").append(host_).append("\r\n");
    head.append("Connection: close\r\n");
    if (response != nullptr) {
        head.append("Encapsulated: req-hdr=0, res-hdr=")
            .append(std::to_string(requestLength))
            .append(", res-body=")
            .append(std::to_string(requestLength + responseLength))
            .append("\r\n\r\n");
    } else {
        head.append("Encapsulated: req-hdr=0, ")
            .append(requestBody ? "req" : "null")
            .append("-body=")
            .append(std::to_string(requestLength))
            .append("\r\n\r\n");
    }
    status = stream->doWrite(head.data(), head.size());
    if (status == 0) status = writeRequestNoBody(request, stream);
    if (status == 0 && response != nullptr) status = writeResponseNoBody(response, stream);
    if (status != 0) return status;
    if (!hasBody) return stream->flushOutput();
    return writeBody(response != nullptr ? static_cast<HTTPMessage*>(response) : request, stream);
}

unsigned long ICAPWriter::writeBody(HTTPMessage* message, OutByteStream* stream) {
    HTTPMsgBody& body = message->body;
    if (body.hasStream() && body.isChunked() != 0) {
        // A body received in chunked coding goes on as it was received
        // (chunk sizes, extensions, last chunk and trailer): its framing
        // was checked on the way in, and the server gets a complete
        // chunked body of the sender's making.
        void* current = nullptr;
        unsigned char wasDecoding = 0;
        if (body.getIOCtlInput(IOCtlChunkedInput, &current) == 0 && current != nullptr)
            wasDecoding = *static_cast<unsigned char*>(current);
        unsigned char off = 0;
        body.IOCtlInput(IOCtlChunkedInput, &off);
        unsigned long status = stream->doWrite(&body, false);
        body.IOCtlInput(IOCtlChunkedInput, &wasDecoding);
        if (status == 0) status = stream->flushOutput();
        return status;
    }

    // Otherwise the body is chunked on its way, by a connection stage in
    // chunked mode in front of a stage that writes to the ICAP connection.
    client_pipe_s_t icapStage{};
    client_pipe_init(&icapStage, nullptr, stream, nullptr, icap_stage_push_body, icap_stage_cleanup);
    client_pipe_s_t chunkStage{};
    unsigned long status = 0;
    conn_filter_init(&chunkStage, &icapStage, nullptr, nullptr, true, &status);
    if (status != 0) return status;
    ClientOutputInfo info;
    unsigned long copyStatus = 0;
    {
        ClientOutputStream out(&chunkStage, nullptr, nullptr, info);
        if (body.hasStream()) copyStatus = out.doWrite(&body, false);
    }
    // A body that could not be read whole is never announced complete: the
    // server must not adapt a message cut short as if it were all.
    unsigned long cleanupStatus = 0;
    client_pipe_cleanup(&chunkStage, copyStatus != 0 ? 1 : 0, &cleanupStatus);
    if (copyStatus != 0) return copyStatus;
    if (cleanupStatus != 0) return cleanupStatus;
    return stream->flushOutput();
}
