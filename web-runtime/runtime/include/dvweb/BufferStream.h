// An in-memory pipe: bytes written are read back in order.
#ifndef DVWEB_BUFFERSTREAM_H
#define DVWEB_BUFFERSTREAM_H

#include <cstdint>

#include "dvweb/ByteStream.h"

class BufferStream : public DuplexByteStream {
  public:
    using DuplexByteStream::doRead;
    using DuplexByteStream::doWrite;

    BufferStream();
    BufferStream(const BufferStream&) = delete;
    BufferStream& operator=(const BufferStream&) = delete;
    ~BufferStream() override;

    unsigned long doRead(char* buffer, size_t length, size_t* got) override;
    unsigned long doRead(char** data, size_t* got) override;
    bool rewindInput(int count) override;
    bool readFinished() override;
    unsigned long getBufferedData(char* buffer, size_t length, size_t* got) override;
    unsigned long doWrite(const char* data, size_t length, size_t* taken) override;
    // Fails once reading has started.
    bool rewindOutput() override;

    uint64_t capacity() const { return capacity_; }
    uint64_t dataLength() const { return dataLength_; }

  private:
    static constexpr uint64_t kGrowth = 4096;
    char* buffer_;
    uint64_t capacity_ = kGrowth;
    uint64_t dataLength_ = 0;
    uint64_t position_ = 0;
};

#endif
