// A stream with nothing to read that discards what is written: an empty
// request body and a sink.
#ifndef DVWEB_EMPTYSTREAM_H
#define DVWEB_EMPTYSTREAM_H

#include <cstdint>

#include "dvweb/ByteStream.h"

class EmptyStream : public DuplexByteStream {
  public:
    using DuplexByteStream::doRead;
    using DuplexByteStream::doWrite;

    unsigned long doRead(char* buffer, size_t length, size_t* got) override;
    unsigned long doRead(char** data, size_t* got) override;
    bool rewindInput(int count) override;
    unsigned long doWrite(const char* data, size_t length, size_t* taken) override;
    bool rewindOutput() override;

    uint64_t totalWritten() const { return totalWritten_; }

  private:
    uint64_t totalWritten_ = 0;
};

#endif
