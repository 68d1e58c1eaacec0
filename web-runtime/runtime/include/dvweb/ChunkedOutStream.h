// Writes what it is given to another stream in the chunked transfer coding:
// every write of data becomes one chunk with the proxy's own size line, a
// flush marker stays a flush marker (never an empty chunk, which would end
// the body), and finish() writes the last chunk and the empty trailer.
#ifndef DVWEB_CHUNKEDOUTSTREAM_H
#define DVWEB_CHUNKEDOUTSTREAM_H

#include <cstddef>

#include "dvweb/ByteStream.h"

class ChunkedOutStream : public OutByteStream {
  public:
    using OutByteStream::doWrite;

    // The stream below is borrowed.
    explicit ChunkedOutStream(OutByteStream* out) : out_(out) {}

    unsigned long doWrite(const char* data, size_t length, size_t* taken) override;
    unsigned long flushOutput() override;
    // The end of the body: "0" CR LF CR LF. Once only; writes after it fail.
    unsigned long finish();

  private:
    OutByteStream* out_;
    bool finished_ = false;
};

#endif
