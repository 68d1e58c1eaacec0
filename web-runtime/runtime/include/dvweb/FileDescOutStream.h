// An output stream over a file descriptor, which it closes.
#ifndef DVWEB_FILEDESCOUTSTREAM_H
#define DVWEB_FILEDESCOUTSTREAM_H

#include <climits>

#include "dvweb/ByteStream.h"

class FileDescOutStream : public OutByteStream {
  public:
    using OutByteStream::doWrite;
    static constexpr int kNoDescriptor = INT_MAX;

    FileDescOutStream() = default;
    explicit FileDescOutStream(int fd) : fd_(fd) {}
    ~FileDescOutStream() override;

    unsigned long doWrite(const char* data, size_t length, size_t* taken) override;
    // Closes the descriptor once; a failing close is logged.
    unsigned long closeOutput() override;

    int descriptor() const { return fd_; }

  protected:
    int fd_ = kNoDescriptor;
};

#endif
