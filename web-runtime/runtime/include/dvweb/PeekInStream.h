// An input wrapper that lets the caller look at the first bytes of a message
// body before the body is consumed: up to a maximum is read ahead into a
// peek buffer and handed out first by later reads.
#ifndef DVWEB_PEEKINSTREAM_H
#define DVWEB_PEEKINSTREAM_H

#include <cstdint>

#include "dvweb/ByteStream.h"
#include "dvweb/thread_block_cache.h"

class BufferInStream;

class PeekInStream : public InByteStream {
  public:
    using InByteStream::doRead;

    // maxPeek 0 turns peeking off: everything goes to the inner stream.
    PeekInStream(InByteStream* inner, bool ownsInner, uint64_t maxPeek);
    PeekInStream(const PeekInStream&) = delete;
    PeekInStream& operator=(const PeekInStream&) = delete;
    ~PeekInStream() override;
    // Every message body makes one and drops it: the thread keeps the
    // memory for the next (derived kinds too: the delete gets their size).
    static void* operator new(std::size_t size) { return thread_block_cache::allocate(size); }
    static void operator delete(void* block, std::size_t size) { thread_block_cache::release(block, size); }

    // A plain peek stream made anew on the heap with this one's state and
    // what it owns; this one is left owning nothing. For a stream made in
    // its holder's own space whose reading must outlive the holder.
    PeekInStream* moveToHeap();

    void deleteStream(bool owns) { ownsInner_ = owns; }
    bool willDeleteStream() const { return ownsInner_; }
    // Fill the peek buffer with a single read of the inner stream.
    void setOneRead(bool oneRead) { oneRead_ = oneRead; }

    unsigned long doRead(char* buffer, size_t length, size_t* got) override;
    unsigned long doRead(char** data, size_t* got) override;
    unsigned long doReadAtMost(char** data, size_t most, size_t* got) override;
    bool rewindInput(int count) override;
    unsigned long IOCtlInput(IOCtlActions action, void* argument) override;
    unsigned long getIOCtlInput(IOCtlActions action, void** result) override;
    unsigned long getBufferedData(char* buffer, size_t length, size_t* got) override;

    // The peeked bytes without consuming them (an empty text with peeking off).
    virtual unsigned long peekFirstBytes(const char** data, size_t* length);
    // Asked while filling: may the filling stop now?
    virtual bool completeStreamInBuffer();
    // The most the next read of the fill may ask for.
    virtual uint64_t nextPeekMaxLen();
    // Asked while filling: are the bytes peeked so far already unusable (a
    // body that broke its framing)? Reading on would only wait for bytes
    // nobody will use.
    virtual bool peekBroken();
    // The filling met the end of the inner stream's data.
    bool peekMetEnd() const { return peekMetEnd_; }

  protected:
    bool peeking() const { return peekReader_ != nullptr || peekCount_ != 0; }
    unsigned long fillPeekBuf();

    InByteStream* inner_;
    bool ownsInner_;
    // Before the first fill the maximum (0: off), after it the bytes peeked.
    uint64_t peekCount_;
    uint64_t maxPeek_;
    bool peekConsumed_ = false;
    BufferInStream* peekReader_ = nullptr;
    char* peekBuffer_ = nullptr;
    // Bytes in the peek buffer while it is being filled.
    uint64_t peekFill_ = 0;
    bool oneRead_ = false;
    bool peekMetEnd_ = false;
};

#endif
