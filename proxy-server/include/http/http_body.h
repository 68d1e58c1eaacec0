// The body of an HTTP message, read as a stream. It wraps the connection's
// stream in a peek stream, so the proxy can look at the start of a body
// without consuming it, and knows where the body ends: at its content
// length, at the last chunk, or at the end of the connection.
#ifndef HTTP_HTTP_BODY_H
#define HTTP_HTTP_BODY_H

#include <cstddef>
#include <cstdint>

#include "dvweb/ByteStream.h"

class PeekInStream;

class HTTPMsgBody : public InByteStream {
public:
    using InByteStream::doRead;

    // Room for the plain peek stream a body makes in place.
    static constexpr std::size_t kPlainWrapperSpace = 80;

    // peekFlag: whether the body keeps a peek buffer.
    explicit HTTPMsgBody(uint8_t peekFlag);
    ~HTTPMsgBody() override;
    HTTPMsgBody(const HTTPMsgBody&) = delete;
    HTTPMsgBody& operator=(const HTTPMsgBody&) = delete;

    // Wraps `stream` (own: the wrapper deletes it when done) in a peek
    // stream, a chunk-aware one when `chunked`; the body owns the wrapper.
    // The length fields must be set first (setLength): they bound the peek.
    void setStream(InByteStream* stream, bool own, uint8_t chunked);
    void setLength(uint8_t known, uint64_t contentLength);
    // Deletes an owned wrapper and resets everything but the peek flag.
    void clear();
    // Takes over the other body's state and shares its wrapped stream
    // without owning it; the other body must outlive this one.
    void copyFrom(const HTTPMsgBody& other);

    // End of body: status 0 with *got 0. A body that ends before its
    // content length answers QNFWA1085E; without a stream QNFYT1055E.
    unsigned long doRead(char* buffer, size_t length, size_t* got) override;
    // Zero-copy read; never hands out bytes past the content length.
    unsigned long doRead(char** data, size_t* got) override;
    bool rewindInput(int count) override;
    unsigned long closeInput() override;
    unsigned long IOCtlInput(IOCtlActions action, void* argument) override;
    unsigned long getIOCtlInput(IOCtlActions action, void** result) override;
    unsigned long getBufferedData(char* buffer, size_t length, size_t* got) override;

    // The first bytes of the body, without consuming them; `complete` says
    // whether they are the whole body.
    unsigned long peekBody(const char** data, size_t* length, uint8_t* complete);
    // The same with the chunk coding taken out.
    unsigned long peekDechunkedBody(const char** data, size_t* length, uint8_t* complete);
    // Reads the start of the body ahead (up to the peek limit) and says
    // whether it is already known to be unusable: QNFWA1120E for a chunked
    // body that broke its framing, QNFWA1972E for a body whose sender
    // stopped (closed, or went quiet past its time-out) before it was
    // complete. *complete tells whether the whole body is now in hand.
    unsigned long prefetch(uint8_t* complete);

    void setPeekStreaming(uint8_t flag);
    uint8_t isPeekStreaming() const { return peekStreaming_; }
    // After copyFrom(other): this body owns the stream from now on and the
    // other one only shares it (the other may go first). A stream the other
    // made in its own space moves to the heap for that.
    void takeStreamFrom(HTTPMsgBody& other);
    // Whether the body deletes its wrapped stream (a stream it shares from
    // another body is taken with takeStreamFrom instead).
    void deleteRealStream(uint8_t flag);
    uint8_t willDeleteRealStream() const;
    // Whether the wrapped stream deletes the stream it wraps.
    void deleteStream(uint8_t flag);
    uint8_t willDeleteStream() const;

    uint8_t hasPeekBuffer() const { return peekFlag_; }
    uint8_t isLengthKnown() const { return lengthKnown_; }
    uint64_t getContentLength() const { return contentLength_; }
    uint64_t getBytesRead() const { return bytesRead_; }
    uint8_t isChunked() const { return chunked_; }
    bool hasStream() const { return wrapped_ != nullptr; }
    // Whether a zero-copy read gave the body a read chunk of its own.
    bool holdsReadChunk() const { return bounded_ != nullptr; }

private:
    void dropWrapped();
    uint8_t completeAfterPeek(size_t peeked);

    // Every message's body is wrapped, nearly always in a plain peek stream:
    // that one is made in the body's own space rather than on the heap (a
    // chunk-aware one, larger and rarer, still goes there).
    alignas(8) unsigned char plainWrapper_[kPlainWrapperSpace];
    PeekInStream* wrapped_ = nullptr;
    uint8_t peekFlag_;
    uint8_t lengthKnown_ = 0;
    uint8_t ownsWrapper_ = 0;
    uint64_t bytesRead_ = 0;
    uint64_t contentLength_ = 0;
    uint8_t chunked_ = 0;
    uint8_t peekStreaming_ = 0;
    // The peek limit the wrapper was made with.
    uint64_t peekLimit_ = 0;
    // Holds what a zero-copy read of a length-bounded body hands out, so
    // the caller never sees bytes of the next message on the connection.
    char* bounded_ = nullptr;
};

#endif
