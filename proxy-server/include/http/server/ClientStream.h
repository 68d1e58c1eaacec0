// The byte stream through which a request is read from and its response
// written to the client connection: reads and writes go through the
// request's connector and, when inspection is on, past the firewall link.
//
// While the answer is written (IOCtlOutput IOCtlAnswerBuffering on, from
// its first byte to its end) the stream gives the client what it takes at
// once and keeps the rest, up to [server] max-response-buffer bytes, so
// that the answer's source is read to its end, and let go (a back end's
// connection back to its pool), while the client reads slowly. When the
// client has more than that waiting, or the answer's end comes with bytes
// kept, the request waits for the client: it gives its worker place back
// first (KxWorker::writeWithoutPlace), so that a client that does not read
// holds no place. Each wait is limited by the read/write time-out as every
// write's is.
#ifndef KX_HTTP_SERVER_CLIENTSTREAM_H
#define KX_HTTP_SERVER_CLIENTSTREAM_H

#include "dvweb/ByteStream.h"
#include "http/server/AnswerBacklog.h"
#include "http/server/KxWorker.h"

struct h_s_t;

class ClientStream : public DuplexByteStream {
public:
    explicit ClientStream(h_s_t* h) : h_(h) {}
    // An answer not finished keeps nothing: what was kept is dropped and
    // the connection, cut short, is not kept alive.
    ~ClientStream() override;

    using DuplexByteStream::doRead;
    using DuplexByteStream::doWrite;
    unsigned long doRead(char* buffer, size_t length, size_t* got) override;
    // Direct access to buffered data is not offered: "Invalid command".
    unsigned long doRead(char** data, size_t* got) override;
    unsigned long doWrite(const char* data, size_t length, size_t* taken) override;
    // In an answer: what the client takes now of what is kept, no wait.
    unsigned long flushOutput() override;
    // IOCtlAnswerBuffering (a one-byte flag): 1 starts an answer, 0 ends
    // it, waiting until the client has taken what is kept (the result is
    // the write's).
    unsigned long IOCtlOutput(IOCtlActions action, void* argument) override;

    // What is kept for the client now (for tests).
    size_t keptBytes() const { return kept_.size(); }

private:
    unsigned long writeAnswer(const char* data, size_t length, size_t* taken);
    // What is kept goes to the client: what it takes now (`wait` false), or
    // all of it, waiting for the client.
    unsigned long sendKept(bool wait);
    // The client makes the request wait: its place goes to the others.
    void clientIsSlow();
    unsigned long finishAnswer();
    void leaveWriters();

    h_s_t* h_;
    bool answering_ = false;
    AnswerBacklog kept_;
    KxWorker::Writer writer_;
};

#endif
