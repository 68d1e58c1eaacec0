// A peek stream over a chunked message body: it decodes the chunked coding
// when asked to (IOCtlInput with IOCtlChunkedInput), and never reads past
// the end of the body (the empty line that ends its trailer), so the next
// message on a persistent connection stays unread in the inner stream.
#ifndef DVWEB_PEEKINCHUNKEDSTREAM_H
#define DVWEB_PEEKINCHUNKEDSTREAM_H

#include <cstdint>

#include "dvweb/ChunkedBodyParser.h"
#include "dvweb/PeekInStream.h"

class PeekInChunkedStream : public PeekInStream {
  public:
    using PeekInStream::doRead;

    PeekInChunkedStream(InByteStream* inner, bool ownsInner, uint64_t maxPeek);
    ~PeekInChunkedStream() override;

    unsigned long doRead(char* buffer, size_t length, size_t* got) override;
    unsigned long doRead(char** data, size_t* got) override;
    // The framing is taken off by copying reads only.
    unsigned long doReadAtMost(char** data, size_t most, size_t* got) override;
    // Only back to the start of the body, and only while everything read
    // so far is still in the peek buffer: the framing is then followed again
    // from its first byte. Any other count is refused.
    bool rewindInput(int count) override;
    unsigned long IOCtlInput(IOCtlActions action, void* argument) override;
    unsigned long getIOCtlInput(IOCtlActions action, void** result) override;

    unsigned long peekFirstBytes(const char** data, size_t* length) override;
    bool completeStreamInBuffer() override;
    uint64_t nextPeekMaxLen() override;
    bool peekBroken() override;

  private:
    static constexpr size_t kScratchSize = 512;

    bool readStreamFinished() const;
    uint64_t nextReadMaxLen() const;
    unsigned long framingError();
    void scanPeek();

    unsigned char decoding_ = 0;
    int64_t scanPosition_ = -1;
    char* decoded_ = nullptr;
    size_t decodedLength_ = 0;
    // Decoded bytes handed out since the start of the body.
    uint64_t handedOut_ = 0;
    // Raw bytes the read side has taken from the peek buffer and beyond.
    uint64_t rawRead_ = 0;
    char scratch_[kScratchSize];
    ChunkedBodyParser peekParser_;
    ChunkedBodyParser readParser_;
};

#endif
