// An input stream over a file descriptor, which it closes.
#ifndef DVWEB_FILEDESCINSTREAM_H
#define DVWEB_FILEDESCINSTREAM_H

#include <climits>

#include "dvweb/ByteStream.h"

class FileDescInStream : public InByteStream {
  public:
    using InByteStream::doRead;
    static constexpr int kNoDescriptor = INT_MAX;

    FileDescInStream() = default;
    explicit FileDescInStream(int fd) : fd_(fd) {}
    FileDescInStream(const FileDescInStream&) = delete;
    FileDescInStream& operator=(const FileDescInStream&) = delete;
    ~FileDescInStream() override;

    unsigned long doRead(char* buffer, size_t length, size_t* got) override;
    unsigned long doRead(char** data, size_t* got) override;
    // Closes the descriptor once; a failing close is logged.
    unsigned long closeInput() override;

    int descriptor() const { return fd_; }

  protected:
    int fd_ = kNoDescriptor;
};

#endif
