// The output stream at the head of a request's client filter pipe: the
// HTTP writer hands it the response head (filterHeaders) and then copies
// the body into it.
#ifndef KX_TEMPLATES_CLIENTPIPE_CLIENTOUTPUTSTREAM_H
#define KX_TEMPLATES_CLIENTPIPE_CLIENTOUTPUTSTREAM_H

#include <cstdint>

#include "dvweb/ByteStream.h"

class ClientFilter;
class ClientOutputInfo;
class HTTPResponse;
struct client_pipe_s_t;

class ClientOutputStream : public OutByteStream {
public:
    using OutByteStream::doWrite;

    // htmlStage and cacheStage may be null; info may be null.
    ClientOutputStream(client_pipe_s_t* pipe, ClientFilter* htmlStage, ClientFilter* cacheStage,
                       ClientOutputInfo* info);

    // Passes the response head through every stage; the first non-zero
    // status ends the walk and is returned.
    unsigned long filterHeaders(HTTPResponse* response);

    unsigned long doWrite(const char* data, size_t length, size_t* taken) override;
    unsigned long flushOutput() override;

    // Flush after every write of body bytes.
    uint8_t streaming() const { return streaming_; }

private:
    client_pipe_s_t* pipe_;
    ClientFilter* htmlStage_;
    ClientFilter* cacheStage_;
    uint8_t streaming_;
};

#endif
