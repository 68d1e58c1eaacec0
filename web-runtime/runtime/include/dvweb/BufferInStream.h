// An input stream over bytes in memory.
#ifndef DVWEB_BUFFERINSTREAM_H
#define DVWEB_BUFFERINSTREAM_H

#include <cstdint>

#include "dvweb/ByteStream.h"

class BufferInStream : public InByteStream {
  public:
    using InByteStream::doRead;

    // Refers to the caller's bytes; frees them at the end when `owns`
    // (they must then come from the malloc family).
    BufferInStream(char* data, uint64_t length, bool owns);
    // A private copy of the other's whole data, at its read position.
    explicit BufferInStream(const BufferInStream* other);
    BufferInStream(const BufferInStream&) = delete;
    BufferInStream& operator=(const BufferInStream&) = delete;
    ~BufferInStream() override;

    unsigned long doRead(char* buffer, size_t length, size_t* got) override;
    unsigned long doRead(char** data, size_t* got) override;
    // Stepping back further than was read stops at the start and answers
    // false.
    bool rewindInput(int count) override;
    bool readFinished() override;
    unsigned long getBufferedData(char* buffer, size_t length, size_t* got) override;

    // The whole buffer, whatever has been read from it.
    const char* bufferData() const { return data_; }
    uint64_t bufferLength() const { return length_; }

  private:
    char* data_;
    uint64_t length_;
    uint64_t position_ = 0;
    bool owns_;
};

#endif
