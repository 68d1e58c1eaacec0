// Buffers another duplex stream in both directions and decodes the chunked
// transfer coding on input when asked to (IOCtlInput with IOCtlChunkedInput).
#ifndef DVWEB_BUFFEREDDUPLEXSTREAM_H
#define DVWEB_BUFFEREDDUPLEXSTREAM_H

#include <cstdint>

#include "dvweb/ByteStream.h"

class BufferedDuplexStream : public DuplexByteStream {
  public:
    using DuplexByteStream::doRead;
    using DuplexByteStream::doWrite;

    // Set once at start from the configuration: a peer that closes the
    // connection right after a complete chunk, without the last chunk, ends
    // the body normally instead of failing it.
    static bool ignoreMissingLastChunk_;

    BufferedDuplexStream(DuplexByteStream* inner, uint64_t readSize, uint64_t writeSize, bool owns);
    BufferedDuplexStream(DuplexByteStream* inner, bool owns);
    BufferedDuplexStream(const BufferedDuplexStream&) = delete;
    BufferedDuplexStream& operator=(const BufferedDuplexStream&) = delete;
    ~BufferedDuplexStream() override;

    unsigned long doRead(char* buffer, size_t length, size_t* got) override;
    unsigned long doRead(char** data, size_t* got) override;
    unsigned long doReadAtMost(char** data, size_t most, size_t* got) override;
    // Stepping back further than the buffer holds stops at its start and
    // answers false.
    bool rewindInput(int count) override;
    unsigned long closeInput() override;
    unsigned long IOCtlInput(IOCtlActions action, void* argument) override;
    bool readFinished() override;
    unsigned long getBufferedData(char* buffer, size_t length, size_t* got) override;
    unsigned long reset() override;
    unsigned long closeStream() override;
    // Unread bytes in the buffer count as the peer's unexpected data.
    bool peerHasClosed() override;
    unsigned long doWrite(const char* data, size_t length, size_t* taken) override;
    bool rewindOutput() override;
    unsigned long flushOutput() override;
    unsigned long closeOutput() override;
    // IOCtlAnswerBuffering goes to the inner stream after the bytes
    // buffered here; other actions are not offered.
    unsigned long IOCtlOutput(IOCtlActions action, void* argument) override;

    // The write buffer's free room, for a writer that puts its bytes where
    // they go out instead of gathering them elsewhere and copying them in:
    // written there, they are the stream's once taken by commitOutput. Null
    // (and *room 0) when the stream writes nothing.
    char* outputRoom(size_t* room) {
        *room = inner_ != nullptr && outputOpen_ ? static_cast<size_t>(writeSize_ - writeFill_) : 0;
        return *room != 0 ? writeBuffer_ + writeFill_ : nullptr;
    }
    // Takes `length` bytes written at outputRoom() (at most its room) as
    // written; a buffer so filled goes out, as doWrite would send it.
    unsigned long commitOutput(size_t length);

    // Bytes received and not yet read out of the read buffer.
    uint64_t bufferedInput() const { return readFill_ - readPosition_; }

    // Inner reads into the read buffer and inner writes, for those watching
    // the batching.
    uint32_t readCount() const { return readCount_; }
    uint32_t writeCount() const { return writeCount_; }

  private:
    unsigned long populateReadBuffer();
    unsigned long getNextChunk();
    unsigned long drainTrailer();
    unsigned long writePending();
    // Bytes a read may hand out now.
    uint64_t readable() const;

    DuplexByteStream* inner_;
    char* readBuffer_;
    char* writeBuffer_;
    uint64_t readSize_;
    uint64_t writeSize_;
    uint64_t readPosition_ = 0;
    uint64_t writeFill_ = 0;
    uint64_t readFill_ = 0;
    uint32_t readCount_ = 0;
    uint32_t writeCount_ = 0;
    bool ownsInner_;
    bool outputOpen_ = true;
    bool inputOpen_ = true;
    bool endOfInput_ = false;
    bool chunked_ = false;
    uint64_t chunkRemaining_ = 0;
    bool firstChunk_ = true;
    // The last chunk was read: the body is over even if bytes of a next
    // message are buffered behind it.
    bool lastChunkSeen_ = false;
};

#endif
