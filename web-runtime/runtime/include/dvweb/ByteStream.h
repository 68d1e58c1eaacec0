// The stream interfaces every byte of the proxy moves through: input,
// output and duplex streams with their virtual operations, and the helpers
// that read or write a whole buffer or copy one stream into another.
#ifndef DVWEB_BYTESTREAM_H
#define DVWEB_BYTESTREAM_H

#include <cstddef>
#include <cstdint>

// Stream-specific controls passed to IOCtlInput / getIOCtlInput / IOCtlOutput.
enum IOCtlActions : int32_t {
    // Chunked transfer decoding of the input; the argument points to a
    // one-byte on/off flag, the result of getIOCtlInput to the stream's own.
    IOCtlChunkedInput = 0,
    // A one-byte flag that the pooled back-end connection keeps; no stream of
    // this library acts on it, wrappers pass it down.
    IOCtlPooledConnectionFlag = 1,
    // Output: a one-byte flag, 1 when an answer to a client starts, 0 when
    // it ends. The client's stream keeps in between what its client does
    // not take at once, and sends it at the end, waiting for the client;
    // buffering wrappers pass it down after their own bytes.
    IOCtlAnswerBuffering = 2
};

class InByteStream {
  public:
    virtual ~InByteStream();

    // Copies up to `length` bytes; status 0 with *got 0 means end of data.
    virtual unsigned long doRead(char* buffer, size_t length, size_t* got) = 0;
    // Zero-copy: points *data at bytes held by the stream, valid until the
    // next operation. Streams that cannot answer the invalid-command status.
    virtual unsigned long doRead(char** data, size_t* got) = 0;
    // Zero-copy like the one above, but never consumes more than `most`
    // bytes (what is left stays for the next read or message). Streams that
    // cannot answer the invalid-command status (the default).
    virtual unsigned long doReadAtMost(char** data, size_t most, size_t* got);
    // 0 goes back to the start, otherwise steps back `count` bytes.
    virtual bool rewindInput(int count);
    virtual unsigned long closeInput();
    virtual unsigned long IOCtlInput(IOCtlActions action, void* argument);
    virtual unsigned long getIOCtlInput(IOCtlActions action, void** result);
    // True when no more data will come.
    virtual bool readFinished();
    // Copies bytes already buffered without consuming them.
    virtual unsigned long getBufferedData(char* buffer, size_t length, size_t* got);

    // Reads exactly `length` bytes: an end of data before that is an error.
    unsigned long doRead(char* buffer, size_t length);
};

class OutByteStream {
  public:
    OutByteStream() = default;
    OutByteStream(const OutByteStream&) = delete;
    OutByteStream& operator=(const OutByteStream&) = delete;
    virtual ~OutByteStream();

    // May take fewer bytes than offered. Length 0 is a flush marker that
    // buffering streams pass on.
    virtual unsigned long doWrite(const char* data, size_t length, size_t* taken) = 0;
    // Discards what was written; true when done.
    virtual bool rewindOutput();
    virtual unsigned long flushOutput();
    virtual unsigned long closeOutput();
    virtual unsigned long IOCtlOutput(IOCtlActions action, void* argument);

    // Writes everything (length 0: exactly one flush marker).
    unsigned long doWrite(const char* data, size_t length);
    // Copies the whole input stream, using its zero-copy read when it has one.
    unsigned long doWrite(InByteStream* input, bool flushEach);

  private:
    static constexpr size_t kScratchSize = 4096;
    char* scratch_ = nullptr;  // allocated by the first copy that needs it
};

class DuplexByteStream : public InByteStream, public OutByteStream {
  public:
    using InByteStream::doRead;
    using OutByteStream::doWrite;

    virtual unsigned long reset();
    // closeInput, flushOutput, closeOutput; their results are ignored.
    virtual unsigned long closeStream();

    // Whether the connection under the stream can carry another message.
    // True from construction; cleared (for good: reset does not restore it)
    // when the stream lost its place in the byte stream, for example a
    // chunked body whose trailer could not be read to its end, or the peer
    // closed or failed. Pooled back-end connections are only reused while
    // it holds.
    bool isReusable() const { return reusable_; }
    void setReusable(bool reusable) { reusable_ = reusable; }
    // Asked of an idle connection before it carries another request: true
    // when the peer has closed it (or sent something nobody asked for), so
    // a request written to it would meet a closed connection. Streams that
    // cannot tell answer false.
    virtual bool peerHasClosed();

  private:
    bool reusable_ = true;
};

#endif
