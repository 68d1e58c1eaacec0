// The output stream at the head of a response pipe: the HTTP writer hands
// it the response head (filterHeaders) and then copies the body into it;
// every write is one body push through the pipe.
#ifndef KX_HTTP_FILTERS_CLIENTOUTPUTSTREAM_H
#define KX_HTTP_FILTERS_CLIENTOUTPUTSTREAM_H

#include <cstdint>

#include "dvweb/ByteStream.h"

class ClientOutputInfo;
class HTTPResponse;
struct client_pipe_s_t;

class ClientOutputStream : public OutByteStream {
public:
    using OutByteStream::doWrite;

    // htmlStage and cacheStage may be null. An HTML stage passes everything
    // through unless HTML filtering is on; a cache stage gets the cache URL
    // and flags while the cache filter is on and passes through otherwise.
    ClientOutputStream(client_pipe_s_t* head, client_pipe_s_t* htmlStage, client_pipe_s_t* cacheStage,
                       ClientOutputInfo& info);

    // Passes the response head through every stage; the first non-zero
    // status ends the walk and is returned.
    unsigned long filterHeaders(HTTPResponse* response);

    // The whole length is reported written whatever the stages did with it.
    unsigned long doWrite(const char* data, size_t length, size_t* taken) override;
    // True only while nothing has been written.
    bool rewindOutput() override { return !written_; }

    // Flush the pipe after every body chunk copied from the back end.
    bool flushEachChunk() const { return flushEachChunk_; }

private:
    bool flushEachChunk_;
    bool written_ = false;
    client_pipe_s_t* head_;
};

#endif
