// The byte stream through which a request is read from and its response
// written to the client connection: reads and writes go through the
// request's connector and, when inspection is on, past the firewall link.
#ifndef KX_HTTP_SERVER_CLIENTSTREAM_H
#define KX_HTTP_SERVER_CLIENTSTREAM_H

#include "dvweb/ByteStream.h"

struct h_s_t;

class ClientStream : public DuplexByteStream {
public:
    explicit ClientStream(h_s_t* h) : h_(h) {}

    using DuplexByteStream::doRead;
    using DuplexByteStream::doWrite;
    unsigned long doRead(char* buffer, size_t length, size_t* got) override;
    // Direct access to buffered data is not offered: "Invalid command".
    unsigned long doRead(char** data, size_t* got) override;
    unsigned long doWrite(const char* data, size_t length, size_t* taken) override;

private:
    h_s_t* h_;
};

#endif
